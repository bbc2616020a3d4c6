#pragma once
// The task editor as the task list opens it: a page pushed on the navigator
// of `parent`, awaited until it closes; true only when the task was saved.
//
// The page shows the task's own properties, a row of agent tabs and, below
// it, the selected agent's sections: as a row of sub-section tabs from a
// window width of 600, as collapsible sections below that. All edits live in
// a TaskEditState; the widgets only write their text into it, so no
// keystroke rebuilds the page. Leaving with unsaved edits asks first (the
// navigator's leave guard). A new task starts enabled at "0 8 * * *" with
// one agent "Agent 1". Saving goes through the task list of the
// application scope and keeps a run recorded meanwhile.
//
// Ownership: the page belongs to the navigator it is pushed on; it owns its
// state.

#include "norbrel/screens/workflow_edit/agent_field_groups.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QAbstractButton;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {
class TextController;
}

namespace norbrel {

class AgentFieldGroups;
class AgentPromptsSection;
class OutputSection;
class PageHeader;
class SectionCard;
class StepListEditor;
class SkillCard;
class SystemPromptSection;
class TaskListNotifier;
class TaskNotificationEditor;
class ToolsTab;
class RoutingSection;
class AgentScheduleSection;
class AgentLlmSection;
class SubAgentsSection;

class WorkflowEditScreen : public QWidget {
    Q_OBJECT
public:
    using WorkflowTask = norbrel_api::WorkflowTask;

    // The agent sub-sections, in their order.
    enum SubSection { tools, prompts, llm, subAgents, routing, schedule, output, subSectionCount };

    static QCoro::Task<bool> open(QWidget* parent, std::optional<WorkflowTask> task);

    // Reads the settings from the application's services.
    WorkflowEditScreen(std::optional<WorkflowTask> task, TaskListNotifier* tasks, QWidget* parent = nullptr);
    WorkflowEditScreen(std::optional<WorkflowTask> task, TaskListNotifier* tasks, TaskEditEnvironment environment,
                       QWidget* parent = nullptr);
    ~WorkflowEditScreen() override;

    // The task a save would store now.
    WorkflowTask editedTask() const;
    // Checks and saves; the page closes with true on success.
    QCoro::Task<void> save();
    // Leaves the page, asking first when there are unsaved edits.
    void cancel();

    TaskEditState& state() { return *_state; }
    const std::optional<WorkflowTask>& sourceTask() const { return _state->sourceTask(); }
    bool isSaving() const { return _saving; }
    bool isWideLayout() const { return _wide; }
    int activeSubSection() const { return _active; }

    QLineEdit* nameField() const { return _name; }
    QLabel* nameError() const { return _nameError; }
    QPlainTextEdit* descriptionField() const { return _description; }
    QPlainTextEdit* promptField() const;
    StepListEditor* stepEditor() const;
    QPlainTextEdit* systemPromptField() const;
    SystemPromptSection* systemPromptSection() const;
    QLineEdit* agentNameField() const { return _agentName; }
    QLineEdit* cronField() const;
    QAbstractButton* enabledField() const { return _enabled; }
    QTabBar* agentTabs() const { return _tabs; }
    QToolButton* addAgentButton() const { return _addAgent; }
    // The remove button of the tab at `index`; none on the first tab.
    QToolButton* removeAgentButton(int index) const;
    QToolButton* saveButton() const { return _bar.save; }
    PageHeader* header() const { return _bar.header; }
    QProgressBar* savingIndicator() const { return _bar.spinner; }
    // The header's Back button.
    QToolButton* cancelButton() const;
    QToolButton* subSectionButton(int index) const { return _subButtons[static_cast<std::size_t>(index)]; }
    SectionCard* narrowSection(int index) const { return _narrow[static_cast<std::size_t>(index)]; }
    SectionCard* globalOutputSection() const { return _globalOutput; }
    ToolsTab* toolsTab() const;
    OutputSection* outputSection() const { return _output; }
    TaskNotificationEditor* globalNotificationEditor() const { return _globalEditor; }
    RoutingSection* routingSection() const;
    AgentScheduleSection* scheduleSection() const;
    AgentLlmSection* llmSection() const;
    SubAgentsSection* subAgentsSection() const { return _subAgents; }

    // Selects a sub-section (wide) or opens and shows its section (narrow).
    void showSubSection(int index);
    // Asks "Delete Agent?" and removes the agent at `index` when confirmed.
    QCoro::Task<void> confirmDeleteAgent(int index);
    // Runs the agent on screen's prompt once in the test dialog.
    QCoro::Task<void> runPromptTest();
    // The prompt wizard for the agent's whole prompt.
    QCoro::Task<void> showTaskPromptWizard();
    // Shows the card of the skill the agent on screen links to.
    QCoro::Task<void> loadSkill();
    SkillCard* skillCard() const;
    // The skill picker; the chosen skill's tools become the agent's.
    QCoro::Task<void> showSkillPicker();
    // The whole task as a new skill, through the skill wizard.
    QCoro::Task<void> saveAsSkill();
    QToolButton* skillChip() const;
    QToolButton* saveAsSkillButton() const { return _bar.saveAsSkill; }
    QToolButton* promptTestChip() const;
    QToolButton* promptWizardChip() const;
    QPushButton* promptTestButton() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildTopLevelProperties();
    QWidget* buildAgentsTabBarRow();
    QWidget* buildAgentEditorSpace();
    QWidget* buildSectionContent(int index);
    void retranslate();
    void applyLayout();
    void rebuildTabs();
    void loadFieldsIntoWidgets();
    void refreshAgentCount();
    void setInputsLocked(bool locked);
    void edited();
    QCoro::Task<bool> saveNow();
    // The delivery checks of the agent on screen and of the task; false when one fails.
    bool checkDelivery();
    QCoro::Task<bool> leaveGuard();
    void logSave(const WorkflowTask& task) const;

    std::unique_ptr<TaskEditState> _state;
    TaskListNotifier* _tasks = nullptr;
    bool _loading = false;
    bool _saving = false;
    // The inputs a save disabled, enabled again when it fails.
    std::vector<QPointer<QWidget>> _lockedInputs;
    bool _wide = true;
    bool _layoutApplied = false;
    int _active = tools;

    editor_frame::AppBar _bar;
    QScrollArea* _scroll = nullptr;
    QLabel* _nameLabel = nullptr;
    QLineEdit* _name = nullptr;
    QLabel* _nameError = nullptr;
    SectionCard* _descriptionCard = nullptr;
    QPlainTextEdit* _description = nullptr;
    SectionCard* _globalOutput = nullptr;
    TaskNotificationEditor* _globalEditor = nullptr;
    QLabel* _enabledTitle = nullptr;
    QLabel* _enabledSubtitle = nullptr;
    QAbstractButton* _enabled = nullptr;
    QTabBar* _tabs = nullptr;
    QToolButton* _addAgent = nullptr;
    QLabel* _agentNameLabel = nullptr;
    QLineEdit* _agentName = nullptr;
    QWidget* _wideBar = nullptr;
    QFrame* _divider = nullptr;
    QStackedWidget* _wideStack = nullptr;
    QWidget* _narrowColumn = nullptr;
    std::array<QToolButton*, subSectionCount> _subButtons{};
    std::array<SectionCard*, subSectionCount> _narrow{};
    std::array<QWidget*, subSectionCount> _contents{};
    std::array<QLabel*, subSectionCount> _pending{};
    mcp_ui_core::TextController* _promptCtrl = nullptr;
    AgentFieldGroups* _groups = nullptr;
    bool _testing = false;
    OutputSection* _output = nullptr;
    SubAgentsSection* _subAgents = nullptr;
};

} // namespace norbrel
