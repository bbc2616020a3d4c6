#include "norbrel/mcp/internal_mcp_registry.h"

namespace norbrel {

InternalMcpRegistry& InternalMcpRegistry::instance() {
    static InternalMcpRegistry registry;
    return registry;
}

// No server type can be registered before the registry has its factories.
void InternalMcpRegistry::registerGithubMcpServers() {}

} // namespace norbrel
