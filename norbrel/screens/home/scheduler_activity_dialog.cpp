#include "norbrel/screens/home/scheduler_activity_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "norbrel/l10n/l.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {
const QColor kAccent = QColor::fromRgba(0xFF0277BDu);
const QColor kGrey = QColor::fromRgba(0xFF9E9E9Eu);

// A label that cuts its text with an ellipsis to the width it is given.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), _full(text) {
        setToolTip(text);
        setMinimumWidth(20);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QString fullText() const { return _full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(_full, Qt::ElideRight, width()));
    }

private:
    QString _full;
};

QLabel* iconLabel(Glyph glyph, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(glyphIcon(glyph, color, size).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}
} // namespace

DialogOptions SchedulerActivityDialog::frameOptions() {
    DialogOptions o;
    o.fillBelowWidth = 0;
    o.fillBelowHeight = 700;
    o.insets = QMargins(16, 48, 16, 48);
    o.maxWidth = 640;
    o.heightPercent = 100; // as tall as the insets allow
    return o;
}

SchedulerActivityDialog::SchedulerActivityDialog(Reader reader) : AdaptiveDialogFrame(frameOptions()) {
    setObjectName(QStringLiteral("activityDialog"));
    body()->setContentsMargins(0, 0, 0, 0);
    body()->setSpacing(0);
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 8, 12);
    row->addWidget(iconLabel(Glyph::history, kAccent, 20, header));
    _title = new QLabel(header);
    _title->setObjectName(QStringLiteral("activityTitle"));
    _title->setStyleSheet(QStringLiteral("QLabel { font-weight: 600; }"));
    row->addWidget(_title, 1);
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("activityClose"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::StrongFocus);
    close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 14));
    connect(close, &QToolButton::clicked, this, [this] { done(); });
    row->addWidget(close);
    body()->addWidget(header);
    body()->addWidget(LoadingList::divider(this));
    _body = new LoadingList(QStringLiteral("activity"), this);
    mcp_ui_core::holdReadableTone(_body->emptyLabel(), QColor(0x9E9E9E));
    body()->addWidget(_body, 1);
    retranslate();

    if (!reader) reader = [] { return SchedulerLogService::instance().readRecent48h(); };
    load(std::move(reader));
}

QCoro::Task<void> SchedulerActivityDialog::load(Reader reader) {
    QPointer<SchedulerActivityDialog> self(this);
    std::vector<SchedulerLogEntry> entries;
    try {
        entries = co_await reader();
    } catch (const std::exception&) {
        entries.clear(); // a log that cannot be read counts as empty
    }
    // Closed meanwhile: nobody to show it to.
    if (!self) co_return;
    showEntries(std::move(entries));
}

bool SchedulerActivityDialog::isShown(SchedulerEventType type) {
    return type == SchedulerEventType::completed || type == SchedulerEventType::failed ||
           type == SchedulerEventType::skipped || type == SchedulerEventType::alarm;
}

SchedulerActivityDialog::Look SchedulerActivityDialog::_iconFor(SchedulerEventType type) {
    switch (type) {
    case SchedulerEventType::completed: return {Glyph::checkCircle, QColor::fromRgba(0xFF4CAF50u)};
    case SchedulerEventType::failed: return {Glyph::errorCircle, QColor::fromRgba(0xFFF44336u)};
    case SchedulerEventType::skipped: return {Glyph::skipNext, kGrey};
    case SchedulerEventType::fired: return {Glyph::playCircle, QColor::fromRgba(0xFF2196F3u)};
    case SchedulerEventType::started: return {Glyph::hourglass, QColor::fromRgba(0xFFFF9800u)};
    case SchedulerEventType::alarm: return {Glyph::alarm, kAccent};
    case SchedulerEventType::scheduled: break;
    }
    return {Glyph::emptyCircle, kGrey};
}

QString SchedulerActivityDialog::_formatTime(const mcp_core::DateTime& time) {
    const auto f = time.toLocal().fields();
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(f.day) + QLatin1Char('.') + two(f.month) + QStringLiteral(". ") + two(f.hour) + QLatin1Char(':') +
           two(f.minute) + QLatin1Char(':') + two(f.second);
}

QWidget* SchedulerActivityDialog::_buildEntry(const SchedulerLogEntry& entry, QWidget* parent) const {
    auto* rowWidget = new QWidget(parent);
    rowWidget->setObjectName(QStringLiteral("activityRow"));
    auto* row = new QHBoxLayout(rowWidget);
    row->setSpacing(8);
    const Look look = _iconFor(entry.event);
    const QString time = _formatTime(entry.timestamp);
    if (entry.event == SchedulerEventType::alarm) {
        row->setContentsMargins(12, 6, 12, 6);
        row->addWidget(iconLabel(look.glyph, look.color, 14, rowWidget));
        auto* when = new QLabel(time, rowWidget);
        when->setObjectName(QStringLiteral("rowTime"));
        when->setStyleSheet(QStringLiteral("QLabel { color: #0277BD; font-weight: bold; }"));
        row->addWidget(when);
        auto* name = new QLabel(entry.taskName, rowWidget);
        name->setObjectName(QStringLiteral("rowName"));
        name->setStyleSheet(QStringLiteral("QLabel { color: #0277BD; }"));
        row->addWidget(name);
        if (entry.detail && !entry.detail->isEmpty()) {
            auto* detail = new ElidedLabel(*entry.detail, rowWidget);
            detail->setObjectName(QStringLiteral("rowDetail"));
            mcp_ui_core::holdReadableTone(detail, QColor(0x9E9E9E));
            row->addWidget(detail, 1);
        } else {
            row->addStretch(1);
        }
    } else {
        row->setContentsMargins(32, 4, 12, 4);
        row->addWidget(iconLabel(look.glyph, look.color, 13, rowWidget));
        auto* name = new ElidedLabel(entry.taskName, rowWidget);
        name->setObjectName(QStringLiteral("rowName"));
        row->addWidget(name, 1);
        auto* when = new QLabel(time, rowWidget);
        when->setObjectName(QStringLiteral("rowTime"));
        mcp_ui_core::holdReadableTone(when, QColor(0x9E9E9E), QStringLiteral("font-size: 11px;"));
        row->addWidget(when);
    }
    rowWidget->setProperty("taskName", entry.taskName);
    return rowWidget;
}

void SchedulerActivityDialog::showEntries(std::vector<SchedulerLogEntry> entries) {
    _entries = std::move(entries);
    std::vector<const SchedulerLogEntry*> shown;
    for (const SchedulerLogEntry& e : *_entries)
        if (isShown(e.event)) shown.push_back(&e);
    if (shown.empty()) {
        _body->showEmpty();
        return;
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    for (const SchedulerLogEntry* e : shown) column->addWidget(_buildEntry(*e, content));
    column->addStretch(1);
    _body->showRows(content);
}

void SchedulerActivityDialog::retranslate() {
    const L& l = L::of(this);
    _title->setText(l.activityTitle());
    _body->emptyLabel()->setText(l.activityEmpty());
}

void SchedulerActivityDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
}

} // namespace norbrel
