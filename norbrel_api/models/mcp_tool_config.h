#pragma once
// A remote MCP server chosen for a task or agent; also the entry of the
// remote tool-server settings and of the settings vault.

#include "mcp_core/utils/json_read.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace norbrel_api {

struct McpToolConfigOptions {
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<bool> isOnline;
    QString mcpEndpoint = QStringLiteral("/mcp");
    std::optional<QString> specificationUrl;
    std::optional<QString> catalogPageUrl;
    std::optional<QString> apiKey;
    std::optional<QString> apiPassword;
    // Absent or empty: every tool of the server is offered.
    std::optional<QStringList> enabledTools;
    QStringList discoveredTools;
    QStringList discoveredPrompts;
    QStringList discoveredResources;
    std::vector<mcp_core::Json> discoveredToolSchemas; // objects as the server sent them

    bool operator==(const McpToolConfigOptions&) const = default;
};

struct McpToolConfigChanges {
    std::optional<QString> serverUrl;
    std::optional<QString> name;
    std::optional<QString> mcpEndpoint;
    std::optional<QString> apiKey;
    std::optional<QString> apiPassword;
    std::optional<QStringList> enabledTools;
    std::optional<QStringList> discoveredTools;
    std::optional<QStringList> discoveredPrompts;
    std::optional<QStringList> discoveredResources;
    std::optional<std::vector<mcp_core::Json>> discoveredToolSchemas;
};

class McpToolConfig {
public:
    using Options = McpToolConfigOptions;
    using Changes = McpToolConfigChanges;

    explicit McpToolConfig(QString serverUrl, Options options = {});

    const QString& serverUrl() const { return _serverUrl; }
    const std::optional<QString>& name() const { return _o.name; }
    const std::optional<QString>& description() const { return _o.description; }
    const std::optional<bool>& isOnline() const { return _o.isOnline; }
    const QString& mcpEndpoint() const { return _o.mcpEndpoint; }
    const std::optional<QString>& specificationUrl() const { return _o.specificationUrl; }
    const std::optional<QString>& catalogPageUrl() const { return _o.catalogPageUrl; }
    const std::optional<QString>& apiKey() const { return _o.apiKey; }
    const std::optional<QString>& apiPassword() const { return _o.apiPassword; }
    const std::optional<QStringList>& enabledTools() const { return _o.enabledTools; }
    const QStringList& discoveredTools() const { return _o.discoveredTools; }
    const QStringList& discoveredPrompts() const { return _o.discoveredPrompts; }
    const QStringList& discoveredResources() const { return _o.discoveredResources; }
    const std::vector<mcp_core::Json>& discoveredToolSchemas() const { return _o.discoveredToolSchemas; }
    const Options& options() const { return _o; }

    // All fourteen keys, absent values as null.
    mcp_core::Json toJson() const;
    // Throws mcp_core::JsonReadError.
    static McpToolConfig fromJson(const mcp_core::Json& json);

    // description, isOnline, specificationUrl and catalogPageUrl always stay;
    // no field can be cleared by a copy.
    McpToolConfig copyWith(const Changes& changes) const;

    bool operator==(const McpToolConfig&) const = default;

private:
    QString _serverUrl;
    Options _o;
};

} // namespace norbrel_api
