#pragma once
// The process-wide library of local MCP servers taken from a registry or
// catalogue, or entered by hand: one definition per server, installed or not.
//
// Only what the start-up and the built-in server registry read is declared
// here so far; the library itself (saving, installing) fills this class in
// place.

#include "norbrel_api/models/github_mcp_server_definition.h"

#include <QCoroTask>

#include <vector>

namespace norbrel {

class GithubMcpLibraryService {
public:
    static GithubMcpLibraryService& instance();
    // Tests: the process-wide library forgets the list it read, as a fresh one would.
    static void resetInstance();

    // Reads every definition from the local database (opened on its first
    // use). On failure it logs and keeps the previous list. Never raises.
    QCoro::Task<void> load();

    // The definitions that are both installed and active, in library order.
    std::vector<norbrel_api::GithubMcpServerDefinition> activeServers() const;

private:
    std::vector<norbrel_api::GithubMcpServerDefinition> _servers;
};

} // namespace norbrel
