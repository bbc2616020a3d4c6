#pragma once
// The application's one embedded database: the file wistrel/wistrel.duckdb
// under the application-support folder, opened on first use (and repaired
// after a damaged write-ahead log or a held lock), its tables created and its
// stored tasks migrated, then kept open with one connection until close().
//
// DuckDB blocks, so every statement runs on one worker thread that belongs to
// the service and is awaited by the caller. The worker takes one job at a
// time, in the order the jobs were started: statements of different callers
// never run at the same moment, a job given to withConnection() runs all its
// statements with nothing else in between, and two writes started one after
// the other land in that order.
//
// A store that sits idle lets its file go: kIdleBeforeRelease after the last
// job, the file is closed (as close() does, checkpointing what the log holds)
// and DuckDB's memory (its catalog, the blocks it has read, its thread) goes
// back to the system; the next job opens the file again on the worker, as the
// first job after init() would. The store stays open for its callers all the
// while: isOpen() does not change, and only close() makes it false.
//
// Callers pass jobs as named lambdas (auto job = [...]; co_await
// withConnection(std::move(job))): GCC 12 destroys a closure that is a
// temporary of a co_await expression twice.

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel/database/db_connection.h"
#include "norbrel/database/db_value.h"
#include "norbrel/models/function_hint.h"
#include "norbrel/models/py_tool_definition.h"

#include <QCoroTask>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace norbrel {

class DuckDbService {
public:
    using Json = mcp_core::Json;

    static DuckDbService& instance();

    // How long the store waits without a job before it lets its file go.
    // A burst of work (a start, a screen that loads its lists) keeps it open;
    // opening it again later costs the next job about as much as an init().
    static constexpr std::chrono::milliseconds kIdleBeforeRelease{2000};
    // Tests: times the quiet spell on `clock`; nullptr brings back real time.
    void setIdleClockForTesting(std::shared_ptr<mcp_core::Clock> clock);

    DuckDbService();
    ~DuckDbService();
    DuckDbService(const DuckDbService&) = delete;
    DuckDbService& operator=(const DuckDbService&) = delete;

    // Opens the file and prepares its tables; nothing when already open.
    QCoro::Task<void> init();
    // One statement on the open connection (opened first when closed).
    QCoro::Task<void> execute(QString sql, DbParams params = {});
    // All rows of one query; each row holds the columns in select-list order.
    QCoro::Task<DbRows> query(QString sql, DbParams params = {});
    // Closes the connection and the database; the next use opens them again.
    QCoro::Task<void> close();
    // The file opened last; kept after close().
    std::optional<QString> duckDbPath() const;
    // Opened (by init() or a job) and not closed by close(); a file let go
    // while the store sits idle still counts as open.
    bool isOpen() const { return _open.load(); }
    // Whether the worker holds the file open right now (tests).
    bool holdsFile() const { return _holdsFile.load(); }

    // Runs `work(DbConnection&)` on the worker with the open connection (opening
    // it first), as one job: no statement of another caller runs in between.
    // `work` must own what it uses. Its result or exception reaches the caller.
    // Defined in norbrel/database/worker.h, which its callers include.
    template <class F>
    auto withConnection(F work) -> QCoro::Task<std::invoke_result_t<F&, DbConnection&>>;

    // --- Workflow memory (table workflow_memory_store) ---
    // Key -> value text of one run, oldest write first; the later row wins.
    QCoro::Task<Json> getAllWorkflowMemories(QString runId, QString workflowId);
    QCoro::Task<void> saveWorkflowMemory(QString createdBy, QString key, QString runId, QString scope, QString value,
                                         QString workflowId);

    // --- Installed registry servers (table github_mcp_servers) ---
    // The record's JSON form (GithubMcpServerDefinition), by display name;
    // environment values decrypted.
    QCoro::Task<std::vector<Json>> getAllGithubMcpServers();
    // Inserts or replaces, environment values encrypted; then checkpoints.
    // A missing or non-text id/name/packageName, or another text key holding a
    // non-text, throws mcp_core::JsonReadError before anything is written.
    QCoro::Task<void> saveGithubMcpServer(Json server);
    QCoro::Task<void> deleteGithubMcpServer(QString id);
    // The ids of rows that still hold an environment value in the clear (a
    // non-empty text without the cipher's prefix), written before encryption.
    QCoro::Task<QStringList> githubMcpServerIdsWithPlainEnvVars();

    // --- Function hints (table tool_skills) ---
    // Rows as maps with the FunctionHint JSON keys, ordered by mcp_type, tool_name;
    // only one server key's rows when mcpType is given.
    QCoro::Task<std::vector<Json>> getAllToolSkills(std::optional<QString> mcpType = std::nullopt);
    // The enabled rows of the given tool names, in the database's order; no query for an empty list.
    QCoro::Task<std::vector<Json>> getEnabledSkillsForTools(QStringList toolNames);
    // Inserts or replaces by id; both times become the time of the save.
    QCoro::Task<void> saveToolSkill(FunctionHint hint);
    QCoro::Task<QSet<QString>> getToolNamesWithSkills();
    QCoro::Task<void> deleteToolSkill(QString id);
    QCoro::Task<void> deleteToolSkillsByToolName(QString toolName);

    // --- Sub-agent definitions (table subagent_definitions) ---
    // From a SubAgentDefinition JSON map, read leniently (texts trimmed, the
    // tool list cleaned); both times become the time of the save.
    QCoro::Task<void> saveSubagentDefinition(Json definition);
    // Rows as SubAgentDefinition JSON maps, ordered by key.
    QCoro::Task<std::vector<Json>> getSubagentDefinitions();
    QCoro::Task<void> deleteSubagentDefinition(QString key);

    // --- Python tools (table py_tools) ---
    // Inserts or replaces by id; the test arguments are not stored; both times
    // become the time of the save.
    QCoro::Task<void> savePyTool(PyToolDefinition tool);
    // Rows as PyToolDefinition JSON maps (without testArgs), newest change
    // first; a schema that is no JSON object reads as an empty object.
    QCoro::Task<std::vector<Json>> getAllPyTools();
    QCoro::Task<void> deletePyTool(QString id);

    // --- JSON column readers shared by the table stores ---
    // An object, or an error: "JSON value is not an object" for a text that is
    // no JSON object, "Unsupported JSON payload type: <type>" for other values.
    static Json _decodeJsonMap(const DbValue& value);
    static Json _decodeJsonMap(const Json& value);
    // As above, but every failure gives an empty object.
    static Json _decodeJsonMapSafe(const DbValue& value);
    // A list (as JSON array); anything that is not one gives an empty list.
    static Json _decodeJsonList(const DbValue& value);

    // --- Steps of opening, run on the worker by init ---
    enum class OpenErrorKind { DamagedLog, HeldLock, Other };
    // By the error's text in lower case; a text matching both lists counts as a damaged log.
    static OpenErrorKind classifyOpenError(const QString& error);
    // Copies the documents folder's wistrel/wistrel.duckdb when `path` does not exist.
    static void _migrateLegacyDatabaseIfNeeded(const QString& path);
    static void _archiveWalFile(const QString& path);
    static void _deleteLockFile(const QString& path);
    // The thirteen schema statements; a failing CREATE throws.
    static void _createTables(DbConnection& db);
    // Rewrites older stored tasks into the current form and, when it got
    // through, records the migration level in _sys_meta; never throws.
    static void _migrateTasksToOrchestratorPattern(DbConnection& db);
    // Whether _sys_meta records that every stored task is in the current form,
    // so opening may skip the migration's scan of every row.
    static bool _tasksMigrationCurrent(DbConnection& db);
    // Whether the migration would still change this stored task object (a
    // single prompt without agents, or the root of an older chain). A store
    // that writes such an object calls _forgetTasksMigrationLevel so the next
    // opening runs the migration again.
    static bool _taskNeedsMigration(const Json& storedTask);
    static void _forgetTasksMigrationLevel(DbConnection& db);

private:
    template <class R>
    struct Outcome {
        std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>> value;
        std::exception_ptr error;
    };

    template <class R, class F>
    QCoro::Task<R> onWorker(F job);

    // Worker only.
    DbConnection& openOnWorker();
    void closeOnWorker();
    void afterJobOnWorker();
    // After each job, on the thread of _idleWatch: the store's quiet spell starts again.
    void jobDone();
    void releaseFileOnWorker();
    // The application's service only: closes the file at exit, before DuckDB's own statics go.
    void armCloseAtExit();
    void closeForExit();

    QThreadPool _pool;
    std::unique_ptr<DbConnection> _db; // worker only
    QString _walPath;                  // worker only
    // Set when the file was let go while idle: opening it again logs nothing. Worker only.
    bool _reopenQuietly = false;
    // Lives on the thread that made the service; the idle release's timers are armed there.
    std::unique_ptr<QObject> _idleWatch;
    std::atomic<int> _jobsInFlight{0};
    // The quiet spell runs in real time, not on the installed clock: tests
    // that move that clock from one of their own timers to the next would
    // otherwise meet the store's timer among them.
    QTimer* _idleTimer = nullptr;                // a child of _idleWatch
    std::shared_ptr<mcp_core::Clock> _idleClock; // tests only; set, it times the spell instead
    mcp_core::ClockTimer _idleClockTimer;
    std::atomic<bool> _holdsFile{false};
    std::atomic<bool> _open{false};
    std::atomic<bool> _exiting{false}; // no job opens the file again
    std::atomic<bool> _closeAtExitArmed{false};
    mutable QMutex _pathMutex;
    std::optional<QString> _path;
};

} // namespace norbrel
