#include "norbrel/widgets/log_view.h"

#include "norbrel/l10n/l.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QListView>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {
QColor kindColor(LogKind kind) {
    switch (kind) {
    case LogKind::success: return QColor::fromRgba(0xFF4CAF50u);
    case LogKind::warning: return QColor::fromRgba(0xFFFF9800u);
    case LogKind::error: return QColor::fromRgba(0xFFF44336u);
    case LogKind::info: break;
    }
    return QColor::fromRgba(0xFF2196F3u);
}
Glyph kindGlyph(LogKind kind) {
    switch (kind) {
    case LogKind::success: return Glyph::checkCircle;
    case LogKind::warning: return Glyph::warning;
    case LogKind::error: return Glyph::errorCircle;
    case LogKind::info: break;
    }
    return Glyph::info;
}
QString lineOf(const LogEntry& e) {
    return e.time.toQDateTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + e.text;
}
} // namespace

int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LogEntry& e = _entries[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return lineOf(e);
    case Qt::ToolTipRole: return e.details ? QVariant(*e.details) : QVariant();
    case Qt::DecorationRole: return glyphIcon(kindGlyph(e.kind), kindColor(e.kind), 14);
    case Qt::ForegroundRole: return e.kind == LogKind::error ? QVariant(kindColor(e.kind)) : QVariant();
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
        lines << lineOf(e);
        if (e.details && !e.details->isEmpty())
            for (const QString& d : e.details->split(QLatin1Char('\n'))) lines << QStringLiteral("    ") + d;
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
    _copy->setText(L::of(this).copy());
    bar->addWidget(_copy);
    column->addLayout(bar);
    _model = new LogModel(this);
    _list = new QListView(this);
    _list->setModel(_model);
    _list->setUniformItemSizes(true);
    _list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    column->addWidget(_list, 1);
    connect(_copy, &QToolButton::clicked, this, &LogView::copyToClipboard);
}

void LogView::append(LogEntry entry) {
    QScrollBar* bar = _list->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    _model->append(std::move(entry));
    if (atEnd) _list->scrollToBottom();
}

void LogView::copyToClipboard() const { Clipboard::setText(_model->toPlainText()); }

} // namespace norbrel
