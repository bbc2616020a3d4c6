#include "norbrel/database/task_database_service.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/stored_secrets.h"
#include "norbrel/database/worker.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel_api/models/task_model_hooks.h"

#include <QByteArrayView>
#include <QHashFunctions>
#include <QMutex>

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The task of one stored object: its secrets decrypted, then read as a record.
WorkflowTask readTask(Json stored, const CredentialCipher::Decryptor& decryptor) {
    return WorkflowTask::fromJson(stored_secrets::decryptTask(std::move(stored), decryptor));
}

// One `data` cell as a JSON object. The bytes are parsed as they come; a
// cell that does not give an object goes through the shared column reader,
// so it fails (or reads) exactly as every other reader of the column.
Json storedObjectOf(const std::optional<std::string>& cell) {
    if (!cell) return DuckDbService::_decodeJsonMap(DbValue());
    Json parsed = Json::parse(cell->begin(), cell->end(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) return parsed;
    return DuckDbService::_decodeJsonMap(DbValue(QString::fromStdString(*cell)));
}

// Rows per piece of work when a read is split across threads.
constexpr size_t kRowsPerChunk = 64;

// Decodes every cell with `decode` in row order, on the calling thread and the
// global pool together (decoding a row costs far more than reading it). A row
// that fails stays empty and is logged as `skipped` followed by its error, in row
// order. Runs on the database worker, so the awaiting thread only receives the
// finished values.
template <class T, class Decode>
std::vector<std::optional<T>> decodeRows(const std::vector<std::optional<std::string>>& cells,
                                         const CredentialCipher::Decryptor& decryptor, const QString& skipped,
                                         Decode decode) {
    const size_t n = cells.size();
    std::vector<std::optional<T>> decoded(n);
    std::vector<QString> errors(n);
    auto decodeRange = [&](size_t begin, size_t end, const CredentialCipher::Decryptor& d) {
        for (size_t i = begin; i < end; ++i) {
            try {
                decoded[i].emplace(decode(storedObjectOf(cells[i]), d));
            } catch (const std::exception& e) {
                errors[i] = mcp_core::messageOf(e);
            }
        }
    };
    if (n <= kRowsPerChunk) {
        decodeRange(0, n, decryptor);
    } else {
        std::vector<size_t> starts;
        for (size_t b = 0; b < n; b += kRowsPerChunk) starts.push_back(b);
        // Each piece has a decryptor of its own: one holds cipher state for one thread.
        QtConcurrent::blockingMap(starts, [&](size_t& begin) {
            const auto own = decryptor.forAnotherThread();
            decodeRange(begin, std::min(n, begin + kRowsPerChunk), own);
        });
    }
    for (size_t i = 0; i < n; ++i)
        if (!decoded[i]) log.warning(skipped + errors[i]);
    return decoded;
}

template <class T>
std::vector<T> present(std::vector<std::optional<T>> rows) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (auto& row : rows)
        if (row) out.push_back(std::move(*row));
    return out;
}

} // namespace

namespace {
// A stored row as the cache of decoded tasks knows it: its length and two
// seeded 64-bit hashes of all its bytes. Keeping each row's bytes instead
// (about 1.5 KiB a task) made the cache the largest copy of the tasks that a
// started program held; two independent hashes over the whole row, of the
// same length, do not meet by chance.
struct RowKey {
    std::size_t length = 0;
    std::size_t first = 0;
    std::size_t second = 0;
    bool operator==(const RowKey&) const = default;

    static RowKey of(const std::string& row) {
        constexpr std::size_t kFirstSeed = 0x243f6a8885a308d3ULL;
        constexpr std::size_t kSecondSeed = 0x13198a2e03707344ULL;
        const QByteArrayView bytes(row.data(), static_cast<qsizetype>(row.size()));
        return {row.size(), qHash(bytes, kFirstSeed), qHash(bytes, kSecondSeed)};
    }
};

struct RowKeyHash {
    std::size_t operator()(const RowKey& key) const { return key.first; }
};
} // namespace

namespace {

template <class T>
struct KnownRow {
    T value;
    bool seen = false; // found by the read going on
};
template <class T>
using KnownRows = std::unordered_map<RowKey, KnownRow<T>, RowKeyHash>;

// Reads the cells in order as `decode` gives them; a row whose bytes are
// among `known` reads as the value it gave then (values share what they hold,
// so handing one out again costs next to nothing): most rows of a list read
// again are unchanged, and decoding them is nearly all of a read's cost.
// Afterwards `known` holds exactly what this read found, so a changed or
// deleted row leaves it. Runs on the database worker.
// `kept` makes of each newly decoded value the one handed out and known.
// `decodedRows`, when given, learns how many rows had to be decoded.
template <class T, class Decode, class Kept>
std::vector<T> readThrough(std::vector<std::optional<std::string>> cells, KnownRows<T>& known,
                           const CredentialCipher::Decryptor& decryptor, const QString& skipped, Decode decode,
                           Kept kept, size_t* decodedRows = nullptr) {
    const size_t n = cells.size();
    std::vector<KnownRow<T>*> hits(n, nullptr);
    std::vector<std::optional<std::string>> missed;
    std::vector<std::optional<RowKey>> missedKeys;
    for (size_t i = 0; i < n; ++i) {
        std::optional<RowKey> key;
        if (cells[i]) {
            key = RowKey::of(*cells[i]);
            if (const auto it = known.find(*key); it != known.end()) {
                it->second.seen = true;
                hits[i] = &it->second;
                continue;
            }
        }
        missed.push_back(std::move(cells[i]));
        missedKeys.push_back(key);
    }
    std::vector<std::optional<T>> decoded = decodeRows<T>(missed, decryptor, skipped, decode);
    if (decodedRows) *decodedRows = missed.size();
    std::vector<T> out;
    out.reserve(n);
    for (size_t i = 0, m = 0; i < n; ++i) {
        if (hits[i]) {
            out.push_back(hits[i]->value);
            continue;
        }
        std::optional<T>& value = decoded[m];
        const std::optional<RowKey>& key = missedKeys[m++];
        if (!value) continue;
        T handed = kept(std::move(*value));
        out.push_back(handed);
        if (key) known.insert_or_assign(*key, KnownRow<T>{std::move(handed), true});
    }
    for (auto it = known.begin(); it != known.end();) {
        if (!it->second.seen) {
            it = known.erase(it);
            continue;
        }
        it->second.seen = false;
        ++it;
    }
    return out;
}

// What a list keeps of one stored object. Nothing in a summary is secret, so
// nothing is decrypted, and the built-in tool servers (whose parameters the
// decrypt hook would open) are left out before the task is read.
norbrel_api::TaskSummary readSummary(Json stored, const CredentialCipher::Decryptor&) {
    stored.erase("internal_mcps");
    for (const char* key : {"agents", "executors"})
        if (const auto list = stored.find(key); list != stored.end() && list->is_array())
            for (Json& agent : *list)
                if (agent.is_object()) agent.erase("internal_mcps");
    return norbrel_api::TaskSummary(WorkflowTask::fromJson(stored));
}

// Gives the pages that a bulk decode left free, in every thread's heap, back to
// the system: a read of many rows frees far more than it keeps, spread over the
// heaps of the threads that decoded it.
void releaseFreedHeap() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

QString tasksInOrder() { return QStringLiteral("SELECT data FROM tasks ORDER BY updated_at DESC"); }

} // namespace

struct TaskDatabaseService::ReadTasks {
    QMutex mutex;
    std::optional<CredentialCipher::Decryptor> keys; // those the tasks were decrypted with
    std::uint64_t hooks = 0;                         // the parameter hooks' generation they were read under
    KnownRows<WorkflowTask> byData;
};

struct TaskDatabaseService::ReadSummaries {
    QMutex mutex;
    KnownRows<norbrel_api::TaskSummary> byData;
};

TaskDatabaseService::TaskDatabaseService(DuckDbService& db)
    : _db(db), _read(std::make_shared<ReadTasks>()), _readSummaries(std::make_shared<ReadSummaries>()) {}
TaskDatabaseService::~TaskDatabaseService() = default;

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

Json TaskDatabaseService::withStoredRunState(Json edited, const Json& stored, bool scheduleChanged) {
    if (const auto run = stored.find("execution"); run != stored.end() && run->is_object()) {
        Json execution = *run;
        if (scheduleChanged) {
            execution["next_run"] = nullptr;
            execution["is_running"] = false;
        }
        edited["execution"] = std::move(execution);
    }
    const char* storedKey = stored.contains("agents") ? "agents" : "executors";
    const auto storedAgents = stored.find(storedKey);
    const auto agents = edited.find("agents");
    if (agents == edited.end() || !agents->is_array()) return edited;
    for (std::size_t i = 0; i < agents->size(); ++i) {
        Json& agent = (*agents)[i];
        if (!agent.is_object()) continue;
        const Json* before = nullptr;
        if (storedAgents != stored.end() && storedAgents->is_array())
            for (const Json& candidate : *storedAgents)
                if (candidate.is_object() && candidate.value("id", Json()) == agent.value("id", Json()))
                    before = &candidate;
        for (const char* key : {"last_run", "next_run"}) {
            const bool cleared = scheduleChanged && i == 0 && std::string_view(key) == "next_run";
            const auto value = before ? before->find(key) : Json::const_iterator();
            if (!cleared && before && value != before->end() && !value->is_null()) agent[key] = *value;
            else agent.erase(key);
        }
    }
    return edited;
}

QCoro::Task<void> TaskDatabaseService::saveTaskKeepingRunState(WorkflowTask task, bool scheduleChanged) {
    log.info(QStringLiteral("[DB] saveTaskKeepingRunState: id=") + task.id() + QStringLiteral(" name=\"") +
             task.name() + QStringLiteral("\""));
    // The task's JSON form and its sealing cost much for a task of many
    // agents: both on the database worker, so the editor's window stays free.
    // The cipher seals from any thread (its keys are read under a lock, each
    // value gets its own context).
    auto job = [task = std::move(task), scheduleChanged](DbConnection& db) {
        const QString id = task.id();
        Json data = stored_secrets::encryptTask(task.toJson());
        const bool needsMigration = DuckDbService::_taskNeedsMigration(data);
        auto write = [&] {
            Json row = data;
            if (std::optional<Json> stored = storedObject(db, id))
                row = withStoredRunState(std::move(row), *stored, scheduleChanged);
            if (needsMigration) DuckDbService::_forgetTasksMigrationLevel(db);
            const QString now = nowText();
            db.execute(QStringLiteral("INSERT OR REPLACE INTO tasks (id, name, enabled, agent_id, tags, data, "
                                      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, CAST(? AS JSON), ?, ?)"),
                       DbParams{id, task.name(), task.enabled(), DbValue::optText(task.agentId()), task.tags(),
                                json::dump(row), now, now});
        };
        db.transaction(write);
    };
    co_await _db.withConnection(std::move(job));
}

QCoro::Task<std::optional<WorkflowTask>> TaskDatabaseService::getTask(QString id) {
    log.info(QStringLiteral("[DB] getTask: id=") + id);
    auto job = [id, decryptor = CredentialCipher::instance().decryptor()](DbConnection& db) {
        std::optional<WorkflowTask> task;
        if (std::optional<Json> stored = storedObject(db, id)) task.emplace(readTask(std::move(*stored), decryptor));
        return task;
    };
    co_return co_await _db.withConnection(std::move(job));
}

QCoro::Task<std::vector<WorkflowTask>> TaskDatabaseService::getAllTasks(KeepDecoded keep) {
    const QString skipped = QStringLiteral("[DuckDB] getAllTasks: skipped invalid task JSON row: ");
    if (keep == KeepDecoded::no) {
        auto job = [skipped, decryptor = CredentialCipher::instance().decryptor()](DbConnection& db) {
            return present(decodeRows<WorkflowTask>(db.queryUtf8(tasksInOrder()), decryptor, skipped, &readTask));
        };
        co_return co_await _db.withConnection(std::move(job));
    }
    auto job = [read = _read, skipped, decryptor = CredentialCipher::instance().decryptor()](DbConnection& db) {
        std::vector<std::optional<std::string>> cells = db.queryUtf8(tasksInOrder());
        // The decoded tasks are handed out again only under the same keys and hooks.
        const std::uint64_t hooks = norbrel_api::paramsHooksGeneration();
        KnownRows<WorkflowTask> known;
        {
            QMutexLocker lock(&read->mutex);
            if (read->keys && read->keys->sameKeysAs(decryptor) && read->hooks == hooks)
                known = std::move(read->byData);
            read->byData.clear();
        }
        std::vector<WorkflowTask> out =
            readThrough(std::move(cells), known, decryptor, skipped, &readTask, [](WorkflowTask t) { return t; });
        {
            QMutexLocker lock(&read->mutex);
            read->keys.emplace(decryptor.forAnotherThread());
            read->hooks = hooks;
            read->byData = std::move(known);
        }
        return out;
    };
    co_return co_await _db.withConnection(std::move(job));
}

QCoro::Task<std::vector<norbrel_api::TaskSummary>> TaskDatabaseService::getTaskSummaries() {
    auto job = [read = _readSummaries, decryptor = CredentialCipher::instance().decryptor()](DbConnection& db) {
        std::vector<std::optional<std::string>> cells = db.queryUtf8(tasksInOrder());
        KnownRows<norbrel_api::TaskSummary> known;
        {
            QMutexLocker lock(&read->mutex);
            known = std::move(read->byData);
            read->byData.clear();
        }
        // The summaries stay for as long as the list shows them: each is made
        // anew on this thread, so the decoding threads' heaps hold nothing
        // that lasts and can be given back once the read is done.
        size_t decodedRows = 0;
        std::vector<norbrel_api::TaskSummary> out = readThrough(
            std::move(cells), known, decryptor,
            QStringLiteral("[DuckDB] getTaskSummaries: skipped invalid task JSON row: "), &readSummary,
            [](const norbrel_api::TaskSummary& decoded) { return decoded.detached(); }, &decodedRows);
        {
            QMutexLocker lock(&read->mutex);
            read->byData = std::move(known);
        }
        // Only after a decode spread over the pool: giving pages back walks
        // every heap, which costs a list read again more than its query.
        if (decodedRows > kRowsPerChunk) releaseFreedHeap();
        return out;
    };
    co_return co_await _db.withConnection(std::move(job));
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

QCoro::Task<std::optional<WorkflowTask>> TaskDatabaseService::updateExecutionWith(QString id, TaskRunChange change) {
    auto job = [id, change = std::move(change),
                decryptor = CredentialCipher::instance().decryptor()](DbConnection& db) -> std::optional<WorkflowTask> {
        std::optional<Json> stored = storedObject(db, id);
        if (!stored) return std::nullopt;
        const WorkflowTask before = readTask(*stored, decryptor);
        WorkflowTask after = change(before);
        if (!after.execution().nextRun() && before.execution().nextRun()) {
            auto options = after.execution().options();
            options.nextRun = before.execution().nextRun();
            after = after.copyWith({.execution = norbrel_api::TaskExecution(std::move(options))});
        }
        // Only the run state and the agents' run times are written: the rest
        // of the stored object (its sealed secrets too) stays byte for byte.
        (*stored)["execution"] = after.execution().toJson();
        const char* listKey = stored->contains("agents") ? "agents" : "executors";
        if (auto list = stored->find(listKey);
            list != stored->end() && list->is_array() && list->size() == after.agents().size()) {
            for (std::size_t i = 0; i < list->size(); ++i) {
                Json& agent = (*list)[i];
                if (!agent.is_object()) continue;
                const Json fresh = after.agents()[i].toJson(norbrel_api::ParamsForm::Plain);
                for (const char* key : {"last_run", "next_run"}) {
                    if (const auto value = fresh.find(key); value != fresh.end()) agent[key] = *value;
                    else agent.erase(key);
                }
            }
        }
        const QString now = nowText();
        (*stored)["updated_at"] = mcp_core::toStd(now);
        db.execute(QStringLiteral("UPDATE tasks SET data = CAST(? AS JSON), updated_at = ? WHERE id = ?"),
                   {json::dump(*stored), now, id});
        return after;
    };
    co_return co_await _db.withConnection(std::move(job));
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
    auto job = [decryptor = CredentialCipher::instance().decryptor()](DbConnection& db) {
        auto decrypt = [](Json stored, const CredentialCipher::Decryptor& d) {
            return stored_secrets::decryptTask(std::move(stored), d);
        };
        return present(decodeRows<Json>(db.queryUtf8(QStringLiteral("SELECT data FROM tasks ORDER BY name")), decryptor,
                                        QStringLiteral("[DuckDB] exportTasks: skipped invalid task JSON row: "),
                                        decrypt));
    };
    co_return co_await _db.withConnection(std::move(job));
}

QCoro::Task<int> TaskDatabaseService::importTasks(std::vector<Json> entries) {
    int saved = 0;
    for (const Json& entry : entries) {
        try {
            WorkflowTask task = WorkflowTask::fromJson(entry);
            co_await saveTask(std::move(task));
            ++saved;
        } catch (const std::exception& e) {
            log.warning(QStringLiteral("[DB] importTasks: skipped invalid task: ") + mcp_core::messageOf(e));
        }
    }
    co_return saved;
}

} // namespace norbrel
