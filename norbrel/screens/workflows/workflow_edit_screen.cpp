#include "norbrel/screens/workflows/workflow_edit_screen.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/workflows/workflow_texts.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/snack_bar.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace norbrel {

using norbrel_api::Agent;
using norbrel_api::ExecutionPlan;
using workflow_texts::pick;

QCoro::Task<bool> WorkflowEditScreen::open(QWidget* parent, std::optional<WorkflowTask> task) {
    Navigator* navigator = Navigator::of(parent);
    AppScope* scope = AppScope::current();
    if (!navigator) co_return false;
    auto* page = new WorkflowEditScreen(std::move(task), scope ? &scope->taskList() : nullptr, navigator);
    QCoro::Task<QVariant> closed = navigator->push(page);
    const QVariant answer = co_await closed;
    co_return answer.isValid() && answer.toBool();
}

WorkflowEditScreen::WorkflowEditScreen(std::optional<WorkflowTask> task, TaskListNotifier* tasks, QWidget* parent)
    : QWidget(parent), _task(std::move(task)), _tasks(tasks) {
    setObjectName(QStringLiteral("WorkflowEditScreen"));
    const L& l = L::of(this);
    _id = _task ? _task->id() : mcp_core::newUuidV4();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageHeader(
        _task ? pick(l, "Edit Workflow", "Workflow bearbeiten") : pick(l, "New Workflow", "Neuer Workflow"), this));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* form = new QFormLayout(body);
    form->setContentsMargins(24, 16, 24, 16);
    form->setSpacing(12);
    _name = new QLineEdit(_task ? _task->name() : QString(), body);
    _description = new QLineEdit(_task ? _task->description().value_or(QString()) : QString(), body);
    // The form shows what runs: the first agent's prompts where the task has agents.
    const Agent* first = _task && !_task->agents().empty() ? &_task->agents().front() : nullptr;
    const QString shownPrompt = first ? first->prompt() : _task ? _task->prompt() : QString();
    const std::optional<QString> shownSystemPrompt = first   ? first->systemPrompt()
                                                     : _task ? _task->systemPrompt()
                                                             : std::nullopt;
    _prompt = new QPlainTextEdit(shownPrompt, body);
    _prompt->setTabChangesFocus(true);
    _prompt->setMinimumHeight(120);
    _systemPrompt = new QPlainTextEdit(shownSystemPrompt.value_or(QString()), body);
    _systemPrompt->setTabChangesFocus(true);
    _systemPrompt->setMinimumHeight(80);
    _cron = new QLineEdit(_task ? _task->executionPlan().cronExpression() : QStringLiteral("0 8 * * *"), body);
    _cron->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _enabled = new QCheckBox(pick(l, "Enabled", "Aktiviert"), body);
    _enabled->setChecked(_task ? _task->enabled() : true);
    _name->setObjectName(QStringLiteral("nameField"));
    _description->setObjectName(QStringLiteral("descriptionField"));
    _prompt->setObjectName(QStringLiteral("promptField"));
    _systemPrompt->setObjectName(QStringLiteral("systemPromptField"));
    _cron->setObjectName(QStringLiteral("cronField"));
    form->addRow(QStringLiteral("Name"), _name);
    form->addRow(pick(l, "Description", "Beschreibung"), _description);
    form->addRow(QStringLiteral("Prompt"), _prompt);
    form->addRow(pick(l, "System Prompt", "System-Prompt"), _systemPrompt);
    form->addRow(pick(l, "Schedule", "Zeitplan"), _cron);
    form->addRow(QString(), _enabled);
    _error = new QLabel(body);
    _error->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
    _error->hide();
    form->addRow(QString(), _error);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = makeButton(l.cancel(), body, QStringLiteral("outlined"));
    _save = makeButton(pick(l, "Save", "Speichern"), body);
    buttons->addWidget(_cancel);
    buttons->addWidget(_save);
    form->addRow(buttons);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    setFocusProxy(_name); // the navigator focuses the page it shows
    connect(_cancel, &QPushButton::clicked, this, &WorkflowEditScreen::cancel);
    connect(_save, &QPushButton::clicked, this, [this] { save(); });
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, [this] { save(); });
}

void WorkflowEditScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_name->hasFocus()) _name->setFocus(Qt::OtherFocusReason);
}

norbrel_api::WorkflowTask WorkflowEditScreen::editedTask() const {
    const QString name = _name->text().trimmed();
    const QString prompt = _prompt->toPlainText();
    const QString systemPrompt = _systemPrompt->toPlainText();
    WorkflowTask::Options o = _task ? _task->options() : WorkflowTask::Options{};
    const QString description = _description->text();
    o.description = description.isEmpty() ? std::nullopt : std::optional<QString>(description);
    o.systemPrompt = systemPrompt.isEmpty() ? std::nullopt : std::optional<QString>(systemPrompt);
    o.enabled = _enabled->isChecked();
    o.updatedAt = mcp_core::DateTime::now();
    ExecutionPlan::Options plan = _task ? _task->executionPlan().options() : ExecutionPlan::Options{};
    const ExecutionPlan schedule(_cron->text().trimmed(), plan);
    if (o.agents.empty()) {
        // A task runs its agents; one without any gets the one the task describes.
        Agent::Options agent;
        agent.systemPrompt = o.systemPrompt;
        agent.llmConfig = o.llmConfig;
        agent.mcpTools = o.mcpTools;
        agent.internalMcps = o.internalMcps;
        agent.chatMode = o.chatMode;
        agent.stopAfterToolCall = o.stopAfterToolCall;
        agent.notification = o.notification;
        o.agents.emplace_back(mcp_core::newUuidV4(), _task ? name : QStringLiteral("Agent 1"), prompt,
                              std::move(agent));
    } else {
        // The run reads the agents, not the task's own fields: the prompts go
        // to the first agent. A lone agent named after the task keeps that
        // name, and its own schedule (which the scheduler arms for the task's
        // first agent) follows the task's.
        const Agent& first = o.agents.front();
        Agent::Options agent = first.options();
        agent.systemPrompt = o.systemPrompt;
        QString agentName = first.name();
        if (o.agents.size() == 1) {
            if (_task && first.name() == _task->name()) agentName = name;
            if (agent.executionPlan)
                agent.executionPlan = ExecutionPlan(schedule.cronExpression(), agent.executionPlan->options());
        }
        o.agents.front() = Agent(first.id(), agentName, prompt, std::move(agent));
    }
    return WorkflowTask(_id, name, prompt, schedule, std::move(o));
}

QCoro::Task<void> WorkflowEditScreen::save() {
    if (_saving) co_return;
    const L& l = L::of(this);
    if (_name->text().trimmed().isEmpty()) {
        _error->setText(pick(l, "Please enter a name", "Bitte einen Namen eingeben"));
        _error->show();
        _name->setFocus();
        co_return;
    }
    if (!_tasks) co_return;
    QPointer<WorkflowEditScreen> self(this);
    _saving = true;
    _save->setEnabled(false);
    QString failure;
    try {
        QCoro::Task<void> saving = _tasks->saveTask(editedTask());
        co_await saving;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self) co_return;
    _saving = false;
    _save->setEnabled(true);
    if (!failure.isEmpty()) {
        SnackBar::show(this, pick(l, "Save failed: ", "Speichern fehlgeschlagen: ") + failure, SnackKind::error);
        co_return;
    }
    if (Navigator* navigator = Navigator::of(this)) navigator->pop(true);
}

void WorkflowEditScreen::cancel() {
    if (Navigator* navigator = Navigator::of(this)) navigator->pop(false);
}

} // namespace norbrel
