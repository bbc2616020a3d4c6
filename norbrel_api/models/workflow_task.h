#pragma once
// The workflow task: agents joined by edges, with the task's own schedule,
// delivery settings, tool selections, model settings and run history. Its JSON
// form is the one exchange format for tasks (store, migration, settings vault,
// task server).

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/edge.h"
#include "norbrel_api/models/execution_plan.h"
#include "norbrel_api/models/internal_mcp_entry.h"
#include "norbrel_api/models/mcp_tool_config.h"
#include "norbrel_api/models/sub_agent_config.h"
#include "norbrel_api/models/task_execution.h"
#include "norbrel_api/models/task_llm_config.h"
#include "norbrel_api/models/task_notification.h"
#include "norbrel_api/models/task_providers.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel_api {

struct TaskChainConfigOptions {
    bool isSubtask = false; // runs only as a link of a chain
    std::optional<QString> triggerCondition;
    std::optional<QString> onMatchTaskId;
    std::optional<QString> onNoMatchTaskId;
    bool operator==(const TaskChainConfigOptions&) const = default;
};

// The older chaining of one task to others.
class TaskChainConfig {
public:
    using Options = TaskChainConfigOptions;
    TaskChainConfig() = default;
    explicit TaskChainConfig(Options options) : _o(std::move(options)) {}

    bool isSubtask() const { return _o.isSubtask; }
    const std::optional<QString>& triggerCondition() const { return _o.triggerCondition; }
    const std::optional<QString>& onMatchTaskId() const { return _o.onMatchTaskId; }
    const std::optional<QString>& onNoMatchTaskId() const { return _o.onNoMatchTaskId; }
    const Options& options() const { return _o; }

    mcp_core::Json toJson() const;
    static TaskChainConfig fromJson(const mcp_core::Json& json);
    // "TaskChainConfig(isSubtask=..., condition=..., onMatch=..., onNoMatch=...)", absent as "null"
    QString toString() const;

    bool operator==(const TaskChainConfig&) const = default;

private:
    Options _o;
};

struct WorkflowTaskOptions {
    std::optional<QString> description;
    std::optional<QString> agentId; // owner reference, also kept in a column of its own
    std::optional<QString> systemPrompt;
    std::optional<TaskLlmConfig> llmConfig;
    bool enabled = true;
    std::vector<McpToolConfig> mcpTools;
    std::vector<InternalMcpEntry> internalMcps;
    TaskProviders providers;
    TaskExecution execution;
    TaskNotification notification;
    std::optional<TaskChainConfig> chainConfig;
    bool chatMode = false;
    bool stopAfterToolCall = false;
    std::optional<mcp_core::DateTime> createdAt; // not given: now, local
    std::optional<mcp_core::DateTime> updatedAt; // not given: now, local
    QStringList tags;
    std::vector<Agent> agents;
    std::vector<Edge> edges;
    bool enableDelegation = false;
    std::vector<SubAgentConfig> subAgents;
    bool enableEpisodicMemory = false;
    QString memoryScope = QStringLiteral("workflow_shared");
    bool operator==(const WorkflowTaskOptions&) const = default;
};

struct WorkflowTaskChanges {
    std::optional<QString> id;
    std::optional<QString> prompt;
    std::optional<TaskLlmConfig> llmConfig;
    std::optional<bool> enabled;
    std::optional<ExecutionPlan> executionPlan;
    std::optional<TaskExecution> execution;
    std::optional<std::vector<Agent>> agents;
    std::optional<std::vector<Agent>> executors; // the older name of agents; wins when both are given
    std::optional<std::vector<Edge>> edges;
    bool clearChainConfig = false;
};

class WorkflowTask {
public:
    using Options = WorkflowTaskOptions;
    using Changes = WorkflowTaskChanges;

    WorkflowTask(QString id, QString name, QString prompt, ExecutionPlan executionPlan, Options options = {});

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const std::optional<QString>& description() const { return _o->description; }
    const std::optional<QString>& agentId() const { return _o->agentId; }
    const std::optional<QString>& systemPrompt() const { return _o->systemPrompt; }
    const QString& prompt() const { return _prompt; }
    const std::optional<TaskLlmConfig>& llmConfig() const { return _o->llmConfig; }
    bool enabled() const { return _o->enabled; }
    const ExecutionPlan& executionPlan() const { return _executionPlan; }
    const std::vector<McpToolConfig>& mcpTools() const { return _o->mcpTools; }
    const std::vector<InternalMcpEntry>& internalMcps() const { return _o->internalMcps; }
    const TaskProviders& providers() const { return _o->providers; }
    const TaskExecution& execution() const { return _o->execution; }
    const TaskNotification& notification() const { return _o->notification; }
    const std::optional<TaskChainConfig>& chainConfig() const { return _o->chainConfig; }
    bool chatMode() const { return _o->chatMode; }
    bool stopAfterToolCall() const { return _o->stopAfterToolCall; }
    const mcp_core::DateTime& createdAt() const { return *_o->createdAt; }
    const mcp_core::DateTime& updatedAt() const { return *_o->updatedAt; }
    const QStringList& tags() const { return _o->tags; }
    const std::vector<Agent>& agents() const { return _o->agents; }
    const std::vector<Edge>& edges() const { return _o->edges; }
    bool enableDelegation() const { return _o->enableDelegation; }
    const std::vector<SubAgentConfig>& subAgents() const { return _o->subAgents; }
    bool enableEpisodicMemory() const { return _o->enableEpisodicMemory; }
    const QString& memoryScope() const { return _o->memoryScope; }
    // With both dates filled in.
    const Options& options() const { return *_o; }

    // 25 keys, 26 with chain settings; always the current form. Fails only
    // when the encrypt hook throws.
    mcp_core::Json toJson(ParamsForm params = ParamsForm::ThroughHook) const;
    // Reads the older forms too ("executors", "routing_rules", a single prompt
    // without agents, which gets one agent with a new id on every read).
    // Throws mcp_core::JsonReadError and yields no task.
    static WorkflowTask fromJson(const mcp_core::Json& json);

    // updatedAt is the clock's local time, or this task's plus one microsecond
    // when that is later: a copy is always newer than its source.
    WorkflowTask copyWith(const Changes& changes) const;

    // "WorkflowTask(<id>, <name>, enabled=true|false)"
    QString toString() const;

    // Copies share the options, which no task changes after it is made, so a
    // list of many tasks copies cheaply; a move copies too, so no task is
    // ever left without them.
    WorkflowTask(const WorkflowTask&) = default;
    WorkflowTask& operator=(const WorkflowTask&) = default;
    ~WorkflowTask() = default;

    bool operator==(const WorkflowTask& other) const {
        return _id == other._id && _name == other._name && _prompt == other._prompt &&
               _executionPlan == other._executionPlan && (_o == other._o || *_o == *other._o);
    }

private:
    QString _id;
    QString _name;
    QString _prompt;
    ExecutionPlan _executionPlan;
    std::shared_ptr<const Options> _o;
};

} // namespace norbrel_api
