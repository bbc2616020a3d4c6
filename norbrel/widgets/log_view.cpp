/*
 * Shows a log as a list of wrapped, timestamped rows that can be copied as text. The model keeps
 * each entry beside its finished line, at the same index in two vectors, and the delegate reads
 * both by row rather than through the model's roles. Row heights are measured in the delegate's
 * size hint, mostly by adding up cached character widths, and paint corrects a height that proves
 * wrong. The view appends entries, and when the reader stood at the end it posts one scroll to the
 * bottom, or leaves it for the next show.
 */
#include "norbrel/widgets/log_view.h"

#include "norbrel/l10n/l.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <optional>

namespace norbrel {

namespace {
constexpr int kDetailsIcon = 16;

// Colours are written 0xAARRGGBB. Info leaves the switch and takes the grey at the end, as would a
// value outside the enum. Warning and tool share one orange, so their glyphs tell them apart.
QColor kindColor(LogKind kind) {
    switch (kind) {
    case LogKind::success: return QColor::fromRgba(0xFF4CAF50u);
    case LogKind::warning: return QColor::fromRgba(0xFFFF9800u);
    case LogKind::error: return QColor::fromRgba(0xFFF44336u);
    case LogKind::system: return QColor::fromRgba(0xFFCE93D8u);
    case LogKind::assistant: return QColor::fromRgba(0xFF4FC3F7u);
    case LogKind::tool: return QColor::fromRgba(0xFFFF9800u);
    case LogKind::info: break;
    }
    return QColor::fromRgba(0xFF9E9E9Eu);
}
Glyph kindGlyph(LogKind kind) {
    switch (kind) {
    case LogKind::success: return Glyph::checkCircle;
    case LogKind::warning: return Glyph::warning;
    case LogKind::error: return Glyph::errorCircle;
    case LogKind::system: return Glyph::lock;
    case LogKind::assistant: return Glyph::robot;
    case LogKind::tool: return Glyph::wrench;
    case LogKind::info: break;
    }
    return Glyph::info;
}

// The widths of single characters in one font, each asked of the font once.
// A line of characters that need no shaping (no marks, no joining or
// right-to-left scripts, no controls) is as wide as their advances added up,
// so whether it fits needs no layout; any other line is laid out.
class Advances {
public:
    // Must run before the first width(): until then there are no metrics to ask, and the zeros in
    // the table would pass for known widths. The size hint sees to this, because its stored width
    // starts at -1, which no viewport has.
    void reset(const QFont& font) {
        _metrics.emplace(font);
        _latin.fill(kUnknown);
        _other.clear();
    }
    // The width of `text` from its characters' advances; -1 when one of them needs shaping.
    qreal width(QStringView text) {
        qreal sum = 0;
        for (const QChar c : text) {
            const qreal advance = of(c);
            // One character that needs shaping settles it for the whole segment, because its
            // neighbours may change shape or place with it.
            if (advance < 0) return -1;
            sum += advance;
        }
        return sum;
    }

private:
    // Differs from the -1 of measure(), so that "needs shaping" is itself remembered and not asked
    // again.
    static constexpr qreal kUnknown = -2;
    // Characters below 256 are looked up in a flat array and the rest in a hash, so ordinary log
    // text costs one array read per character.
    qreal of(QChar c) {
        const char16_t u = c.unicode();
        if (u < _latin.size()) {
            qreal& known = _latin[u];
            if (known == kUnknown) known = measure(c);
            return known;
        }
        const auto at = _other.constFind(u);
        if (at != _other.cend()) return *at;
        return *_other.insert(u, measure(c));
    }
    // Works on single UTF-16 units. A precomposed é (U+00E9) gets an advance, while e followed by
    // U+0301 gives -1 at the mark. A tab is a control and each half of a surrogate pair has its
    // own category, so both send the line to the layout.
    qreal measure(QChar c) const {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_NotAssigned:
        case QChar::Other_PrivateUse:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing: return -1;
        default: break;
        }
        switch (c.script()) {
        case QChar::Script_Common:
        case QChar::Script_Latin:
        case QChar::Script_Greek:
        case QChar::Script_Cyrillic: break;
        // Scripts not listed here are laid out even where adding up would do; that costs time, not
        // correctness. Adding a script to the list is right only if its characters keep their own
        // advances side by side.
        default: return -1;
        }
        return _metrics->horizontalAdvance(c);
    }
    std::optional<QFontMetricsF> _metrics;
    std::array<qreal, 256> _latin{};
    QHash<char16_t, qreal> _other;
};

// Used by both measuring and painting: if the two wrapped differently, the measured height would
// not match the lines drawn.
QTextOption wrapping(Qt::LayoutDirection direction) {
    QTextOption option;
    // A row reads in the window's direction, whatever script its text begins with.
    option.setTextDirection(direction);
    // A long path or JSON value breaks where it must rather than running out of the row.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Draws a row (kind icon, the wrapped line, the open-in-full icon of rows
// with details) and reports a click on the details icon. A row's height is
// kept once measured: entries never change, and rows are only appended or
// all cleared; a new width or font measures them again.
class LogRowDelegate : public QStyledItemDelegate {
public:
    LogRowDelegate(LogView* view, LogModel* model, QListView* list)
        : QStyledItemDelegate(list), _view(view), _model(model), _list(list) {
        // Without this, a row appended after a clear would take over the height of the old row
        // with its number. Appending needs no such step, as the size hint extends the list with
        // unmeasured rows.
        connect(model, &QAbstractItemModel::modelReset, this, [this] { _heights.clear(); });
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int row = index.row();
        if (row < 0 || row >= _model->rowCount()) return;
        const LogEntry& entry = _model->entries()[static_cast<std::size_t>(row)];
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            // Copies just the part both option types share, such as state, rectangle and palette;
            // the background colour belongs to the focus option and is set separately.
            focus.QStyleOption::operator=(option);
            focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
            focus.backgroundColor = option.palette.color(QPalette::Base);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
        const QFont font = fontOf(entry, option.font);
        const int spacing = QFontMetrics(font).lineSpacing();
        const QRect rect = option.rect;
        // The icon is centred on the first text line, not on the row. With a line spacing of 18 it
        // sits (18 - 14) / 2 = 2 pixels below the padding; with a spacing under 14 it starts at
        // the padding.
        glyphIcon(kindGlyph(entry.kind), kindColor(entry.kind), kKindIcon)
            .paint(painter, QRect(rect.left() + kPadX, rect.top() + kPadY + std::max(0, spacing - kKindIcon) / 2,
                                  kKindIcon, kKindIcon));
        const bool details = hasDetails(entry);
        if (details)
            glyphIcon(Glyph::openInNew, option.palette.color(QPalette::Text), kDetailsIcon)
                .paint(painter, iconRect(rect));

        const int width = textWidth(rect.width(), details);
        // The error colour comes before the selection colour, so a selected error row keeps its
        // red text.
        const QColor colour = entry.kind == LogKind::error ? QColor::fromRgba(0xFFE57373u)
                              : (option.state & QStyle::State_Selected)
                                  ? option.palette.color(QPalette::HighlightedText)
                                  : option.palette.color(QPalette::Text);
        painter->save();
        painter->setPen(colour);
        // Until a wrong height is corrected the text can be taller than the row, and the clip
        // keeps it off the row below.
        painter->setClipRect(rect);
        const QPointF origin(rect.left() + kTextLeft, rect.top() + kPadY);
        int lines = 0;
        const QString& text = _model->lineAt(row);
        // A text layout does not break at a newline character, so each segment gets its own. The
        // line count runs on across segments and sets the vertical position of the next line.
        for (const QStringView segment : QStringView(text).split(u'\n')) {
            QTextLayout layout(segment.toString(), font);
            layout.setTextOption(wrapping(_list->layoutDirection()));
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                // Lines are placed at the font's fixed spacing, not at their own heights, because
                // heightFor() counts in the same unit.
                line.setPosition(QPointF(0, lines * spacing));
                ++lines;
            }
            layout.endLayout();
            layout.draw(painter, origin);
        }
        painter->restore();
        // A line the advances said would fit was laid out wider: the row takes its real height.
        const int height = heightFor(std::max(lines, 1), spacing);
        // A height is corrected only if it was kept for the width now drawn. The corrected value
        // equals what the next paint computes, so the signal is not sent over and over.
        if (_width == option.rect.width() && static_cast<std::size_t>(row) < _heights.size() &&
            _heights[static_cast<std::size_t>(row)] != height) {
            _heights[static_cast<std::size_t>(row)] = height;
            // Asks the view to lay out again with the new height. Painting is const and the signal
            // is not, hence the cast.
            Q_EMIT const_cast<LogRowDelegate*>(this)->sizeHintChanged(index);
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Measures against the viewport, so a vertical scroll bar that takes space from it also
        // causes a new measurement.
        const int width = _list->viewport()->width();
        if (width != _width || option.font != _font) {
            _heights.clear();
            _width = width;
            _font = option.font;
            QFont bold = option.font;
            bold.setBold(true);
            _plain.reset(option.font);
            _bold.reset(bold);
        }
        const auto row = static_cast<std::size_t>(index.row());
        if (row >= _model->entries().size()) return {};
        // Grows to the full entry count at once, so a pass over many new rows resizes once.
        if (row >= _heights.size()) _heights.resize(_model->entries().size(), -1);
        int& height = _heights[row];
        if (height < 0) height = measure(_model->entries()[row], _model->lineAt(index.row()), option.font);
        return {width, height};
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() == QEvent::MouseButtonRelease && index.data(LogModel::HasDetailsRole).toBool()) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The target is 4 pixels larger on each side than the icon, 24 by 24 instead of 16 by
            // 16. Returning true ends the handling of the release here.
            if (iconRect(option.rect).adjusted(-4, -4, 4, 4).contains(mouse->position().toPoint())) {
                Q_EMIT _view->detailsRequested(index.row());
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    static constexpr int kKindIcon = 14;
    static constexpr int kPadX = 4;
    static constexpr int kPadY = 2;
    static constexpr int kGap = 6;
    static constexpr int kTextLeft = kPadX + kKindIcon + kGap;

    static bool hasDetails(const LogEntry& e) { return e.details.has_value() && !e.details->isEmpty(); }
    static QFont fontOf(const LogEntry& e, QFont font) {
        if (e.kind == LogKind::success) font.setBold(true);
        return font;
    }
    // The text starts at 4 + 14 + 6 = 24. A row 400 wide leaves 400 - 24 - 4 = 372 for it, or 350
    // with the details icon. The result is at least 1, so a very narrow view still gets a usable
    // line width.
    static int textWidth(int rowWidth, bool details) {
        return std::max(1, rowWidth - kTextLeft - kPadX - (details ? kDetailsIcon + kGap : 0));
    }
    // The icon sets the least height: one line at spacing 12 gives 4 + 14 = 18, three lines at
    // spacing 16 give 4 + 48 = 52.
    static int heightFor(int lines, int spacing) { return 2 * kPadY + std::max(kKindIcon, lines * spacing); }
    // Paint and the click test share this rectangle, so the icon is hit where it is drawn. The cap
    // of 24 keeps it near the first line: in a row 18 high it starts 1 pixel down, in one 52 high
    // 4 pixels.
    static QRect iconRect(const QRect& row) {
        return QRect(row.right() - kDetailsIcon - 2, row.top() + (std::min(row.height(), 24) - kDetailsIcon) / 2,
                     kDetailsIcon, kDetailsIcon);
    }

    // Counts the lines the text wraps to at the current width. Relies on the size hint having set
    // the width and both advance tables first.
    int measure(const LogEntry& entry, const QString& text, const QFont& viewFont) const {
        const bool bold = entry.kind == LogKind::success;
        const QFont font = fontOf(entry, viewFont);
        const int width = textWidth(_width, hasDetails(entry));
        Advances& advances = bold ? _bold : _plain;
        int lines = 0;
        for (const QStringView segment : QStringView(text).split(u'\n')) {
            const qreal fast = advances.width(segment);
            // A pixel to spare for what rounding the shaper does differently.
            if (fast >= 0 && fast + 1 <= width) {
                ++lines;
                continue;
            }
            QTextLayout layout(segment.toString(), font);
            layout.setTextOption(wrapping(_list->layoutDirection()));
            layout.beginLayout();
            int here = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The width must be set before the next line is created, since it decides where
                // that line begins.
                line.setLineWidth(width);
                ++here;
            }
            layout.endLayout();
            lines += std::max(here, 1);
        }
        return heightFor(std::max(lines, 1), QFontMetrics(font).lineSpacing());
    }

    LogView* _view;
    LogModel* _model;
    QListView* _list;
    mutable std::vector<int> _heights; // by row; -1: not measured yet
    mutable int _width = -1;
    mutable QFont _font;
    // Bold and plain characters differ in width, so each weight has its own table.
    mutable Advances _plain;
    mutable Advances _bold;
};
} // namespace

QString LogModel::lineOf(const LogEntry& e) {
    const mcp_core::DateTime::Fields f = e.time.toLocal().fields();
    QString line;
    // The prefix "[hh:mm:ss] " is 11 characters long.
    line.reserve(11 + e.text.size());
    const auto two = [&](int n) {
        // Gives two digits with a leading zero: 7 becomes 0 and 7, 42 becomes 4 and 2.
        line += QLatin1Char(static_cast<char>('0' + n / 10 % 10));
        line += QLatin1Char(static_cast<char>('0' + n % 10));
    };
    line += QLatin1Char('[');
    two(f.hour);
    line += QLatin1Char(':');
    two(f.minute);
    line += QLatin1Char(':');
    two(f.second);
    line += QLatin1String("] ");
    line += e.text;
    return line;
}

// The list is flat, so a valid parent has no children.
int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

// The row delegate draws from the entries directly, so a change to an icon, colour or font here
// needs the same change there to be seen in the rows.
QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LogEntry& e = _entries[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return _lines[static_cast<size_t>(index.row())];
    // Shows at most the first 2000 characters, to keep the tooltip small however long the details
    // are.
    case Qt::ToolTipRole: return e.details ? QVariant(e.details->left(2000)) : QVariant();
    case Qt::DecorationRole: return glyphIcon(kindGlyph(e.kind), kindColor(e.kind), 14);
    case Qt::ForegroundRole: return e.kind == LogKind::error ? QVariant(QColor::fromRgba(0xFFE57373u)) : QVariant();
    case Qt::FontRole: {
        if (e.kind != LogKind::success) return {};
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setBold(true);
        return f;
    }
    case HasDetailsRole: return e.details.has_value() && !e.details->isEmpty();
    default: return {};
    }
}

// The line is built before the entry is moved from. Both vectors grow between the begin and end
// calls, so a view told of the row finds both halves of it.
void LogModel::append(LogEntry entry) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    _lines.push_back(lineOf(entry));
    _entries.push_back(std::move(entry));
    endInsertRows();
}

// The reset signal also makes the delegate drop its heights.
void LogModel::clear() {
    beginResetModel();
    _entries.clear();
    _lines.clear();
    endResetModel();
}

QString LogModel::toPlainText() const {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(_entries.size()));
    for (std::size_t i = 0; i < _entries.size(); ++i) {
        const LogEntry& e = _entries[i];
        lines << (e.details ? _lines[i] + QLatin1Char('\n') + *e.details : _lines[i]);
    }
    return lines.join(QLatin1Char('\n'));
}

LogView::LogView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    _copy = new QToolButton(this);
    _copy->setObjectName(QStringLiteral("copyLog"));
    _copy->setFocusPolicy(Qt::StrongFocus);
    _copy->setAutoRaise(true);
    _copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _copy->setIcon(glyphIcon(Glyph::copy, palette().color(QPalette::WindowText), 14));
    labelled(_copy, &L::copy);
    bar->addWidget(_copy);
    column->addLayout(bar);
    _model = new LogModel(this);
    _list = new QListView(this);
    _list->setModel(_model);
    // The model has to exist by now, because the delegate connects to its reset signal while being
    // constructed.
    _list->setItemDelegate(new LogRowDelegate(this, _model, _list));
    // Entries span several lines (banners, answers): rows take their own
    // height, kept by the delegate, so laying out every row in one pass
    // stays cheap and the scroll range is always whole. Word wrap makes the
    // view lay out again when its width changes; lines wrap, so there is
    // nothing to scroll sideways.
    _list->setUniformItemSizes(false);
    _list->setWordWrap(true);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    column->addWidget(_list, 1);
    connect(_copy, &QToolButton::clicked, this, &LogView::copyToClipboard);
    // Activating a row, for instance with the Enter key, asks for the details just as a click on
    // the icon does.
    connect(_list, &QListView::activated, this, [this](const QModelIndex& index) {
        if (index.data(LogModel::HasDetailsRole).toBool()) Q_EMIT detailsRequested(index.row());
    });
}

void LogView::append(LogEntry entry) {
    // Whether the reader follows the end is read before the turn's first
    // entry; the scroll waits for the turn's last one, since scrolling lays
    // out the whole list and a turn may append hundreds. A hidden log is
    // followed when it shows.
    if (!_followPending) {
        const QScrollBar* bar = _list->verticalScrollBar();
        // Read before the entry goes in, since a longer list moves the maximum away from the
        // reader. An empty list has both at 0 and counts as being at the end.
        if (bar->value() >= bar->maximum()) {
            if (isVisible()) {
                _followPending = true;
                QMetaObject::invokeMethod(this, &LogView::followNewest, Qt::QueuedConnection);
            } else {
                _followOnShow = true;
            }
        }
    }
    _model->append(std::move(entry));
}

void LogView::followNewest() {
    // Cleared first, so the next append checks the reader's position afresh.
    _followPending = false;
    if (isVisible()) {
        _list->scrollToBottom();
    } else {
        // The view may have been hidden after the scroll was posted; the wish to follow is then
        // kept for the next show.
        _followOnShow = true;
    }
}

void LogView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A scroll already posted is enough, so a second one is not queued.
    if (_followOnShow && !_followPending) {
        _followOnShow = false;
        _followPending = true;
        QMetaObject::invokeMethod(this, &LogView::followNewest, Qt::QueuedConnection);
    }
}

// Without a formatter the plain text is copied and no signal is sent. With one, an empty result
// leaves the clipboard as it was, and the signal reports whether anything was copied.
void LogView::copyToClipboard() const {
    if (!_copyFormat) {
        Clipboard::setText(_model->toPlainText());
        return;
    }
    const QString text = _copyFormat(_model->entries());
    if (!text.isEmpty()) Clipboard::setText(text);
    Q_EMIT copied(!text.isEmpty());
}

} // namespace norbrel
