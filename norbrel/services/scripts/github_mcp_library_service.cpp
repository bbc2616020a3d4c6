#include "norbrel/services/scripts/github_mcp_library_service.h"

namespace norbrel {

GithubMcpLibraryService& GithubMcpLibraryService::instance() {
    static GithubMcpLibraryService service;
    return service;
}

std::vector<norbrel_api::GithubMcpServerDefinition> GithubMcpLibraryService::activeServers() const {
    std::vector<norbrel_api::GithubMcpServerDefinition> active;
    for (const auto& definition : _servers)
        if (definition.isInstalled() && definition.isActive()) active.push_back(definition);
    return active;
}

} // namespace norbrel
