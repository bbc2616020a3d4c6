#include "norbrel/screens/agent_edit/agent_edit_screen.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/repositories/i_task_repository.h"
#include "norbrel/screens/agent_edit/agent_edit_save.h"
#include "norbrel/screens/agent_edit/agent_output_tab.h"
#include "norbrel/screens/skills/skill_wizard_dialog.h"
#include "norbrel/screens/workflow_edit/agent_field_groups.h"
#include "norbrel/screens/workflow_edit/agent_sections.h"
#include "norbrel/screens/workflow_edit/editor_skills.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/screens/workflow_edit/system_prompt_section.h"
#include "norbrel/screens/workflow_edit/tools_tab.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/breakpoints.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/step_list_editor.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace norbrel {

using norbrel_api::Agent;
using norbrel_api::WorkflowTask;

namespace {

const std::array<Glyph, AgentEditScreen::tabCount> kGlyphs = {Glyph::puzzle, Glyph::note,  Glyph::robot,
                                                              Glyph::branch, Glyph::clock, Glyph::saveToTray};

QString tabLabel(const L& l, int index, bool wide) {
    switch (index) {
    case AgentEditScreen::tools: return l.editTools();
    case AgentEditScreen::prompts: return l.editPrompts();
    case AgentEditScreen::llm: return wide ? l.wfDetailLlmOverride() : l.editLlm();
    case AgentEditScreen::routing: return l.editRouting();
    case AgentEditScreen::schedule: return l.editSchedule();
    default: return l.editOutput();
    }
}

int indexOf(const WorkflowTask& task, const QString& agentId) {
    const auto& agents = task.agents();
    for (std::size_t i = 0; i < agents.size(); ++i)
        if (agents[i].id() == agentId) return static_cast<int>(i);
    return 0;
}

QScrollArea* scrollPage(QWidget* parent) {
    auto* page = new QScrollArea(parent);
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    return page;
}

// The first control of a section that Tab would reach, so a shortcut to a
// section leaves the keyboard inside it.
void focusFirstIn(QWidget* content) {
    int guard = 0;
    for (QWidget* w = content->nextInFocusChain(); w && w != content && guard < 5000;
         w = w->nextInFocusChain(), ++guard) {
        if (!content->isAncestorOf(w) || !w->isVisible() || !w->isEnabled()) continue;
        if ((w->focusPolicy() & Qt::TabFocus) == 0) continue;
        w->setFocus(Qt::ShortcutFocusReason);
        return;
    }
}

} // namespace

QCoro::Task<std::optional<WorkflowTask>> AgentEditScreen::open(QWidget* parent, Agent agent, WorkflowTask task) {
    Navigator* navigator = Navigator::of(parent);
    AppScope* scope = AppScope::current();
    if (!navigator || !scope) co_return std::nullopt;
    auto* page =
        new AgentEditScreen(std::move(agent), std::move(task), &scope->taskList(), &scope->repositories(), navigator);
    // The page is gone once the navigator hands back its answer.
    auto result = std::make_shared<std::optional<WorkflowTask>>();
    connect(page, &AgentEditScreen::saved, page, [page, result] { *result = page->savedTask(); });
    QCoro::Task<QVariant> closed = navigator->push(page);
    const QVariant answer = co_await closed;
    Q_UNUSED(answer);
    co_return *result;
}

AgentEditScreen::AgentEditScreen(Agent agent, WorkflowTask task, TaskListNotifier* tasks,
                                 TaskRepositoryProvider* repositories, QWidget* parent)
    : AgentEditScreen(std::move(agent), std::move(task), tasks, repositories, TaskEditEnvironment::fromServices(),
                      parent) {}

AgentEditScreen::AgentEditScreen(Agent agent, WorkflowTask task, TaskListNotifier* tasks,
                                 TaskRepositoryProvider* repositories, TaskEditEnvironment environment, QWidget* parent)
    : AgentEditScreen(std::move(agent), std::move(task), tasks, repositories, std::move(environment),
                      ToolsTabEnvironment::fromServices(AppScope::current()), parent) {}

AgentEditScreen::AgentEditScreen(Agent agent, WorkflowTask task, TaskListNotifier* tasks,
                                 TaskRepositoryProvider* repositories, TaskEditEnvironment environment,
                                 ToolsTabEnvironment toolsEnvironment, QWidget* parent)
    : QWidget(parent),
      _state(std::make_unique<TaskEditState>(task, std::move(environment))),
      _toolsEnvironment(std::move(toolsEnvironment)),
      _opened(std::move(task)),
      _openedAgent(std::move(agent)),
      _tasks(tasks),
      _repositories(repositories) {
    setObjectName(QStringLiteral("AgentEditScreen"));
    _state->loadAgent(indexOf(_opened, _openedAgent.id()));
    // Every offered built-in server gets an entry, off unless the agent has one,
    // so the first real edit records the choice for each and a second opening
    // adds none. Until then they live only here: opening and saving without an
    // edit writes nothing.
    const bool serverMode = _toolsEnvironment.serverMode && _toolsEnvironment.serverMode();
    _state->fields().internalMcps =
        tools_tab::withOfferedEntries(std::move(_state->fields().internalMcps), _toolsEnvironment.servers, serverMode,
                                      [] { return mcp_core::newUuidV4(); });
    _loading = true;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = editor_frame::makeAppBar(this, "saveAgentButton");
    column->addWidget(_bar.header);

    _tabs = new QTabBar(this);
    _tabs->setObjectName(QStringLiteral("agentEditTabs"));
    _tabs->setExpanding(false);
    _tabs->setUsesScrollButtons(true);
    _tabs->setDrawBase(false);
    _tabs->setFocusPolicy(Qt::StrongFocus);
    for (int i = 0; i < tabCount; ++i) _tabs->addTab(QString());
    column->addWidget(_tabs);

    _saveError = new QLabel(this);
    _saveError->setObjectName(QStringLiteral("saveError"));
    _saveError->setWordWrap(true);
    _saveError->setContentsMargins(24, 8, 24, 0);
    _saveError->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
    _saveError->hide();
    column->addWidget(_saveError);

    _stack = new QStackedWidget(this);
    column->addWidget(_stack, 1);
    for (int i = 0; i < tabCount; ++i) {
        _pages[static_cast<std::size_t>(i)] = scrollPage(_stack);
        _stack->addWidget(_pages[static_cast<std::size_t>(i)]);
    }
    _narrowScroll = scrollPage(this);
    _narrowScroll->setObjectName(QStringLiteral("narrowColumn"));
    auto* narrowBody = new QWidget(_narrowScroll);
    _narrowColumn = new QVBoxLayout(narrowBody);
    _narrowColumn->setContentsMargins(16, 12, 16, 16);
    _narrowColumn->setSpacing(8);
    column->addWidget(_narrowScroll, 1);

    // The name stands above the Prompts content on wide windows, above all
    // sections on narrow ones; one field moves between the two places.
    _nameBox = new QWidget(this);
    auto* nameColumn = new QVBoxLayout(_nameBox);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(4);
    _nameLabel = new QLabel(_nameBox);
    nameColumn->addWidget(_nameLabel);
    _name = new QLineEdit(_state->fields().name, _nameBox);
    _name->setObjectName(QStringLiteral("agentName"));
    nameColumn->addWidget(_name);
    _nameError = new QLabel(_nameBox);
    _nameError->setObjectName(QStringLiteral("nameError"));
    _nameError->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
    _nameError->hide();
    nameColumn->addWidget(_nameError);
    connect(_name, &QLineEdit::textChanged, this, [this](const QString& text) {
        _state->fields().name = text;
        if (!text.trimmed().isEmpty()) _nameError->hide();
        edited();
    });

    _promptCtrl = new mcp_ui_core::TextController(_state->fields().prompt, this);
    _groups = new AgentFieldGroups(
        *_state, _promptCtrl, [this] { return _loading; }, this);
    connect(_groups, &AgentFieldGroups::edited, this, [this] { edited(); });
    for (int i = 0; i < tabCount; ++i) _contents[static_cast<std::size_t>(i)] = buildContent(i);
    for (int i = 0; i < tabCount; ++i) {
        auto* card = new SectionCard(kGlyphs[static_cast<std::size_t>(i)], QString(), narrowBody);
        card->setObjectName(QStringLiteral("section%1").arg(i));
        card->setExpanded(i == tools || i == prompts);
        _narrow[static_cast<std::size_t>(i)] = card;
        _narrowColumn->addWidget(card);
    }
    _narrowColumn->addStretch(1);
    _narrowScroll->setWidget(narrowBody);

    _groups->reload();
    _output->reload();

    _saving = new mcp_ui_core::AsyncAction(this);
    connect(_saving, &mcp_ui_core::AsyncAction::busyChanged, this, [this](bool busy) {
        _bar.save->setVisible(!busy);
        _bar.spinner->setVisible(busy);
    });
    connect(_bar.save, &QToolButton::clicked, this, [this] { save(); });
    connect(_bar.saveAsSkill, &QToolButton::clicked, this, [this] { saveAsSkill(); });
    connect(_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index != _active) showTab(index);
    });
    editor_frame::addShortcut(this, QKeySequence::Save, [this] { save(); });
    editor_frame::addShortcut(this, QKeySequence(Qt::Key_Escape), [this] { cancel(); });
    for (int i = 0; i < tabCount; ++i)
        editor_frame::addShortcut(this, QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i)), [this, i] {
            showTab(i);
            focusFirstIn(_contents[static_cast<std::size_t>(i)]);
        });
    setFocusProxy(_name);

    if (Navigator* navigator = qobject_cast<Navigator*>(parent))
        navigator->setLeaveGuard(this, [self = QPointer<AgentEditScreen>(this)]() -> QCoro::Task<bool> {
            if (!self) co_return true;
            co_return co_await self->leaveGuard();
        });

    retranslate();
    applyLayout();
    _loading = false;
    // The stored hints stay in their box until a change of the tools or the model recomputes them.
}

AgentEditScreen::~AgentEditScreen() = default;

ToolsTab* AgentEditScreen::toolsTab() const { return _groups->tools(); }
SystemPromptSection* AgentEditScreen::systemPromptSection() const { return _groups->systemPrompt(); }
StepListEditor* AgentEditScreen::stepEditor() const { return _groups->steps(); }
AgentLlmSection* AgentEditScreen::llmSection() const { return _groups->llm(); }
RoutingSection* AgentEditScreen::routingSection() const { return _groups->routing(); }
AgentScheduleSection* AgentEditScreen::scheduleSection() const { return _groups->schedule(); }
SkillCard* AgentEditScreen::skillCard() const { return _groups->skillCard(); }

bool AgentEditScreen::isSaving() const { return _saving->isBusy(); }

QWidget* AgentEditScreen::buildContent(int index) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 12, 24, 24);
    column->setSpacing(10);
    switch (index) {
    case tools: _groups->addTools(column, _toolsEnvironment, ToolsTabMode::agentEditor); break;
    case prompts: {
        _promptsColumn = column;
        AgentPromptsOptions options;
        options.promptTitle = &L::aeWorkflowPrompt;
        options.skillCardFirst = true;
        options.agentStepMarkers = true;
        _groups->addPrompts(column, options);
        break;
    }
    case llm: _groups->addLlm(column); break;
    case routing: _groups->addRouting(column); break;
    case schedule: _groups->addSchedule(column); break;
    default: {
        _output = new AgentOutputTab(*_state, content);
        column->addWidget(_output);
        connect(_output, &AgentOutputTab::edited, this, [this] { edited(); });
        break;
    }
    }
    column->addStretch(1);
    return content;
}

void AgentEditScreen::retranslate() {
    const L& l = L::of(this);
    _bar.header->setTitle(l.aeEditAgent() + _openedAgent.name());
    _bar.save->setToolTip(l.aeSaveAgent());
    _bar.save->setAccessibleName(l.aeSaveAgent());
    _bar.saveAsSkill->setToolTip(l.spSaveAsSkill());
    _bar.saveAsSkill->setAccessibleName(l.spSaveAsSkill());
    _nameLabel->setText(l.aeAgentName());
    if (!_nameError->isHidden()) _nameError->setText(l.aeNameRequired());
    for (int i = 0; i < tabCount; ++i) {
        _tabs->setTabText(i, tabLabel(l, i, true));
        _narrow[static_cast<std::size_t>(i)]->setTitle(tabLabel(l, i, false));
    }
}

void AgentEditScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _bar.header) retranslate();
}

void AgentEditScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyLayout();
    if (!_name->hasFocus() && _wide && _active == prompts) _name->setFocus(Qt::OtherFocusReason);
}

void AgentEditScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

void AgentEditScreen::applyLayout() {
    const bool wide = Breakpoints::agentEditorUsesTabs(window()->width());
    if (_layoutApplied && wide == _wide) return;
    _layoutApplied = true;
    _wide = wide;
    QWidget* focused = QApplication::focusWidget();
    for (int i = 0; i < tabCount; ++i) {
        QWidget* content = _contents[static_cast<std::size_t>(i)];
        QScrollArea* page = _pages[static_cast<std::size_t>(i)];
        if (wide) {
            if (page->widget() != content) page->setWidget(content);
        } else {
            if (page->widget() == content) page->takeWidget();
            _narrow[static_cast<std::size_t>(i)]->body()->addWidget(content);
        }
        content->show();
    }
    if (wide) _promptsColumn->insertWidget(0, _nameBox);
    else _narrowColumn->insertWidget(0, _nameBox);
    _nameBox->show();
    _tabs->setVisible(wide);
    _stack->setVisible(wide);
    _narrowScroll->setVisible(!wide);
    _tabs->setCurrentIndex(_active);
    _stack->setCurrentIndex(_active);
    if (focused) focused->setFocus();
}

void AgentEditScreen::showTab(int index) {
    if (index < 0 || index >= tabCount) return;
    _active = index;
    if (_wide) {
        _tabs->setCurrentIndex(index);
        _stack->setCurrentIndex(index);
        return;
    }
    SectionCard* card = _narrow[static_cast<std::size_t>(index)];
    card->setExpanded(true);
    _narrowScroll->ensureWidgetVisible(card);
}

void AgentEditScreen::edited() {
    if (!_loading) _state->markEdited();
}

void AgentEditScreen::cancel() {
    if (Navigator* navigator = Navigator::of(this)) navigator->requestPop();
}

void AgentEditScreen::showSaveError(const QString& text) {
    _saveError->setText(text);
    _saveError->show();
    SnackBar::show(this, text, SnackKind::error);
}

QCoro::Task<void> AgentEditScreen::save() {
    // A second press while a save runs does nothing.
    _saving->run([this](QPointer<QWidget>) { return saveNow(); });
    co_return;
}

QCoro::Task<void> AgentEditScreen::saveNow() {
    const L& l = L::of(this);
    if (_state->fields().name.trimmed().isEmpty()) {
        _nameError->setText(l.aeNameRequired());
        _nameError->show();
        showTab(prompts);
        _name->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    if (const std::optional<SaveRefusal> refusal = _state->checkSave()) {
        if (refusal->cause == SaveRefusal::Cause::schedule) {
            showTab(schedule);
            SnackBar::show(this, l.agScheduleRefused().arg(_state->fields().name.trimmed()), SnackKind::error);
            co_return;
        }
        // The agent's own servers have no upper limit, unlike the task editor's.
    }
    if (!_tasks || !_repositories) co_return;
    QPointer<AgentEditScreen> self(this);
    _saveError->hide();
    const agent_edit::AgentEdit edit = agent_edit::collectEdit(*_state, _opened);
    std::optional<agent_edit::AppliedEdit> applied;
    QString failure;
    try {
        std::shared_ptr<ITaskRepository> repository = _repositories->repository();
        auto reading = repository->getTask(_opened.id());
        const std::optional<WorkflowTask> stored = co_await reading;
        if (!self) co_return;
        // Without an edit the stored task stays as it is, even where the page
        // holds entries it added itself.
        if (stored)
            applied = _state->isDirty() ? agent_edit::applyEdit(*stored, edit)
                                        : std::optional(agent_edit::AppliedEdit{*stored, false, false});
        if (applied && applied->changed) {
            log.info(QStringLiteral("[AgentEdit] Saving agent ") + edit.agent.id() + QStringLiteral(" of task ") +
                     _opened.id());
            auto saving = _tasks->saveEditedTask(applied->task, applied->scheduleChanged);
            co_await saving;
        }
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
        // The edits stay, so the save can be tried again.
        log.warning(QStringLiteral("[AgentEdit] Save failed: ") + failure);
        showSaveError(L::of().aeSaveFailed() + failure);
        co_return;
    }
    if (!applied) {
        showSaveError(L::of().aeAgentGone());
        co_return;
    }
    _saved = applied->task;
    _state->markSaved();
    Q_EMIT saved();
    if (Navigator* navigator = Navigator::of(this)) navigator->pop(true);
}

QCoro::Task<bool> AgentEditScreen::leaveGuard() {
    if (_saving->isBusy()) co_return false;
    const auto saveAndClose = [](QPointer<AgentEditScreen> page) -> QCoro::Task<bool> {
        auto saving = page->saveNow();
        co_await saving;
        co_return page && page->_saved.has_value();
    };
    const QPointer<AgentEditScreen> self(this);
    auto asking = editor_frame::askBeforeLeaving(this, *_state, [saveAndClose, self] { return saveAndClose(self); });
    co_return co_await asking;
}

QCoro::Task<void> AgentEditScreen::saveAsSkill() {
    QPointer<AgentEditScreen> self(this);
    // The wizard starts from the agent as it was opened, or the skill applied last.
    const Agent& opened = _openedAgent;
    SkillWizardOptions o;
    if (const auto& skill = skillCard()->skill()) {
        o.initialName = skill->name();
        o.initialGoal = skill->goal();
        o.initialSkillDef = skill->skillDef();
    } else {
        o.initialName = opened.name();
    }
    for (const auto& entry : opened.internalMcps()) {
        if (entry.mcpType() == QLatin1String("toolbox")) {
            if (!entry.enabled()) o.initialToolboxEnabled = false;
        } else if (entry.enabled()) {
            o.initialMcpTypes << entry.mcpType();
        }
    }
    for (const auto& server : opened.mcpTools()) o.initialExternalServerUrls << server.serverUrl();
    // The skill is stored before the page takes it on, so the card never stands
    // for a skill that is not stored. A failed store opens the wizard again on
    // the draft, with the reason in it.
    for (;;) {
        auto applied = std::make_shared<std::optional<SkillWizardResult>>();
        o.onApply = [applied](const SkillWizardResult& result) { *applied = result; };
        auto asking = SkillWizardDialog::show(this, o);
        const std::optional<SkillWizardResult> closedWith = co_await asking;
        Q_UNUSED(closedWith); // the apply handler has the result
        if (!self || !*applied) co_return;
        const SkillWizardResult result = **applied;
        const auto now = mcp_core::Clock::instance().now();
        const SkillDef skill(mcp_core::newUuidV4(), result.name, result.goal, result.description, result.skillDef,
                             result.mcpTypes + result.externalServerUrls, now, now);
        QString failure;
        try {
            auto storing = SkillDefDatabaseService::instance().saveSkill(skill);
            co_await storing;
        } catch (const std::exception& e) {
            failure = mcp_core::messageOf(e);
        }
        if (!self) co_return;
        if (!failure.isEmpty()) {
            log.warning(QStringLiteral("[AgentEdit] Skill not stored: ") + failure);
            o.initialName = result.name;
            o.initialGoal = result.goal;
            o.initialSkillDef = result.skillDef;
            o.initialMcpTypes = result.mcpTypes;
            o.initialExternalServerUrls = result.externalServerUrls;
            o.initialToolboxEnabled = result.toolboxEnabled;
            o.unsavedDraft = true;
            o.initialError = L::of(this).aeSkillNotStored() + shownError(L::of(this), failure);
            continue;
        }
        editor_skills::applySkillTools(*_state, result.mcpTypes, result.externalServerUrls, result.toolboxEnabled,
                                       std::nullopt, true);
        toolsTab()->reload();
        _groups->refreshStepTools();
        _state->markEdited();
        systemPromptSection()->refreshHints();
        skillCard()->setSkill(skill);
        SnackBar::show(this, L::of(this).aeSkillSaved() + result.name, SnackKind::success);
        co_return;
    }
}

} // namespace norbrel
