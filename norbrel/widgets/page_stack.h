#pragma once
// A stack of pages whose size is that of the page on top. QStackedWidget's
// layout asks every page for its size, its minimum and its height for a
// width, the hidden ones too, and sets its minimum from all of them; below a
// scroll area each relayout of the task editor then measured the wrapped texts
// of every hidden page again, most of an agent switch. Here only the page on
// top is measured; a hidden page keeps its layout and is measured when it
// comes up.

#include <QWidget>

class QStackedLayout;

namespace norbrel {

class PageStack : public QWidget {
public:
    explicit PageStack(QWidget* parent = nullptr);

    int addWidget(QWidget* page);
    int indexOf(const QWidget* page) const;
    void setCurrentWidget(QWidget* page);
    QWidget* currentWidget() const;

private:
    QStackedLayout* _layout;
};

} // namespace norbrel
