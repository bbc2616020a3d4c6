#include "mcp_ui/conversation_column.h"

#include "mcp_ui_core/widgets/chat_bubble.h"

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

void ConversationColumn::arrange(const std::vector<QWidget*>& leading) {
    const QSet<QWidget*> wanted(leading.begin(), leading.end());
    bool changed = false;
    for (int i = count() - 1; i >= 0; --i) {
        QWidget* w = _rows[i].item->widget();
        if (w && _leading.contains(w) && !wanted.contains(w)) {
            delete takeAt(i);
            changed = true;
        }
    }
    for (std::size_t i = 0; i < leading.size(); ++i) {
        QWidget* w = leading[i];
        const int at = static_cast<int>(i);
        if (at < count() && _rows[at].item->widget() == w) continue;
        int found = -1;
        for (int j = at + 1; j < count() && found < 0; ++j)
            if (_rows[j].item->widget() == w) found = j;
        Row row;
        if (found >= 0) {
            row = _rows.takeAt(found);
        } else {
            addChildWidget(w);
            row.item = new QWidgetItemV2(w);
            watch(row.item);
        }
        _rows.insert(std::min(at, count()), row);
        changed = true;
    }
    _leading = wanted;
    if (changed) invalidate();
}

QLayoutItem* ConversationColumn::itemAt(int index) const {
    return index >= 0 && index < count() ? _rows[index].item : nullptr;
}

QLayoutItem* ConversationColumn::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = _rows.takeAt(index).item;
    if (QWidget* w = item->widget()) {
        w->removeEventFilter(this);
        _leading.remove(w);
    }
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

// ---- the bubbles ----

ConversationBubbles::ConversationBubbles(ConversationColumn& column, Make make)
    : _column(column), _make(std::move(make)) {}

ConversationBubbles::Synced ConversationBubbles::sync(const std::vector<mcp_core::ChatMessage>& messages) {
    Synced synced;
    // The usual frame of a stream: the same messages in the same order, one
    // of them changed. Each bubble compares its message (shared texts compare
    // at once) and only a changed one follows, with no map or list made anew.
    if (!_anyFolded && messages.size() == _inOrder.size() && !messages.empty()) {
        bool same = true;
        for (std::size_t i = 0; i < messages.size() && same; ++i)
            same = _inOrder[i]->message().id() == messages[i].id();
        if (same) {
            for (std::size_t i = 0; i < messages.size(); ++i)
                if (!(_inOrder[i]->message() == messages[i])) _inOrder[i]->setMessage(messages[i]);
            return synced;
        }
    }
    QStringList order;
    order.reserve(static_cast<qsizetype>(messages.size()));
    std::map<QString, const mcp_core::ChatMessage*> byId;
    // A tool's answer shares its call's id: it goes into the call's tile.
    std::map<QString, const mcp_core::ChatMessage*> answers;
    for (const auto& m : messages) {
        if (byId.count(m.id())) {
            if (m.type() == mcp_core::MessageType::toolResponse) answers[m.id()] = &m;
            continue; // a repeated id keeps its first bubble
        }
        order << m.id();
        byId[m.id()] = &m;
    }
    // A streamed reply ends as a new message in the place of the one that
    // streamed, with its text (the last chunks may not have been shown yet),
    // and the next prompt may already follow it: the bubble stays and takes
    // the new message, rather than the whole reply being built again at its end.
    if (const qsizetype last = _order.size() - 1;
        last >= 0 && order.size() > last && !byId.count(_order[last]) && !_byId.count(order[last])) {
        const mcp_core::ChatMessage& gone = _byId.at(_order[last])->message();
        const mcp_core::ChatMessage& next = *byId[order[last]];
        const auto plainText = [](const mcp_core::ChatMessage& m) {
            return m.type() == mcp_core::MessageType::text && m.role() == mcp_core::ChatRole::assistant &&
                   !m.toolResult() && !m.attachments() && !m.parts();
        };
        // Only when everything before both stays as it is.
        const bool samePlace = std::equal(_order.begin(), _order.begin() + last, order.begin());
        if (samePlace && plainText(gone) && plainText(next) && next.content().startsWith(gone.content())) {
            _byId[order[last]] = _byId.at(_order[last]);
            _byId.erase(_order[last]);
            ++synced.fresh; // a new message all the same
        }
    }
    // Gone messages lose their bubbles.
    for (auto it = _byId.begin(); it != _byId.end();) {
        if (!byId.count(it->first)) {
            it->second->hide();
            it->second->deleteLater();
            it = _byId.erase(it);
        } else {
            ++it;
        }
    }
    // Known messages update in place; new ones get a bubble.
    for (const QString& id : order) synced.fresh += _byId.count(id) ? 0 : 1;
    synced.later = synced.fresh > kBuiltAtOnce;
    for (const QString& id : order) {
        auto found = _byId.find(id);
        if (found == _byId.end()) {
            found = _byId.emplace(id, _make(*byId[id], !synced.later)).first;
        } else if (!(found->second->message() == *byId[id])) {
            found->second->setMessage(*byId[id]);
        }
        const auto answer = answers.find(id);
        found->second->setFoldedResult(answer == answers.end() ? std::nullopt
                                                               : std::optional<mcp_core::ChatMessage>(*answer->second));
    }
    _anyFolded = !answers.empty();
    _order = order;
    _inOrder.clear();
    _inOrder.reserve(static_cast<std::size_t>(order.size()));
    for (const QString& id : order) _inOrder.push_back(_byId.at(id));
    // By the messages' order, whatever rows the gone bubbles held.
    _column.arrange(std::vector<QWidget*>(_inOrder.begin(), _inOrder.end()));
    return synced;
}

} // namespace mcp_ui
