#pragma once
// The playground's local tool set: the agent library's coding tools for a
// workspace, then the tools of a fixed list of built-in servers, the first
// tool of a name winning.

#include "mcp_core/tools/mcp_local_tool.h"

#include <QString>

namespace norbrel {

class NorbrelToolsBuilder {
public:
    // The document and website-search servers get the index settings of the
    // data-source settings when those are set, and start initialising without
    // being awaited (they may still be indexing while their tools are
    // offered); the other servers are not initialised. A server that cannot be
    // made is logged and left out. The servers live as long as their tools.
    static mcp_core::McpLocalToolList buildAllTools(const QString& workspace);
};

} // namespace norbrel
