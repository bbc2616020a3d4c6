#pragma once
// The scheduler log: a short journal of what the schedulers, the runner and
// the delivery channels did with each task (fires, starts, completions,
// failures, skips, deliveries, heartbeat ticks). The task detail screen and
// the background-activity dialog read it; it keeps only the last 48 hours.
//
// It is a file of one compact JSON entry per line, oldest first, beside the
// preferences file ("scheduler_log_v1.jsonl"). Adding an entry appends one
// line and flushes it to disk, so a long log costs no more to extend than a
// short one; several processes append under a file lock. A line cut short by
// a crash is skipped on reading and never joins the next entry. Once the file
// has grown past a size, the entries that aged out are dropped by writing the
// rest to a new file that replaces the old one by rename.
//
// Older versions kept the journal as one JSON array, newest first, under the
// preference "scheduler_log_v1"; it is still read, and moved into the file
// by the next entry added.
//
// The file lock is taken within kLockLimit. An entry that finds it held
// longer (a hung holder) is kept in memory, read with the file's, tried again
// on a short timer and written with the next entry, so no caller waits
// without end for its entry. Before the program ends, held entries are
// written within the limit; what still cannot be is kept in a file beside the
// journal ("scheduler_log_v1.held.jsonl"), which the next start, or the next
// entry in any process, writes to the journal first.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace norbrel {

class PreferencesStore;

enum class SchedulerEventType { scheduled, fired, started, completed, failed, skipped, alarm };

// The member name ("completed").
QString schedulerEventName(SchedulerEventType type);
// "SchedulerEventType." followed by the member name.
QString toString(SchedulerEventType type);
// The member of that name; none for anything else.
std::optional<SchedulerEventType> schedulerEventFromName(const QString& name);

struct SchedulerLogEntry {
    mcp_core::DateTime timestamp; // local
    QString taskId;               // or SchedulerLogService::kHeartbeatTaskId
    QString taskName;
    SchedulerEventType event = SchedulerEventType::fired;
    std::optional<QString> detail;

    // {"ts", "taskId", "taskName", "event", "detail"?}: "ts" in local time without a zone.
    mcp_core::Json toJson() const;
    // "ts" must be a date-time (a zone, when written, is honoured), "taskId"
    // and "taskName" texts; an event that is no member name reads as `fired`.
    // Throws mcp_core::JsonReadError.
    static SchedulerLogEntry fromJson(const mcp_core::Json& json);

    bool operator==(const SchedulerLogEntry&) const = default;
};

class SchedulerLogService {
public:
    static constexpr const char* kPreferenceKey = "scheduler_log_v1";
    static constexpr const char* kHeartbeatTaskId = "__heartbeat__";
    static constexpr std::int64_t kRetentionSeconds = 48LL * 3600;
    static constexpr std::chrono::milliseconds kLockLimit{2000};

    // The process-wide service, made on first use.
    static SchedulerLogService& instance();
    static void resetInstance();                               // tests; also drops the entries held in memory
    static void setLockLimit(std::chrono::milliseconds limit); // tests

    // Adds an entry stamped now (Clock); from then on the entries more than 48
    // hours older than it no longer read. Never fails: a failure is logged
    // and nothing is written.
    QCoro::Task<void> addEntry(SchedulerEventType event, QString taskId, QString taskName,
                               std::optional<QString> detail = std::nullopt);
    // Before the program ends (blocks): the held entries are written within
    // the lock's limit, after every entry asked for before; the rest is set aside.
    static void finishBeforeExit();
    // At the start: the entries the last run set aside go into the journal.
    // Never fails (logged).
    static QCoro::Task<void> writeSetAside();
    // Every entry the last one added left in the 48 hours, newest first, read
    // afresh so that entries another process wrote are seen. Never fails
    // (logged; empty).
    QCoro::Task<std::vector<SchedulerLogEntry>> readAll();
    // The entries of one task, newest first, without `scheduled` ones.
    QCoro::Task<std::vector<SchedulerLogEntry>> readForTask(QString taskId);
    // The entries later than now minus 48 hours.
    QCoro::Task<std::vector<SchedulerLogEntry>> readRecent48h();

    // The entries an older version stored under the preference: none when the
    // key is absent, empty or holds no JSON array. Items that are no objects are ignored; an object that cannot be
    // read as an entry is skipped with a log line, and the others are kept.
    static std::vector<SchedulerLogEntry> _load(const PreferencesStore& preferences);
    // Past this size the file is rewritten without the entries that aged out
    // (and again at twice the size it then has, so a log full of young entries
    // is not rewritten at every entry).
    static constexpr std::int64_t kCompactAtBytes = 1 << 20;

    // The journal file that belongs to `preferences`.
    static QString journalPath(const PreferencesStore& preferences);
};

} // namespace norbrel
