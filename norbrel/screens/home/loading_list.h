#pragma once
// The body of a sheet that loads a list: a spinner while it loads, a centred
// line when there is nothing to show, else the rows in a scroll area. The
// child names are "<prefix>Spinner", "<prefix>Empty" and "<prefix>List", so a
// sheet's tests and style sheets reach each page by its own name.

#include <QStackedWidget>

class QLabel;
class QScrollArea;

namespace norbrel {

class LoadingList : public QStackedWidget {
    Q_OBJECT
public:
    LoadingList(const QString& namePrefix, QWidget* parent = nullptr);

    // A thin line that separates a sheet's header from its body.
    static QWidget* divider(QWidget* parent);

    void showLoading();
    void showEmpty();
    // Shows `rows` in the list, which takes it over (and drops the previous rows).
    void showRows(QWidget* rows);

    QLabel* emptyLabel() const { return _empty; }
    QScrollArea* list() const { return _list; }

private:
    QWidget* _spinnerPage = nullptr;
    QLabel* _empty = nullptr;
    QScrollArea* _list = nullptr;
};

} // namespace norbrel
