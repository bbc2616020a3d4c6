#include "norbrel/services/runner/scheduler_log_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/private_files.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroFuture>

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
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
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

struct Append {
    QString path;
    std::string line;        // the new entry's stored form and its line end
    DateTime cutoff;         // entries at or before it have aged out
    std::string legacyLines; // the preference's entries to move into the file, oldest first
    bool migrate = false;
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

QString appendOrThrow(const Append& job) {
    private_files::privateFolder(QFileInfo(job.path).absolutePath());
    const QByteArray name = QFile::encodeName(job.path);
    Fd file;
    struct stat opened {};
    // Another process may compact the journal between our open and our lock:
    // then the name leads to a new file, and that is the one to append to.
    for (;;) {
        file.fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (file.fd < 0) return systemError(QStringLiteral("Could not open"), job.path);
        while (::flock(file.fd, LOCK_EX) != 0)
            if (errno != EINTR) return systemError(QStringLiteral("Could not lock"), job.path);
        struct stat named {};
        if (::fstat(file.fd, &opened) != 0) return systemError(QStringLiteral("Could not read"), job.path);
        if (::stat(name.constData(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            break;
        ::close(file.fd);
        file.fd = -1;
    }
    if (job.migrate) {
        const QByteArray bytes = QByteArray::fromStdString(job.legacyLines) + keptLines(job.path, job.cutoff, job.line);
        return replaceJournal(job.path, bytes);
    }
    // A line a crash cut short gets its line end first, so it stays a line of its own.
    std::string bytes;
    char last = '\n';
    if (opened.st_size > 0 && ::pread(file.fd, &last, 1, opened.st_size - 1) != 1) last = '\n';
    if (last != '\n') bytes += '\n';
    bytes += job.line;
    if (!writeAll(file.fd, bytes.data(), bytes.size()) || ::fdatasync(file.fd) != 0)
        return systemError(QStringLiteral("Could not write"), job.path);
    CompactAt& at = compactAt();
    if (at.path != job.path) at = {job.path, SchedulerLogService::kCompactAtBytes};
    if (opened.st_size + qint64(bytes.size()) < at.bytes) return {};
    return replaceJournal(job.path, keptLines(job.path, job.cutoff, {}));
}

// On the journal thread: the error text, empty when the entry is on disk.
QString append(const Append& job) {
    try {
        return appendOrThrow(job);
    } catch (const std::exception& e) {
        return mcp_core::errorText(e);
    }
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
    QMutexLocker lock(&g_mutex);
    g_instance.reset();
}

QString SchedulerLogService::journalPath(const PreferencesStore& preferences) {
    return QFileInfo(preferences.filePath()).absolutePath() + QStringLiteral("/scheduler_log_v1.jsonl");
}

std::vector<SchedulerLogEntry> SchedulerLogService::_load(const PreferencesStore& preferences) {
    std::vector<SchedulerLogEntry> out;
    std::optional<QString> text;
    try {
        text = preferences.getString(QString::fromLatin1(kPreferenceKey));
    } catch (const std::exception&) {
        return out; // stored as something other than a text
    }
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

QCoro::Task<void> SchedulerLogService::addEntry(SchedulerEventType event, QString taskId, QString taskName,
                                                std::optional<QString> detail) {
    try {
        const auto store = PreferencesStore::instance();
        const QString key = QString::fromLatin1(kPreferenceKey);
        const DateTime now = mcp_core::Clock::instance().now();
        const SchedulerLogEntry entry{now, std::move(taskId), std::move(taskName), event, std::move(detail)};
        Append job{journalPath(*store), storedForm(entry) + '\n', now.addSecs(-kRetentionSeconds)};
        // The journal an older version kept in the preferences moves into the
        // file with this entry, oldest first as the file holds them.
        const bool legacy = store->containsKey(key);
        if (legacy) {
            const auto kept = newerThan(_load(*store), job.cutoff);
            for (auto it = kept.rbegin(); it != kept.rend(); ++it) job.legacyLines += storedForm(*it) + '\n';
            job.migrate = true;
        }
        // Made outside the co_await expression (g++ 12 destroys its temporaries twice).
        auto writing = QtConcurrent::run(journalPool(), [job = std::move(job)] { return append(job); });
        const QString error = co_await writing;
        if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
        if (legacy) co_await store->remove(key);
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[SchedulerLog] write failed: ") + mcp_core::errorText(e));
    }
}

QCoro::Task<std::vector<SchedulerLogEntry>> SchedulerLogService::readAll() {
    try {
        const auto store = PreferencesStore::instance();
        store->reload();
        std::vector<Line> lines = readJournal(journalPath(*store));
        std::vector<SchedulerLogEntry> all;
        all.reserve(lines.size());
        std::unordered_set<std::string_view> inFile;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            all.push_back(std::move(it->entry));
            inFile.insert(it->text);
        }
        // What an older version left in the preferences is older than the file's
        // entries; one already moved into the file (the move was cut short
        // before the preference went) is not shown twice.
        for (auto& e : _load(*store))
            if (!inFile.count(storedForm(e))) all.push_back(std::move(e));
        // Adding an entry ages out what lies 48 hours before it.
        if (!all.empty()) {
            const DateTime cutoff = all.front().timestamp.addSecs(-kRetentionSeconds);
            all = newerThan(std::move(all), cutoff);
        }
        co_return all;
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
