#include "norbrel/services/scripts/github_mcp_library_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/utils/app_logger.h"

#include <algorithm>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace norbrel {

using Definition = GithubMcpLibraryService::Definition;

GithubMcpLibraryService& GithubMcpLibraryService::instance() {
    static GithubMcpLibraryService service;
    return service;
}

void GithubMcpLibraryService::resetInstance() { instance()._servers.clear(); }

QCoro::Task<void> GithubMcpLibraryService::load() {
    DuckDbService& db = DuckDbService::instance();
    // In server mode the local database stays closed; the list stays as it is.
    if (!db.isOpen()) co_return;
    try {
        const std::vector<mcp_core::Json> rows = co_await db.getAllGithubMcpServers();
        std::vector<Definition> servers;
        servers.reserve(rows.size());
        for (const auto& row : rows) servers.push_back(Definition::fromJson(row));
        _servers = std::move(servers);
        log.info(u"[GhMcpLibrary] Loaded "_s + QString::number(_servers.size()) + u" servers"_s);
    } catch (const std::exception& e) {
        log.warning(u"[GhMcpLibrary] Failed to load: "_s + mcp_core::errorText(e));
        co_return;
    }

    // Rows from before the values were encrypted: written back sealed now,
    // so a user's token does not stay readable in the database file.
    QStringList plain;
    try {
        plain = co_await db.githubMcpServerIdsWithPlainEnvVars();
    } catch (const std::exception& e) {
        log.warning(u"[GhMcpLibrary] Failed to check stored environment values: "_s + mcp_core::errorText(e));
    }
    for (const QString& id : plain) {
        const auto found = findById(id);
        if (!found) continue;
        try {
            const mcp_core::Json row = found->toJson();
            co_await db.saveGithubMcpServer(row);
            log.info(u"[GhMcpLibrary] Encrypted stored environment values of server: "_s + id);
        } catch (const std::exception& e) {
            log.warning(u"[GhMcpLibrary] Could not encrypt stored environment values of server "_s + id + u": "_s +
                        mcp_core::errorText(e));
        }
    }
}

std::vector<Definition> GithubMcpLibraryService::activeServers() const {
    std::vector<Definition> active;
    for (const auto& definition : _servers)
        if (definition.isInstalled() && definition.isActive()) active.push_back(definition);
    return active;
}

std::vector<Definition> GithubMcpLibraryService::installedServers() const {
    std::vector<Definition> installed;
    for (const auto& definition : _servers)
        if (definition.isInstalled()) installed.push_back(definition);
    return installed;
}

std::optional<Definition> GithubMcpLibraryService::findById(const QString& id) const {
    const auto it = std::find_if(_servers.begin(), _servers.end(), [&](const Definition& d) { return d.id() == id; });
    if (it == _servers.end()) return std::nullopt;
    return *it;
}

std::optional<Definition> GithubMcpLibraryService::findByPackage(const QString& packageName) const {
    const auto it = std::find_if(_servers.begin(), _servers.end(),
                                 [&](const Definition& d) { return d.packageName() == packageName; });
    if (it == _servers.end()) return std::nullopt;
    return *it;
}

bool GithubMcpLibraryService::isKnown(const QString& packageName) const {
    return findByPackage(packageName).has_value();
}

QCoro::Task<Definition> GithubMcpLibraryService::save(Definition definition) {
    const mcp_core::Json row = definition.toJson();
    co_await DuckDbService::instance().saveGithubMcpServer(row);
    const auto it =
        std::find_if(_servers.begin(), _servers.end(), [&](const Definition& d) { return d.id() == definition.id(); });
    if (it != _servers.end()) *it = definition;
    else _servers.push_back(definition);
    log.info(u"[GhMcpLibrary] Saved server: "_s + definition.id() + u" \""_s + definition.displayName() + u"\""_s);
    co_return definition;
}

QCoro::Task<void> GithubMcpLibraryService::remove(QString id) {
    co_await DuckDbService::instance().deleteGithubMcpServer(id);
    std::erase_if(_servers, [&](const Definition& d) { return d.id() == id; });
    log.info(u"[GhMcpLibrary] Deleted server: "_s + id);
}

const Definition& GithubMcpLibraryService::_require(const QString& id) const {
    const auto it = std::find_if(_servers.begin(), _servers.end(), [&](const Definition& d) { return d.id() == id; });
    if (it == _servers.end()) throw std::logic_error((u"Server "_s + id + u" not found in library"_s).toStdString());
    return *it;
}

QCoro::Task<Definition> GithubMcpLibraryService::setActive(QString id, bool active) {
    Definition::Changes changes;
    changes.isActive = active;
    Definition changed = _require(id).copyWith(changes);
    co_return co_await save(std::move(changed));
}

QCoro::Task<Definition> GithubMcpLibraryService::markInstalled(QString id, norbrel_api::EnvVarList envVars) {
    Definition::Changes changes;
    changes.isInstalled = true;
    changes.isActive = true;
    changes.envVars = std::move(envVars);
    changes.installedAt = mcp_core::Clock::instance().now();
    Definition changed = _require(id).copyWith(changes);
    co_return co_await save(std::move(changed));
}

QCoro::Task<Definition> GithubMcpLibraryService::updateEnvVars(QString id, norbrel_api::EnvVarList envVars) {
    Definition::Changes changes;
    changes.envVars = std::move(envVars);
    Definition changed = _require(id).copyWith(changes);
    co_return co_await save(std::move(changed));
}

} // namespace norbrel
