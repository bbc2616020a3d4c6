#include "norbrel/services/runner/scheduler_log_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/utils/app_logger.h"

#include <QMutex>

#include <array>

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
        try {
            out.push_back(SchedulerLogEntry::fromJson(item));
        } catch (const std::exception& e) {
            // One damaged entry must not take the whole journal with it.
            log.warning(QStringLiteral("[SchedulerLog] skipped unreadable entry %1: ").arg(index) +
                        mcp_core::errorText(e));
        }
    }
    return out;
}

QCoro::Task<void> SchedulerLogService::addEntry(SchedulerEventType event, QString taskId, QString taskName,
                                                std::optional<QString> detail) {
    try {
        const auto store = PreferencesStore::instance();
        const QString key = QString::fromLatin1(kPreferenceKey);
        const DateTime now = mcp_core::Clock::instance().now();
        const DateTime cutoff = now.addSecs(-kRetentionSeconds);
        const SchedulerLogEntry entry{now, std::move(taskId), std::move(taskName), event, std::move(detail)};

        QCoro::Task<void> writing;
        {
            QMutexLocker lock(&_journalMutex);
            Journal& journal = _journal;
            // The stored text decides: while it is the one written last, its
            // entries are known; anything else (another process, a reload, a
            // list stored by someone else) is read afresh.
            const std::optional<Json> stored = store->value(key);
            const bool current = stored && stored->is_string() && stored->get_ref<const std::string&>() == journal.text;
            if (current) {
                std::erase_if(journal.entries, [&](const Written& w) { return !w.timestamp.isAfter(cutoff); });
            } else {
                journal.entries.clear();
                for (const auto& e : newerThan(_load(*store), cutoff))
                    journal.entries.push_back({e.timestamp, storedForm(e)});
            }
            journal.entries.push_front({now, storedForm(entry)});
            // The compact array of the entries, byte for byte what dumping the list writes.
            size_t size = 2;
            for (const Written& w : journal.entries) size += w.json.size() + 1;
            journal.text.clear();
            journal.text.reserve(size);
            journal.text += '[';
            for (const Written& w : journal.entries) {
                if (journal.text.size() > 1) journal.text += ',';
                journal.text += w.json;
            }
            journal.text += ']';
            // The store's memory takes the new text before this call returns,
            // so entries of this process never overwrite each other.
            writing = store->setValues({{key, Json(journal.text)}});
        }
        co_await std::move(writing);
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[SchedulerLog] write failed: ") + mcp_core::errorText(e));
    }
}

QCoro::Task<std::vector<SchedulerLogEntry>> SchedulerLogService::readAll() {
    try {
        const auto store = PreferencesStore::instance();
        store->reload();
        co_return _load(*store);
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
