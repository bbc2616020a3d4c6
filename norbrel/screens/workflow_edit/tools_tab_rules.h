#pragma once
// The rules of the task editor's Tools tab that need no widget: which
// built-in servers get a card, how parameter texts are read and bounded, how
// website addresses and folder lists are normalised, how a script call is
// appended to a prompt, and which tool groups the step editor offers.

#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/widgets/tool_group.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "norbrel_api/models/internal_mcp_entry.h"
#include "norbrel_api/models/mcp_tool_config.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace norbrel::tools_tab {

using Json = mcp_core::Json;

inline constexpr int kMaxRootPaths = 10;
inline constexpr int kMaxWebsites = 10;
inline constexpr const char* kRegistryPrefix = "gh_mcp_";

// The servers that get a card, from the registry's list: each type once (the
// first description wins), neither the toolbox nor a registry server, in
// server mode none of the servers that need this machine's accounts; sorted
// by display name, upper case first.
std::vector<InternalMcpInfo> offeredServers(const std::vector<InternalMcpInfo>& all, bool serverMode);

// The prompt with a line appended on a line of its own (trailing blanks of
// the prompt dropped); none when the trimmed name is empty.
enum class CallKind { script, jsTool, pyTool };
std::optional<QString> promptWithCall(const QString& prompt, CallKind kind, const QString& name);

// An http(s) address with a host, without its fragment; "https://" is put in
// front of a text without a scheme. None for anything else.
std::optional<QString> normalizeWebsiteUrl(const QString& text);
// The chip text of a stored address: host, or host "/" path.
QString websiteChipLabel(const QString& url);
// The stored list, split at ",", trimmed, empty parts dropped.
QStringList splitWebsites(const QString& stored);

// The folder list, split at ";", trimmed, empty parts and repeats dropped.
QStringList splitRootPaths(const QString& stored);

// The bounds of an integer parameter: the schema's min and max, else 1 and
// the larger of 1000 and the default, so a default above 1000 stays valid.
struct IntBounds {
    qint64 min = 1;
    qint64 max = 1000;
};
IntBounds integerBounds(const Json& property, const Json& defaultValue);
// A typed integer text: a number within the bounds, or why it is none.
struct IntReading {
    enum class Kind { value, notNumber, outOfRange } kind = Kind::notNumber;
    qint64 value = 0;
};
IntReading readInteger(const QString& text, IntBounds bounds);

// A stored boolean parameter, also as the texts "true"/"false"; none otherwise.
std::optional<bool> readBoolean(const Json& value);

// The text form of a parameter value; empty for none or null.
QString paramText(const Json& params, const QString& key);

// Registry servers without repeated packages (package name, else name, in
// lower case); the first of each wins, order kept.
std::vector<norbrel_api::GithubMcpServerDefinition> dedupeGithubMcpServers(
    const std::vector<norbrel_api::GithubMcpServerDefinition>& defs);

// Discovered tool names as the editor keeps them: items with a "name" give
// it, other items their text; trimmed, empty ones and repeats dropped, sorted.
QStringList toolNamesFromListing(const Json& tools);

// What the step editor's tool groups are built from.
struct ToolGroupSources {
    bool toolboxEnabled = true;
    std::vector<norbrel_api::InternalMcpEntry> internalMcps;
    QStringList selectedGlobalServerUrls; // in their order
    std::vector<norbrel_api::McpToolConfig> mcpServers;
    std::vector<norbrel_api::McpToolConfig> globalServers; // the settings' selected servers
    QMap<QString, QStringList> discovered;
    // Display name and declared tools of a built-in type; none when unknown.
    std::function<std::optional<std::pair<QString, QStringList>>(const QString& type)> builtIn;
    // Display name of a registry server id; empty when unknown.
    std::function<QString(const QString& id)> registryName;
    // Tool names of the running task's client `id`; empty when none.
    std::function<QStringList(const QString& clientId)> liveTools;
};
QList<mcp_ui_core::ToolGroup> availableToolGroupsForSteps(const ToolGroupSources& sources);

// The host (and port) of an address, for logs that must not show paths or keys.
QString hostAndPort(const QString& url);

// How long the direct listing of one own http(s) server may take.
inline constexpr std::chrono::milliseconds kRemoteListingLimit{15000};

// The page limit a website search entry without one starts with: the
// stored preference, else the data sources' limit, within 1 to 1000.
qint64 websiteMaxPagesDefault(std::optional<qint64> preference, qint64 dataSourceLimit);

// ---- the agent editor's variants ----

// `entries` followed by a disabled entry for every type that offeredServers
// gives and `entries` lacks, in the registry's order, labelled with the
// server's display name; `newId` makes each entry's id.
std::vector<norbrel_api::InternalMcpEntry> withOfferedEntries(std::vector<norbrel_api::InternalMcpEntry> entries,
                                                              const std::vector<InternalMcpInfo>& all, bool serverMode,
                                                              const std::function<QString()>& newId);

// The tool names the step markers of an agent's prompt enable: none when the
// prompt has no step separator "++#++" or no part holds a "[NT:...]" marker
// with something inside; otherwise every name listed (split at "|",
// trimmed, empty ones dropped), which may be none at all.
std::optional<QSet<QString>> enabledToolNamesFromAgentPrompt(const QString& prompt);

// The step editor's groups of the agent editor: the Toolbox; each enabled
// built-in entry with declared tools under its label; each enabled registry
// entry with discovered names only (no group without); each of the agent's
// records (`mcpServers`, in order) whose URL is selected, with its own
// discovered tools, labelled with its name or URL, even when it has none.
QList<mcp_ui_core::ToolGroup> agentToolGroupsForSteps(const ToolGroupSources& sources);

// The record a discovery makes for a selected global server the agent had no
// record of: named after the URL's host ("Global Server" when it has none),
// holding the names. The settings' endpoint and credentials come along, so
// the saved record still reaches a server that needs them.
norbrel_api::McpToolConfig discoveredGlobalRecord(const QString& url, const QStringList& names,
                                                  const std::optional<norbrel_api::McpToolConfig>& settings,
                                                  const QString& unnamed);

} // namespace norbrel::tools_tab
