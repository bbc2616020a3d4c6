#pragma once
// The scheduler log: a short journal of what the schedulers, the runner and
// the delivery channels did with each task (fires, starts, completions,
// failures, skips, deliveries, heartbeat ticks). It lives in the preferences
// store under "scheduler_log_v1" as one JSON array, newest first, and keeps
// only the last 48 hours; the task detail screen and the background-activity
// dialog read it.
//
// Every operation reads the stored text afresh; adding an entry keeps the
// entries it last wrote, each with its stored form, and reuses them while the
// stored text is still the one it wrote, so a long log is not parsed and
// encoded again for every entry. Entries age out only when a new one is
// written.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QMutex>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <string>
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

    // The process-wide service, made on first use.
    static SchedulerLogService& instance();
    static void resetInstance(); // tests

    // Adds an entry stamped now (Clock) and drops those older than 48 hours.
    // Never fails: a failure is logged and nothing is written.
    QCoro::Task<void> addEntry(SchedulerEventType event, QString taskId, QString taskName,
                               std::optional<QString> detail = std::nullopt);
    // Every stored entry, newest first, after re-reading the store's file so
    // that entries another process wrote are seen. Never fails (logged; empty).
    QCoro::Task<std::vector<SchedulerLogEntry>> readAll();
    // The entries of one task, newest first, without `scheduled` ones.
    QCoro::Task<std::vector<SchedulerLogEntry>> readForTask(QString taskId);
    // The entries later than now minus 48 hours.
    QCoro::Task<std::vector<SchedulerLogEntry>> readRecent48h();

    // The stored entries: none when the key is absent, empty or holds no JSON
    // array. Items that are no objects are ignored; an object that cannot be
    // read as an entry is skipped with a log line, and the others are kept.
    static std::vector<SchedulerLogEntry> _load(const PreferencesStore& preferences);

private:
    // One kept entry: its time and its stored form (compact JSON).
    struct Written {
        mcp_core::DateTime timestamp;
        std::string json;
    };
    // The text addEntry last stored and its entries, newest first.
    struct Journal {
        std::string text;
        std::deque<Written> entries;
    };
    QMutex _journalMutex;
    Journal _journal;
};

} // namespace norbrel
