/*
 * Shows how many agent tasks exist, how many are scheduled and when the next one runs, either as
 * an inline strip or as a button whose menu holds the same three lines. refresh() is the centre:
 * it runs on task list and palette changes, stores the result of compute() in _stats and fills
 * both forms from it. updateForm() then shows the form that suits the window's width, and an event
 * filter on that window repeats the choice when it is resized. While the list is loading or has an
 * error, the widget asks for no space.
 */
#include "norbrel/screens/workflows/global_agent_stats_widget.h"

#include "norbrel/l10n/l.h"
#include "norbrel/providers/task_providers.h"
#include "norbrel/services/runner/cron_schedule.h"
#include "norbrel/widgets/breakpoints.h"
#include "norbrel/widgets/glyph_icon.h"

#include "mcp_core/utils/clock.h"

#include <QDate>
#include <QEvent>
#include <QLocale>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidgetAction>

namespace norbrel {

namespace {
constexpr int kPromptLimit = 150;
const QColor kGreen = QColor::fromRgba(0xFF4CAF50u);
const QColor kOrange = QColor::fromRgba(0xFFFF9800u);

bool isDark(const QWidget* w) { return w->palette().color(QPalette::Window).lightnessF() < 0.5; }
QColor robotColor(const QWidget* w) { return QColor::fromRgba(isDark(w) ? 0xFF06B6D4u : 0xFF7C3AEDu); }
QColor textColor(const QWidget* w) { return isDark(w) ? QColor(255, 255, 255, 178) : QColor(0, 0, 0, 222); }

QLabel* iconLabel(Glyph glyph, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(glyphIcon(glyph, color, 14).pixmap(14, 14));
    return label;
}
QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedSize(1, 16);
    line->setStyleSheet(QStringLiteral("QFrame { background: rgba(128,128,128,90); }"));
    return line;
}
} // namespace

// The notifier is kept by reference and has to outlive the widget. `nextFire` can be passed in to
// replace the cron calculation; an empty one means nextCronFire.
GlobalAgentStatsWidget::GlobalAgentStatsWidget(TaskListNotifier& tasks, QWidget* parent, NextFire nextFire)
    : QWidget(parent), _tasks(tasks), _nextFire(std::move(nextFire)) {
    setObjectName(QStringLiteral("agentStats"));
    if (!_nextFire) _nextFire = [](const QString& cron) { return nextCronFire(cron); };
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _forms = new QStackedWidget(this);
    layout->addWidget(_forms);

    _strip = new QFrame(_forms);
    _strip->setObjectName(QStringLiteral("statsStrip"));
    auto* row = new QHBoxLayout(_strip);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);
    _total = new QLabel(_strip);
    _total->setObjectName(QStringLiteral("statsTotal"));
    _scheduled = new QLabel(_strip);
    _scheduled->setObjectName(QStringLiteral("statsScheduled"));
    _next = new QLabel(_strip);
    _next->setObjectName(QStringLiteral("statsNext"));
    row->addWidget(iconLabel(Glyph::robot, robotColor(this), _strip));
    row->addWidget(_total);
    row->addWidget(separator(_strip));
    row->addWidget(iconLabel(Glyph::clock, kGreen, _strip));
    row->addWidget(_scheduled);
    // Separator, icon and label share one parent so that refresh() can hide all three at once when
    // no next run is known.
    _nextPart = new QWidget(_strip);
    auto* nextRow = new QHBoxLayout(_nextPart);
    nextRow->setContentsMargins(0, 0, 0, 0);
    nextRow->setSpacing(8);
    nextRow->addWidget(separator(_nextPart));
    nextRow->addWidget(iconLabel(Glyph::update, kOrange, _nextPart));
    nextRow->addWidget(_next);
    row->addWidget(_nextPart);
    _forms->addWidget(_strip);

    _menuButton = new QToolButton(_forms);
    _menuButton->setObjectName(QStringLiteral("statsButton"));
    _menuButton->setToolTip(L::of().statsTooltip());
    _menuButton->setAccessibleName(L::of().statsTooltip());
    _menuButton->setFocusPolicy(Qt::StrongFocus);
    _menuButton->setAutoRaise(true);
    _menuButton->setPopupMode(QToolButton::InstantPopup);
    _menu = new QMenu(_menuButton);
    _menu->setToolTipsVisible(true);
    _menuButton->setMenu(_menu);
    _forms->addWidget(_menuButton);

    connect(&_tasks, &TaskListNotifier::changed, this, &GlobalAgentStatsWidget::refresh);
    refresh();
}

// Counts the tasks and finds the earliest next run in one pass. The comparison is strict: with
// enabled tasks due at 09:00, 08:00 and 08:00, index 0 is taken first, index 1 replaces it, and
// index 2 is not before it, so nextTask is 1 and scheduled is 3.
GlobalAgentStatsWidget::Stats GlobalAgentStatsWidget::compute(const std::vector<norbrel_api::TaskSummary>& tasks,
                                                              const NextFire& nextFire) {
    Stats s;
    s.total = static_cast<int>(tasks.size());
    for (int i = 0; i < s.total; ++i) {
        const auto& task = tasks[static_cast<size_t>(i)];
        const QString cron = task.cronExpression().trimmed();
        // Tasks skipped here still count in the total. Trimming comes first, so a schedule of
        // blanks is treated as empty.
        if (!task.enabled() || cron.isEmpty() || cron == QLatin1String("@manual")) continue;
        ++s.scheduled;
        std::optional<mcp_core::DateTime> when;
        try {
            when = nextFire(cron);
        } catch (const std::exception&) {
            continue; // still scheduled, but no candidate for the next run
        }
        // Equal times keep the task that comes first.
        if (!s.nextRun || when->isBefore(*s.nextRun)) {
            s.nextRun = when;
            s.nextTask = i;
        }
    }
    if (s.nextTask) {
        const auto& task = tasks[static_cast<size_t>(*s.nextTask)];
        const QString model = task.model() ? *task.model() : L::of().statsInherited();
        QString prompt = task.prompt();
        // A prompt of 150 characters stays whole; one of 151 becomes its first 150 plus three
        // dots, 153 in all.
        if (prompt.size() > kPromptLimit) prompt = prompt.left(kPromptLimit) + QStringLiteral("...");
        s.details =
            L::of().statsNextScheduled() + task.name() + L::of().statsModel() + model + L::of().statsPrompt() + prompt;
    }
    return s;
}

// Gives only the time for a moment on today's date, otherwise the date in front of it. Both times
// are made local before their days are compared, so "today" follows the local time zone and not
// UTC. With hour 9 and minute 5 the clock part is "09:05".
QString GlobalAgentStatsWidget::_formatDate(const mcp_core::DateTime& time, const mcp_core::DateTime& now) {
    const auto f = time.toLocal().fields();
    const auto today = now.toLocal().fields();
    const QString clock =
        QStringLiteral("%1:%2").arg(f.hour, 2, 10, QLatin1Char('0')).arg(f.minute, 2, 10, QLatin1Char('0'));
    if (f.year == today.year && f.month == today.month && f.day == today.day) return clock;
    const QLocale locale(L::of().isEnglish() ? QLocale::English : QLocale::German);
    return locale.toString(QDate(f.year, f.month, f.day), QLocale::ShortFormat) + QLatin1Char(' ') + clock;
}

QString GlobalAgentStatsWidget::_formatDate(const mcp_core::DateTime& time) {
    return _formatDate(time, mcp_core::Clock::instance().now());
}

// refresh() reads these by position and pairs them with three icons, so their order and number
// must match there.
QStringList GlobalAgentStatsWidget::lines() const {
    const QString next = _stats.nextRun ? _formatDate(*_stats.nextRun) : L::of().wfNever();
    return {L::of().statsTotal().arg(_stats.total), L::of().statsScheduled().arg(_stats.scheduled),
            L::of().statsNext() + next};
}

void GlobalAgentStatsWidget::refresh() {
    if (_tasks.isLoading() || _tasks.error()) {
        // Makes sizeHint() report 0 by 0; updateGeometry() below then has the surrounding layout
        // ask for it again.
        _showing = false;
        _forms->hide();
        updateGeometry();
        return;
    }
    _stats = compute(_tasks.tasks(), _nextFire);
    const QStringList texts = lines();
    const QString style = QStringLiteral("QLabel { font-weight: bold; font-size: 12px; color: %1; }")
                              .arg(textColor(this).name(QColor::HexArgb));
    for (QLabel* label : {_total, _scheduled, _next}) label->setStyleSheet(style);
    _total->setText(texts[0]);
    _scheduled->setText(texts[1]);
    _next->setText(texts[2]);
    _nextPart->setVisible(_stats.nextRun.has_value());
    _nextPart->setToolTip(_stats.details);
    _next->setToolTip(_stats.details);
    const bool dark = isDark(this);
    // The selector names the strip itself: the labels and separators inside are QFrames too, and a
    // plain QFrame rule would give them a border as well.
    _strip->setStyleSheet(QStringLiteral("QFrame#statsStrip { border-radius: 16px; border: 1px solid %1; "
                                         "background: %2; }")
                              .arg(dark ? QStringLiteral("rgba(255,255,255,40)") : QStringLiteral("rgba(0,0,0,30)"),
                                   dark ? QStringLiteral("rgba(255,255,255,12)") : QStringLiteral("rgba(0,0,0,8)")));

    _menuButton->setIcon(glyphIcon(Glyph::insights, robotColor(this), 18));
    // clear() deletes the actions the menu owns, and a QWidgetAction takes its default widget
    // along, so the lines can be built anew on each refresh without piling up.
    _menu->clear();
    const std::pair<Glyph, QColor> looks[] = {
        {Glyph::robot, robotColor(this)}, {Glyph::clock, kGreen}, {Glyph::update, kOrange}};
    for (int i = 0; i < 3; ++i) {
        auto* line = new QWidget(_menu);
        line->setFixedHeight(48);
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(14, 0, 18, 0);
        lineRow->setSpacing(10);
        lineRow->addWidget(iconLabel(looks[i].first, looks[i].second, line));
        auto* text = new QLabel(texts[i], line);
        text->setObjectName(QStringLiteral("statsLine"));
        text->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
        lineRow->addWidget(text, 1);
        if (i == 2) line->setToolTip(_stats.details);
        auto* action = new QWidgetAction(_menu);
        action->setDefaultWidget(line);
        if (i == 2) action->setToolTip(_stats.details);
        _menu->addAction(action);
    }
    _showing = true;
    _forms->show();
    // Called after the texts are set, because it fixes the size to the current form's hint, which
    // depends on them.
    updateForm();
    updateGeometry();
}

// The form shown, not the widest of the two: the narrow form's button would
// otherwise be asked to take the strip's width, or be squeezed below its own.
QSize GlobalAgentStatsWidget::sizeHint() const {
    return _showing && _forms->currentWidget() ? _forms->currentWidget()->sizeHint() : QSize(0, 0);
}

void GlobalAgentStatsWidget::updateForm() {
    const QWidget* w = window();
    // Measured on the window and not on this widget, whose own width follows from the form chosen
    // here.
    _wide = Breakpoints::statsInline(w ? w->width() : width());
    _forms->setCurrentWidget(_wide ? static_cast<QWidget*>(_strip) : _menuButton);
    _forms->setFixedSize(_forms->currentWidget()->sizeHint());
    updateGeometry(); // the layout holding the card takes the new form's size
}

void GlobalAgentStatsWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window can change when the widget is moved to another parent, so the filter moves along;
    // otherwise resizes of the new window would go unnoticed.
    if (_window != window()) {
        if (_window) _window->removeEventFilter(this);
        _window = window();
        _window->installEventFilter(this);
    }
    updateForm();
}

bool GlobalAgentStatsWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Resize) updateForm();
    return QWidget::eventFilter(watched, event);
}

void GlobalAgentStatsWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The text and border colours are written into style sheets as fixed values, so they have to
    // be worked out again for a new palette.
    if (event->type() == QEvent::PaletteChange) refresh();
}

} // namespace norbrel
