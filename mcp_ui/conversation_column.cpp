#include "mcp_ui/conversation_column.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace mcp_ui {

ConversationColumn::ConversationColumn(QWidget* parent) : QLayout(parent) {}

ConversationColumn::~ConversationColumn() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void ConversationColumn::watch(QLayoutItem* item) {
    if (QWidget* w = item->widget()) w->installEventFilter(this);
}

void ConversationColumn::insertWidget(int index, QWidget* widget) {
    addChildWidget(widget);
    Row row;
    row.item = new QWidgetItemV2(widget);
    watch(row.item);
    if (index < 0 || index > count()) index = count();
    _rows.insert(index, row);
    invalidate();
}

void ConversationColumn::addItem(QLayoutItem* item) {
    Row row;
    row.item = item;
    watch(item);
    _rows.append(row);
    invalidate();
}

QLayoutItem* ConversationColumn::itemAt(int index) const {
    return index >= 0 && index < count() ? _rows[index].item : nullptr;
}

QLayoutItem* ConversationColumn::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = _rows.takeAt(index).item;
    if (QWidget* w = item->widget()) w->removeEventFilter(this);
    invalidate();
    return item;
}

bool ConversationColumn::eventFilter(QObject* watched, QEvent* event) {
    // Seen before the row's own layout acts on it: the heights are asked
    // again once the row has laid itself out.
    const QEvent::Type type = event->type();
    if (type == QEvent::LayoutRequest || type == QEvent::Show || type == QEvent::Hide || type == QEvent::FontChange ||
        type == QEvent::StyleChange) {
        for (const Row& row : _rows)
            if (row.item->widget() == watched) row.forget();
    }
    return QLayout::eventFilter(watched, event);
}

int ConversationColumn::innerWidth(int width) const {
    const QMargins m = contentsMargins();
    return std::max(0, width - m.left() - m.right());
}

int ConversationColumn::rowHeight(const Row& row, int width) const {
    QLayoutItem* item = row.item;
    if (item->isEmpty()) return -1;
    const QWidget* w = item->widget();
    // A row without a layout of its own announces no change of its height.
    const bool kept = w && w->layout();
    if (kept)
        for (std::size_t i = 0; i < row.widths.size(); ++i)
            if (row.widths[i] == width) return row.heights[i];
    int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    height = std::clamp(height, item->minimumSize().height(),
                        std::max(item->minimumSize().height(), item->maximumSize().height()));
    if (kept) {
        const auto slot = static_cast<std::size_t>(row.next);
        row.widths[slot] = width;
        row.heights[slot] = height;
        row.next = (row.next + 1) % static_cast<int>(row.widths.size());
    }
    return height;
}

int ConversationColumn::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int inner = innerWidth(width);
    int total = m.top() + m.bottom();
    int shown = 0;
    for (const Row& row : _rows) {
        const int h = rowHeight(row, inner);
        if (h < 0) continue;
        total += h;
        ++shown;
    }
    if (shown > 1) total += (shown - 1) * std::max(0, spacing());
    _last = QSize(width, total);
    return total;
}

QSize ConversationColumn::sizeHint() const {
    // The height at the width last laid out: asking at another width would
    // lay out every row once more.
    const QMargins m = contentsMargins();
    if (_last.width() <= 0) return {m.left() + m.right(), m.top() + m.bottom()};
    return _last;
}

QSize ConversationColumn::minimumSize() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), m.top() + m.bottom()};
}

void ConversationColumn::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int width = std::max(0, area.width());
    int y = area.top();
    const int gap = std::max(0, spacing());
    bool first = true;
    for (const Row& row : _rows) {
        const int h = rowHeight(row, width);
        if (h < 0) continue;
        if (!first) y += gap;
        first = false;
        const QRect place(area.left(), y, width, h);
        if (QWidget* w = row.item->widget()) {
            if (w->geometry() != place) w->setGeometry(place);
        } else {
            row.item->setGeometry(place);
        }
        y += h;
    }
}

} // namespace mcp_ui
