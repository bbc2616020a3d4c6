#include "norbrel/database/task_database_service.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/stored_secrets.h"
#include "norbrel/database/worker.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel {

namespace json = mcp_core::json;
using mcp_core::Json;
using norbrel_api::WorkflowTask;

namespace {

QString nowText() { return mcp_core::DateTime::now().toIso8601(); }

// The stored object of one task, as stored, or nothing (logged) when the row
// is missing or its data is no JSON object. Runs on the database worker.
std::optional<Json> storedObject(DbConnection& db, const QString& id) {
    const DbRows rows = db.query(QStringLiteral("SELECT data FROM tasks WHERE id = ?"), {id});
    if (rows.empty()) return std::nullopt;
    try {
        return DuckDbService::_decodeJsonMap(rows.front().at(0));
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[DuckDB] getTask: invalid JSON payload for id=") + id + QStringLiteral(": ") +
                    mcp_core::messageOf(e));
        return std::nullopt;
    }
}

} // namespace

TaskDatabaseService& TaskDatabaseService::instance() {
    static TaskDatabaseService service(DuckDbService::instance());
    return service;
}

QCoro::Task<void> TaskDatabaseService::saveTask(WorkflowTask task) {
    log.info(QStringLiteral("[DB] saveTask: id=") + task.id() + QStringLiteral(" name=\"") + task.name() +
             QStringLiteral("\""));
    const Json data = stored_secrets::encryptTask(task.toJson());
    // A task still in an older form (an imported chain) needs the migration at the next opening.
    const bool needsMigration = DuckDbService::_taskNeedsMigration(data);
    const QString now = nowText();
    DbParams params{
        task.id(), task.name(), task.enabled(), DbValue::optText(task.agentId()), task.tags(), json::dump(data),
        now,       now};
    auto job = [params = std::move(params), needsMigration](DbConnection& db) {
        auto write = [&] {
            if (needsMigration) DuckDbService::_forgetTasksMigrationLevel(db);
            db.execute(QStringLiteral("INSERT OR REPLACE INTO tasks (id, name, enabled, agent_id, tags, data, "
                                      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, CAST(? AS JSON), ?, ?)"),
                       params);
        };
        if (needsMigration) db.transaction(write);
        else write();
    };
    co_await _db.withConnection(std::move(job));
}

QCoro::Task<std::optional<WorkflowTask>> TaskDatabaseService::getTask(QString id) {
    log.info(QStringLiteral("[DB] getTask: id=") + id);
    auto job = [id](DbConnection& db) { return storedObject(db, id); };
    std::optional<Json> stored = co_await _db.withConnection(std::move(job));
    if (!stored) co_return std::nullopt;
    co_return WorkflowTask::fromJson(stored_secrets::decryptTask(*stored));
}

QCoro::Task<std::vector<WorkflowTask>> TaskDatabaseService::getAllTasks() {
    const QString sql = QStringLiteral("SELECT data FROM tasks ORDER BY updated_at DESC");
    const DbRows rows = co_await _db.query(sql);
    std::vector<WorkflowTask> tasks;
    tasks.reserve(rows.size());
    for (const DbRow& row : rows) {
        try {
            tasks.push_back(
                WorkflowTask::fromJson(stored_secrets::decryptTask(DuckDbService::_decodeJsonMap(row.at(0)))));
        } catch (const std::exception& e) {
            log.warning(QStringLiteral("[DuckDB] getAllTasks: skipped invalid task JSON row: ") +
                        mcp_core::messageOf(e));
        }
    }
    co_return tasks;
}

QCoro::Task<void> TaskDatabaseService::updateExecution(QString id, norbrel_api::TaskExecution execution) {
    Json executionJson = execution.toJson();
    auto job = [id, executionJson = std::move(executionJson)](DbConnection& db) {
        std::optional<Json> stored = storedObject(db, id);
        if (!stored) return;
        const QString now = nowText();
        (*stored)["execution"] = executionJson;
        (*stored)["updated_at"] = mcp_core::toStd(now);
        db.execute(QStringLiteral("UPDATE tasks SET data = CAST(? AS JSON), updated_at = ? WHERE id = ?"),
                   {json::dump(*stored), now, id});
    };
    co_await _db.withConnection(std::move(job));
}

QCoro::Task<void> TaskDatabaseService::toggleTask(QString id, bool enabled) {
    auto job = [id, enabled](DbConnection& db) {
        std::optional<Json> stored = storedObject(db, id);
        if (!stored) return;
        const QString now = nowText();
        (*stored)["enabled"] = enabled;
        (*stored)["updated_at"] = mcp_core::toStd(now);
        db.execute(QStringLiteral("UPDATE tasks SET data = CAST(? AS JSON), enabled = ?, updated_at = ? WHERE id = ?"),
                   {json::dump(*stored), enabled, now, id});
    };
    co_await _db.withConnection(std::move(job));
}

QCoro::Task<void> TaskDatabaseService::deleteTask(QString id) {
    log.info(QStringLiteral("[DB] deleteTask: id=") + id);
    auto job = [id](DbConnection& db) {
        db.transaction([&] {
            db.execute(QStringLiteral("DELETE FROM tasks WHERE id = ?"), {id});
            db.execute(QStringLiteral("DELETE FROM internal_mcp_configs WHERE task_id = ?"), {id});
        });
    };
    co_await _db.withConnection(std::move(job));
}

QCoro::Task<std::vector<Json>> TaskDatabaseService::exportTasks() {
    const QString sql = QStringLiteral("SELECT data FROM tasks ORDER BY name");
    const DbRows rows = co_await _db.query(sql);
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const DbRow& row : rows) {
        try {
            out.push_back(stored_secrets::decryptTask(DuckDbService::_decodeJsonMap(row.at(0))));
        } catch (const std::exception& e) {
            log.warning(QStringLiteral("[DuckDB] exportTasks: skipped invalid task JSON row: ") +
                        mcp_core::messageOf(e));
        }
    }
    co_return out;
}

QCoro::Task<int> TaskDatabaseService::importTasks(std::vector<Json> entries) {
    int saved = 0;
    for (const Json& entry : entries) {
        try {
            co_await saveTask(WorkflowTask::fromJson(entry));
            ++saved;
        } catch (const std::exception& e) {
            log.warning(QStringLiteral("[DB] importTasks: skipped invalid task: ") + mcp_core::messageOf(e));
        }
    }
    co_return saved;
}

} // namespace norbrel
