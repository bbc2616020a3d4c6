#pragma once
// terminal_exec: runs one command line through /bin/sh in the workspace folder
// and answers with its exit code and output. The shell is run on purpose: the
// model writes shell command lines. The child gets its own process group, so a
// time-out ends the command together with everything it started.

#include "mcp_core/tools/base_coding_tool.h"

namespace mcp_core {

class TerminalExecTool : public BaseCodingTool {
public:
    explicit TerminalExecTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::execute; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    // Each of standard output and standard error is kept up to this many bytes;
    // the rest is read and dropped so the command is never blocked on a full pipe.
    static constexpr qint64 outputCapBytes = 10 * 1024 * 1024;
};

} // namespace mcp_core
