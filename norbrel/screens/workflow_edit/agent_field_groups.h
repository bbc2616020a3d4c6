#pragma once
// The field groups of one agent that the task editor and the agent editor
// both show (Tools, Prompts, LLM, Routing, Schedule), made for the page's
// state by one AgentFieldGroups per page and wired to each other there: a
// tool choice refills the step editor's tool lists and may write the system
// prompt, a model change refreshes the tool hints, a routing change refreshes
// the schedule. The two pages differ only in where they place the groups and
// in the options below, where the two editors are meant to look different.
//
// The elements of the page frame both editors share (the app bar's actions,
// the page's shortcuts, the question before leaving with edits) are here too.
//
// Ownership: the groups are children of the layouts' widgets they are added
// to; AgentFieldGroups is a child of the page and borrows its state and its
// prompt controller, which outlive it.

#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel/screens/workflow_edit/tools_tab.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QCoroTask>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace mcp_ui_core {
class TextController;
}

namespace norbrel {

class AgentLlmSection;
class AgentScheduleSection;
class L;
class PageHeader;
class RoutingSection;
class SkillCard;
class StepListEditor;
class SystemPromptSection;

// What the Prompts group shows beyond the common system prompt, skill card,
// prompt heading and step editor.
struct AgentPromptsOptions {
    // The heading above the step editor.
    QString (L::*promptTitle)() const = nullptr;
    // The skill card above the system prompt, not between it and the steps.
    bool skillCardFirst = false;
    // "Remove skill" also drops the agent's link to the skill (else only the card goes).
    bool removeDropsLink = false;
    // The steps read their tool choices from the agent editor's markers.
    bool agentStepMarkers = false;
    // The task editor's extras: the step hint, hints refreshed on a step's
    // tool change, the chips beside the heading and "Test" below the steps.
    bool taskActions = false;
};

// The Prompts group: the system prompt with its tool hints, the skill card,
// the prompt's heading and the step editor.
class AgentPromptsSection : public QWidget {
    Q_OBJECT
public:
    SystemPromptSection* systemPrompt() const { return _systemPrompt; }
    SkillCard* skillCard() const { return _skillCard; }
    QLabel* promptLabel() const { return _promptLabel; }
    StepListEditor* steps() const { return _steps; }
    // The task editor's extras; null in the agent editor.
    QToolButton* skillChip() const { return _skillChip; }
    QToolButton* wizardChip() const { return _wizardChip; }
    QToolButton* testChip() const { return _testChip; }
    QPushButton* testButton() const { return _testButton; }

Q_SIGNALS:
    void skillPickerRequested();
    void wizardRequested();
    void testRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    friend class AgentFieldGroups;
    AgentPromptsSection(AgentPromptsOptions options, QWidget* parent);
    void retranslate();

    AgentPromptsOptions _options;
    SystemPromptSection* _systemPrompt = nullptr;
    SkillCard* _skillCard = nullptr;
    QLabel* _promptLabel = nullptr;
    StepListEditor* _steps = nullptr;
    QToolButton* _skillChip = nullptr;
    QToolButton* _wizardChip = nullptr;
    QToolButton* _testChip = nullptr;
    QPushButton* _testButton = nullptr;
};

class AgentFieldGroups : public QObject {
    Q_OBJECT
public:
    // `loading` answers whether the page is filling its fields (no edit then).
    AgentFieldGroups(TaskEditState& state, mcp_ui_core::TextController* prompt, std::function<bool()> loading,
                     QObject* parent);

    // Each makes its group, adds it to `into` and links it to those made before.
    ToolsTab* addTools(QVBoxLayout* into, ToolsTabEnvironment environment, ToolsTabMode mode);
    AgentPromptsSection* addPrompts(QVBoxLayout* into, AgentPromptsOptions options);
    AgentLlmSection* addLlm(QVBoxLayout* into);
    RoutingSection* addRouting(QVBoxLayout* into);
    AgentScheduleSection* addSchedule(QVBoxLayout* into);

    // Fills the groups made so far from the agent on screen.
    void reload();
    // The tools of the Tools group, again, into the step editor.
    void refreshStepTools();

    ToolsTab* tools() const { return _tools; }
    AgentPromptsSection* prompts() const { return _prompts; }
    SystemPromptSection* systemPrompt() const;
    StepListEditor* steps() const;
    SkillCard* skillCard() const;
    AgentLlmSection* llm() const { return _llm; }
    RoutingSection* routing() const { return _routing; }
    AgentScheduleSection* schedule() const { return _schedule; }

Q_SIGNALS:
    // A user's change in any group.
    void edited();

private:
    TaskEditState& _state;
    mcp_ui_core::TextController* _prompt;
    std::function<bool()> _loading;
    QPointer<ToolsTab> _tools;
    QPointer<AgentPromptsSection> _prompts;
    // Children of the page's widgets, which go with the page as this does.
    AgentLlmSection* _llm = nullptr;
    RoutingSection* _routing = nullptr;
    AgentScheduleSection* _schedule = nullptr;
};

namespace editor_frame {

// The app bar of an editor page: its title, "Save as Skill", and the save
// button with the small busy bar that stands in for it while a save runs.
struct AppBar {
    PageHeader* header = nullptr;
    QToolButton* saveAsSkill = nullptr;
    QProgressBar* spinner = nullptr;
    QToolButton* save = nullptr;
};
// `saveName`: the save button's object name.
AppBar makeAppBar(QWidget* page, const char* saveName);
// A shortcut of `page` and its children.
void addShortcut(QWidget* page, const QKeySequence& keys, std::function<void()> action);
// Leaving with unsaved edits asks first; true when the page may go. "Save"
// goes only when `save` answers true.
QCoro::Task<bool> askBeforeLeaving(QWidget* page, TaskEditState& state, std::function<QCoro::Task<bool>()> save);

} // namespace editor_frame

} // namespace norbrel
