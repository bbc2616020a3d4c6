#pragma once
// What the assistant settings' "Agent & Tools" tab lists: the built-in
// servers as tool groups, the Toolbox, the unclaimed local tools, the tools
// of connected MCP servers, the counts of its header and the sets "Enable
// All" and "Disable All" hand on. A pure function of its inputs, so the tab
// only draws it and tests read it without a window.

#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel_api/models/github_mcp_server_definition.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace norbrel {

struct AgentToolRow {
    QString name;
    QString description; // empty: no subtitle
    bool enabled = false;
};

struct AgentToolGroup {
    QString key;  // the expand key: the server type, "__unclaimed__" or "__mcp_remote__"
    QString type; // the server type; empty for the other cards
    QString title;
    QString subtitle;
    QString iconName;
    std::vector<AgentToolRow> rows;
    int enabledCount = 0;
    int total() const { return static_cast<int>(rows.size()); }
    QStringList toolNames() const;
    bool switchOn() const { return enabledCount > 0; }
    // "" without tools; "N tools" when all are on, else "k / N tools"; the
    // Toolbox: "N tools" while on, else "".
    QString chip() const;
};

struct AgentToolGroupsInput {
    std::vector<InternalMcpInfo> servers; // the available built-in servers, in order
    // The controller's local tools: name and description, in order.
    std::vector<std::pair<QString, QString>> localTools;
    // The connected MCP servers' tools: name and description.
    std::vector<std::pair<QString, QString>> remoteTools;
    QSet<QString> enabled;
    bool narrow = false;
    bool remote = false;
    // The record of a fresh Python tools server, used in remote mode when
    // the servers hold none.
    std::optional<InternalMcpInfo> pyBridge;
};

struct AgentToolGroups {
    std::optional<AgentToolGroup> toolbox; // no rows drawn: one switch for all
    std::vector<AgentToolGroup> groups;
    std::optional<AgentToolGroup> unclaimed;
    std::optional<AgentToolGroup> mcpRemote;
    QSet<QString> hiddenNames;
    // Listed local tools that are not hidden, then every remote tool.
    QStringList knownNames;
    int enabledKnown = 0;
    // "Tools (k / N Active)".
    QString header() const;
};

class AgentToolGroupsBuilder {
public:
    // The types whose tools a task server's remote mode hides.
    static const QStringList& serverModeHiddenTypes();
    // The coding tools a narrow window leaves out.
    static const QStringList& narrowHiddenCodingTools();

    static AgentToolGroups build(const AgentToolGroupsInput& input);
    // The tool names of the hidden types (empty outside remote mode).
    static QSet<QString> hiddenToolNames(const std::vector<InternalMcpInfo>& servers, bool remote);
    // The first definition per id (per name when the id is empty), in first-seen order.
    static std::vector<norbrel_api::GithubMcpServerDefinition> _dedupeGithubMcpServers(
        const std::vector<norbrel_api::GithubMcpServerDefinition>& servers);
};

} // namespace norbrel
