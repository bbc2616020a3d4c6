#pragma once
// The page the main window shows once the start-up is done, until the home
// screen with its navigation takes its place: the top bar, a welcome card
// with the version and the mode the application works in.

#include <QWidget>

class QLabel;

namespace norbrel {

class AppScope;

class StartPage : public QWidget {
    Q_OBJECT
public:
    explicit StartPage(AppScope& scope, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    AppScope& _scope;
    QLabel* _welcome = nullptr;
    QLabel* _subtitle = nullptr;
    QLabel* _version = nullptr;
    QLabel* _mode = nullptr;
};

} // namespace norbrel
