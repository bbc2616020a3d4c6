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
        const DateTime now = mcp_core::Clock::instance().now();
        auto kept = newerThan(_load(*store), now.addSecs(-kRetentionSeconds));

        SchedulerLogEntry entry{now, std::move(taskId), std::move(taskName), event, std::move(detail)};
        Json list = Json::array();
        list.push_back(entry.toJson());
        for (const auto& e : kept) list.push_back(e.toJson());
        // No wait between the load above and this call: the store's memory takes
        // the new text at once, so entries of this process never overwrite each other.
        const QString key = QString::fromLatin1(kPreferenceKey);
        co_await store->setString(key, mcp_core::json::dump(list));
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
