#pragma once
// The page that edits one agent of a task, opened from the visual builder's
// "Configure". It holds the same editing state as the task editor, with the
// agent on screen fixed to the one chosen, and shows the task editor's own
// sections for it: Tools, Prompts, LLM Override, Routing, Schedule, Output.
// From a window width of 800 the sections are tabs; below it collapsible
// sections in one scrolling column.
//
// "Save Agent" (Ctrl+S) reads the task again, lays only this page's changes
// over it (agent_edit_save.h) and writes it through the task list; the page
// then closes with the saved task. Leaving in any other way asks first when
// there are edits, and changes nothing.
//
// Ownership: a page of the navigator it is pushed on; it owns its state.

#include "norbrel/screens/workflow_edit/agent_field_groups.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel/screens/workflow_edit/tools_tab.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {
class AsyncAction;
class TextController;
} // namespace mcp_ui_core

namespace norbrel {

class AgentFieldGroups;
class AgentLlmSection;
class AgentOutputTab;
class AgentScheduleSection;
class PageHeader;
class RoutingSection;
class SectionCard;
class SkillCard;
class StepListEditor;
class SystemPromptSection;
class TaskListNotifier;
class TaskRepositoryProvider;

class AgentEditScreen : public QWidget {
    Q_OBJECT
public:
    using Agent = norbrel_api::Agent;
    using WorkflowTask = norbrel_api::WorkflowTask;

    enum Tab { tools, prompts, llm, routing, schedule, output, tabCount };

    // Pushes the page on the navigator of `parent` and waits until it closes:
    // the saved task, or none when it was left without saving.
    static QCoro::Task<std::optional<WorkflowTask>> open(QWidget* parent, Agent agent, WorkflowTask task);

    // Reads the settings from the application's services.
    AgentEditScreen(Agent agent, WorkflowTask task, TaskListNotifier* tasks, TaskRepositoryProvider* repositories,
                    QWidget* parent = nullptr);
    AgentEditScreen(Agent agent, WorkflowTask task, TaskListNotifier* tasks, TaskRepositoryProvider* repositories,
                    TaskEditEnvironment environment, QWidget* parent = nullptr);
    // `toolsEnvironment`: what the Tools tab reads of the application (the registry, the server mode, discovery).
    AgentEditScreen(Agent agent, WorkflowTask task, TaskListNotifier* tasks, TaskRepositoryProvider* repositories,
                    TaskEditEnvironment environment, ToolsTabEnvironment toolsEnvironment, QWidget* parent = nullptr);
    ~AgentEditScreen() override;

    // Saves; the page closes with the saved task on success.
    QCoro::Task<void> save();
    // The app bar's "Save as Skill".
    QCoro::Task<void> saveAsSkill();
    // Leaves the page through the leave guard.
    void cancel();

    TaskEditState& state() { return *_state; }
    const std::optional<WorkflowTask>& savedTask() const { return _saved; }
    bool isSaving() const;
    bool isWideLayout() const { return _wide; }
    int currentTab() const { return _active; }
    void showTab(int index);

    PageHeader* header() const { return _bar.header; }
    QToolButton* saveButton() const { return _bar.save; }
    QToolButton* saveAsSkillButton() const { return _bar.saveAsSkill; }
    QLineEdit* nameField() const { return _name; }
    QLabel* nameError() const { return _nameError; }
    QLabel* saveError() const { return _saveError; }
    QTabBar* tabBar() const { return _tabs; }
    SectionCard* narrowSection(int index) const { return _narrow[static_cast<std::size_t>(index)]; }
    ToolsTab* toolsTab() const;
    SystemPromptSection* systemPromptSection() const;
    StepListEditor* stepEditor() const;
    AgentLlmSection* llmSection() const;
    RoutingSection* routingSection() const;
    AgentScheduleSection* scheduleSection() const;
    AgentOutputTab* outputTab() const { return _output; }
    SkillCard* skillCard() const;

Q_SIGNALS:
    void saved();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildContent(int index);
    void retranslate();
    void applyLayout();
    void edited();
    QCoro::Task<void> saveNow();
    QCoro::Task<bool> leaveGuard();
    void showSaveError(const QString& text);

    std::unique_ptr<TaskEditState> _state;
    ToolsTabEnvironment _toolsEnvironment;
    WorkflowTask _opened;
    Agent _openedAgent;
    TaskListNotifier* _tasks = nullptr;
    TaskRepositoryProvider* _repositories = nullptr;
    std::optional<WorkflowTask> _saved;
    bool _loading = false;
    bool _wide = true;
    bool _layoutApplied = false;
    int _active = tools;

    editor_frame::AppBar _bar;
    mcp_ui_core::AsyncAction* _saving = nullptr;
    QLabel* _saveError = nullptr;
    QTabBar* _tabs = nullptr;
    QStackedWidget* _stack = nullptr;
    std::array<QScrollArea*, tabCount> _pages{};
    QScrollArea* _narrowScroll = nullptr;
    QVBoxLayout* _narrowColumn = nullptr;
    std::array<SectionCard*, tabCount> _narrow{};
    std::array<QWidget*, tabCount> _contents{};
    QWidget* _nameBox = nullptr;
    QVBoxLayout* _promptsColumn = nullptr;
    QLabel* _nameLabel = nullptr;
    QLineEdit* _name = nullptr;
    QLabel* _nameError = nullptr;
    mcp_ui_core::TextController* _promptCtrl = nullptr;
    AgentFieldGroups* _groups = nullptr;
    AgentOutputTab* _output = nullptr;
};

} // namespace norbrel
