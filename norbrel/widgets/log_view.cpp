#include "norbrel/widgets/log_view.h"

#include "norbrel/l10n/l.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {
constexpr int kDetailsIcon = 16;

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

// Draws the open-in-full icon at the right of rows with details and reports
// a click on it.
class DetailsDelegate : public QStyledItemDelegate {
public:
    DetailsDelegate(LogView* view, QObject* parent) : QStyledItemDelegate(parent), _view(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        const bool details = index.data(LogModel::HasDetailsRole).toBool();
        if (details) o.rect.setRight(o.rect.right() - kDetailsIcon - 6);
        QStyledItemDelegate::paint(painter, o, index);
        if (details)
            glyphIcon(Glyph::openInNew, option.palette.color(QPalette::Text), kDetailsIcon)
                .paint(painter, iconRect(option.rect));
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        if (index.data(LogModel::HasDetailsRole).toBool()) o.rect.setWidth(o.rect.width() - kDetailsIcon - 6);
        return QStyledItemDelegate::sizeHint(o, index);
    }
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() == QEvent::MouseButtonRelease && index.data(LogModel::HasDetailsRole).toBool()) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (iconRect(option.rect).adjusted(-4, -4, 4, 4).contains(mouse->position().toPoint())) {
                Q_EMIT _view->detailsRequested(index.row());
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    static QRect iconRect(const QRect& row) {
        return QRect(row.right() - kDetailsIcon - 2, row.top() + (std::min(row.height(), 24) - kDetailsIcon) / 2,
                     kDetailsIcon, kDetailsIcon);
    }
    LogView* _view;
};
} // namespace

QString LogModel::lineOf(const LogEntry& e) {
    return QLatin1Char('[') + e.time.toLocal().toQDateTime().toString(QStringLiteral("HH:mm:ss")) +
           QStringLiteral("] ") + e.text;
}

int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LogEntry& e = _entries[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return lineOf(e);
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

void LogModel::append(LogEntry entry) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    _entries.push_back(std::move(entry));
    endInsertRows();
}

void LogModel::clear() {
    beginResetModel();
    _entries.clear();
    endResetModel();
}

QString LogModel::toPlainText() const {
    QStringList lines;
    for (const LogEntry& e : _entries) {
        QString line = lineOf(e);
        if (e.details) line += QLatin1Char('\n') + *e.details;
        lines << line;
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
    _list->setItemDelegate(new DetailsDelegate(this, _list));
    // Entries span several lines (banners, answers): rows take their own
    // height, laid out in batches so a long log stays cheap.
    _list->setUniformItemSizes(false);
    _list->setWordWrap(true);
    _list->setLayoutMode(QListView::Batched);
    _list->setBatchSize(200);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _list->setTextElideMode(Qt::ElideNone);
    column->addWidget(_list, 1);
    connect(_copy, &QToolButton::clicked, this, &LogView::copyToClipboard);
    connect(_list, &QListView::activated, this, [this](const QModelIndex& index) {
        if (index.data(LogModel::HasDetailsRole).toBool()) Q_EMIT detailsRequested(index.row());
    });
}

void LogView::append(LogEntry entry) {
    QScrollBar* bar = _list->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    _model->append(std::move(entry));
    if (atEnd) _list->scrollToBottom();
}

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
