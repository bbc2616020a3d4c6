#include "norbrel/database/duck_db_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/database/duck_db_schema.h"
#include "norbrel/database/worker.h"
#include "norbrel/platform/private_files.h"
#include "norbrel/utils/app_logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThread>

#include <malloc.h>

#include <utility>

#include <cstdlib>

namespace norbrel {

namespace {
const QString kFolder = QStringLiteral("wistrel");
const QString kFileName = QStringLiteral("wistrel.duckdb");
std::atomic<DuckDbService*> sharedService{nullptr};
} // namespace

DuckDbService& DuckDbService::instance() {
    static DuckDbService service;
    static const bool known = (sharedService = &service, true);
    (void)known;
    return service;
}

DuckDbService::DuckDbService() : _idleWatch(std::make_unique<QObject>()) {
    // One worker, kept alive: jobs run one at a time in the order they were started.
    _pool.setMaxThreadCount(1);
    _pool.setExpiryTimeout(-1);
}

DuckDbService::~DuckDbService() {
    _exiting = true;
    _pool.waitForDone();
    _db.reset();
}

QCoro::Task<void> DuckDbService::init() {
    auto job = [this] { openOnWorker(); };
    co_await onWorker<void>(std::move(job));
}

QCoro::Task<void> DuckDbService::execute(QString sql, DbParams params) {
    auto job = [sql = std::move(sql), params = std::move(params)](DbConnection& db) { db.execute(sql, params); };
    co_await withConnection(std::move(job));
}

QCoro::Task<DbRows> DuckDbService::query(QString sql, DbParams params) {
    auto job = [sql = std::move(sql), params = std::move(params)](DbConnection& db) { return db.query(sql, params); };
    co_return co_await withConnection(std::move(job));
}

QCoro::Task<void> DuckDbService::close() {
    auto job = [this] { closeOnWorker(); };
    co_await onWorker<void>(std::move(job));
}

std::optional<QString> DuckDbService::duckDbPath() const {
    QMutexLocker lock(&_pathMutex);
    return _path;
}

void DuckDbService::closeOnWorker() {
    _db.reset();
    _holdsFile = false;
    _open = false;
    _walPath.clear();
    _reopenQuietly = false;
}

DuckDbService::OpenErrorKind DuckDbService::classifyOpenError(const QString& error) {
    const QString e = error.toLower();
    // Only a log that DuckDB could not replay is set aside: an error that merely
    // names the .wal file may come with a healthy log full of committed data.
    for (const char* s : {"failure while replaying wal", "corrupt wal file"})
        if (e.contains(QLatin1String(s))) return OpenErrorKind::DamagedLog;
    for (const char* s : {"already opened", "database is locked", "unable to lock", "could not set lock",
                          "access is denied", ".duckdb.lock"})
        if (e.contains(QLatin1String(s))) return OpenErrorKind::HeldLock;
    return OpenErrorKind::Other;
}

void DuckDbService::_migrateLegacyDatabaseIfNeeded(const QString& path) {
    if (QFileInfo::exists(path)) return;
    const QString legacy = QDir(mcp_core::paths::documentsDir()).filePath(kFolder + QLatin1Char('/') + kFileName);
    if (!QFileInfo::exists(legacy)) return;
    // Only the file itself: a log beside the old file belongs to the old file.
    QFile src(legacy);
    if (!src.copy(path)) {
        throw std::runtime_error(QStringLiteral("Could not copy legacy database %1 to %2: %3")
                                     .arg(legacy, path, src.errorString())
                                     .toStdString());
    }
    log.info(QStringLiteral("[DuckDB] Migrated legacy DB from: ") + legacy + QStringLiteral(" -> ") + path);
}

void DuckDbService::_archiveWalFile(const QString& path) {
    const QString wal = path + QStringLiteral(".wal");
    if (!QFileInfo::exists(wal)) return;
    const QString target = wal + QStringLiteral(".corrupt.") + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (!QFile::rename(wal, target)) {
        log.warning(QStringLiteral("[DuckDB] Could not archive WAL ") + wal);
        return;
    }
    log.info(QStringLiteral("[DuckDB] Archived corrupted WAL to: ") + target);
}

void DuckDbService::_deleteLockFile(const QString& path) {
    const QString lock = path + QStringLiteral(".lock");
    if (!QFileInfo::exists(lock)) return;
    if (QFile::remove(lock)) log.info(QStringLiteral("[DuckDB] Deleted stale lock file: ") + lock);
}

DbConnection& DuckDbService::openOnWorker() {
    if (_db) return *_db;
    if (_exiting) throw DuckDbError(QStringLiteral("The database stays closed: the program is ending"));

    // DuckDB is found through the program's run path (DuckDbApi), so there is no library path to choose.
    private_files::applicationSupportFolder();
    const QString folder =
        private_files::privateFolder(QDir(mcp_core::paths::applicationSupportDir()).filePath(kFolder));
    const QString path = QDir(folder).filePath(kFileName);
    const QString wal = path + QStringLiteral(".wal");

    _migrateLegacyDatabaseIfNeeded(path);
    const bool existed = QFileInfo::exists(path);

    // A file let go while the store sat idle is opened again without a word:
    // the log would otherwise gain these lines after every quiet spell.
    const bool quiet = std::exchange(_reopenQuietly, false);
    if (!quiet) log.info(QStringLiteral("[DuckDB] Opening database at: ") + path);
    auto remember = [this, &path, &wal](std::unique_ptr<DbConnection> db) {
        _db = std::move(db);
        _holdsFile = true;
        _open = true;
        _walPath = wal;
        QMutexLocker lock(&_pathMutex);
        _path = path;
    };
    try {
        remember(DbConnection::open(path));
    } catch (const DuckDbError& e) {
        switch (classifyOpenError(e.message())) {
        case OpenErrorKind::DamagedLog:
            log.warning(QStringLiteral("[DuckDB] WAL replay failed. Attempting recovery by archiving WAL and "
                                       "reopening. Error: ") +
                        e.message());
            _archiveWalFile(path);
            break;
        case OpenErrorKind::HeldLock:
            log.warning(QStringLiteral("[DuckDB] Database appears locked (hot-restart?). Releasing lock file and "
                                       "retrying. Error: ") +
                        e.message());
            _deleteLockFile(path);
            break;
        case OpenErrorKind::Other: throw;
        }
        remember(DbConnection::open(path)); // the last attempt: its error reaches the caller
    }
    armCloseAtExit();
    private_files::tightenFile(path, existed);
    private_files::tightenFile(wal, existed);

    // Opening replays a log left by a process that ended without closing the
    // file, but leaves the log in place: without a checkpoint every later start
    // would replay it again, and the time grows with every such end.
    const qint64 replayed = QFileInfo(wal).size();
    if (replayed > 0) {
        try {
            _db->execute(QStringLiteral("CHECKPOINT"));
            log.info(
                QStringLiteral("[DuckDB] Replayed the write-ahead log (%1 bytes) and checkpointed it").arg(replayed));
        } catch (const std::exception& e) {
            log.warning(QStringLiteral("[DuckDB] Checkpoint after replaying the write-ahead log failed: ") +
                        mcp_core::messageOf(e));
        }
    }

    try {
        _createTables(*_db);
    } catch (...) {
        // Closed again, so that the next use retries the whole opening.
        closeOnWorker();
        throw;
    }
    if (_tasksMigrationCurrent(*_db)) {
        if (!quiet)
            log.info(QStringLiteral("[DuckDB Migration] Stored tasks are at migration level %1; no scan needed")
                         .arg(schema::kTasksMigrationLevel));
    } else _migrateTasksToOrchestratorPattern(*_db);
    return *_db;
}

void DuckDbService::armCloseAtExit() {
    // DuckDB makes its own statics (its default allocator among them) while
    // the first database opens, after the application's service was made, so
    // they are destroyed before the service is. A job still queued at exit (a
    // save that began after shutdown's close) would open or close the file
    // with them gone. A hook registered after they exist runs before they are
    // destroyed: it lets the queued jobs finish, closes the file, and from
    // then on nothing opens it again.
    if (this != sharedService.load() || _closeAtExitArmed.exchange(true)) return;
    std::atexit([] {
        if (DuckDbService* service = sharedService.load()) service->closeForExit();
    });
}

void DuckDbService::closeForExit() {
    // Behind every job already queued, on the worker, as every other job. Not
    // through a future's waitForFinished: that runs a job still queued on the
    // calling thread, and the file would close under the job running now.
    QSemaphore closed;
    _pool.start([this, &closed] {
        _exiting = true;
        closeOnWorker();
        closed.release();
    });
    closed.acquire();
}

void DuckDbService::afterJobOnWorker() {
    // DuckDB makes its log anew after every checkpoint, with the process's
    // default mode; the folder already keeps others out, and this keeps the
    // file itself the user's alone as well.
    if (_db && !_walPath.isEmpty()) private_files::tightenFile(_walPath, false);
    --_jobsInFlight;
}

void DuckDbService::jobDone() {
    if (QThread::currentThread() != _idleWatch->thread()) {
        QMetaObject::invokeMethod(
            _idleWatch.get(), [this] { jobDone(); }, Qt::QueuedConnection);
        return;
    }
    // The last job of a burst arms the timer; assigning over cancels the one
    // of the burst before.
    if (_jobsInFlight != 0) return;
    const auto release = [this] {
        if (_exiting || _jobsInFlight != 0) return;
        _pool.start([this] { releaseFileOnWorker(); });
    };
    if (_idleClock) {
        _idleClockTimer = _idleClock->startTimer(kIdleBeforeRelease, release);
        return;
    }
    if (!_idleTimer) {
        _idleTimer = new QTimer(_idleWatch.get());
        _idleTimer->setSingleShot(true);
        QObject::connect(_idleTimer, &QTimer::timeout, _idleWatch.get(), release);
    }
    _idleTimer->start(kIdleBeforeRelease);
}

void DuckDbService::setIdleClockForTesting(std::shared_ptr<mcp_core::Clock> clock) {
    _idleClockTimer = {};
    if (_idleTimer) _idleTimer->stop();
    _idleClock = std::move(clock);
}

void DuckDbService::releaseFileOnWorker() {
    // A job queued since the release was started would only open the file again.
    if (!_db || _jobsInFlight != 0 || _exiting) return;
    // DuckDB keeps what it has read (its catalog, table blocks) until its
    // memory limit, most of the machine's memory, makes it evict: a desktop
    // store that reads its tables at start and then waits would hold
    // megabytes for nothing. Closing is the one way to let all of it go.
    _db.reset();
    _holdsFile = false;
    _walPath.clear();
    _reopenQuietly = true;
    // DuckDB freed its memory into the malloc arenas of its threads; trimmed,
    // the pages go back to the system instead of waiting for the next open.
    malloc_trim(0);
}

// --- JSON column readers ---

DuckDbService::Json DuckDbService::_decodeJsonMap(const Json& value) {
    if (value.is_object()) return value;
    if (value.is_string()) return _decodeJsonMap(DbValue(mcp_core::toQ(value.get<std::string>())));
    throw std::runtime_error("Unsupported JSON payload type: " + mcp_core::json::kindName(value));
}

DuckDbService::Json DuckDbService::_decodeJsonMap(const DbValue& value) {
    if (value.kind() != DbValue::Kind::Text)
        throw std::runtime_error(
            QStringLiteral("Unsupported JSON payload type: ").append(value.kindName()).toStdString());
    auto parsed = mcp_core::json::tryParse(value.text().trimmed().toStdString());
    if (!parsed || !parsed->is_object()) throw std::runtime_error("JSON value is not an object");
    return std::move(*parsed);
}

DuckDbService::Json DuckDbService::_decodeJsonMapSafe(const DbValue& value) {
    try {
        return _decodeJsonMap(value);
    } catch (const std::exception&) {
        return Json::object();
    }
}

DuckDbService::Json DuckDbService::_decodeJsonList(const DbValue& value) {
    if (value.kind() == DbValue::Kind::List) {
        Json out = Json::array();
        for (const DbValue& v : value.list()) {
            switch (v.kind()) {
            case DbValue::Kind::Null: out.push_back(nullptr); break;
            case DbValue::Kind::Bool: out.push_back(v.toBool()); break;
            case DbValue::Kind::Integer: out.push_back(v.toInteger()); break;
            case DbValue::Kind::Real: out.push_back(v.toReal()); break;
            default: out.push_back(mcp_core::json::text(v.toText())); break;
            }
        }
        return out;
    }
    if (value.kind() == DbValue::Kind::Text) {
        auto parsed = mcp_core::json::tryParse(value.text().trimmed().toStdString());
        if (parsed && parsed->is_array()) return std::move(*parsed);
    }
    return Json::array();
}

} // namespace norbrel
