#include "norbrel/services/storage/workflow_memory_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel {

namespace json = mcp_core::json;
using mcp_core::Json;

namespace {

// Runs detached: the tool's callback cannot wait, so the write finishes on
// its own and a failure ends here, in the log.
QCoro::Task<void> persistInBackground(DuckDbService* db, QString createdBy, QString key, QString runId, QString scope,
                                      Json value, QString workflowId) {
    try {
        WorkflowMemoryService memory(*db);
        co_await memory.storeMemory(createdBy, key, runId, scope, std::move(value), workflowId);
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[WorkflowMemory] Failed to persist key \"") + key +
                    QStringLiteral("\" to DuckDB: ") + mcp_core::messageOf(e));
    }
}

} // namespace

WorkflowMemoryService::WorkflowMemoryService() : _db(&DuckDbService::instance()) {}

QString WorkflowMemoryService::valueText(const Json& value) {
    if (value.is_string()) return mcp_core::toQ(value.get<std::string>());
    return json::dump(value);
}

QCoro::Task<Json> WorkflowMemoryService::loadRunMemories(QString runId, QString workflowId) {
    const Json stored = co_await _db->getAllWorkflowMemories(runId, workflowId);
    Json out = Json::object();
    for (const auto& [key, text] : stored.items()) {
        const std::string& t = text.get_ref<const std::string&>();
        auto decoded = json::tryParse(t);
        out[key] = decoded ? std::move(*decoded) : Json(t);
    }
    co_return out;
}

QCoro::Task<std::shared_ptr<mcp_core::WorkflowMemoryStore>> WorkflowMemoryService::createMemoryStoreForRun(
    QString runId, QString workflowId) {
    const Json entries = co_await loadRunMemories(runId, workflowId);
    auto store = std::make_shared<mcp_core::WorkflowMemoryStore>(entries);
    log.info(QStringLiteral("[WorkflowMemory] Initialized store for workflow ") + workflowId + QStringLiteral(" run ") +
             runId + QStringLiteral(" with ") + QString::number(entries.size()) + QStringLiteral(" entries"));
    co_return store;
}

QCoro::Task<void> WorkflowMemoryService::storeMemory(QString createdBy, QString key, QString runId, QString scope,
                                                     Json value, QString workflowId) {
    co_await _db->saveWorkflowMemory(createdBy, key, runId, scope, valueText(value), workflowId);
}

std::shared_ptr<mcp_core::StoreMemoryTool> WorkflowMemoryService::createStoreTool(
    std::shared_ptr<mcp_core::WorkflowMemoryStore> store, QString workflowId, QString runId, QString agentName,
    QString memoryScope) {
    // The callback holds the database service (which lives until exit), not
    // this object, which the runner may drop before a write finishes.
    DuckDbService* db = _db;
    auto onStore = [db, workflowId, runId, agentName, memoryScope](const QString& key, const Json& value) {
        // Started at once, so the writes reach the database worker in the order
        // the tool stored them and the later value of a key wins.
        persistInBackground(db, agentName, key, runId, memoryScope, value, workflowId);
    };
    return std::make_shared<mcp_core::StoreMemoryTool>(std::move(store), std::move(onStore));
}

} // namespace norbrel
