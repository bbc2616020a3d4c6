#include "norbrel/services/runner/scheduler_log_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/private_files.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroFuture>
#include <QCoroTimer>

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <map>
#include <set>
#include <thread>
#include <unordered_set>

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;

namespace {

constexpr std::array<std::pair<SchedulerEventType, const char*>, 7> kNames = {{
    {SchedulerEventType::scheduled, "scheduled"},
    {SchedulerEventType::fired, "fired"},
    {SchedulerEventType::started, "started"},
    {SchedulerEventType::completed, "completed"},
    {SchedulerEventType::failed, "failed"},
    {SchedulerEventType::skipped, "skipped"},
    {SchedulerEventType::alarm, "alarm"},
}};

QMutex g_mutex;
std::shared_ptr<SchedulerLogService> g_instance;

std::vector<SchedulerLogEntry> newerThan(std::vector<SchedulerLogEntry> entries, const DateTime& cutoff) {
    std::erase_if(entries, [&](const SchedulerLogEntry& e) { return !e.timestamp.isAfter(cutoff); });
    return entries;
}

// One entry as it is stored: compact JSON, as the stored list is dumped.
std::string storedForm(const SchedulerLogEntry& e) {
    return e.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One entry of the stored form, or none (logged) when it cannot be read:
// one damaged entry must not take the whole journal with it.
std::optional<SchedulerLogEntry> readEntry(const Json& item, int index) {
    try {
        return SchedulerLogEntry::fromJson(item);
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[SchedulerLog] skipped unreadable entry %1: ").arg(index) + mcp_core::errorText(e));
    }
    return std::nullopt;
}

QString systemError(const QString& what, const QString& path) {
    return what + QStringLiteral(" ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// The whole file, or none when there is none.
std::optional<QByteArray> readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists()) return std::nullopt;
        throw std::runtime_error(
            (QStringLiteral("Could not read ") + path + QStringLiteral(": ") + file.errorString()).toStdString());
    }
    return file.readAll();
}

// One readable line of the journal: its bytes (without the line end) and its entry.
struct Line {
    std::string text;
    SchedulerLogEntry entry;
};

// The readable lines, oldest first. An empty line, one that is no JSON (cut
// short by a crash, or a write that failed half way) and an item that is no
// object are passed over.
std::vector<Line> parseJournal(const QByteArray& bytes) {
    std::vector<Line> out;
    int index = 0;
    for (qsizetype begin = 0; begin < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', begin);
        if (end < 0) end = bytes.size();
        const std::string_view text(bytes.constData() + begin, size_t(end - begin));
        begin = end + 1;
        if (text.empty()) continue;
        ++index;
        Json item = Json::parse(text.begin(), text.end(), nullptr, false);
        if (item.is_discarded() || !item.is_object()) continue;
        if (auto entry = readEntry(item, index)) out.push_back({std::string(text), std::move(*entry)});
    }
    return out;
}

std::vector<Line> readJournal(const QString& path) {
    const auto bytes = readWhole(path);
    return bytes ? parseJournal(*bytes) : std::vector<Line>{};
}

// The entries of the older version's stored text, newest first; none when it is no JSON array.
std::vector<SchedulerLogEntry> legacyEntries(const std::optional<QString>& text) {
    std::vector<SchedulerLogEntry> out;
    if (!text || text->isEmpty()) return out;
    const auto parsed = mcp_core::json::tryParse(text->toStdString());
    if (!parsed || !parsed->is_array()) return out;
    int index = 0;
    for (const Json& item : *parsed) {
        ++index;
        if (!item.is_object()) continue;
        if (auto entry = readEntry(item, index)) out.push_back(std::move(*entry));
    }
    return out;
}

// Appends run one after the other on one thread, in the order they were
// asked for, so the file keeps this process's entries in their order.
QThreadPool* journalPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // lives until exit
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

// The size at which the journal is compacted next; only the journal thread uses it.
struct CompactAt {
    QString path;
    qint64 bytes = 0;
};
CompactAt& compactAt() {
    static CompactAt at;
    return at;
}

// What the journal thread keeps per journal file. Entries that found the lock
// held past the limit wait here, in their order, and go to the file with the
// next entry; the readers see them meanwhile. Whether the older version's
// journal has been moved in is decided here too, by the one writer, so two
// entries added close together never both move it.
struct JournalState {
    std::string held; // stored lines not yet in the file, oldest first
    bool legacyMoved = false;
};
QMutex g_stateMutex;
std::map<QString, JournalState>& journalStates() {
    static auto* states = new std::map<QString, JournalState>; // lives until exit, like the pool
    return *states;
}
std::string heldLines(const QString& path) {
    QMutexLocker lock(&g_stateMutex);
    const auto it = journalStates().find(path);
    return it == journalStates().end() ? std::string() : it->second.held;
}

std::atomic<std::int64_t> g_lockLimitMs{SchedulerLogService::kLockLimit.count()};

struct Append {
    QString path;
    std::string line; // the new entry's stored form and its line end; empty: only what waits
    DateTime cutoff;  // entries at or before it have aged out
    // The preference an older version kept the journal in, as it read when the
    // entry was added; none when it was absent.
    std::optional<QString> legacyText;
    // How long the lock is waited for; none: the journal's limit.
    std::optional<std::chrono::milliseconds> lockLimit;
};

// Entries that could not reach the journal when a process ended wait in this
// file beside it, in their order; the next append, in whichever process,
// writes them first.
QString setAsidePath(const QString& journal) {
    return QFileInfo(journal).absolutePath() + QStringLiteral("/scheduler_log_v1.held.jsonl");
}

struct Appended {
    QString error;            // empty when the entry is on disk
    bool movedLegacy = false; // this append moved the older journal into the file
};

// Closes the descriptor (and so releases its lock) when the append ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Replaces the journal with `bytes` by rename; the caller holds the old file's lock.
QString replaceJournal(const QString& path, const QByteArray& bytes) {
    const QString error = PreferencesStore::writeFileAtomically(path, bytes);
    if (error.isEmpty()) {
        CompactAt& at = compactAt();
        at.path = path;
        at.bytes = std::max<qint64>(SchedulerLogService::kCompactAtBytes, 2 * qint64(bytes.size()));
    }
    return error;
}

// The young entries of the journal, as they are stored, followed by `extra`.
QByteArray keptLines(const QString& path, const DateTime& cutoff, const std::string& extra) {
    QByteArray kept;
    for (const Line& l : readJournal(path))
        if (l.entry.timestamp.isAfter(cutoff)) kept.append(l.text.data(), qsizetype(l.text.size())).append('\n');
    return kept.append(extra.data(), qsizetype(extra.size()));
}

// Takes the lock with non-blocking tries and a short back-off: a holder that
// hangs (a stopped background process, a stuck file system) must not stop
// every later entry and the runs that wait for them. False past the limit.
bool lockWithin(int fd, std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Opens `path` and takes its lock within `limit`; the name may be given to a
// new file between the open and the lock (a compaction, a set-aside file
// written away), and then the new one is taken. Empty on success; with
// `create` false, a missing file is no error and leaves `file` closed.
QString openLocked(const QString& path, bool create, std::chrono::milliseconds limit, Fd& file, struct stat& opened) {
    const QByteArray name = QFile::encodeName(path);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        file.fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (file.fd < 0) {
            if (!create && errno == ENOENT) return {};
            return systemError(QStringLiteral("Could not open"), path);
        }
        if (!lockWithin(file.fd, deadline)) {
            if (errno == EWOULDBLOCK)
                return QStringLiteral(
                           "The journal %1 stayed locked by another process for %2 ms; the entry is kept "
                           "and written as soon as the lock is free")
                    .arg(path)
                    .arg(limit.count());
            return systemError(QStringLiteral("Could not lock"), path);
        }
        struct stat named {};
        if (::fstat(file.fd, &opened) != 0) return systemError(QStringLiteral("Could not read"), path);
        const bool present = ::stat(name.constData(), &named) == 0;
        if (present && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) return {};
        ::close(file.fd);
        file.fd = -1;
        if (!create && !present) return {};
    }
}

// The lines set aside by a process that ended, with the file locked until
// they are in the journal (then `drop` empties and removes it).
struct SetAside {
    Fd file;
    std::string lines;
    void drop(const QString& path) {
        if (file.fd < 0) return;
        // Removed while it is locked: a writer that waited for the lock finds
        // the name gone and makes a new file.
        ::unlink(QFile::encodeName(path).constData());
        if (::ftruncate(file.fd, 0) != 0) {
            // The name is gone already; what is left is no one's.
        }
    }
};

// Reads the set-aside file under its lock; its lines end with a line end.
QString takeSetAside(const QString& journal, std::chrono::milliseconds limit, SetAside& out) {
    struct stat opened {};
    const QString error = openLocked(setAsidePath(journal), false, limit, out.file, opened);
    if (!error.isEmpty() || out.file.fd < 0) return error;
    std::string bytes(size_t(opened.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(out.file.fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    bytes.resize(got);
    if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
    out.lines = std::move(bytes);
    return {};
}

// Keeps `lines` in the set-aside file, after what it holds already.
QString setAside(const QString& journal, const std::string& lines) {
    const QString path = setAsidePath(journal);
    Fd file;
    struct stat opened {};
    const QString error = openLocked(path, true, std::chrono::milliseconds(g_lockLimitMs.load()), file, opened);
    if (!error.isEmpty()) return error;
    std::string bytes;
    char last = '\n';
    if (opened.st_size > 0 && ::pread(file.fd, &last, 1, opened.st_size - 1) != 1) last = '\n';
    if (last != '\n') bytes += '\n';
    bytes += lines;
    if (!writeAll(file.fd, bytes.data(), bytes.size()) || ::fdatasync(file.fd) != 0)
        return systemError(QStringLiteral("Could not write"), path);
    return {};
}

// The older journal's lines the file does not hold yet, oldest first: a move
// that a crash cut short before the preference went is not repeated.
std::string legacyLinesToMove(const std::optional<QString>& text, const DateTime& cutoff, const QString& path) {
    std::unordered_set<std::string> inFile;
    for (Line& l : readJournal(path)) inFile.insert(std::move(l.text));
    std::string lines;
    const auto kept = newerThan(legacyEntries(text), cutoff);
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        const std::string stored = storedForm(*it);
        if (!inFile.count(stored)) lines += stored + '\n';
    }
    return lines;
}

Appended appendOrThrow(const Append& job, const std::string& held, bool moveLegacy) {
    private_files::privateFolder(QFileInfo(job.path).absolutePath());
    const auto limit = job.lockLimit.value_or(std::chrono::milliseconds(g_lockLimitMs.load()));
    Fd file;
    struct stat opened {};
    if (const QString error = openLocked(job.path, true, limit, file, opened); !error.isEmpty()) return {error};
    // What a process that ended could not write comes first: it is older.
    SetAside left;
    if (const QString error = takeSetAside(job.path, limit, left); !error.isEmpty()) return {error};
    const std::string lines = left.lines + held;
    if (moveLegacy) {
        const std::string legacy = legacyLinesToMove(job.legacyText, job.cutoff, job.path);
        const QByteArray bytes = QByteArray::fromStdString(legacy) + keptLines(job.path, job.cutoff, lines);
        Appended done{replaceJournal(job.path, bytes), true};
        if (done.error.isEmpty()) left.drop(setAsidePath(job.path));
        return done;
    }
    if (lines.empty()) return {};
    // A line a crash cut short gets its line end first, so it stays a line of its own.
    std::string bytes;
    char last = '\n';
    if (opened.st_size > 0 && ::pread(file.fd, &last, 1, opened.st_size - 1) != 1) last = '\n';
    if (last != '\n') bytes += '\n';
    bytes += lines;
    if (!writeAll(file.fd, bytes.data(), bytes.size()) || ::fdatasync(file.fd) != 0)
        return {systemError(QStringLiteral("Could not write"), job.path)};
    left.drop(setAsidePath(job.path));
    CompactAt& at = compactAt();
    if (at.path != job.path) at = {job.path, SchedulerLogService::kCompactAtBytes};
    if (opened.st_size + qint64(bytes.size()) < at.bytes) return {};
    return {replaceJournal(job.path, keptLines(job.path, job.cutoff, {}))};
}

// On the journal thread. The entries held back before go first; an entry
// that finds the lock held past the limit joins them. A move of the older
// journal is made by the first append that gets to it.
Appended append(const Append& job) {
    std::string lines;
    bool moveLegacy = false;
    {
        QMutexLocker lock(&g_stateMutex);
        JournalState& state = journalStates()[job.path];
        lines = state.held + job.line;
        moveLegacy = job.legacyText && !state.legacyMoved;
    }
    Appended done;
    try {
        done = appendOrThrow(job, lines, moveLegacy);
    } catch (const std::exception& e) {
        done = {mcp_core::errorText(e), moveLegacy};
    }
    QMutexLocker lock(&g_stateMutex);
    JournalState& state = journalStates()[job.path];
    if (done.error.isEmpty()) {
        state.held.clear();
        if (done.movedLegacy) state.legacyMoved = true;
    } else {
        state.held = lines;
        done.movedLegacy = false;
    }
    return done;
}

// On the journal thread, after every append asked for before it: the held
// entries go to their journal within the lock's limit, and what still cannot
// is set aside for the next start.
void writeOrSetAsideHeld(const DateTime& cutoff) {
    std::vector<QString> paths;
    {
        QMutexLocker lock(&g_stateMutex);
        for (const auto& [path, state] : journalStates())
            if (!state.held.empty()) paths.push_back(path);
    }
    for (const QString& path : paths) {
        const Appended done = append(Append{path, std::string(), cutoff, std::nullopt, std::nullopt});
        if (done.error.isEmpty()) continue;
        const std::string held = heldLines(path);
        const QString problem = setAside(path, held);
        if (!problem.isEmpty()) {
            log.warning(QStringLiteral("[SchedulerLog] write failed: held entries lost at exit: ") + problem);
            continue;
        }
        QMutexLocker lock(&g_stateMutex);
        journalStates()[path].held.clear();
        log.warning(QStringLiteral("[SchedulerLog] ") + done.error.section(QLatin1Char(';'), 0, 0) +
                    QStringLiteral("; the held entries wait in ") + setAsidePath(path) +
                    QStringLiteral(" for the next start"));
    }
}

// Held entries are tried again on a short timer, so they reach the journal
// once its lock is free even when no entry follows. UI thread only.
constexpr std::chrono::milliseconds kRetryEvery{500};
std::set<QString>& retrying() {
    static std::set<QString> paths;
    return paths;
}

QCoro::Task<void> retryHeld(QString path) {
    for (;;) {
        auto pause = QCoro::sleepFor(kRetryEvery);
        co_await pause;
        if (heldLines(path).empty()) break;
        // One try of the lock: the journal thread never waits on a hung holder for a retry.
        Append job{path, std::string(),
                   mcp_core::Clock::instance().now().addSecs(-SchedulerLogService::kRetentionSeconds), std::nullopt,
                   std::chrono::milliseconds(0)};
        auto writing = QtConcurrent::run(journalPool(), [job = std::move(job)] { return append(job); });
        const Appended done = co_await writing;
        if (done.error.isEmpty()) break;
    }
    retrying().erase(path);
}

void retryHeldSoon(const QString& path) {
    if (retrying().insert(path).second) retryHeld(path);
}

} // namespace

QString schedulerEventName(SchedulerEventType type) {
    for (const auto& [t, name] : kNames)
        if (t == type) return QString::fromLatin1(name);
    return QStringLiteral("fired");
}

QString toString(SchedulerEventType type) { return QStringLiteral("SchedulerEventType.") + schedulerEventName(type); }

std::optional<SchedulerEventType> schedulerEventFromName(const QString& name) {
    for (const auto& [t, n] : kNames)
        if (name == QLatin1String(n)) return t;
    return std::nullopt;
}

// ---- entry ----

Json SchedulerLogEntry::toJson() const {
    Json j = Json::object();
    j["ts"] = mcp_core::json::text(timestamp.toLocal().toIso8601());
    j["taskId"] = mcp_core::json::text(taskId);
    j["taskName"] = mcp_core::json::text(taskName);
    j["event"] = mcp_core::json::text(schedulerEventName(event));
    if (detail) j["detail"] = mcp_core::json::text(*detail);
    return j;
}

SchedulerLogEntry SchedulerLogEntry::fromJson(const Json& json) {
    mcp_core::json::requireObject(json, "scheduler log entry");
    SchedulerLogEntry e;
    const QString ts = mcp_core::json::requiredText(json, "ts");
    const auto parsed = DateTime::parse(ts);
    if (!parsed) throw JsonReadError("\"ts\" is not a date-time");
    e.timestamp = parsed->toLocal();
    e.taskId = mcp_core::json::requiredText(json, "taskId");
    e.taskName = mcp_core::json::requiredText(json, "taskName");
    const Json* event = mcp_core::json::find(json, "event");
    const auto member =
        event && event->is_string() ? schedulerEventFromName(mcp_core::toQ(event->get<std::string>())) : std::nullopt;
    e.event = member.value_or(SchedulerEventType::fired);
    e.detail = mcp_core::json::optionalText(json, "detail");
    return e;
}

// ---- service ----

SchedulerLogService& SchedulerLogService::instance() {
    QMutexLocker lock(&g_mutex);
    if (!g_instance) g_instance = std::make_shared<SchedulerLogService>();
    return *g_instance;
}

void SchedulerLogService::resetInstance() {
    {
        QMutexLocker lock(&g_mutex);
        g_instance.reset();
    }
    QMutexLocker lock(&g_stateMutex);
    journalStates().clear();
}

void SchedulerLogService::setLockLimit(std::chrono::milliseconds limit) { g_lockLimitMs = limit.count(); }

QString SchedulerLogService::journalPath(const PreferencesStore& preferences) {
    return QFileInfo(preferences.filePath()).absolutePath() + QStringLiteral("/scheduler_log_v1.jsonl");
}

namespace {
// The preference's text; none when absent or stored as something other than a text.
std::optional<QString> legacyText(const PreferencesStore& preferences) {
    try {
        return preferences.getString(QString::fromLatin1(SchedulerLogService::kPreferenceKey));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
} // namespace

std::vector<SchedulerLogEntry> SchedulerLogService::_load(const PreferencesStore& preferences) {
    return legacyEntries(legacyText(preferences));
}

QCoro::Task<void> SchedulerLogService::addEntry(SchedulerEventType event, QString taskId, QString taskName,
                                                std::optional<QString> detail) {
    try {
        const auto store = PreferencesStore::instance();
        const QString key = QString::fromLatin1(kPreferenceKey);
        const DateTime now = mcp_core::Clock::instance().now();
        const SchedulerLogEntry entry{now, std::move(taskId), std::move(taskName), event, std::move(detail)};
        const QString path = journalPath(*store);
        Append job{path, storedForm(entry) + '\n', now.addSecs(-kRetentionSeconds)};
        // The journal an older version kept in the preferences moves into the
        // file, oldest first as the file holds them; the journal thread
        // decides which entry takes it.
        if (store->containsKey(key)) job.legacyText = legacyText(*store).value_or(QString());
        // Made outside the co_await expression (g++ 12 destroys its temporaries twice).
        auto writing = QtConcurrent::run(journalPool(), [job = std::move(job)] { return append(job); });
        const Appended done = co_await writing;
        if (done.movedLegacy) co_await store->remove(key);
        if (!done.error.isEmpty()) {
            retryHeldSoon(path);
            throw std::runtime_error(done.error.toStdString());
        }
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[SchedulerLog] write failed: ") + mcp_core::errorText(e));
    }
}

void SchedulerLogService::finishBeforeExit() {
    const DateTime cutoff = mcp_core::Clock::instance().now().addSecs(-kRetentionSeconds);
    auto finishing = QtConcurrent::run(journalPool(), [cutoff] { writeOrSetAsideHeld(cutoff); });
    finishing.waitForFinished();
}

QCoro::Task<void> SchedulerLogService::writeSetAside() {
    try {
        const auto store = PreferencesStore::instance();
        const QString path = journalPath(*store);
        if (!QFileInfo::exists(setAsidePath(path))) co_return;
        Append job{path, std::string(), mcp_core::Clock::instance().now().addSecs(-kRetentionSeconds)};
        auto writing = QtConcurrent::run(journalPool(), [job = std::move(job)] { return append(job); });
        const Appended done = co_await writing;
        if (!done.error.isEmpty()) throw std::runtime_error(done.error.toStdString());
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[SchedulerLog] write failed: ") + mcp_core::errorText(e));
    }
}

QCoro::Task<std::vector<SchedulerLogEntry>> SchedulerLogService::readAll() {
    try {
        const auto store = PreferencesStore::instance();
        store->reload();
        const QString path = journalPath(*store);
        const std::optional<QString> legacy = legacyText(*store);
        // The journal may hold megabytes: read and parsed off the UI thread.
        struct Read {
            std::vector<SchedulerLogEntry> entries;
            QString error;
        };
        auto reading = QtConcurrent::run([path, legacy]() -> Read {
            std::vector<Line> lines;
            try {
                lines = readJournal(path);
            } catch (const std::exception& e) {
                return {{}, mcp_core::messageOf(e)};
            }
            // Then what a process that ended set aside, then what waits in memory.
            try {
                if (const auto left = readWhole(setAsidePath(path)))
                    for (Line& l : parseJournal(*left)) lines.push_back(std::move(l));
            } catch (const std::exception&) {
                // written with the next entry; unreadable now
            }
            for (Line& l : parseJournal(QByteArray::fromStdString(heldLines(path)))) lines.push_back(std::move(l));
            std::vector<SchedulerLogEntry> all;
            all.reserve(lines.size());
            std::unordered_set<std::string_view> inFile;
            for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
                all.push_back(it->entry);
                inFile.insert(it->text);
            }
            // What an older version left in the preferences is older than the file's
            // entries; one already moved into the file (the move was cut short
            // before the preference went) is not shown twice.
            for (auto& e : legacyEntries(legacy))
                if (!inFile.count(storedForm(e))) all.push_back(std::move(e));
            // Adding an entry ages out what lies 48 hours before it.
            if (!all.empty()) {
                const DateTime cutoff = all.front().timestamp.addSecs(-kRetentionSeconds);
                all = newerThan(std::move(all), cutoff);
            }
            return {std::move(all), {}};
        });
        Read read = co_await reading;
        if (!read.error.isEmpty()) throw std::runtime_error(read.error.toStdString());
        co_return std::move(read.entries);
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[SchedulerLog] read failed: ") + mcp_core::errorText(e));
    }
    co_return std::vector<SchedulerLogEntry>{};
}

QCoro::Task<std::vector<SchedulerLogEntry>> SchedulerLogService::readForTask(QString taskId) {
    auto all = co_await readAll();
    std::erase_if(all, [&](const SchedulerLogEntry& e) {
        return e.taskId != taskId || e.event == SchedulerEventType::scheduled;
    });
    co_return all;
}

QCoro::Task<std::vector<SchedulerLogEntry>> SchedulerLogService::readRecent48h() {
    auto all = co_await readAll();
    co_return newerThan(std::move(all), mcp_core::Clock::instance().now().addSecs(-kRetentionSeconds));
}

} // namespace norbrel
