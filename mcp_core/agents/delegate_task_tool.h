#pragma once
// delegate_task: hands an isolated sub-task to a sub-agent (or a fresh clone of
// the calling agent) and returns that sub-agent's final answer. The tool only
// reads and checks the arguments; the owner runs the sub-agent.

#include "mcp_core/tools/mcp_local_tool.h"

#include <functional>
#include <optional>

namespace mcp_core {

struct DelegateTaskRequest {
    // The sub-agent key as the model wrote it; "clone" when it gave none.
    QString assignee;
    // The instructions, untrimmed; never blank.
    QString task;
    // The tool whitelist, when the model gave one.
    std::optional<QStringList> enabledTools;
    // A trimmed, non-empty model name, when the model gave one.
    std::optional<QString> model;
};

class DelegateTaskTool : public McpLocalTool {
public:
    // Runs the sub-agent to its end and yields its final answer, which the
    // model receives unchanged. It may ignore enabledTools and model.
    using OnDelegate = std::function<QCoro::Task<QString>(DelegateTaskRequest request)>;

    // An empty callback throws std::invalid_argument.
    explicit DelegateTaskTool(OnDelegate onDelegate, QStringList availableAssignees = {});

    QString name() const override;
    QString description() const override;
    // The "assignee" description names the assignees as they are now.
    Json inputSchema() const override;
    // Starts another agent with its own tools.
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::execute; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    const QStringList& availableAssignees() const { return _availableAssignees; }
    void setAvailableAssignees(QStringList keys) { _availableAssignees = std::move(keys); }

private:
    OnDelegate _onDelegate;
    QStringList _availableAssignees;
};

} // namespace mcp_core
