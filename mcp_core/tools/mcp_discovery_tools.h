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
    // A call can reach any tool of any connected server, a shell or a file
    // writer among them, so approval must never take it for a read.
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::execute; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    // The tool a call names and what it passes on, read as execute() reads them:
    // "tool_name" as given (empty when absent), "arguments" when it is an object
    // (else an empty object), and the local tool of that name, which runs in
    // place of any server's tool (null when there is none).
    struct Target {
        QString toolName;
        Json arguments;
        McpLocalToolPtr localTool;
    };
    Target targetOf(const Json& arguments) const;
    // The level to judge one call at once its arguments are known: that of the
    // local tool it reaches; a server's tool, whose server may run commands, and
    // a call that names nothing are judged at riskLevel().
    ToolRiskLevel riskLevelOfCall(const Json& arguments) const;

    const std::shared_ptr<MultiMCPManager>& manager() const { return _manager; }
    const McpLocalToolList& localTools() const { return _localTools; }

private:
    std::shared_ptr<MultiMCPManager> _manager;
    McpLocalToolList _localTools;
};

} // namespace mcp_core
