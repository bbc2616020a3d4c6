#pragma once
// The Assistant page's chat set-up as a workflow task and back: the pure
// rules, apart from the page, the controller and the stores. The page
// gathers what they read (the controller's state, the built-in server
// catalogue, the external-tools selection, the cached tool lists, the
// data-source and model settings) and carries out what they give back.

#include "mcp_core/models/llm_config.h"
#include "mcp_core/models/mcp_server_config.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/models/named_llm_profile.h"
#include "norbrel_api/models/workflow_task.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace norbrel::playground_workflow {

inline constexpr const char* kSessionCustomId = "__session_custom__";

// What the save reads of the chat.
struct ChatSetup {
    QSet<QString> enabledTools;
    std::optional<QString> activeSkillId;
    QString systemPrompt;
    bool chatMode = false;
    bool stopAfterToolCall = false;
    bool codingAgentMode = false;
    QString workspace;
    std::vector<mcp_core::McpServerConfig> servers;
    // The session's override when there is one, else the current configuration.
    mcp_core::LlmConfig model;
    // Tool names of the tool manager's live clients, by client id.
    std::map<QString, QStringList> liveTools;
};

// What the save reads of the application.
struct SaveContext {
    std::vector<InternalMcpInfo> catalogue; // in registry order
    // The installed registry server's display name, by id.
    std::function<std::optional<QString>(const QString& id)> installedName;
    std::vector<norbrel_api::McpToolConfig> selectedRemote;
    std::map<QString, QStringList> cachedTools; // by server id
    QString documentRootPaths;
    QString websiteUrls;
    std::int64_t websiteMaxPages = 100;
    std::optional<norbrel_api::EmailProviderConfig> email; // when the e-mail settings are configured
    std::optional<norbrel_api::WebSearchConfig> webSearch; // when web search is configured
    std::vector<NamedLlmProfile> profiles;
};

// The task that stores the set-up under `name` with `prompt`.
norbrel_api::WorkflowTask buildTask(const QString& name, const QString& prompt, const ChatSetup& chat,
                                    const SaveContext& app);
// The pieces of the task, for the tests.
std::vector<norbrel_api::InternalMcpEntry> internalEntries(const ChatSetup& chat, const SaveContext& app);
std::vector<norbrel_api::McpToolConfig> remoteEntries(const ChatSetup& chat, const SaveContext& app);
std::optional<norbrel_api::TaskLlmConfig> taskModel(const mcp_core::LlmConfig& config,
                                                    const std::vector<NamedLlmProfile>& profiles);
// The search provider's type as a task names it.
QString webSearchType(const QString& provider);
// "websiteUrls": the pieces between line breaks and commas, trimmed, empty ones dropped.
QStringList splitUrls(const QString& text);

// ---- loading ----

struct ModelChoice {
    std::optional<NamedLlmProfile> profile;     // the matching profile: made the current model
    std::optional<mcp_core::LlmConfig> session; // else this, as override and current model
};

// What applying a task sets in the chat.
struct LoadPlan {
    QString systemPrompt;
    bool chatMode = false;
    bool stopAfterToolCall = false;
    QString prompt;                   // empty: the input stays
    std::optional<ModelChoice> model; // none: the chat's model stays
    QSet<QString> builtInTools;       // the enabled set before the remote servers' tools
    std::vector<norbrel_api::McpToolConfig> remote;
    std::optional<QString> skillId; // the first agent's non-empty skill id
};

LoadPlan planLoad(const norbrel_api::WorkflowTask& task, const std::vector<InternalMcpInfo>& catalogue,
                  const std::vector<NamedLlmProfile>& profiles);
// The session configuration of a task model without a profile.
mcp_core::LlmConfig sessionConfig(const norbrel_api::TaskLlmConfig& config);

// The load list's texts: the row's subtitle, and whether a search text finds the task.
// "Initial Prompt" and " tools selected" in the page's language. The subtitle
// counts the task's entries (what it asks for), not the tools a load would
// switch on: those depend on the catalogue installed when it is loaded.
QString subtitleOf(const norbrel_api::WorkflowTask& task, const QString& initialPrompt, const QString& toolsSelected);
bool matches(const norbrel_api::WorkflowTask& task, const QString& search);

} // namespace norbrel::playground_workflow
