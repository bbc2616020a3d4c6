#pragma once
// The process-wide library of local MCP servers taken from a registry or
// catalogue, or entered by hand: one definition per server, installed or not.
//
// Only what the built-in server registry reads is declared here so far; the
// library itself (loading, saving, installing, the database table behind it)
// fills this class in place.

#include "norbrel_api/models/github_mcp_server_definition.h"

#include <vector>

namespace norbrel {

class GithubMcpLibraryService {
public:
    static GithubMcpLibraryService& instance();

    // The definitions that are both installed and active, in library order.
    std::vector<norbrel_api::GithubMcpServerDefinition> activeServers() const;

private:
    std::vector<norbrel_api::GithubMcpServerDefinition> _servers;
};

} // namespace norbrel
