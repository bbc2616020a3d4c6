#include "norbrel/services/scripts/github_mcp_library_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel {

GithubMcpLibraryService& GithubMcpLibraryService::instance() {
    static GithubMcpLibraryService service;
    return service;
}

void GithubMcpLibraryService::resetInstance() { instance()._servers.clear(); }

QCoro::Task<void> GithubMcpLibraryService::load() {
    try {
        const std::vector<mcp_core::Json> rows = co_await DuckDbService::instance().getAllGithubMcpServers();
        std::vector<norbrel_api::GithubMcpServerDefinition> servers;
        servers.reserve(rows.size());
        for (const auto& row : rows) servers.push_back(norbrel_api::GithubMcpServerDefinition::fromJson(row));
        _servers = std::move(servers);
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[GithubMcpLibrary] Load failed: ") + mcp_core::errorText(e));
    }
}

std::vector<norbrel_api::GithubMcpServerDefinition> GithubMcpLibraryService::activeServers() const {
    std::vector<norbrel_api::GithubMcpServerDefinition> active;
    for (const auto& definition : _servers)
        if (definition.isInstalled() && definition.isActive()) active.push_back(definition);
    return active;
}

} // namespace norbrel
