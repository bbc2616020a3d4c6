#pragma once
// One tool of a built-in server as a local tool of the agent library, the
// playground's way to offer built-in servers. The local-tool path knows no
// file items: a result map reaches the model as its JSON text, an "error"
// entry as that error's text.
//
// Ownership: all tools adapted from one server share it; the server lives as
// long as the last of them.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/tools/mcp_local_tool.h"

#include <memory>
#include <vector>

namespace norbrel {

class InternalServerLocalTool : public mcp_core::McpLocalTool {
public:
    InternalServerLocalTool(InternalMcpServerPtr server, McpToolDescriptor descriptor);

    // One tool per entry of the server's current tools, in order; none left out.
    static std::vector<std::shared_ptr<InternalServerLocalTool>> adaptServer(const InternalMcpServerPtr& server);

    const InternalMcpServerPtr& server() const { return _server; }
    const McpToolDescriptor& descriptor() const { return _descriptor; }

    QString name() const override { return _descriptor.name; }
    QString description() const override { return _descriptor.description; }
    mcp_core::Json inputSchema() const override { return _descriptor.inputSchema; }
    mcp_core::ToolRiskLevel riskLevel() const override { return _descriptor.riskLevel; }

    // Never raises: a failure of the server becomes "Error executing <name>: <error>".
    QCoro::Task<mcp_core::MCPToolResult> execute(mcp_core::Json arguments) override;

private:
    InternalMcpServerPtr _server;
    McpToolDescriptor _descriptor;
};

} // namespace norbrel
