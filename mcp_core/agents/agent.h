#pragma once
// The agent engine's own agent record (unrelated to the application's task
// agent), its status, and the hooks a run calls around model turns and tool calls.

#include "mcp_core/llm/llm_response.h"
#include "mcp_core/models/chat_message.h"
#include "mcp_core/models/llm_config.h"
#include "mcp_core/models/mcp_models.h"
#include "mcp_core/models/mcp_server_config.h"
#include "mcp_core/models/sub_prompt_step.h"
#include "mcp_core/skills/skill_definition.h"
#include "mcp_core/tools/mcp_local_tool.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace mcp_core {

enum class AgentStatus { running, finished, error };

// "AgentStatus." and the member name.
QString toString(AgentStatus status);

// Called by the step loop at four points of every run; each call is awaited,
// and an error it raises fails the run. The defaults do nothing.
class AgentHook {
public:
    virtual ~AgentHook() = default;
    // The messages about to be sent to the model (a copy).
    virtual QCoro::Task<void> beforeModelRequest(QString agentKey, std::vector<ChatMessage> messages);
    virtual QCoro::Task<void> afterModelResponse(QString agentKey, LLMResponse response);
    // `arguments` is the call's own copy: a change here is what the tool receives.
    virtual QCoro::Task<void> beforeToolExecution(QString agentKey, QString toolName, Json& arguments,
                                                  std::vector<ChatMessage> conversation);
    virtual QCoro::Task<void> afterToolExecution(QString agentKey, QString toolName, MCPToolResult result);
};

using AgentHookPtr = std::shared_ptr<AgentHook>;

class Agent {
public:
    struct Fields {
        QString key;
        QString name;
        LlmConfig llmConfig;
        QString systemPrompt;
        std::vector<SubPromptStep> prompts;
        McpLocalToolList localTools;
        std::vector<McpServerConfig> remoteServers; // reached over HTTP
        std::vector<McpServerConfig> localServers;  // started as child processes
        std::vector<ChatMessage> initialMessages;
        std::vector<AgentHookPtr> hooks;
        bool isSubAgent = false;
        int delegationDepth = 0;
        std::vector<SkillDefinition> skills;
    };

    Agent() = default;
    explicit Agent(Fields fields) : _f(std::move(fields)) {}

    const Fields& fields() const { return _f; }
    const QString& key() const { return _f.key; }
    const QString& name() const { return _f.name; }
    const LlmConfig& llmConfig() const { return _f.llmConfig; }
    const QString& systemPrompt() const { return _f.systemPrompt; }
    const std::vector<SubPromptStep>& prompts() const { return _f.prompts; }
    const McpLocalToolList& localTools() const { return _f.localTools; }
    const std::vector<McpServerConfig>& remoteServers() const { return _f.remoteServers; }
    const std::vector<McpServerConfig>& localServers() const { return _f.localServers; }
    const std::vector<ChatMessage>& initialMessages() const { return _f.initialMessages; }
    const std::vector<AgentHookPtr>& hooks() const { return _f.hooks; }
    bool isSubAgent() const { return _f.isSubAgent; }
    int delegationDepth() const { return _f.delegationDepth; }
    const std::vector<SkillDefinition>& skills() const { return _f.skills; }

    // {"key", "name", "llmConfig", "systemPrompt", "prompts", "remoteServers", "localServers",
    // "initialMessages", "isSubAgent" (only when true), "delegationDepth" (only when above 0)};
    // tools, hooks and skills are not written.
    Json toJson() const;

private:
    Fields _f;
};

} // namespace mcp_core
