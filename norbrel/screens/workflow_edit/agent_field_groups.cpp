/*
 * Builds the field groups of an agent editor on request and wires their signals together, along
 * with a few helpers for the page frame around them. Every group edits the one TaskEditState, and
 * their edits come out through a single edited signal. Cross-links look the other group up when a
 * signal arrives, so a group that was not added is skipped. The exception is the discovered-tools
 * lookup, which addPrompts binds to the Tools group existing at that moment, so addTools has to
 * run before addPrompts. The page then calls reload to fill the groups from the state.
 */
#include "norbrel/screens/workflow_edit/agent_field_groups.h"

#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/workflow_edit/agent_sections.h"
#include "norbrel/screens/workflow_edit/editor_skills.h"
#include "norbrel/screens/workflow_edit/prompt_generation.h"
#include "norbrel/screens/workflow_edit/system_prompt_section.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/step_list_editor.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

// Stores the options and nothing else. The child widgets are made by AgentFieldGroups::addPrompts,
// so until that has run every widget pointer here is null.
AgentPromptsSection::AgentPromptsSection(AgentPromptsOptions options, QWidget* parent)
    : QWidget(parent), _options(options) {
    setObjectName(QStringLiteral("agentPromptsSection"));
}

void AgentPromptsSection::retranslate() {
    const L& l = L::of(this);
    // The title is a pointer to a member of L, so each call reads it again in the current
    // language. The label shows rich text for the red star, hence the escaping: a title "A & B"
    // goes in as "A &amp; B".
    if (_options.promptTitle)
        _promptLabel->setText((l.*_options.promptTitle)().toHtmlEscaped() +
                              QStringLiteral("<span style=\"color:#EF5350\"> *</span>"));
    // The chips and the Test button exist only with taskActions; going on without it would
    // dereference null pointers.
    if (!_options.taskActions) return;
    _steps->setHintText(l.editPromptHint());
    _wizardChip->setText(l.spAssistant());
    _wizardChip->setToolTip(l.spAssistantTooltip());
    _testChip->setText(l.ptTest());
    _testChip->setToolTip(l.ptTestTooltip());
    _testButton->setText(l.ptTest());
    _skillChip->setText(l.spSkillChip());
    _skillChip->setToolTip(l.spSkillTooltip());
    _skillChip->setAccessibleName(l.spSkillTooltip());
}

void AgentPromptsSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The label stands for "the section is built": a language change that arrives before
    // addPrompts has made the children must not reach retranslate.
    if (event->type() == QEvent::LanguageChange && _promptLabel) retranslate();
}

AgentFieldGroups::AgentFieldGroups(TaskEditState& state, mcp_ui_core::TextController* prompt,
                                   std::function<bool()> loading, QObject* parent)
    : QObject(parent), _state(state), _prompt(prompt), _loading(std::move(loading)) {
    // Calling an empty std::function throws, so a missing callback becomes one that answers "not
    // loading".
    if (!_loading) _loading = [] { return false; };
}

// The section is held in a QPointer, so this is null both before addPrompts and after the section
// was destroyed. Callers test the result.
SystemPromptSection* AgentFieldGroups::systemPrompt() const { return _prompts ? _prompts->systemPrompt() : nullptr; }

StepListEditor* AgentFieldGroups::steps() const { return _prompts ? _prompts->steps() : nullptr; }

SkillCard* AgentFieldGroups::skillCard() const { return _prompts ? _prompts->skillCard() : nullptr; }

void AgentFieldGroups::refreshStepTools() {
    // Needs both groups. With only one of them there is nothing to pass on, and addPrompts hands
    // over the current tool groups itself when it comes second.
    if (_tools && steps()) steps()->update(_prompt, _tools->toolGroups());
}

ToolsTab* AgentFieldGroups::addTools(QVBoxLayout* into, ToolsTabEnvironment environment, ToolsTabMode mode) {
    _tools = new ToolsTab(_state, _prompt, std::move(environment), mode, into->parentWidget());
    into->addWidget(_tools);
    connect(_tools, &ToolsTab::edited, this, &AgentFieldGroups::edited);
    connect(_tools, &ToolsTab::toolsChanged, this, [this] { refreshStepTools(); });
    // The Tools group produces the text and the system prompt section takes it. The section is
    // looked up on each request, since it is normally added after this connection is made.
    connect(_tools, &ToolsTab::systemPromptGenerationRequested, this, [this] {
        if (SystemPromptSection* section = systemPrompt())
            section->autoGenerateFromTools(_tools->autoGenerateSystemPrompt());
    });
    return _tools;
}

AgentPromptsSection* AgentFieldGroups::addPrompts(QVBoxLayout* into, AgentPromptsOptions options) {
    auto* section = new AgentPromptsSection(options, into->parentWidget());
    _prompts = section;
    into->addWidget(section);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    // The nested column takes over the outer spacing, so its rows stand as far apart as the groups
    // placed directly in the outer layout.
    column->setSpacing(into->spacing());

    SystemPromptEnvironment env = SystemPromptEnvironment::fromServices();
    // Copies the QPointer as it is now. If the Tools group is deleted later the lookup yields an
    // empty map, but if it is added later this copy stays null.
    env.discovered = [tools = _tools] { return tools ? tools->discoveredToolNames() : QMap<QString, QStringList>{}; };
    if (options.agentStepMarkers)
        env.enabledToolNames = [](const QString& prompt) { return tools_tab::enabledToolNamesFromAgentPrompt(prompt); };
    // The environment is taken from the state once, here; the LLM fields come in with each call,
    // so the choice follows the agent's current model settings.
    env.promptModel = [environment = _state.environment()](AgentLlmFields llm) {
        return prompt_generation::chooseModel(std::move(llm), environment);
    };
    // The parent of this object is the page. Through the QPointer the check answers false once the
    // page is gone, and also while it is hidden.
    env.editorShown = [page = QPointer<QObject>(parent())] {
        auto* w = qobject_cast<QWidget*>(page.data());
        return w && w->isVisible();
    };
    section->_systemPrompt = new SystemPromptSection(_state, _prompt, std::move(env), section);
    section->_skillCard = new SkillCard(section);
    if (options.skillCardFirst) column->addWidget(section->_skillCard);
    column->addWidget(section->_systemPrompt);
    if (!options.skillCardFirst) column->addWidget(section->_skillCard);
    connect(section->_systemPrompt, &SystemPromptSection::edited, this, &AgentFieldGroups::edited);
    // The options are captured by value because the handler outlives this call. When the link is
    // dropped, the field is cleared and written back before edited is emitted, so listeners find
    // the state already changed.
    connect(section->_skillCard, &SkillCard::removeRequested, this, [this, section, options] {
        // The agent's tools and prompts stay as the skill left them.
        section->_skillCard->setSkill(std::nullopt);
        if (!options.removeDropsLink) return;
        _state.fields().skillDefId.reset();
        _state.writeBack();
        Q_EMIT edited();
    });

    auto* head = new QHBoxLayout;
    section->_promptLabel = new QLabel(section);
    section->_promptLabel->setTextFormat(Qt::RichText);
    head->addWidget(section->_promptLabel, 1);
    if (options.taskActions) {
        // Each call appends its button to the heading row, so the call order is the order on
        // screen. The label's stretch of 1 pushes the chips to the right end.
        const auto chip = [section, head](Glyph glyph, const char* name) {
            auto* b = new QToolButton(section);
            b->setObjectName(QLatin1String(name));
            b->setFocusPolicy(Qt::StrongFocus);
            b->setAutoRaise(true);
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            b->setIcon(glyphIcon(glyph, QColor(0xFF0277BD), 14));
            head->addWidget(b);
            return b;
        };
        section->_skillChip = chip(Glyph::sparkle, "skillChip");
        // The picker is another screen of this build; without it there is no chip.
        section->_skillChip->setVisible(ScreenRegistry::instance().contains(QLatin1String(screens::kSkillsListScreen)));
        section->_wizardChip = chip(Glyph::sparkle, "promptWizardChip");
        section->_testChip = chip(Glyph::play, "promptTestChip");
        connect(section->_skillChip, &QToolButton::clicked, section, &AgentPromptsSection::skillPickerRequested);
        connect(section->_wizardChip, &QToolButton::clicked, section, &AgentPromptsSection::wizardRequested);
        connect(section->_testChip, &QToolButton::clicked, section, &AgentPromptsSection::testRequested);
    }
    column->addLayout(head);

    const QList<ToolGroup> groups = _tools ? _tools->toolGroups() : QList<ToolGroup>{};
    if (options.taskActions) {
        // A step's tool choice changes the hints.
        section->_steps = new StepListEditor(
            _prompt, false, false, groups, 3, 8, L::of(section).editPromptHint(),
            [self = QPointer<AgentPromptsSection>(section)] {
                // The system prompt section was created further up, so it is not null as long as
                // the section itself lives.
                if (self) self->systemPrompt()->refreshHints();
            },
            section);
    } else {
        // Editing the steps leaves the hints as they are until the next recomputation.
        section->_steps = new StepListEditor(_prompt, false, false, groups, 3, 8, std::nullopt, {}, section);
    }
    section->_steps->stepField()->setObjectName(QStringLiteral("promptField"));
    column->addWidget(section->_steps);
    if (options.taskActions) {
        section->_testButton = new QPushButton(section);
        section->_testButton->setObjectName(QStringLiteral("promptTestButton"));
        section->_testButton->setFocusPolicy(Qt::StrongFocus);
        section->_testButton->setIcon(glyphIcon(Glyph::play, QColor(Qt::white), 16));
        column->addWidget(section->_testButton, 0, Qt::AlignLeft);
        connect(section->_testButton, &QPushButton::clicked, section, &AgentPromptsSection::testRequested);
    }
    connect(_prompt, &mcp_ui_core::TextController::changed, this, [this] {
        // Filling the fields must not count as an edit, and neither must a change signal that
        // leaves the text as it is. With "ab" stored, a signal with "ab" does nothing, while "abc"
        // is stored and reported once.
        if (_loading() || _state.fields().prompt == _prompt->text()) return;
        _state.fields().prompt = _prompt->text();
        Q_EMIT edited();
    });
    // Comes last because it writes into the label, the steps, the chips and the button, which must
    // all exist by now. It also gives them their first texts.
    section->retranslate();
    return section;
}

AgentLlmSection* AgentFieldGroups::addLlm(QVBoxLayout* into) {
    // shared_from_this works only while a shared_ptr owns the service; otherwise it throws.
    _llm = new AgentLlmSection(_state, LlmSettingsService::instance().shared_from_this(), into->parentWidget());
    into->addWidget(_llm);
    connect(_llm, &AgentLlmSection::edited, this, &AgentFieldGroups::edited);
    connect(_llm, &AgentLlmSection::modelChanged, this, [this] {
        if (SystemPromptSection* section = systemPrompt()) section->refreshHints();
    });
    // Typing goes through scheduleRefresh instead of calling refreshHints for every keystroke, as
    // a finished model change does.
    connect(_llm, &AgentLlmSection::modelTyped, this, [this] {
        if (SystemPromptSection* section = systemPrompt()) section->scheduleRefresh();
    });
    return _llm;
}

RoutingSection* AgentFieldGroups::addRouting(QVBoxLayout* into) {
    _routing = new RoutingSection(_state, into->parentWidget());
    into->addWidget(_routing);
    connect(_routing, &RoutingSection::edited, this, &AgentFieldGroups::edited);
    // The schedule is read at signal time, so addSchedule may be called after addRouting.
    connect(_routing, &RoutingSection::graphChanged, this, [this] {
        if (_schedule) _schedule->reload();
    });
    return _routing;
}

AgentScheduleSection* AgentFieldGroups::addSchedule(QVBoxLayout* into) {
    _schedule = new AgentScheduleSection(_state, into->parentWidget());
    into->addWidget(_schedule);
    connect(_schedule, &AgentScheduleSection::edited, this, &AgentFieldGroups::edited);
    return _schedule;
}

void AgentFieldGroups::reload() {
    if (SystemPromptSection* section = systemPrompt()) section->load();
    if (_tools) {
        _tools->reload();
        // Has to follow the Tools reload, or the step editor would get the tool groups of the
        // previously shown agent.
        refreshStepTools();
    }
    if (_llm) _llm->reload();
    if (_routing) _routing->reload();
    if (_schedule) _schedule->reload();
}

namespace editor_frame {

// The trailing widgets appear in the order they are added: save as skill, busy bar, save. Title
// and button texts are left empty for the caller, who also swaps the busy bar and the save button.
AppBar makeAppBar(QWidget* page, const char* saveName) {
    // Every action is made inside the page: a parentless button shown before
    // the header takes it would be a window of its own for a moment and take
    // the activation from the program's window.
    const auto action = [page](const char* objectName, Glyph glyph) {
        auto* button = new QToolButton(page);
        button->setObjectName(QLatin1String(objectName));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setIcon(glyphIcon(glyph, page->palette().color(QPalette::WindowText), 20));
        return button;
    };
    AppBar bar;
    bar.header = new PageHeader(QString(), page);
    bar.saveAsSkill = action("saveAsSkillButton", Glyph::sparkle);
    bar.header->addTrailingWidget(bar.saveAsSkill);
    bar.spinner = new QProgressBar(page);
    bar.spinner->setObjectName(QStringLiteral("savingIndicator"));
    // A range of 0 to 0 makes Qt show a moving busy bar without a percentage.
    bar.spinner->setRange(0, 0);
    bar.spinner->setTextVisible(false);
    bar.spinner->setFixedSize(24, 6);
    bar.spinner->hide();
    bar.header->addTrailingWidget(bar.spinner);
    bar.save = action(saveName, Glyph::saveToTray);
    bar.header->addTrailingWidget(bar.save);
    return bar;
}

void addShortcut(QWidget* page, const QKeySequence& keys, std::function<void()> action) {
    auto* shortcut = new QShortcut(keys, page);
    // The shortcut fires only while the focus is in the page or one of its children, so the same
    // keys on another page of the window do not trigger this one.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, page, std::move(action));
}

// The state is held by reference across the dialog, so it must live at least as long as the page.
// The save callback is taken by value and stays in the coroutine until it ends.
QCoro::Task<bool> askBeforeLeaving(QWidget* page, TaskEditState& state, std::function<QCoro::Task<bool>()> save) {
    if (!state.isDirty()) co_return true;
    QPointer<QWidget> self(page);
    const UnsavedChoice choice = co_await UnsavedChangesDialog::ask(page);
    // A page gone meanwhile has nothing left to keep.
    if (!self) co_return true;
    switch (choice) {
    case UnsavedChoice::save: co_return co_await save();
    // Marks the state as saved without calling save, so the dropped edits no longer count as
    // unsaved.
    case UnsavedChoice::discard: state.markSaved(); co_return true;
    case UnsavedChoice::keepEditing: break;
    }
    co_return false;
}

} // namespace editor_frame

} // namespace norbrel
