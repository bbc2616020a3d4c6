#pragma once
// The process-wide registry of built-in tool servers.
//
// Only what the start-up calls is declared so far; the registry itself
// (server interface, factories, catalogue) fills this class in place.

namespace norbrel {

class InternalMcpRegistry {
public:
    static InternalMcpRegistry& instance();

    // Registers a bridge factory for every active installed registry server
    // that is not registered yet.
    void registerGithubMcpServers();

    InternalMcpRegistry(const InternalMcpRegistry&) = delete;
    InternalMcpRegistry& operator=(const InternalMcpRegistry&) = delete;

private:
    InternalMcpRegistry() = default;
};

} // namespace norbrel
