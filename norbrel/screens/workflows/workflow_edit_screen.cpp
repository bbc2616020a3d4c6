/*
 * Builds the page that edits one task with its agents, and stores the result through the task
 * list. Edits are held in one TaskEditState: the widgets write to it in their change handlers, and
 * loadFieldsIntoWidgets copies the current agent back whenever another agent is chosen, added or
 * removed. While _loading is set, such refilling is not taken for an edit. The section widgets
 * exist once and applyLayout moves them between tab pages and cards as the window width changes.
 * saveNow checks, locks the inputs, asks whether the task is stored, writes it and closes the page
 * with true. Coroutines that go on using the page after a wait hold a QPointer to it and stop when
 * it is gone.
 */
#include "norbrel/screens/workflows/workflow_edit_screen.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/providers/app_scope.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/screens/skills/skill_wizard_dialog.h"
#include "norbrel/screens/skills/skills_list_screen.h"
#include "norbrel/screens/workflow_edit/agent_field_groups.h"
#include "norbrel/screens/workflow_edit/agent_sections.h"
#include "norbrel/screens/workflow_edit/editor_skills.h"
#include "norbrel/screens/workflow_edit/output_section.h"
#include "norbrel/screens/workflow_edit/sub_agents_section.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/screens/workflow_edit/prompt_generation.h"
#include "norbrel/screens/workflow_edit/prompt_test_dialog.h"
#include "norbrel/screens/workflow_edit/prompt_wizard_dialog.h"
#include "norbrel/screens/workflow_edit/system_prompt_rules.h"
#include "norbrel/screens/workflow_edit/system_prompt_section.h"
#include "norbrel/screens/workflow_edit/tools_tab.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/step_list_editor.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel {

using norbrel_api::WorkflowTask;

namespace {

// The window width from which the sub-sections are tabs.
constexpr int kWideFrom = 600;

// The sub-section pages, measured by the page shown alone. A stack asks
// every page for its height at the scroll area's width, and a layout around
// it asks the stack's own layout, not the stack: once the page shown wraps a
// text, the tallest page of all (the Prompts page) set the height, and the
// LLM page stood on a screenful of nothing. The stack therefore lies in a
// holder without a layout that fills it and answers for the page shown.
class ShownPageHolder : public QWidget {
public:
    // The size answers below depend on the current page, so a page change has to make the layout
    // above ask for them again; updateGeometry does that.
    explicit ShownPageHolder(QWidget* parent) : QWidget(parent), _stack(new QStackedWidget(this)) {
        connect(_stack, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
        // A page whose height changes tells the stack, which tells no one above it.
        _stack->installEventFilter(this);
    }
    QStackedWidget* stack() const { return _stack; }
    // With no page in the stack the answer is an invalid size, which a layout reads as no
    // preference.
    QSize sizeHint() const override {
        const QWidget* page = _stack->currentWidget();
        return page ? page->sizeHint() : QSize();
    }
    QSize minimumSizeHint() const override {
        const QWidget* page = _stack->currentWidget();
        return page ? page->minimumSizeHint() : QSize();
    }
    // The answer follows the page shown, so it can differ from one page to the next; the layout
    // learns of it through the same updateGeometry calls.
    bool hasHeightForWidth() const override {
        const QWidget* page = _stack->currentWidget();
        return page && page->hasHeightForWidth();
    }
    int heightForWidth(int width) const override {
        const QWidget* page = _stack->currentWidget();
        // -1 is Qt's answer for a widget whose height does not depend on its width.
        return page ? page->heightForWidth(width) : -1;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Without a layout in the holder nothing else sizes the stack; it would keep its old size
        // when the holder grows or shrinks.
        _stack->setGeometry(rect());
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The request is only listened to. It is passed on below, so the stack still lays out its
        // own pages.
        if (watched == _stack && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QWidget::eventFilter(watched, event);
    }

private:
    QStackedWidget* _stack;
};

// Indexed by sub-section, so the order has to follow the constants that wideLabel switches on. An
// entry left out would still compile and give the last section a zero glyph.
const std::array<Glyph, WorkflowEditScreen::subSectionCount> kSectionGlyphs = {
    Glyph::puzzle, Glyph::note, Glyph::robot, Glyph::tree, Glyph::branch, Glyph::clock, Glyph::saveToTray};

// The default stands for the output section, so a newly added sub-section would carry its label
// until it gets a case here.
QString wideLabel(const L& l, int index) {
    switch (index) {
    case WorkflowEditScreen::tools: return l.editTools();
    case WorkflowEditScreen::prompts: return l.editPrompts();
    case WorkflowEditScreen::llm: return l.editLlm();
    case WorkflowEditScreen::subAgents: return l.editSubAgents();
    case WorkflowEditScreen::routing: return l.editRoutingMode();
    case WorkflowEditScreen::schedule: return l.editSchedule();
    default: return l.editOutput();
    }
}

// Only sub-agents and routing are titled differently on a card; the other sections share the text
// of the wide bar.
QString narrowTitle(const L& l, int index) {
    switch (index) {
    case WorkflowEditScreen::subAgents: return l.editDelegatedSubAgents();
    case WorkflowEditScreen::routing: return l.editRouting();
    default: return wideLabel(l, index);
    }
}

QLabel* boldLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// Where a remote server is, without its path or query (which may carry a key).
QString hostAndPort(const QString& url) {
    // A text that QUrl finds no host in, such as one without a scheme, gives "?", so nothing of
    // the raw text reaches the log.
    const QUrl u(url);
    if (!u.isValid() || u.host().isEmpty()) return QStringLiteral("?");
    // port() is -1 when the URL names none, and then the host stands alone. With port 8080 the
    // result is the host followed by ":8080".
    return u.port() > 0 ? u.host() + QLatin1Char(':') + QString::number(u.port()) : u.host();
}

} // namespace

// Shows the editor and waits until it is closed. The result is true only if the page was closed
// with true, which saveNow does after a save; without a navigator no page is made and the answer
// is false.
QCoro::Task<bool> WorkflowEditScreen::open(QWidget* parent, std::optional<WorkflowTask> task) {
    Navigator* navigator = Navigator::of(parent);
    AppScope* scope = AppScope::current();
    if (!navigator) co_return false;
    // The navigator is passed as the parent because the constructor sets its leave guard only on a
    // parent of that type. Without a scope the task list is null, and saveNow then returns false
    // before writing.
    auto* page = new WorkflowEditScreen(std::move(task), scope ? &scope->taskList() : nullptr, navigator);
    QCoro::Task<QVariant> closed = navigator->push(page);
    const QVariant answer = co_await closed;
    co_return answer.isValid() && answer.toBool();
}

// Takes the environment from the running services; the constructor below lets the caller supply
// one.
WorkflowEditScreen::WorkflowEditScreen(std::optional<WorkflowTask> task, TaskListNotifier* tasks, QWidget* parent)
    : WorkflowEditScreen(std::move(task), tasks, TaskEditEnvironment::fromServices(), parent) {}

WorkflowEditScreen::WorkflowEditScreen(std::optional<WorkflowTask> task, TaskListNotifier* tasks,
                                       TaskEditEnvironment environment, QWidget* parent)
    : QWidget(parent), _state(std::make_unique<TaskEditState>(std::move(task), std::move(environment))), _tasks(tasks) {
    setObjectName(QStringLiteral("WorkflowEditScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = editor_frame::makeAppBar(this, "saveButton");
    // A task that is still being created is no skill yet.
    _bar.saveAsSkill->setVisible(!_state->isNew());
    connect(_bar.saveAsSkill, &QToolButton::clicked, this, [this] { saveAsSkill(); });
    column->addWidget(_bar.header);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("editorScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(_scroll);
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(24, 16, 24, 24);
    content->setSpacing(12);
    // These three builders create _name, _tabs, the sub-section buttons and the section contents.
    // The focus proxy, the shortcuts and the first filling further down use them, so they have to
    // run first.
    content->addWidget(buildTopLevelProperties());
    content->addWidget(buildAgentsTabBarRow());
    content->addWidget(buildAgentEditorSpace());
    content->addStretch(1);
    _scroll->setWidget(body);
    column->addWidget(_scroll, 1);

    setFocusProxy(_name); // the navigator focuses the page it shows
    connect(_bar.save, &QToolButton::clicked, this, [this] { save(); });
    const auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
        editor_frame::addShortcut(this, keys, std::move(action));
    };
    shortcut(QKeySequence::Save, [this] { save(); });
    shortcut(QKeySequence(Qt::Key_Escape), [this] { cancel(); });
    // Ctrl+PageUp and Ctrl+PageDown stop at the first and last agent instead of going round.
    // Changing the tab is enough, as the currentChanged handler loads the agent.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), [this] {
        if (_tabs->currentIndex() > 0) _tabs->setCurrentIndex(_tabs->currentIndex() - 1);
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), [this] {
        if (_tabs->currentIndex() + 1 < _tabs->count()) _tabs->setCurrentIndex(_tabs->currentIndex() + 1);
    });
    // The digit keys have consecutive codes, so i = 0 gives Alt+1 and i = 2 gives Alt+3. This
    // holds for up to nine sub-sections.
    for (int i = 0; i < subSectionCount; ++i)
        shortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i)), [this, i] { showSubSection(i); });
    // Delete on the agent tabs removes the selected agent (after asking).
    auto* remove = new QShortcut(QKeySequence::Delete, _tabs);
    // The shortcut works only while the tab bar itself has the focus, so Delete in a text field
    // still deletes text.
    remove->setContext(Qt::WidgetShortcut);
    // No check is needed here: confirmDeleteAgent turns away the first agent and the index -1.
    connect(remove, &QShortcut::activated, this, [this] { confirmDeleteAgent(_tabs->currentIndex()); });

    // The guard holds a QPointer, not the page, so a call after the page is gone simply allows
    // leaving. A page with any other kind of parent gets no guard.
    if (Navigator* navigator = qobject_cast<Navigator*>(parent))
        navigator->setLeaveGuard(this, [self = QPointer<WorkflowEditScreen>(this)]() -> QCoro::Task<bool> {
            if (!self) co_return true;
            co_return co_await self->leaveGuard();
        });

    // The built widgets get their content now. Tabs and fields are filled under _loading, so
    // opening a task does not mark it as edited. The texts and the layout come last because they
    // touch widgets from all the builders.
    rebuildTabs();
    loadFieldsIntoWidgets();
    refreshAgentCount();
    retranslate();
    applyLayout();
    // An opened task shows the hints of its first agent's tools as they are now.
    if (!_state->isNew()) QTimer::singleShot(0, this, [this] { systemPromptSection()->refreshHints(); });
}

WorkflowEditScreen::~WorkflowEditScreen() = default;

QPlainTextEdit* WorkflowEditScreen::systemPromptField() const { return systemPromptSection()->userField(); }

// _groups is created with the first section in buildSectionContent, so this accessor and those
// below can be used only after that.
SystemPromptSection* WorkflowEditScreen::systemPromptSection() const { return _groups->systemPrompt(); }
ToolsTab* WorkflowEditScreen::toolsTab() const { return _groups->tools(); }
RoutingSection* WorkflowEditScreen::routingSection() const { return _groups->routing(); }
AgentScheduleSection* WorkflowEditScreen::scheduleSection() const { return _groups->schedule(); }
AgentLlmSection* WorkflowEditScreen::llmSection() const { return _groups->llm(); }
SkillCard* WorkflowEditScreen::skillCard() const { return _groups->skillCard(); }
QToolButton* WorkflowEditScreen::skillChip() const { return _groups->prompts()->skillChip(); }
QToolButton* WorkflowEditScreen::promptTestChip() const { return _groups->prompts()->testChip(); }
QToolButton* WorkflowEditScreen::promptWizardChip() const { return _groups->prompts()->wizardChip(); }
QPushButton* WorkflowEditScreen::promptTestButton() const { return _groups->prompts()->testButton(); }

// Builds the part that belongs to the task and not to one agent. Each handler writes its value to
// the state at once, so a save reads the state and never has to collect texts from these widgets.
QWidget* WorkflowEditScreen::buildTopLevelProperties() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _nameLabel = boldLabel(box);
    column->addWidget(_nameLabel);
    // The field gets its text before textChanged is connected, so the first value does not count
    // as an edit. The description and the switch below follow the same order.
    _name = new QLineEdit(_state->name, box);
    _name->setObjectName(QStringLiteral("taskName"));
    QFont big = _name->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.15);
    _name->setFont(big);
    column->addWidget(_name);
    _nameError = new QLabel(box);
    _nameError->setObjectName(QStringLiteral("nameError"));
    _nameError->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; }"));
    _nameError->hide();
    column->addWidget(_nameError);
    connect(_name, &QLineEdit::textChanged, this, [this](const QString& text) {
        _state->name = text;
        // Typing can only take the message away; showing it is left to saveNow. A name of spaces
        // alone keeps it on screen.
        if (!text.trimmed().isEmpty()) _nameError->hide();
        edited();
    });

    _descriptionCard = new SectionCard(Glyph::note, QString(), box);
    _descriptionCard->setExpanded(false);
    _description = new QPlainTextEdit(_state->description, _descriptionCard);
    _description->setObjectName(QStringLiteral("taskDescription"));
    // Tab moves on to the next field instead of putting a tab character into the text.
    _description->setTabChangesFocus(true);
    // Room for three lines of text and 16 pixels more: with a line spacing of 18 the field is 70
    // pixels high.
    _description->setFixedHeight(_description->fontMetrics().lineSpacing() * 3 + 16);
    _descriptionCard->body()->addWidget(_description);
    column->addWidget(_descriptionCard);
    connect(_description, &QPlainTextEdit::textChanged, this, [this] {
        _state->description = _description->toPlainText();
        edited();
    });

    _globalOutput = new SectionCard(Glyph::bell, QString(), box);
    _globalOutput->setExpanded(false);
    _globalOutput->headerButton()->setObjectName(QStringLiteral("globalOutputHeader"));
    // The editor starts from the stored record and hands back a whole new one at a change, which
    // replaces the old record in the state.
    _globalEditor = new TaskNotificationEditor(
        _state->globalNotification,
        [this](const norbrel_api::TaskNotification& record) {
            _state->globalNotification = record;
            edited();
        },
        DeliveryEnvironment::fromServices(), _globalOutput);
    _globalOutput->body()->addWidget(_globalEditor);
    column->addWidget(_globalOutput);

    auto* enabledRow = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    _enabledTitle = boldLabel(box);
    _enabledSubtitle = new QLabel(box);
    _enabledSubtitle->setWordWrap(true);
    texts->addWidget(_enabledTitle);
    texts->addWidget(_enabledSubtitle);
    enabledRow->addLayout(texts, 1);
    auto* enabled = new SwitchButton(box);
    enabled->setObjectName(QStringLiteral("taskEnabled"));
    enabled->setChecked(_state->enabled);
    _enabled = enabled;
    enabledRow->addWidget(enabled);
    column->addLayout(enabledRow);
    connect(_enabled, &QAbstractButton::toggled, this, [this](bool on) {
        _state->enabled = on;
        edited();
    });
    return box;
}

QWidget* WorkflowEditScreen::buildAgentsTabBarRow() {
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("agentTabRow"));
    // The selector names this one frame, so the tab bar and the button inside it do not take on
    // its background and rounded corners.
    row->setStyleSheet(QStringLiteral("QFrame#agentTabRow { background: rgba(2,119,189,24); border-radius: 10px; }"));
    row->setMinimumHeight(56);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    _tabs = new QTabBar(row);
    _tabs->setObjectName(QStringLiteral("agentTabs"));
    _tabs->setExpanding(false);
    _tabs->setUsesScrollButtons(true);
    _tabs->setDrawBase(false);
    // The tab bar has to take the focus on a click as well as by Tab, because its Delete shortcut
    // works only with the focus there.
    _tabs->setFocusPolicy(Qt::StrongFocus);
    QFont semi = _tabs->font();
    semi.setWeight(QFont::DemiBold);
    _tabs->setFont(semi);
    layout->addWidget(_tabs, 1);
    _addAgent = new QToolButton(row);
    _addAgent->setObjectName(QStringLiteral("addAgentButton"));
    _addAgent->setAutoRaise(true);
    _addAgent->setFocusPolicy(Qt::StrongFocus);
    _addAgent->setIcon(glyphIcon(Glyph::plus, QColor(0xFF0277BD), 20));
    layout->addWidget(_addAgent);
    connect(_tabs, &QTabBar::currentChanged, this, [this](int index) {
        // rebuildTabs removes and adds tabs, and each step can report a new current tab; those
        // reports must not select an agent. An empty bar reports -1.
        if (_loading || index < 0) return;
        // The repeated notices of one change act once.
        if (!_state->selectAgent(index)) return;
        // The widgets are filled from the state's current agent, so the state has to have changed
        // its selection before this call.
        loadFieldsIntoWidgets();
        // An agent stored without a hints block would show "no hints" while its
        // tools may have some: its hints are read. A stored block, perhaps the
        // user's own words, stays as stored. Choosing an agent is no moment to
        // ask about hints some tools lack: that question comes with an edit.
        if (systemPromptSection()->hintsText().trimmed().isEmpty()) systemPromptSection()->refreshHints(false);
    });
    connect(_addAgent, &QToolButton::clicked, this, [this] {
        // The state changes first and the tabs are rebuilt from it. The currentChanged handler
        // does nothing during that rebuild, so the fields have to be loaded here explicitly.
        _state->addAgent();
        rebuildTabs();
        loadFieldsIntoWidgets();
        refreshAgentCount();
    });
    return row;
}

QWidget* WorkflowEditScreen::buildAgentEditorSpace() {
    auto* space = new QWidget;
    auto* column = new QVBoxLayout(space);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    _agentNameLabel = new QLabel(space);
    column->addWidget(_agentNameLabel);
    _agentName = new QLineEdit(space);
    _agentName->setObjectName(QStringLiteral("agentName"));
    column->addWidget(_agentName);
    connect(_agentName, &QLineEdit::textChanged, this, [this](const QString& text) {
        // loadFieldsIntoWidgets sets this text too when another agent is shown; that must neither
        // rename the agent nor count as an edit.
        if (_loading) return;
        _state->renameCurrent(text);
        // Only the label of this tab follows; a blank name leaves it as it was.
        const int i = _state->currentIndex();
        if (_tabs->tabText(i) != _state->agents()[static_cast<std::size_t>(i)].name())
            _tabs->setTabText(i, _state->agents()[static_cast<std::size_t>(i)].name());
        edited();
    });

    _wideBar = new QWidget(space);
    auto* bar = new QHBoxLayout(_wideBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    for (int i = 0; i < subSectionCount; ++i) {
        auto* b = new QToolButton(_wideBar);
        b->setObjectName(QStringLiteral("subSection%1").arg(i));
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::StrongFocus);
        _subButtons[static_cast<std::size_t>(i)] = b;
        bar->addWidget(b);
        // A click toggles a checkable button by itself. showSubSection then sets the checked state
        // of all the buttons from _active, so a click on the chosen one leaves it chosen.
        connect(b, &QToolButton::clicked, this, [this, i] { showSubSection(i); });
    }
    bar->addStretch(1);
    column->addWidget(_wideBar);
    _divider = new QFrame(space);
    _divider->setFrameShape(QFrame::HLine);
    _divider->setObjectName(QStringLiteral("subSectionDivider"));
    column->addWidget(_divider);
    // _wideStack points into the holder, and the holder is what lies in the column. applyLayout
    // reaches it as the stack's parent to show or hide the whole.
    auto* holder = new ShownPageHolder(space);
    _wideStack = holder->stack();
    column->addWidget(holder);
    _narrowColumn = new QWidget(space);
    auto* narrow = new QVBoxLayout(_narrowColumn);
    narrow->setContentsMargins(0, 0, 0, 0);
    narrow->setSpacing(8);
    for (int i = 0; i < subSectionCount; ++i) {
        auto* card = new SectionCard(kSectionGlyphs[static_cast<std::size_t>(i)], QString(), _narrowColumn);
        card->setObjectName(QStringLiteral("section%1").arg(i));
        // At first only the prompts card is open, so the narrow page does not start with all
        // sections unfolded below each other.
        card->setExpanded(i == prompts);
        _narrow[static_cast<std::size_t>(i)] = card;
        narrow->addWidget(card);
        // The content gets no place here. It has no parent until applyLayout puts it into a tab
        // page or a card, which the constructor does at its end.
        _contents[static_cast<std::size_t>(i)] = buildSectionContent(i);
    }
    column->addWidget(_narrowColumn);
    return space;
}

// Builds the widgets of one sub-section, once per index, and returns them without a parent. The
// member pointers set on the way, such as _subAgents and _output, are what loading and saving work
// with later.
QWidget* WorkflowEditScreen::buildSectionContent(int index) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);
    // The prompt lives in one controller, which the Tools tab writes script calls into too.
    if (!_promptCtrl) {
        // Only the first call comes here, whichever section it is for. The sections thus share one
        // controller and one group object, and the edited signal is connected once.
        _promptCtrl = new mcp_ui_core::TextController(_state->fields().prompt, this);
        // The groups ask for _loading through a function, so they see its value at each call and
        // can tell a refill from a change by the user.
        _groups = new AgentFieldGroups(
            *_state, _promptCtrl, [this] { return _loading; }, this);
        connect(_groups, &AgentFieldGroups::edited, this, [this] { edited(); });
    }
    switch (index) {
    case tools:
        _groups->addTools(column, ToolsTabEnvironment::fromServices(AppScope::current()), ToolsTabMode::taskEditor);
        break;
    case prompts: {
        AgentPromptsOptions options;
        // A pointer to the text function is passed, not the text, so the title can be looked up
        // again in another language.
        options.promptTitle = &L::editAgentPrompt;
        options.removeDropsLink = true;
        options.taskActions = true;
        AgentPromptsSection* section = _groups->addPrompts(column, options);
        connect(section, &AgentPromptsSection::skillPickerRequested, this, [this] { showSkillPicker(); });
        connect(section, &AgentPromptsSection::wizardRequested, this, [this] { showTaskPromptWizard(); });
        connect(section, &AgentPromptsSection::testRequested, this, [this] { runPromptTest(); });
        break;
    }
    case llm: _groups->addLlm(column); break;
    case subAgents: {
        // The dialog's chips: the tool names of the agent's tools as the Tools tab lists them.
        auto offered = [this] {
            QStringList names;
            if (ToolsTab* tools = toolsTab())
                for (const auto& group : tools->toolGroups()) names << group.toolNames;
            return names;
        };
        // The tool names are passed as a function, so they are those of the Tools tab at the time
        // of the call and not those of the moment this section was built.
        _subAgents = new SubAgentsSection(*_state, LlmSettingsService::instance().shared_from_this(), offered, content);
        column->addWidget(_subAgents);
        connect(_subAgents, &SubAgentsSection::edited, this, [this] { edited(); });
        break;
    }
    case routing: _groups->addRouting(column); break;
    case schedule: _groups->addSchedule(column); break;
    case output: {
        _output = new OutputSection(*_state, DeliveryEnvironment::fromServices(), content);
        column->addWidget(_output);
        connect(_output, &OutputSection::edited, this, [this] { edited(); });
        break;
    }
    default: {
        // The agent keeps what this section holds until its editor is here.
        auto* pending = new QLabel(content);
        pending->setWordWrap(true);
        pending->setObjectName(QStringLiteral("pendingSection"));
        pending->setEnabled(false);
        _pending[static_cast<std::size_t>(index)] = pending;
        column->addWidget(pending);
        break;
    }
    }
    return content;
}

// Sets the texts that depend on the language. The constructor calls it too, which is why the
// builders create their labels and cards without text. A new label has to be set here or it stays
// empty.
void WorkflowEditScreen::retranslate() {
    const L& l = L::of(this);
    _bar.header->setTitle(_state->isNew() ? l.editNewWorkflow() : l.editEditWorkflow());
    _bar.save->setToolTip(l.save());
    _bar.save->setAccessibleName(l.save());
    _nameLabel->setText(l.editWorkflowName());
    // isHidden tells whether the label itself was hidden, whatever the state of the page around
    // it; isVisible would also be false while the page is not on screen.
    if (!_nameError->isHidden()) _nameError->setText(l.editNameRequired());
    _descriptionCard->setTitle(l.description());
    _description->setPlaceholderText(l.editDescriptionHint());
    _globalOutput->setTitle(l.editGlobalOutput());
    _enabledTitle->setText(l.editEnabled());
    _enabledSubtitle->setText(l.editEnabledSubtitle());
    _addAgent->setToolTip(l.editAddAgent());
    _addAgent->setAccessibleName(l.editAddAgent());
    // Starts at 1 because the first tab has no remove button.
    for (int i = 1; i < _tabs->count(); ++i)
        if (QWidget* b = _tabs->tabButton(i, QTabBar::RightSide)) {
            b->setToolTip(l.editRemoveAgent());
            b->setAccessibleName(l.editRemoveAgent());
        }
    _agentNameLabel->setText(l.editAgentName());
    for (int i = 0; i < subSectionCount; ++i) {
        _subButtons[static_cast<std::size_t>(i)]->setText(wideLabel(l, i));
        _narrow[static_cast<std::size_t>(i)]->setTitle(narrowTitle(l, i));
        if (QLabel* pending = _pending[static_cast<std::size_t>(i)]) pending->setText(l.editSectionPending());
    }
    _bar.saveAsSkill->setToolTip(l.spSaveAsSkill());
    _bar.saveAsSkill->setAccessibleName(l.spSaveAsSkill());
}

void WorkflowEditScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _bar.header) retranslate();
}

void WorkflowEditScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The page may have been built before its window had its final width, so the choice between
    // tabs and cards is made again at each show.
    applyLayout();
    if (!_name->hasFocus()) _name->setFocus(Qt::OtherFocusReason);
}

void WorkflowEditScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

void WorkflowEditScreen::applyLayout() {
    // The width of the whole window counts, not that of this page: 599 gives cards, 600 gives
    // tabs.
    const bool wide = window()->width() >= kWideFrom;
    // Resizing calls this all the time, and the calls that do not cross the limit end here.
    // Clearing _layoutApplied forces a full pass at the same width, which showSubSection needs.
    if (_layoutApplied && wide == _wide) return;
    _layoutApplied = true;
    _wide = wide;
    // One set of section widgets, moved between the tab pages and the cards.
    QWidget* focused = QApplication::focusWidget();
    for (int i = 0; i < subSectionCount; ++i) {
        QWidget* content = _contents[static_cast<std::size_t>(i)];
        if (wide) {
            // Added once: a page added again is listed twice, and the stack then
            // shows a former page beside the current one.
            if (_wideStack->indexOf(content) < 0) _wideStack->addWidget(content);
        } else {
            // Adding the content to the card's layout gives it a new parent and so takes it out of
            // the stack. That is why the test above finds it missing and adds it again when the
            // window grows.
            _narrow[static_cast<std::size_t>(i)]->body()->addWidget(content);
            // In the wide layout every content but the current one is hidden, and that lasts
            // through the move; without this call those cards would open empty.
            content->show();
        }
    }
    _wideBar->setVisible(wide);
    _divider->setVisible(wide);
    // The holder is hidden with its stack, since an empty holder left visible would still be an
    // item of the column.
    _wideStack->parentWidget()->setVisible(wide);
    _narrowColumn->setVisible(!wide);
    if (wide) {
        QWidget* current = _contents[static_cast<std::size_t>(_active)];
        _wideStack->setCurrentWidget(current);
        // The move leaves contents visible that were shown in cards. This loop leaves exactly one
        // visible, the content of _active.
        for (QWidget* content : _contents) content->setVisible(content == current);
    }
    for (int i = 0; i < subSectionCount; ++i) {
        QToolButton* b = _subButtons[static_cast<std::size_t>(i)];
        const bool on = i == _active;
        b->setChecked(on);
        QFont f = b->font();
        f.setBold(on);
        f.setUnderline(on);
        b->setFont(f);
        // The others keep the theme's text colour, readable on the page; the
        // chosen one is marked as the theme marks a selection, in its primary colour.
        // A sheet set again polishes the button again: only the changed ones get it.
        const QString sheet = on ? QStringLiteral("QToolButton { color: palette(highlight); }")
                                 : QStringLiteral("QToolButton { color: palette(window-text); }");
        if (b->styleSheet() != sheet) b->setStyleSheet(sheet);
    }
    // Moving a widget to another parent hides it for a moment, and a field inside it loses the
    // focus. The field that had it gets it back, so typing can go on while the window is resized.
    if (focused) focused->setFocus();
}

void WorkflowEditScreen::showSubSection(int index) {
    if (index < 0 || index >= subSectionCount) return;
    // Noted in the narrow layout too, so a window widened later opens on the sub-section asked for
    // last.
    _active = index;
    if (_wide) {
        // The width is the same as before, so applyLayout would return at its first test without
        // this.
        _layoutApplied = false;
        applyLayout();
        // A page shorter than the one before would leave the view below its
        // top: the view goes back up to the sub-section bar.
        const int top = _wideBar->mapTo(_scroll->widget(), QPoint(0, 0)).y();
        // Both values are positions within the scrolled content. With the bar at 300, a view at
        // 500 goes up to 300, while a view at 100 stays where it is.
        if (_scroll->verticalScrollBar()->value() > top) _scroll->verticalScrollBar()->setValue(top);
        return;
    }
    SectionCard* card = _narrow[static_cast<std::size_t>(index)];
    // Cards do not exclude each other: the one asked for is opened and the others stay as they
    // are.
    card->setExpanded(true);
    _scroll->ensureWidgetVisible(card);
}

void WorkflowEditScreen::rebuildTabs() {
    // Without this flag, emptying and refilling the bar would select agents in the state through
    // currentChanged, and the current index read at the end would no longer be the right one.
    _loading = true;
    while (_tabs->count() > 0) _tabs->removeTab(_tabs->count() - 1);
    const L& l = L::of(this);
    for (std::size_t i = 0; i < _state->agents().size(); ++i) {
        const int index = _tabs->addTab(_state->agents()[i].name());
        if (index == 0) continue; // the first agent cannot be removed
        auto* remove = new QToolButton(_tabs);
        remove->setObjectName(QStringLiteral("removeAgentButton"));
        remove->setAutoRaise(true);
        remove->setIcon(glyphIcon(Glyph::trash, QColor(0xFF757575), 14));
        remove->setIconSize(QSize(14, 14));
        remove->setToolTip(l.editRemoveAgent());
        remove->setAccessibleName(l.editRemoveAgent());
        _tabs->setTabButton(index, QTabBar::RightSide, remove);
        // The button finds its own tab at the click. An index stored here would point to another
        // agent as soon as the tabs before it changed.
        connect(remove, &QToolButton::clicked, this, [this, remove] {
            for (int t = 0; t < _tabs->count(); ++t)
                if (_tabs->tabButton(t, QTabBar::RightSide) == remove) confirmDeleteAgent(t);
        });
    }
    // Still under _loading, so the tab bar takes over the state's selection and not the other way
    // round.
    _tabs->setCurrentIndex(_state->currentIndex());
    // Tabs added while the page is not shown yet leave the strip's layout with
    // the height of a bar without tabs: one agent's tab stood there unseen.
    _tabs->updateGeometry();
    _loading = false;
}

// Gives null for the first agent, which has no remove button, and for an index without a tab.
QToolButton* WorkflowEditScreen::removeAgentButton(int index) const {
    return qobject_cast<QToolButton*>(_tabs->tabButton(index, QTabBar::RightSide));
}

QToolButton* WorkflowEditScreen::cancelButton() const { return _bar.header->leadingButton(); }

QLineEdit* WorkflowEditScreen::cronField() const { return scheduleSection()->cronField(); }

QPlainTextEdit* WorkflowEditScreen::promptField() const { return _groups->steps()->stepField(); }

StepListEditor* WorkflowEditScreen::stepEditor() const { return _groups->steps(); }

void WorkflowEditScreen::loadFieldsIntoWidgets() {
    // Setting the texts below fires the same signals as typing. With the flag set, their handlers
    // leave the state and its edited mark alone.
    _loading = true;
    const AgentFields& f = _state->fields();
    _agentName->setText(f.name);
    _promptCtrl->setText(f.prompt);
    _groups->reload();
    if (_output) _output->reload();
    // A QCoro task starts at once and goes on without its handle. The lookup may therefore end
    // after this method has returned and _loading is off again, so loadSkill checks for itself
    // which agent is on screen.
    loadSkill();
    if (_subAgents) _subAgents->reload();
    _loading = false;
}

QCoro::Task<void> WorkflowEditScreen::loadSkill() {
    QPointer<WorkflowEditScreen> self(this);
    const int index = _state->currentIndex();
    // Index and identifier are both kept: after a removal another agent can sit at the same index,
    // and its card must not get this agent's skill.
    const QString agentId = _state->agents()[static_cast<std::size_t>(index)].id();
    const QString id = _state->fields().skillDefId.value_or(QString());
    if (id.isEmpty()) {
        // The card may still show the skill of the agent before, so it is emptied even when there
        // is nothing to look up.
        skillCard()->setSkill(std::nullopt);
        co_return;
    }
    AppScope* scope = AppScope::current();
    std::optional<norbrel_api::ServerApiClient> client;
    if (scope) client = scope->serverMode().serverApiClient();
    auto looking = editor_skills::lookUpSkill(id, client);
    // The agent can be switched or removed during this wait. The test after it compares the
    // current index first, which also makes sure that the index is still inside the list when the
    // identifier is read.
    const std::optional<SkillDef> skill = co_await std::move(looking);
    // Another agent may be on screen by now.
    if (!self || _state->currentIndex() != index || _state->agents()[static_cast<std::size_t>(index)].id() != agentId)
        co_return;
    // A match by name links the real identifier at the next save; a skill
    // that is gone leaves no link.
    _state->applySkillAnswer(agentId, skill ? std::optional<QString>(skill->id()) : std::nullopt);
    // A skill that was not found arrives here as an empty value and clears the card.
    skillCard()->setSkill(skill);
    if (!skill) co_return;
    SystemPromptSection* section = systemPromptSection();
    const QString user = section->userText();
    const QString cleaned = editor_skills::withoutSkillText(user, skill->skillDef());
    // Text of the skill found within the user's own prompt is taken out. The field is written only
    // if that changed something; the hints are passed back as they are.
    if (cleaned != user) section->setParts(cleaned, section->hintsText());
}

QCoro::Task<void> WorkflowEditScreen::showSkillPicker() {
    if (_state->agents().empty()) co_return;
    QPointer<WorkflowEditScreen> self(this);
    auto picking = SkillsListScreen::showPicker(this, false);
    const std::optional<SkillDef> skill = co_await std::move(picking);
    // Nothing is chosen when the picker is closed without a skill; the agent then stays as it was.
    if (!self || !skill) co_return;
    QSet<QString> globalUrls;
    for (const auto& g : _state->environment().globalServers) globalUrls.insert(g.serverUrl());
    // The skill's tool names come in one list. The addresses of the global servers are passed
    // along to split it into tool types and server addresses, which the state takes separately.
    const auto [types, urls] = system_prompt::partitionTools(skill->toolNames(), globalUrls);
    // The state takes the tools and the link to the skill first. The card, the Tools tab and the
    // step tools below are refreshed after it, and the hints last, as they depend on the tools.
    editor_skills::applySkillTools(*_state, types, urls, true, skill->id());
    skillCard()->setSkill(skill);
    toolsTab()->reload();
    _groups->refreshStepTools();
    edited();
    systemPromptSection()->refreshHints();
}

QCoro::Task<void> WorkflowEditScreen::saveAsSkill() {
    if (_state->agents().empty()) co_return;
    QPointer<WorkflowEditScreen> self(this);
    SkillWizardOptions o;
    o.initialName = _state->name.trimmed();
    // The agent on screen as it reads now, unsaved edits included.
    o.initialGoal = system_prompt::skillGoal(_state->agentsAsEdited(), _state->edges());
    o.initialToolboxEnabled = true;
    // The two callbacks have nothing to do here: the awaited dialog returns the result itself, and
    // an empty one means cancel.
    o.onSave = [](const SkillWizardResult&) {};
    o.onCancel = [] {};
    // One id for every try, so a retry after a store that did land replaces it.
    const QString id = mcp_core::newUuidV4();
    // Runs until a store succeeds, the user cancels the wizard or the page is gone. A failed store
    // only leads to the next round.
    for (;;) {
        auto asking = SkillWizardDialog::show(this, o);
        const std::optional<SkillWizardResult> result = co_await std::move(asking);
        if (!self || !result) co_return;
        const auto now = mcp_core::Clock::instance().now();
        const SkillDef skill(id, result->name, result->goal, result->description, result->skillDef,
                             result->mcpTypes + result->externalServerUrls, now, now);
        // The error text is carried out of the handler because the page must first be known to
        // exist still before a message can be shown on it.
        QString failure;
        try {
            auto saving = SkillDefDatabaseService::instance().saveSkill(skill);
            co_await std::move(saving);
        } catch (const std::exception& e) {
            failure = mcp_core::messageOf(e);
        }
        if (!self) co_return;
        if (failure.isEmpty()) {
            SnackBar::show(this, L::of(this).spSkillSaved().arg(result->name), SnackKind::success);
            co_return;
        }
        // The wizard opens again on what the user wrote.
        const L& l = L::of(this);
        SnackBar::show(this, l.userStoreFailed().arg(shownError(l, failure)), SnackKind::error);
        o.initialName = result->name;
        o.initialGoal = result->goal;
        o.initialSkillDef = result->skillDef;
        o.initialMcpTypes = result->mcpTypes;
        o.initialExternalServerUrls = result->externalServerUrls;
        o.initialToolboxEnabled = result->toolboxEnabled;
    }
}

QCoro::Task<void> WorkflowEditScreen::runPromptTest() {
    // One test at a time, and none while the task is being written.
    if (_saving || _testing) co_return;
    QPointer<WorkflowEditScreen> self(this);
    _testing = true;
    AppScope* scope = AppScope::current();
    const bool serverMode = scope && scope->serverMode().isRemote();
    std::optional<QString> skillText;
    // The dialog gets a copy of the skill's text as the card holds it now; without a skill it gets
    // none.
    if (skillCard()->skill()) skillText = skillCard()->skill()->skillDef();
    auto running = PromptTestDialog::run(this, *_state, serverMode, std::move(skillText));
    co_await std::move(running);
    if (self) _testing = false;
}

QCoro::Task<void> WorkflowEditScreen::showTaskPromptWizard() {
    PromptWizardOptions o;
    o.currentText = _promptCtrl->text();
    o.systemPrompt = false;
    // The wizard may call this after the page has been closed, and then nothing happens. Otherwise
    // the text goes through the shared controller and so reaches whatever shows the prompt.
    o.apply = [self = QPointer<WorkflowEditScreen>(this)](const QString& text) {
        if (self) self->_promptCtrl->setText(text);
    };
    // Model settings and environment are copied when the wizard is opened, so the function needs
    // no page to work and sees no later change.
    o.model = [llm = _state->fields().llm, environment = _state->environment()]() {
        return prompt_generation::chooseModel(llm, environment);
    };
    auto showing = PromptWizardDialog::show(this, std::move(o));
    co_await std::move(showing);
}

// The card appears with the second agent and goes when one is left. Its record in the state is not
// touched by that, and checkDelivery passes over a hidden card.
void WorkflowEditScreen::refreshAgentCount() { _globalOutput->setVisible(_state->agents().size() >= 2); }

void WorkflowEditScreen::edited() {
    // The page's own fields and the sections' edited signals end here. While the widgets are being
    // filled the mark stays as it is.
    if (!_loading) _state->markEdited();
}

QCoro::Task<void> WorkflowEditScreen::confirmDeleteAgent(int index) {
    // The first agent always stays, which also means that the list never gets empty here. An index
    // of -1 comes from a tab bar without a current tab, and during a save the list must not
    // change.
    if (index <= 0 || index >= static_cast<int>(_state->agents().size()) || _saving) co_return;
    const L& l = L::of(this);
    QPointer<WorkflowEditScreen> self(this);
    // The identifier is remembered, not the index, which may belong to another agent by the time
    // the question is answered.
    const QString agentId = _state->agents()[static_cast<std::size_t>(index)].id();
    ConfirmOptions o;
    o.title = lookedUp(&L::editDeleteAgentTitle);
    o.text = l.editDeleteAgentText() + QStringLiteral(" \"") +
             _state->agents()[static_cast<std::size_t>(index)].name() + QStringLiteral("\"?");
    o.confirmLabel = lookedUp(&L::editDelete);
    o.destructive = true;
    const bool confirmed = co_await ConfirmDialog::ask(this, o);
    if (!self || !confirmed) co_return;
    // The list may have changed while the question was open.
    int now = -1;
    for (std::size_t i = 0; i < _state->agents().size(); ++i)
        if (_state->agents()[i].id() == agentId) now = static_cast<int>(i);
    // -1 means that the agent is already gone, 0 that it has become the first one; neither is
    // removed.
    if (now <= 0) co_return;
    _state->removeAgent(now);
    rebuildTabs();
    loadFieldsIntoWidgets();
    refreshAgentCount();
}

// Called with true before the first wait of a save and with false after each failure. After a
// successful save the inputs stay locked, as the page is closing.
void WorkflowEditScreen::setInputsLocked(bool locked) {
    // Text fields are made read-only and not disabled, so their text can still be selected and
    // copied during the write.
    for (QLineEdit* field : findChildren<QLineEdit*>()) field->setReadOnly(locked);
    for (QPlainTextEdit* field : findChildren<QPlainTextEdit*>()) field->setReadOnly(locked);
    // Every other input too (switches, check boxes, choices, numbers, buttons
    // that change the task): a change made during the write would not be in
    // it. Only those enabled now are locked, and only those are freed again.
    if (locked) {
        _lockedInputs.clear();
        const auto lock = [this](QWidget* w) {
            // A widget that is already disabled is not put on the list, or unlocking would enable
            // something that was off for another reason. The header is left out, so its leading
            // button keeps working.
            if (!w->isEnabled() || _bar.header->isAncestorOf(w)) return;
            w->setEnabled(false);
            _lockedInputs.push_back(w);
        };
        for (QAbstractButton* b : findChildren<QAbstractButton*>()) lock(b);
        for (QComboBox* c : findChildren<QComboBox*>()) lock(c);
        for (QAbstractSpinBox* n : findChildren<QAbstractSpinBox*>()) lock(n);
        for (QAbstractSlider* n : findChildren<QAbstractSlider*>()) lock(n);
    } else {
        // The list is emptied before it is gone through, and a widget deleted during the save has
        // become null in it.
        for (const QPointer<QWidget>& w : std::exchange(_lockedInputs, {}))
            if (w) w->setEnabled(true);
    }
    _enabled->setEnabled(!locked);
    _addAgent->setEnabled(!locked);
    for (int i = 1; i < _tabs->count(); ++i)
        if (QWidget* b = _tabs->tabButton(i, QTabBar::RightSide)) b->setEnabled(!locked);
    // The spinner takes the place of the save button, so exactly one of them is shown.
    _bar.save->setVisible(!locked);
    _bar.spinner->setVisible(locked);
    // The output folder is filled only by its picker.
    if (_output) _output->downloadPathField()->setReadOnly(true);
}

WorkflowTask WorkflowEditScreen::editedTask() const {
    // buildTask runs on a copy, so asking for the task leaves the page's own state as it is.
    TaskEditState copy = *_state;
    return copy.buildTask();
}

// For the button and the shortcut, which have no use for the outcome; leaveGuard calls saveNow
// directly because it needs it.
QCoro::Task<void> WorkflowEditScreen::save() { co_await saveNow(); }

void WorkflowEditScreen::cancel() {
    // The page asks to be closed with false, the answer that open returns for an unsaved task.
    // Unsaved edits are asked about in the leave guard set by the constructor.
    if (Navigator* navigator = Navigator::of(this)) navigator->requestPop(false);
}

void WorkflowEditScreen::logSave(const WorkflowTask& task) const {
    // The masked JSON costs a whole serialisation: only for a log that is written.
    if (!log.enabled()) return;
    // The servers listed are those of the agent on screen; the other agents appear only in the
    // task's JSON below. hostAndPort keeps path and query out of these lines.
    const AgentFields& f = _state->fields();
    log.info(QStringLiteral("[TaskEdit] Saving task: id=") + task.id() + QStringLiteral(" name=\"") + task.name() +
             QStringLiteral("\""));
    log.info(QStringLiteral("[TaskEdit] mcpServers: %1 servers").arg(f.mcpServers.size()));
    for (const auto& server : f.mcpServers)
        log.info(QStringLiteral("[TaskEdit]   MCP: ") + server.name().value_or(QStringLiteral("unnamed")) +
                 QStringLiteral(" -> ") + hostAndPort(server.serverUrl()));
    log.info(QStringLiteral("[TaskEdit] emailProvider=%1, webSearch=%2")
                 .arg(task.providers().email() ? QStringLiteral("true") : QStringLiteral("false"),
                      task.providers().webSearch() ? QStringLiteral("true") : QStringLiteral("false")));
    log.info(QStringLiteral("[TaskEdit] Task JSON: ") + TaskEditState::logText(task));
    // Reading sourceTask() rests on scheduleChanged() being true only where there is an opened
    // task to compare with.
    if (_state->scheduleChanged())
        log.info(QStringLiteral("[TaskEdit] Cron changed \"") + _state->sourceTask()->executionPlan().cronExpression() +
                 QStringLiteral("\" → \"") + task.executionPlan().cronExpression() +
                 QStringLiteral("\": clearing nextRun"));
}

// Returns true only when the task is in the store as edited and the page has been closed. Each
// false leaves the page open with its edits, unless the page itself went away during a wait.
QCoro::Task<bool> WorkflowEditScreen::saveNow() {
    if (_saving) co_return false;
    const L& l = L::of(this);
    // With a blank name the delivery checks are skipped, so the user is told about the missing
    // name first.
    if (!_state->name.trimmed().isEmpty() && !checkDelivery()) co_return false;
    if (const std::optional<SaveRefusal> refusal = _state->checkSave()) {
        switch (refusal->cause) {
        case SaveRefusal::Cause::nameRequired:
            _nameError->setText(l.editNameRequired());
            _nameError->show();
            _name->setFocus(Qt::OtherFocusReason);
            _scroll->ensureWidgetVisible(_name);
            break;
        case SaveRefusal::Cause::outputFolder:
            // The cause sits in that agent's Output.
            if (refusal->agentIndex >= 0 && refusal->agentIndex != _tabs->currentIndex())
                _tabs->setCurrentIndex(refusal->agentIndex);
            // The agent's tab is chosen before this. The change loads that agent's fields, so the
            // section shown here is the one with the cause.
            showSubSection(output);
            SnackBar::show(this, l.editOutputFolderRequired(), SnackKind::error);
            break;
        case SaveRefusal::Cause::schedule: {
            // The cause shows under that agent's schedule fields.
            if (refusal->agentIndex >= 0 && refusal->agentIndex != _tabs->currentIndex())
                _tabs->setCurrentIndex(refusal->agentIndex);
            showSubSection(schedule);
            const auto& agents = _state->agents();
            // The refusal may name no agent. With three agents an index of -1 becomes 0 and one of
            // 5 becomes 2, so the name can be read; this needs at least one agent in the list.
            const int at = std::clamp(refusal->agentIndex, 0, static_cast<int>(agents.size()) - 1);
            SnackBar::show(this, l.agScheduleRefused().arg(agents[static_cast<std::size_t>(at)].name()),
                           SnackKind::error);
            break;
        }
        case SaveRefusal::Cause::serverLimit:
            SnackBar::show(this,
                           l.editServerLimit().arg(refusal->count).arg(TaskEditState::externalServerSelectionLimit),
                           SnackKind::error);
            break;
        }
        co_return false;
    }
    if (!_tasks) co_return false;
    QPointer<WorkflowEditScreen> self(this);
    // Set before the first wait: from here on a second save, the removal of an agent, a prompt
    // test and leaving the page are refused.
    _saving = true;
    setInputsLocked(true);
    log.info(QStringLiteral("[TaskEdit] Save started (") +
             (_state->isNew() ? QStringLiteral("create") : QStringLiteral("update")) + QStringLiteral(")"));
    QString failure;
    // A task opened from an example or as a copy is not stored yet: its save
    // creates it, even when nothing was changed.
    bool stored = false;
    QString readFailure;
    try {
        if (!_state->isNew()) {
            QCoro::Task<std::optional<WorkflowTask>> reading = _tasks->readTask(_state->taskId());
            // Only whether the task exists is kept, not its content. A new task is not looked up
            // and counts as not stored.
            stored = (co_await reading).has_value();
        }
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[TaskEdit] Could not tell whether the task is stored: ") + mcp_core::errorText(e));
        readFailure = mcp_core::messageOf(e);
    }
    // The page may have been destroyed during the read, so no member may be touched before this
    // test.
    if (!self) co_return false;
    if (!readFailure.isEmpty()) {
        // Unread, the task may be new or stored: a guess either way would skip
        // a needed save or overwrite what is there. Nothing is written, and the
        // edits stay for another try.
        _saving = false;
        setInputsLocked(false);
        // The texts are looked up anew after the wait, so a language chosen meanwhile is used.
        const L& shown = L::of();
        SnackBar::show(this, shown.editSaveFailed() + shown.editStoredUnchecked() + shownError(shown, readFailure),
                       SnackKind::error);
        co_return false;
    }
    try {
        // Built after the lock and after the read, when the inputs can no longer change, so what
        // is written is what the page shows.
        const WorkflowTask task = _state->buildTask();
        logSave(task);
        // A save that changes nothing leaves the stored task as it is.
        if (!stored || !_state->matchesOpened(task)) {
            // A copy that was not changed is written, since it is not stored yet. A stored task
            // that was not changed skips this, leaves failure empty and still ends as a successful
            // save.
            QCoro::Task<void> saving = _tasks->saveEditedTask(task, _state->scheduleChanged());
            co_await saving;
        }
    } catch (const std::exception& e) {
        // Catches an error from building the task as well as one from the write.
        failure = mcp_core::messageOf(e);
    }
    if (!self) co_return false;
    if (!failure.isEmpty()) {
        // Everything stays as it was, so the save can be tried again.
        _saving = false;
        setInputsLocked(false);
        SnackBar::show(this, L::of().editSaveFailed() + failure, SnackKind::error);
        co_return false;
    }
    // Marked before the page is closed, so the state no longer holds unsaved edits at that point.
    // _saving and the lock stay set, which keeps a second save from starting on the closing page.
    _state->markSaved();
    // What the store answered decides the wording, not how the page was opened: a copy saved for
    // the first time is reported as created.
    SnackBar::show(this, stored ? L::of().editWorkflowUpdated() : L::of().editWorkflowCreated(), SnackKind::success);
    // The true given here is what open returns to its caller. Nothing of the page is used after
    // the pop.
    if (Navigator* navigator = Navigator::of(this)) navigator->pop(true);
    co_return true;
}

// Checks in the order in which the user is led to a problem: the output fields of the agent on
// screen, its folder, then the global notification. The first failure is brought into view and
// ends the check.
bool WorkflowEditScreen::checkDelivery() {
    // The agent on screen's checks run even while its Output is not shown.
    if (_output && !_output->checkForSave()) {
        // The section is shown first, because a field on a hidden page cannot take the focus.
        showSubSection(output);
        _output->focusFirstProblem();
        return false;
    }
    if (_output && _output->folderMissing()) {
        showSubSection(output);
        SnackBar::show(this, L::of(this).editOutputFolderRequired(), SnackKind::error);
        return false;
    }
    // The global record is checked only while its card is offered, that is with two agents or
    // more. isHidden is used because it does not depend on whether the page around the card is
    // visible.
    if (_globalEditor && !_globalOutput->isHidden() && !_globalEditor->checkForSave()) {
        // The card may be folded, so it is opened before the view scrolls to it and the focus goes
        // inside.
        _globalOutput->setExpanded(true);
        _scroll->ensureWidgetVisible(_globalOutput);
        _globalEditor->focusFirstProblem();
        return false;
    }
    return true;
}

QCoro::Task<bool> WorkflowEditScreen::leaveGuard() {
    // While a write is running the page has to stay, since saveNow still needs it to report the
    // result.
    if (_saving) co_return false;
    // The question gets saveNow as its way to save; the bool it returns tells whether the save
    // went through.
    auto asking = editor_frame::askBeforeLeaving(this, *_state, [this] { return saveNow(); });
    co_return co_await asking;
}

} // namespace norbrel
