#pragma once
// A fixed list of the agent library's local tools as a tool source: the
// workflow-memory and delegation tools of one workflow step. Always
// connected; it never announces changes and has nothing to connect.

#include "norbrel/mcp/tool_source.h"

#include "mcp_core/tools/mcp_local_tool.h"

namespace norbrel {

class LocalToolListClient : public ToolSource {
public:
    explicit LocalToolListClient(mcp_core::McpLocalToolList tools) : _tools(std::move(tools)) {}

    const mcp_core::McpLocalToolList& tools() const { return _tools; }

    bool isConnected() const override { return true; }
    std::vector<MCPTool> availableTools() const override;
    // The first tool of the name runs; its content and error flag are kept
    // (a stop request is dropped). No such tool: the error text
    // "Local tool \"<name>\" not found.".
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) override;

private:
    mcp_core::McpLocalToolList _tools;
};

} // namespace norbrel
