#pragma once
// Everything the task editor holds while it is open, without a widget: the
// task's own fields, copies of its agents and edges, and one set of fields for
// the agent on screen. The editor screen binds its inputs to these fields and
// never rebuilds itself on a keystroke; every structural change (adding,
// selecting, removing an agent) goes through the operations below, which
// write the agent on screen back first.
//
// Nothing reaches the store from here: buildTask() makes the task a save
// hands to the task list, folding several agents into the task level prompt,
// system prompt and tool servers the way the runners read them.
//
// What the state reads of the application's settings is handed in as values
// (TaskEditEnvironment), so the rules are tested without the services.

#include "norbrel/models/named_llm_profile.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel_api/models/workflow_task.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace norbrel {

// The password fields the user switched to readable text, by identity
// ("ssh_pw_" + entry id), and what was typed into each since the editor
// opened: a form drawn again shows them as they were, and a reopened editor
// starts with every field obscured. Never stored.
struct RevealedPasswordFields {
    QSet<QString> shown;
    QHash<QString, QString> typed;
};

// The settings the editor reads, taken once when it opens.
struct TaskEditEnvironment {
    std::vector<NamedLlmProfile> profiles;
    std::optional<NamedLlmProfile> selectedProfile;
    LlmSet llm1;
    // The model remembered for a provider key; empty when none.
    std::function<QString(const QString& providerKey)> modelForProvider;
    // The remote servers selected in the external tool settings.
    std::vector<norbrel_api::McpToolConfig> globalServers;
    // The tool names a built-in server of `type` offers; empty for an unknown type.
    std::function<QStringList(const QString& type)> toolNamesOf;
    // What a save attaches when a tool or the delivery needs it; none when the
    // data-source settings have no such service configured.
    std::optional<norbrel_api::EmailProviderConfig> emailProvider;
    std::optional<norbrel_api::WebSearchConfig> webSearchProvider;

    // From the process-wide settings services and the built-in server registry.
    static TaskEditEnvironment fromServices();
};

// The model settings of the agent on screen, as the LLM section edits them.
struct AgentLlmFields {
    std::optional<QString> profileId; // none: manual settings
    QString provider;                 // the provider's config key
    QString model;
    QString apiKey;
    QString baseUrl;
    QString temperature;
    QString maxTokens;
    QString maxToolOutputSize;
    QString tokenWarningThreshold;
    QString topK;
    QString topP;
    QString repeatPenalty;
    QString seed;
    bool thinking = false;
    bool useNativeToolCall = true;
    bool useSafeToolCall = false;
    bool isSlm = false;
    bool isMultiModal = true;

    bool useManualLlm() const { return !profileId; }
    bool operator==(const AgentLlmFields&) const = default;
};

// The fields of the agent on screen.
struct AgentFields {
    QString name;
    QString prompt;
    QString systemPrompt;
    AgentLlmFields llm;
    // Set by the LLM section on a user's change; an agent that had no model
    // settings keeps none unless this is set.
    bool llmEdited = false;
    bool chatMode = false;
    bool stopAfterToolCall = false;
    std::vector<norbrel_api::McpToolConfig> mcpServers; // own servers, without the global ones
    QSet<QString> selectedGlobalServerUrls;
    std::vector<norbrel_api::InternalMcpEntry> internalMcps; // without the toolbox marker
    bool toolboxEnabled = true;
    norbrel_api::TaskNotification notification;
    std::optional<QString> skillDefId;
};

// Why a save cannot start, and where the cause sits.
struct SaveRefusal {
    enum class Cause { nameRequired, outputFolder, serverLimit, schedule };
    Cause cause;
    int agentIndex = -1; // the agent whose fields hold the cause; -1 for a task field
    int count = 0;       // serverLimit: the selected servers
};

class TaskEditState {
public:
    using WorkflowTask = norbrel_api::WorkflowTask;
    using Agent = norbrel_api::Agent;
    using Edge = norbrel_api::Edge;

    static constexpr int externalServerSelectionLimit = 100;

    TaskEditState(std::optional<WorkflowTask> task, TaskEditEnvironment environment);

    bool isNew() const { return !_task; }
    // Whether `built` (from buildTask) holds what the task held when it was
    // opened, its time of change aside: such a save has nothing to write.
    bool matchesOpened(const WorkflowTask& built) const;
    const std::optional<WorkflowTask>& sourceTask() const { return _task; }
    const QString& taskId() const { return _id; }
    const TaskEditEnvironment& environment() const { return _env; }

    // ---- task fields, edited in place by the screen ----
    QString name;
    QString description;
    QString agentId;
    bool enabled = true;
    QString cron;
    QString scheduleHint;
    QString maxRetries;
    QString retryDelay;
    bool isSubtask = false;
    QString chainCondition;
    bool chainConditional = false;
    std::optional<QString> chainOnMatchTaskId;
    std::optional<QString> chainOnNoMatchTaskId;
    norbrel_api::TaskNotification globalNotification;

    // ---- agents ----
    // The records as of their last write-back; the agent on screen lives in fields().
    const std::vector<Agent>& agents() const { return _agents; }
    const std::vector<Edge>& edges() const { return _edges; }
    int currentIndex() const { return _current; }
    AgentFields& fields() { return _fields; }
    const AgentFields& fields() const { return _fields; }
    // For the routing, schedule and sub-agent sections, which change the
    // records themselves: a write-back keeps what they changed.
    std::vector<Agent>& editAgents() { return _agents; }
    std::vector<Edge>& editEdges() { return _edges; }
    // The agents whose Schedule holds a text that cannot be saved; kept by that section.
    QSet<QString> invalidSchedules;
    RevealedPasswordFields revealedPasswordFields;

    // Fills the fields from the agent at `index`; nothing when out of range.
    void loadAgent(int index);
    // Writes the fields back into the agent on screen.
    void writeBack();
    // The agents with the one on screen as its fields hold it now; the records stay as they are.
    std::vector<Agent> agentsAsEdited() const;
    // Writes back and shows the agent at `index`; false when it is on screen already.
    bool selectAgent(int index);
    // Writes back, appends "Agent <n+1>" and shows it; its index.
    int addAgent();
    // Writes back, removes the agent with its edges and shows the agent now
    // at the current position (the last one when it was past the end). The
    // first agent stays.
    void removeAgent(int index);
    // The name field: a blank text changes nothing, so the tab keeps its label.
    void renameCurrent(const QString& text);
    // A skill looked up for `agentId`; dropped when another agent is on screen.
    void applySkillAnswer(const QString& agentId, std::optional<QString> skillDefId);

    // ---- edits ----
    // Only a user's edit makes the state dirty; loading fields does not.
    void markEdited() { _dirty = true; }
    bool isDirty() const { return _dirty; }
    void markSaved() { _dirty = false; }

    // ---- save ----
    // Why the fields cannot be saved as they are; none when they can.
    std::optional<SaveRefusal> checkSave() const;
    // Whether the schedule differs from the one the task was opened with.
    bool scheduleChanged() const;
    // Writes the agent on screen back and builds the task to store.
    WorkflowTask buildTask();
    // The task's JSON with every secret value "***"; the log line shows its
    // first 100 characters (logText).
    static QString maskedJsonText(const WorkflowTask& task);
    static QString logText(const WorkflowTask& task);

private:
    void loadLlm(const Agent& agent);
    Agent agentFromFields(const Agent& agent) const;
    std::optional<norbrel_api::TaskLlmConfig> llmConfigFromFields(const Agent& agent) const;
    const NamedLlmProfile* profile(const QString& id) const;

    std::optional<WorkflowTask> _task;
    TaskEditEnvironment _env;
    QString _id;
    QString _originalName;
    std::vector<Agent> _agents;
    std::vector<Edge> _edges;
    int _current = 0;
    AgentFields _fields;
    bool _dirty = false;
};

} // namespace norbrel
