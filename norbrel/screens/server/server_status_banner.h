#pragma once
// A thin strip that tells the user, in windows from 600 logical pixels wide,
// that the application works against a task server and whether that server
// was reached: green with the server's host when connected, orange when not.
// In local mode, while the state loads, and in narrower windows it takes no
// space. A tap opens the server settings as a page of the navigator it is in.
//
// Ownership: a child of the screen that places it (the task list).

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace norbrel {

class AppScope;

class ServerStatusBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWindowWidth = 600;
    static constexpr int kHeight = 32;

    explicit ServerStatusBanner(AppScope& scope, QWidget* parent = nullptr);

    // What the banner shows now (empty while it takes no space).
    QString text() const;
    bool isShown() const { return _shown; }
    QColor tone() const { return _tone; }

Q_SIGNALS:
    void tapped();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void watchWindow();
    void openServerSettings();
    void placeText();

    AppScope& _scope;
    QPointer<QWidget> _watchedWindow;
    QLabel* _icon = nullptr;
    QLabel* _label = nullptr;
    QLabel* _chevron = nullptr;
    QString _fullText;
    bool _shown = false;
    bool _connected = false;
    QColor _tone;
    QColor _background;
    QVariantAnimation* _fade = nullptr;
};

} // namespace norbrel
