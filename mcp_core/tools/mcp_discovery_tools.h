#pragma once
// The on-demand pair: instead of advertising every tool of every server up
// front, an owner offers mcp_list_tools (what exists, one line each) and
// mcp_call_tool (call any of them by name). Both read the same registry and the
// same local tools; local tools come first and hide server tools of their name.

#include "mcp_core/mcp/multi_mcp_manager.h"
#include "mcp_core/tools/mcp_local_tool.h"

#include <memory>

namespace mcp_core {

class McpListToolsTool : public McpLocalTool {
public:
    // A null manager throws std::invalid_argument.
    McpListToolsTool(std::shared_ptr<MultiMCPManager> manager, McpLocalToolList localTools);

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    const std::shared_ptr<MultiMCPManager>& manager() const { return _manager; }
    const McpLocalToolList& localTools() const { return _localTools; }

private:
    std::shared_ptr<MultiMCPManager> _manager;
    McpLocalToolList _localTools;
};

class McpCallToolTool : public McpLocalTool {
public:
    // A null manager throws std::invalid_argument.
    McpCallToolTool(std::shared_ptr<MultiMCPManager> manager, McpLocalToolList localTools);

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    const std::shared_ptr<MultiMCPManager>& manager() const { return _manager; }
    const McpLocalToolList& localTools() const { return _localTools; }

private:
    std::shared_ptr<MultiMCPManager> _manager;
    McpLocalToolList _localTools;
};

} // namespace mcp_core
