#pragma once
// The process-wide library of local MCP servers taken from a registry or
// catalogue, or entered by hand: one definition per server, installed or not.
//
// The service owns the list; the getters hand out copies. Every change is
// written to the database first (table github_mcp_servers, environment values
// encrypted there) and reaches memory only once that write has completed, so a
// failed write leaves the list as it was. There is no change notification:
// callers read the lists again after they change them. UI thread only.

#include "norbrel_api/models/github_mcp_server_definition.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

class GithubMcpLibraryService {
public:
    using Definition = norbrel_api::GithubMcpServerDefinition;

    static GithubMcpLibraryService& instance();
    // Tests: the process-wide library forgets the list it read, as a fresh one would.
    static void resetInstance();

    // Replaces the list with every stored definition (by display name). A
    // stored environment value that is still plain is written back encrypted.
    // On failure, or while the database is not open, the list stays. Never raises.
    QCoro::Task<void> load();

    const std::vector<Definition> servers() const { return _servers; }
    // Installed and active, in list order.
    std::vector<Definition> activeServers() const;
    std::vector<Definition> installedServers() const;
    std::optional<Definition> findById(const QString& id) const;
    // Exact, case-sensitive package name.
    std::optional<Definition> findByPackage(const QString& packageName) const;
    bool isKnown(const QString& packageName) const;

    // Inserts or replaces by id in the database, then in memory (a new id is
    // appended). A database failure reaches the caller; memory is then unchanged.
    QCoro::Task<Definition> save(Definition definition);
    // Deletes by id; an unknown id is no error.
    QCoro::Task<void> remove(QString id);

    // Save a changed copy of the definition with this id; an unknown id throws
    // std::logic_error "Server <id> not found in library" and writes nothing.
    QCoro::Task<Definition> setActive(QString id, bool active);
    // Installed and active, the environment values replaced, installed now.
    QCoro::Task<Definition> markInstalled(QString id, norbrel_api::EnvVarList envVars);
    QCoro::Task<Definition> updateEnvVars(QString id, norbrel_api::EnvVarList envVars);

private:
    const Definition& _require(const QString& id) const;

    std::vector<Definition> _servers;
};

} // namespace norbrel
