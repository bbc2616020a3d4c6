#pragma once
// One MCP server the playground can use: remote over HTTP, or local, installed
// and started by the agent library as a child process.

#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace mcp_core {

// Environment variables in the order they were given (the JSON key order).
using EnvVarList = std::vector<std::pair<QString, QString>>;

class McpServerConfig {
public:
    struct Fields {
        QString id; // the constructor gives a new UUID when this is empty; a read keeps a stored ""
        QString name = QStringLiteral("unnamed_mcp");
        QString url; // the base URL; for a local server the launch-argument text
        QString mcpEndpoint = QStringLiteral("/mcp");
        std::optional<QString> apiKey;
        std::optional<QString> apiPassword;
        bool enabled = true;
        std::optional<bool> isOnline;
        std::optional<QString> description;
        bool isLocal = false;
        std::optional<QString> localType;          // e.g. "python"
        std::optional<QString> localInstallMethod; // "uvx", "pip", "npx" or "npm"
        std::optional<QString> localPackage;
        std::optional<QString> localCommand;
        std::optional<QString> customLaunchCommand;
        std::optional<EnvVarList> localEnvVars;
        bool isInstalled = false;
        bool operator==(const Fields&) const = default;
    };

    // The fields copyWith can replace; an omitted one keeps its value.
    struct Changes {
        std::optional<QString> name;
        std::optional<QString> url;
        std::optional<QString> mcpEndpoint;
        std::optional<QString> apiKey;
        std::optional<QString> apiPassword;
        std::optional<bool> enabled;
        std::optional<bool> isOnline;
        std::optional<bool> isInstalled;
    };

    McpServerConfig() : McpServerConfig(Fields{}) {}
    explicit McpServerConfig(Fields fields);

    const Fields& fields() const { return _f; }
    const QString& id() const { return _f.id; }
    const QString& name() const { return _f.name; }
    const QString& url() const { return _f.url; }
    const QString& mcpEndpoint() const { return _f.mcpEndpoint; }
    const std::optional<QString>& apiKey() const { return _f.apiKey; }
    const std::optional<QString>& apiPassword() const { return _f.apiPassword; }
    bool enabled() const { return _f.enabled; }
    const std::optional<bool>& isOnline() const { return _f.isOnline; }
    const std::optional<QString>& description() const { return _f.description; }
    bool isLocal() const { return _f.isLocal; }
    const std::optional<QString>& localType() const { return _f.localType; }
    const std::optional<QString>& localInstallMethod() const { return _f.localInstallMethod; }
    const std::optional<QString>& localPackage() const { return _f.localPackage; }
    const std::optional<QString>& localCommand() const { return _f.localCommand; }
    const std::optional<QString>& customLaunchCommand() const { return _f.customLaunchCommand; }
    const std::optional<EnvVarList>& localEnvVars() const { return _f.localEnvVars; }
    bool isInstalled() const { return _f.isInstalled; }

    // The id and the local-server fields are always kept.
    McpServerConfig copyWith(const Changes& changes) const;

    // camelCase keys named as the fields; optional ones only when present. Key
    // and password are written as they are.
    Json toJson() const;
    // A missing id gives a new UUID. Throws JsonReadError on a wrong kind, an
    // environment value that is not a text included.
    static McpServerConfig fromJson(const Json& obj);

    bool operator==(const McpServerConfig&) const = default;

private:
    struct AsRead {};
    McpServerConfig(Fields fields, AsRead) : _f(std::move(fields)) {}
    Fields _f;
};

} // namespace mcp_core
