#pragma once
// A local MCP server that can be installed from a registry or catalogue and
// run as a child process over stdio. Unlike the task model its JSON keys are
// lower camel case.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace norbrel_api {

// Environment values in the order they were given.
using EnvVarList = std::vector<std::pair<QString, QString>>;

struct GithubMcpServerDefinitionOptions {
    QString description;
    QString githubUrl;
    QString language = QStringLiteral("python");
    // "uvx", "pip", "npm", "npx", "nodejs" or "smithery"
    QString installType = QStringLiteral("uvx");
    std::optional<QString> entryPoint;
    QStringList launchArgs;
    QStringList requiredEnvVars;
    EnvVarList envVars;
    QString category = QStringLiteral("other");
    bool isInstalled = false;
    bool isActive = false;
    bool isManual = false; // added by hand, not from a catalogue
    std::optional<mcp_core::DateTime> installedAt;
    bool operator==(const GithubMcpServerDefinitionOptions&) const = default;
};

struct GithubMcpServerDefinitionChanges {
    std::optional<QString> displayName;
    std::optional<QString> description;
    std::optional<EnvVarList> envVars;
    std::optional<bool> isInstalled;
    std::optional<bool> isActive;
    std::optional<bool> isManual;
    std::optional<mcp_core::DateTime> installedAt;
};

class GithubMcpServerDefinition {
public:
    using Options = GithubMcpServerDefinitionOptions;
    using Changes = GithubMcpServerDefinitionChanges;

    GithubMcpServerDefinition(QString id, QString name, QString displayName, QString packageName,
                              mcp_core::DateTime createdAt, Options options = {});

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const QString& displayName() const { return _displayName; }
    const QString& description() const { return _o.description; }
    const QString& githubUrl() const { return _o.githubUrl; }
    const QString& language() const { return _o.language; }
    const QString& installType() const { return _o.installType; }
    const QString& packageName() const { return _packageName; }
    const std::optional<QString>& entryPoint() const { return _o.entryPoint; }
    const QStringList& launchArgs() const { return _o.launchArgs; }
    const QStringList& requiredEnvVars() const { return _o.requiredEnvVars; }
    const EnvVarList& envVars() const { return _o.envVars; }
    const QString& category() const { return _o.category; }
    bool isInstalled() const { return _o.isInstalled; }
    bool isActive() const { return _o.isActive; }
    bool isManual() const { return _o.isManual; }
    const std::optional<mcp_core::DateTime>& installedAt() const { return _o.installedAt; }
    const mcp_core::DateTime& createdAt() const { return _createdAt; }
    const Options& options() const { return _o; }

    // All eighteen keys.
    mcp_core::Json toJson() const;
    // Lists and the map may also be given as JSON text. Throws mcp_core::JsonReadError.
    static GithubMcpServerDefinition fromJson(const mcp_core::Json& json);
    // A new, not yet installed record with a new id and no environment values.
    static GithubMcpServerDefinition fromRegistryEntry(const mcp_core::Json& entry);

    GithubMcpServerDefinition copyWith(const Changes& changes) const;

    bool operator==(const GithubMcpServerDefinition&) const = default;

private:
    QString _id;
    QString _name;
    QString _displayName;
    QString _packageName;
    mcp_core::DateTime _createdAt;
    Options _o;
};

} // namespace norbrel_api
