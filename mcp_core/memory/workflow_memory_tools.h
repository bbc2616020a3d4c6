#pragma once
// The two local tools over a run's workflow memory: store_memory writes a
// key-value pair (and tells the owner, who persists it), recall_memory reads a
// value or lists the keys. Both tools of a run share one store.

#include "mcp_core/memory/workflow_memory_store.h"
#include "mcp_core/tools/mcp_local_tool.h"

#include <functional>
#include <memory>

namespace mcp_core {

class StoreMemoryTool : public McpLocalTool {
public:
    // Told of every successful write after the store holds it; not awaited, so
    // whatever it starts runs on after the tool has answered.
    using OnStore = std::function<void(const QString& key, const Json& value)>;

    // Both arguments are required; a null store or an empty callback throws
    // std::invalid_argument.
    StoreMemoryTool(std::shared_ptr<WorkflowMemoryStore> store, OnStore onStore);

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    // Storing changes the run's shared data.
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::write; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    const std::shared_ptr<WorkflowMemoryStore>& store() const { return _store; }

private:
    std::shared_ptr<WorkflowMemoryStore> _store;
    OnStore _onStore;
};

class RecallMemoryTool : public McpLocalTool {
public:
    // A null store throws std::invalid_argument.
    explicit RecallMemoryTool(std::shared_ptr<WorkflowMemoryStore> store);

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    const std::shared_ptr<WorkflowMemoryStore>& store() const { return _store; }

private:
    std::shared_ptr<WorkflowMemoryStore> _store;
};

} // namespace mcp_core
