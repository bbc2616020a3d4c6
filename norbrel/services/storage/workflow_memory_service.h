#pragma once
// Ties a run's workflow memory to the database: the run's blackboard starts
// with the entries stored for that run, and the store tool writes every entry
// through to the table workflow_memory_store.

#include "mcp_core/memory/workflow_memory_store.h"
#include "mcp_core/memory/workflow_memory_tools.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace norbrel {

class DuckDbService;

class WorkflowMemoryService {
public:
    using Json = mcp_core::Json;

    // Bound to DuckDbService::instance().
    WorkflowMemoryService();
    explicit WorkflowMemoryService(DuckDbService& db) : _db(&db) {}

    // A new blackboard holding the run's stored entries. Database errors reach the caller.
    QCoro::Task<std::shared_ptr<mcp_core::WorkflowMemoryStore>> createMemoryStoreForRun(QString runId,
                                                                                        QString workflowId);
    // Key -> value, oldest write first; a value text that is valid JSON comes
    // back decoded ("42" as 42, "true" as true), any other text as it is.
    QCoro::Task<Json> loadRunMemories(QString runId, QString workflowId);
    // Writes the value in its text form: a text unchanged, anything else as JSON text.
    QCoro::Task<void> storeMemory(QString createdBy, QString key, QString runId, QString scope, Json value,
                                  QString workflowId);
    // The library's store tool over `store`; every entry it stores is written
    // through to the table in the background. A failed write is only logged:
    // the run already sees the value in its blackboard.
    std::shared_ptr<mcp_core::StoreMemoryTool> createStoreTool(std::shared_ptr<mcp_core::WorkflowMemoryStore> store,
                                                               QString workflowId, QString runId, QString agentName,
                                                               QString memoryScope);

    // The text form of a memory value.
    static QString valueText(const Json& value);

private:
    DuckDbService* _db;
};

} // namespace norbrel
