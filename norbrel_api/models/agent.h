#pragma once
// One node of a workflow task: a prompt with its own model, tools, delivery
// settings and, optionally, its own schedule.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel_api/models/execution_plan.h"
#include "norbrel_api/models/internal_mcp_entry.h"
#include "norbrel_api/models/mcp_tool_config.h"
#include "norbrel_api/models/sub_agent_config.h"
#include "norbrel_api/models/task_llm_config.h"
#include "norbrel_api/models/task_notification.h"

#include <QString>

#include <optional>
#include <vector>

namespace norbrel_api {

// How the parameters of built-in servers are written: through the encrypt hook
// (every stored form), or as held in memory (the form the task server receives).
enum class ParamsForm { ThroughHook, Plain };

struct AgentOptions {
    std::optional<QString> systemPrompt;
    std::optional<TaskLlmConfig> llmConfig;
    std::vector<McpToolConfig> mcpTools;
    std::vector<InternalMcpEntry> internalMcps;
    bool chatMode = false;
    bool stopAfterToolCall = false;
    std::optional<ExecutionPlan> executionPlan; // the agent's own schedule
    TaskNotification notification;
    std::optional<mcp_core::DateTime> lastRun;
    std::optional<mcp_core::DateTime> nextRun;
    std::optional<QString> skillDefId;
    bool enableDelegation = false;
    std::vector<SubAgentConfig> subAgents;
    bool enableEpisodicMemory = false;
    QString memoryScope = QStringLiteral("workflow_shared");
    bool operator==(const AgentOptions&) const = default;
};

struct AgentChanges {
    std::optional<QString> name;
    std::optional<QString> systemPrompt;
    std::optional<QString> prompt;
    std::optional<TaskLlmConfig> llmConfig;
    std::optional<std::vector<McpToolConfig>> mcpTools;
    std::optional<std::vector<InternalMcpEntry>> internalMcps;
    std::optional<bool> chatMode;
    std::optional<bool> stopAfterToolCall;
    std::optional<ExecutionPlan> executionPlan;
    std::optional<TaskNotification> notification;
    std::optional<mcp_core::DateTime> lastRun;
    std::optional<mcp_core::DateTime> nextRun;
    std::optional<QString> skillDefId;
    std::optional<bool> enableDelegation;
    std::optional<std::vector<SubAgentConfig>> subAgents;
    std::optional<bool> enableEpisodicMemory;
    std::optional<QString> memoryScope;
    bool clearExecutionPlan = false; // wins over executionPlan
    bool clearSkillDefId = false;    // wins over skillDefId
};

class Agent {
public:
    using Options = AgentOptions;
    using Changes = AgentChanges;

    Agent(QString id, QString name, QString prompt, Options options = {});

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const std::optional<QString>& systemPrompt() const { return _o.systemPrompt; }
    const QString& prompt() const { return _prompt; }
    const std::optional<TaskLlmConfig>& llmConfig() const { return _o.llmConfig; }
    const std::vector<McpToolConfig>& mcpTools() const { return _o.mcpTools; }
    const std::vector<InternalMcpEntry>& internalMcps() const { return _o.internalMcps; }
    bool chatMode() const { return _o.chatMode; }
    bool stopAfterToolCall() const { return _o.stopAfterToolCall; }
    const std::optional<ExecutionPlan>& executionPlan() const { return _o.executionPlan; }
    const TaskNotification& notification() const { return _o.notification; }
    const std::optional<mcp_core::DateTime>& lastRun() const { return _o.lastRun; }
    const std::optional<mcp_core::DateTime>& nextRun() const { return _o.nextRun; }
    const std::optional<QString>& skillDefId() const { return _o.skillDefId; }
    bool enableDelegation() const { return _o.enableDelegation; }
    const std::vector<SubAgentConfig>& subAgents() const { return _o.subAgents; }
    bool enableEpisodicMemory() const { return _o.enableEpisodicMemory; }
    const QString& memoryScope() const { return _o.memoryScope; }
    const Options& options() const { return _o; }

    // 14 keys, up to 18 with schedule, last and next run (in UTC) and skill id.
    mcp_core::Json toJson(ParamsForm params = ParamsForm::ThroughHook) const;
    // Last and next run are converted to local time. Throws mcp_core::JsonReadError.
    static Agent fromJson(const mcp_core::Json& json);

    // The id always stays; a value not given is kept, so systemPrompt,
    // llmConfig, lastRun and nextRun cannot be cleared by a copy.
    Agent copyWith(const Changes& changes) const;

    bool operator==(const Agent&) const = default;

private:
    QString _id;
    QString _name;
    QString _prompt;
    Options _o;
};

} // namespace norbrel_api
