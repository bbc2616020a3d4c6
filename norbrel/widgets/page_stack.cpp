/*
 * Answers every size question from the page on top alone: a QStackedLayout subclass overrides the
 * size methods, and PageStack forwards its calls to that layout. When the current page changes,
 * the layout drops its cached figures and the widget has the parent's layout ask again. Without a
 * page the sizes are 0 by 0 and there is no height for a width.
 */
#include "norbrel/widgets/page_stack.h"

#include <QStackedLayout>

#include <algorithm>

namespace norbrel {

namespace {

class TopPageLayout : public QStackedLayout {
public:
    using QStackedLayout::QStackedLayout;

    QSize sizeHint() const override {
        const QWidget* page = currentWidget();
        if (!page) return {0, 0};
        QSize s = page->sizeHint().expandedTo(QSize(0, 0));
        // An Ignored direction falls back to the minimum: a hint of 300x200 with its width ignored
        // and a minimum of 50x40 gives 50x200.
        if (page->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) s.setWidth(0);
        if (page->sizePolicy().verticalPolicy() == QSizePolicy::Ignored) s.setHeight(0);
        return s.expandedTo(minimumSize());
    }

    QSize minimumSize() const override {
        const QWidget* page = currentWidget();
        if (!page) return {0, 0};
        // A widget with no minimum hint answers -1, which the last step lifts to 0.
        return page->minimumSizeHint().expandedTo(page->minimumSize()).expandedTo(QSize(0, 0));
    }

    bool hasHeightForWidth() const override {
        const QWidget* page = currentWidget();
        if (!page) return false;
        return page->layout() ? page->layout()->hasHeightForWidth() : page->sizePolicy().hasHeightForWidth();
    }

    int heightForWidth(int width) const override {
        const QWidget* page = currentWidget();
        if (!page) return -1;
        // The page itself, not its layout item, which answers -1 while the page is hidden.
        const int h = page->layout() ? page->layout()->totalHeightForWidth(width) : page->heightForWidth(width);
        return std::max(h, minimumSize().height());
    }
};

} // namespace

PageStack::PageStack(QWidget* parent) : QWidget(parent), _layout(new TopPageLayout(this)) {
    // The parent's layout reads the figures of the page that came up.
    connect(_layout, &QStackedLayout::currentChanged, this, [this] {
        _layout->invalidate();
        updateGeometry();
    });
}

int PageStack::addWidget(QWidget* page) { return _layout->addWidget(page); }

int PageStack::indexOf(const QWidget* page) const { return _layout->indexOf(page); }

void PageStack::setCurrentWidget(QWidget* page) { _layout->setCurrentWidget(page); }

QWidget* PageStack::currentWidget() const { return _layout->currentWidget(); }

} // namespace norbrel
