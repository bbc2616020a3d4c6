#include "mcp_ui_core/widgets/eval_benchmark_dialog.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/relabel.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/eval_controller.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/layout_rows.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace mcp_ui_core {

namespace {

QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

const QColor kGreen(0x2E, 0x7D, 0x32);
const QColor kOrange(0xEF, 0x6C, 0x00);

// Colours through the palette: a style sheet per label would be parsed again at every rebuild.
void setTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}

QWidget* _buildMetric(const QString& value, const QString& label, const QString& name, const QColor& color = QColor()) {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    auto* v = new QLabel(value);
    v->setObjectName(name);
    v->setAlignment(Qt::AlignCenter);
    QFont f = v->font();
    f.setBold(true);
    f.setPointSize(16);
    v->setFont(f);
    if (color.isValid()) setTextColor(v, color);
    auto* l = new QLabel(label);
    l->setAlignment(Qt::AlignCenter);
    QFont small = l->font();
    small.setPointSize(10);
    l->setFont(small);
    setTextColor(l, Qt::gray);
    col->addWidget(v);
    col->addWidget(l);
    return w;
}

QString durationText(std::int64_t ms) {
    return l10n("durationMs").replace(QStringLiteral("{ms}"), QString::number(ms));
}

} // namespace

QString EvalBenchmarkDialog::passRateText(double passRate) {
    return QString::number(passRate * 100.0, 'f', 1) + QLatin1Char('%');
}

QString EvalBenchmarkDialog::targetLine(const mcp_core::LlmConfig& config) {
    return l10n("evalTarget")
        .replace(QStringLiteral("{model}"), config.model())
        .replace(QStringLiteral("{provider}"), mcp_core::memberName(config.provider()));
}

EvalBenchmarkDialog::EvalBenchmarkDialog(PlaygroundController& controller, bool fullWindow, QWidget* parent)
    : QWidget(parent), _controller(controller), _eval(controller.evalController()) {
    setObjectName(QStringLiteral("evalBenchmark"));
    _action = new AsyncAction(this);
    auto* root = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* close = new QToolButton;
    close->setObjectName(QStringLiteral("evalClose"));
    close->setIcon(PickerHost::iconOrNone(PickerIcon::close, palette().color(QPalette::WindowText), 18));
    tooltipped(close, "close");
    connect(close, &QToolButton::clicked, this, [this] {
        if (PickerHost::isInstalled()) PickerHost::current().answer(this, QVariant());
    });
    if (fullWindow) {
        top->addWidget(close);
    } else {
        auto* badge = new QLabel;
        badge->setPixmap(
            PickerHost::iconOrNone(PickerIcon::speedometer, palette().color(QPalette::Highlight), 22).pixmap(22, 22));
        top->addWidget(badge);
    }
    auto* titles = new QVBoxLayout;
    auto* title = labelled(new QLabel, "evalTitle");
    title->setObjectName(QStringLiteral("evalTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSize(16);
    title->setFont(bold);
    titles->addWidget(title);
    auto* target = new QLabel(targetLine(_controller.effectiveLlmConfig()));
    target->setObjectName(QStringLiteral("evalTarget"));
    titles->addWidget(target);
    top->addLayout(titles, 1);
    if (!fullWindow) top->addWidget(close);
    root->addLayout(top);

    _report = new QVBoxLayout;
    root->addLayout(_report);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("evalProgressBar"));
    _progress->setRange(0, 1000);
    _progress->setTextVisible(false);
    root->addWidget(_progress);
    _progressText = new QLabel;
    _progressText->setObjectName(QStringLiteral("evalProgressText"));
    QFont small = _progressText->font();
    small.setPointSize(11);
    _progressText->setFont(small);
    root->addWidget(_progressText);

    auto* headRow = new QHBoxLayout;
    _tasksHeading = new QLabel;
    _tasksHeading->setObjectName(QStringLiteral("evalTasksHeading"));
    QFont h = _tasksHeading->font();
    h.setBold(true);
    h.setPointSize(13);
    _tasksHeading->setFont(h);
    headRow->addWidget(_tasksHeading, 1);
    _addTask = labelled(
        new QPushButton(PickerHost::iconOrNone(PickerIcon::plus, palette().color(QPalette::ButtonText), 14), QString()),
        "addTask");
    _addTask->setObjectName(QStringLiteral("evalAddTask"));
    _addTask->setFlat(true);
    connect(_addTask, &QPushButton::clicked, this, [this] { _showAddTaskDialog(); });
    _reset = labelled(new QPushButton, "reset");
    _reset->setObjectName(QStringLiteral("evalReset"));
    _reset->setFlat(true);
    connect(_reset, &QPushButton::clicked, this, [this] { _eval.resetTasksToDefault(); });
    headRow->addWidget(_addTask);
    headRow->addWidget(_reset);
    root->addLayout(headRow);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listHost = new QWidget;
    _tasks = new QVBoxLayout(listHost);
    _tasks->setSpacing(8);
    scroll->setWidget(listHost);
    root->addWidget(scroll, 1);

    auto* runRow = new QHBoxLayout;
    _run = new QPushButton;
    _run->setObjectName(QStringLiteral("evalRun"));
    connect(_run, &QPushButton::clicked, this, &EvalBenchmarkDialog::_runBenchmark);
    runRow->addWidget(_run, 1);
    _stop = labelled(new QPushButton, "stop");
    _stop->setObjectName(QStringLiteral("evalStop"));
    runRow->addWidget(_stop);
    root->addLayout(runRow);
    _action->setCancelButton(_stop);
    _stop->setVisible(false);
    connect(_action, &AsyncAction::busyChanged, this, [this] { rebuild(); });

    _listener = _eval.addListener([this] { rebuild(); });
    setMinimumSize(420, 480);
    // The metrics and the rows are composed again in the new language.
    relabelOnLanguageChange(this, [this] { rebuild(); });
}

EvalBenchmarkDialog::~EvalBenchmarkDialog() { _eval.removeListener(_listener); }

void EvalBenchmarkDialog::rebuild() {
    const bool running = _eval.isRunning();
    const auto& report = _eval.lastReport();

    clearLayout(_report);
    if (report) {
        const QColor tint = report->passRate >= 0.8 ? kGreen : kOrange;
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("evalReportCard"));
        card->setProperty("tint", tint.name());
        QColor bg = tint;
        bg.setAlpha(30);
        QPalette pal = card->palette();
        pal.setColor(QPalette::Window, bg);
        card->setPalette(pal);
        card->setAutoFillBackground(true);
        auto* row = new QHBoxLayout(card);
        row->addWidget(_buildMetric(passRateText(report->passRate), l10n("evalPassRate"),
                                    QStringLiteral("evalPassRateValue"), tint));
        row->addWidget(_buildMetric(QStringLiteral("%1 / %2").arg(report->passedTasks).arg(report->totalTasks),
                                    l10n("evalPassedTotal"), QStringLiteral("evalPassedValue")));
        row->addWidget(_buildMetric(QString::number(report->totalTokens), l10n("evalTotalTokens"),
                                    QStringLiteral("evalTokensValue")));
        row->addWidget(_buildMetric(durationText(report->averageDurationMs), l10n("evalAvgLatency"),
                                    QStringLiteral("evalLatencyValue")));
        _report->addWidget(card);
        if (report->stopped) {
            auto* stopped = labelled(new QLabel, "evalStopped");
            stopped->setObjectName(QStringLiteral("evalStoppedMark"));
            setTextColor(stopped, kOrange);
            _report->addWidget(stopped);
        }
    }

    _progress->setVisible(running);
    _progressText->setVisible(running);
    if (running) {
        _progress->setValue(static_cast<int>(std::lround(_eval.progress() * 1000)));
        const QString status = _eval.currentTaskName().value_or(l10n("evalRunningStatus"));
        _progressText->setText(
            l10n("evalProgress")
                .replace(QStringLiteral("{task}"), status)
                .replace(QStringLiteral("{percent}"), QString::number(static_cast<int>(_eval.progress() * 100))));
    }

    const auto tasks = _eval.tasks();
    _tasksHeading->setText(l10n("evalTasksCount").replace(QStringLiteral("{count}"), QString::number(tasks.size())));
    _addTask->setEnabled(!running);
    _reset->setEnabled(!running);

    clearLayout(_tasks);
    for (const auto& task : tasks) {
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("evalTask_") + task.id());
        card->setFrameShape(QFrame::StyledPanel);
        auto* row = new QHBoxLayout(card);
        const mcp_core::EvalResult* result = nullptr;
        if (report)
            for (const auto& r : report->results)
                if (r.taskId() == task.id()) result = &r;
        auto* mark = new QLabel;
        mark->setObjectName(QStringLiteral("evalTaskMark"));
        const PickerIcon icon = !result               ? PickerIcon::hourglass
                                : result->isSuccess() ? PickerIcon::check
                                                      : PickerIcon::cross;
        const QColor color = !result ? QColor(Qt::gray) : result->isSuccess() ? kGreen : QColor(0xC6, 0x28, 0x28);
        mark->setPixmap(PickerHost::iconOrNone(icon, color, 18).pixmap(18, 18));
        mark->setProperty("state", !result ? "pending" : result->isSuccess() ? "passed" : "failed");
        row->addWidget(mark);
        auto* texts = new QVBoxLayout;
        auto* name = new QLabel(task.name());
        QFont nf = name->font();
        nf.setWeight(QFont::DemiBold);
        nf.setPointSize(13);
        name->setFont(nf);
        texts->addWidget(name);
        auto* prompt = new QLabel(task.prompt());
        prompt->setWordWrap(true);
        QFont pf = prompt->font();
        pf.setPointSize(11);
        prompt->setFont(pf);
        prompt->setMaximumHeight(QFontMetrics(pf).lineSpacing() * 2 + 2);
        texts->addWidget(prompt);
        row->addLayout(texts, 1);
        if (result) {
            auto* duration = new QLabel(durationText(result->durationMs()));
            duration->setObjectName(QStringLiteral("evalTaskDuration"));
            row->addWidget(duration);
        } else {
            auto* remove = new QToolButton;
            remove->setObjectName(QStringLiteral("evalTaskDelete"));
            remove->setIcon(PickerHost::iconOrNone(PickerIcon::trash, QColor(0xC6, 0x28, 0x28), 16));
            tooltipped(remove, "deleteTask", true);
            // The run walks its own copy of the list; removing during it is refused all the same,
            // so the list shown is the list being run.
            remove->setEnabled(!running);
            const QString id = task.id();
            connect(remove, &QToolButton::clicked, this, [this, id] { _eval.removeTask(id); });
            row->addWidget(remove);
        }
        _tasks->addWidget(card);
    }
    _tasks->addStretch(1);

    _run->setEnabled(!running);
    _run->setText(running ? l10n("evaluatingBenchmark") : l10n("runBenchmark"));
    _run->setIcon(running ? QIcon()
                          : PickerHost::iconOrNone(PickerIcon::play, palette().color(QPalette::ButtonText), 16));
}

void EvalBenchmarkDialog::_runBenchmark() {
    const mcp_core::LlmConfig target = _controller.effectiveLlmConfig();
    const QString suite = QStringLiteral("Agent Benchmark (") + target.model() + QLatin1Char(')');
    EvalController* eval = &_eval;
    _action->run([eval, target, suite](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        auto running = eval->runEvaluationSuite(target, suite, cancel);
        co_await running;
    });
}

QCoro::Task<void> EvalBenchmarkDialog::_showAddTaskDialog() {
    if (!PickerHost::isInstalled()) co_return;
    QPointer<EvalBenchmarkDialog> self(this);
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("addEvalTask"));
    auto* col = new QVBoxLayout(form);
    auto* title = labelled(new QLabel, "addEvalTask");
    QFont tf = title->font();
    tf.setPointSize(16);
    title->setFont(tf);
    col->addWidget(title);
    auto* name = new QLineEdit(_nameText);
    name->setObjectName(QStringLiteral("evalTaskName"));
    placeheld(name, "evalTaskName");
    auto* prompt = new QPlainTextEdit(_promptText);
    prompt->setObjectName(QStringLiteral("evalTaskPrompt"));
    placeheld(prompt, "evalPromptInstruction");
    prompt->setTabChangesFocus(true);
    prompt->setFixedHeight(prompt->fontMetrics().lineSpacing() * 2 + 12);
    auto* expected = new QLineEdit(_expectedText);
    expected->setObjectName(QStringLiteral("evalTaskExpected"));
    placeheld(expected, "evalExpectedSubstrings");
    const std::pair<const char*, QWidget*> fields[] = {
        {"evalTaskName", name}, {"evalPromptInstruction", prompt}, {"evalExpectedSubstrings", expected}};
    for (const auto& [label, field] : fields) {
        col->addWidget(new QLabel(l10n(label)));
        col->addWidget(field);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = labelled(new QPushButton, "cancel");
    cancel->setObjectName(QStringLiteral("evalTaskCancel"));
    auto* add = labelled(new QPushButton, "addTask");
    add->setObjectName(QStringLiteral("evalTaskAdd"));
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    col->addLayout(buttons);
    // The typed texts go back to the dialog's state on every change, so a cancel keeps them.
    connect(name, &QLineEdit::textChanged, this, [this](const QString& t) { _nameText = t; });
    connect(prompt, &QPlainTextEdit::textChanged, this, [this, prompt] { _promptText = prompt->toPlainText(); });
    connect(expected, &QLineEdit::textChanged, this, [this](const QString& t) { _expectedText = t; });
    connect(cancel, &QPushButton::clicked, form, [form] { PickerHost::current().answer(form, QVariant()); });
    connect(add, &QPushButton::clicked, this, [this, form] {
        const QString n = _nameText.trimmed();
        const QString p = _promptText.trimmed();
        const QString e = _expectedText.trimmed();
        if (n.isEmpty() || p.isEmpty()) return;
        _eval.addTask(mcp_core::EvalTask(QStringLiteral("task-") + QString::number(QDateTime::currentMSecsSinceEpoch()),
                                         n, p, e.isEmpty() ? std::optional<QString>() : std::optional<QString>(e),
                                         QString()));
        _nameText.clear();
        _promptText.clear();
        _expectedText.clear();
        PickerHost::current().answer(form, QVariant(true));
    });
    HostDialogShape shape;
    shape.maxWidth = 480;
    auto presenting = PickerHost::current().present(this, form, shape);
    co_await presenting;
    if (!self) co_return;
    rebuild();
}

QCoro::Task<void> EvalBenchmarkDialog::show(QWidget* context, PlaygroundController& controller) {
    if (!context || !PickerHost::isInstalled()) co_return;
    const bool narrow = context->window()->width() < 600;
    auto* content = new EvalBenchmarkDialog(controller, narrow);
    HostDialogShape shape;
    shape.fullScreen = narrow;
    shape.maxWidth = 750;
    shape.maxHeight = 700;
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await presenting;
}

} // namespace mcp_ui_core
