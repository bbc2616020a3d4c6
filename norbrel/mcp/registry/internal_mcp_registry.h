#pragma once
// The process-wide registry of built-in tool servers: one insertion-ordered
// map from a server type id to a factory. The 22 built-in ids are registered
// on first use; installed registry servers add "gh_mcp_" + definition id at
// run time. Registering an id that exists replaces its factory and keeps its
// place in the order.
//
// Factories make new, uninitialised servers without side effects; the caller
// of `create` owns what it gets. All calls come from the UI thread.

#include "norbrel/mcp/internal_mcp_server.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace norbrel_api {
class GithubMcpServerDefinition;
}

namespace norbrel {

// The catalogue record of one server type.
struct InternalMcpInfo {
    using Json = mcp_core::Json;

    QString type;
    QString displayName;
    QString description;
    QString iconName;
    Json initParamSchema = Json::object();
    Json defaultInitParams = Json::object();
    QString defaultSystemPrompt;
    int toolCount = 0;
    QStringList toolNames;

    bool operator==(const InternalMcpInfo&) const = default;
};

class InternalMcpRegistry {
public:
    using Factory = std::function<InternalMcpServerPtr()>;

    // The process-wide registry, made (with the built-in ids) on first use.
    static InternalMcpRegistry& instance();
    // Tests: drops the process-wide registry; the next instance() starts anew.
    static void resetInstance();

    // Stores the factory under the id, replacing an existing one in its place.
    void registerServer(const QString& type, Factory factory);
    bool isRegistered(const QString& type) const;
    // A new, uninitialised server; null (and a log line) for an unknown id.
    InternalMcpServerPtr create(const QString& type) const;

    // Every registered id in registration order, "web_crawl" and the
    // "gh_mcp_" ids included.
    QStringList availableTypes() const;
    // One record per distinct server type, in registration order, made from a
    // new server of every factory; those servers are dropped unused.
    std::vector<InternalMcpInfo> availableServers() const;

    // Registers a bridge factory for every active installed registry server
    // that is not registered yet; an id already there is left alone.
    void registerGithubMcpServers();
    void registerGithubMcpServers(const std::vector<norbrel_api::GithubMcpServerDefinition>& activeDefinitions);
    // Removes "gh_mcp_" + the id (nothing when absent) and logs either way.
    void unregisterGithubMcpServer(const QString& definitionId);

    InternalMcpRegistry(const InternalMcpRegistry&) = delete;
    InternalMcpRegistry& operator=(const InternalMcpRegistry&) = delete;

private:
    InternalMcpRegistry();
    void _registerBuiltInServers();

    std::vector<std::pair<QString, Factory>> _factories;
};

} // namespace norbrel
