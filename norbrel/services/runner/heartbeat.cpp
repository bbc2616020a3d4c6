/*
 * Runs one tick of the local schedule: _runDueTasks collects the tasks and agents whose cron slot
 * lies in the recent window, marks them as run in the store, runs them one after the other and
 * finally sees to the website and document indexes. The marking comes first because dueSlot
 * compares lastRun with the slot, so a tick that overlaps or follows does not take the same slot
 * again. Tasks are read anew before they are marked, run, retried and corrected, since they can
 * change while the tick waits. The ids of tasks in work are shared by the ticks of the process.
 */
#include "norbrel/services/runner/heartbeat.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/runner/cron_schedule.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QStringList>

#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

namespace norbrel {

using mcp_core::Clock;
using mcp_core::DateTime;
using norbrel_api::Agent;
using norbrel_api::TaskExecution;
using norbrel_api::WorkflowTask;

namespace {

constexpr std::int64_t kSecond = 1000000; // microseconds

// runEntry adds and removes the ids, and the collecting pass skips a task found here, which keeps
// two overlapping ticks from running it at once.
std::set<QString>& inFlightTaskIds() {
    static std::set<QString> ids; // the UI thread's; kept across ticks of one process
    return ids;
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }
QString timeText(const DateTime& t) {
    return t.toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
QString optTimeText(const std::optional<DateTime>& t) { return t ? timeText(*t) : QStringLiteral("null"); }
QString clockText(const std::optional<DateTime>& t) {
    return t ? t->toLocal().toQDateTime().toString(QStringLiteral("HH:mm")) : QStringLiteral("?");
}
// Returns a reference to one of its arguments, so the result must be copied or used within the
// same expression when an argument is a temporary. Equal times give `b`.
const DateTime& laterOf(const DateTime& a, const DateTime& b) { return a.isAfter(b) ? a : b; }

std::optional<DateTime> dueSlot(const QString& cron, const std::optional<DateTime>& nextRun,
                                const std::optional<DateTime>& lastRun, const DateTime& now, int intervalMinutes) {
    // The window reaches two intervals back, so a slot is still found when one tick is missed.
    // With an interval of 10 at 12:05 it starts at 11:45; an hourly cron then gives the slot
    // 12:00, which is due unless lastRun is 12:00 or later.
    const DateTime windowStart = now.addSecs(-2LL * intervalMinutes * 60);
    DateTime slot;
    try {
        // The search starts a second early so that a fire exactly at the start of the window is
        // found too.
        slot = nextCronFire(cron, windowStart.addSecs(-1));
    } catch (const std::exception&) {
        // A cron text that cannot be evaluated makes the task not due; it does not stop the tick
        // for the others.
        return std::nullopt;
    }
    // A stored next run that lies in the window and within 60 s of the computed fire is taken as
    // the slot itself: computed 12:00:00 and stored 12:00:30 give 12:00:30. One further off, say
    // from before the cron was changed, is ignored.
    if (nextRun && !nextRun->isBefore(windowStart) &&
        std::llabs((nextRun->microsSinceEpoch() - slot.microsSinceEpoch()) / kSecond) <= 60)
        slot = nextRun->toLocal();
    // The first fire found may still lie ahead: at 12:05 a cron for 12:30 gives 12:30, which is
    // not due yet.
    if (slot.isBefore(windowStart) || slot.isAfter(now)) return std::nullopt;
    // A last run at the slot or later has already served it. The marking pass relies on this
    // comparison.
    if (lastRun && !lastRun->isBefore(slot)) return std::nullopt;
    return slot;
}

// A task with a schedule of its own. "@manual" and the empty text mean run by
// hand, so they neither compute a next run nor hide the first agent's schedule.
bool hasOwnSchedule(const WorkflowTask& task) { return !isUnscheduledCron(task.executionPlan().cronExpression()); }

bool isSubtask(const WorkflowTask& task) { return task.chainConfig() && task.chainConfig()->isSubtask(); }
// Applied after each new read of a task. An empty optional, meaning the store no longer has the
// task, counts as not runnable, like a disabled task or a subtask.
bool isRunnable(const std::optional<WorkflowTask>& task) { return task && task->enabled() && !isSubtask(*task); }

// The agent with that id, else the task's first; none for a task without agents.
const Agent* agentOf(const WorkflowTask& task, const std::optional<QString>& id) {
    // The returned pointer leads into the task's own list, so it is valid only as long as that
    // task object.
    const auto& agents = task.agents();
    if (agents.empty()) return nullptr;
    if (id)
        for (const auto& a : agents)
            if (a.id() == *id) return &a;
    return &agents.front();
}

// The task's agents with the one of that id given `lastRun` (and `nextRun`, when given).
std::vector<Agent> withAgentRun(const WorkflowTask& task, const QString& id, const DateTime& lastRun,
                                const std::optional<DateTime>& nextRun = std::nullopt) {
    // Works on a copy and returns it; the caller has to save it. An id that is not in the list
    // gives the agents back unchanged.
    std::vector<Agent> agents = task.agents();
    for (auto& a : agents) {
        if (a.id() != id) continue;
        Agent::Changes c;
        c.lastRun = lastRun;
        if (nextRun) c.nextRun = nextRun;
        a = a.copyWith(c);
    }
    return agents;
}

// Both times are set as given, so passing none clears the stored value; a caller that wants to
// keep one must pass it in. The other options are carried over, except that the execution is put
// down as not running.
TaskExecution withRunTimes(const TaskExecution& e, const std::optional<DateTime>& lastRun,
                           const std::optional<DateTime>& nextRun) {
    TaskExecution::Options o = e.options();
    o.lastRun = lastRun;
    o.nextRun = nextRun;
    o.isRunning = false;
    return TaskExecution(std::move(o));
}

// The next run of a task with its own schedule from `from`; otherwise, or
// when the schedule cannot be evaluated, the stored one.
std::optional<DateTime> nextRunFrom(const WorkflowTask& task, const DateTime& from) {
    if (!hasOwnSchedule(task)) return task.execution().nextRun();
    try {
        return nextCronFire(task.executionPlan().cronExpression(), from);
    } catch (const std::exception&) {
        return task.execution().nextRun();
    }
}

// One thing to run. An empty `agentId` means the task is due by its own schedule; otherwise the
// run starts at that agent. `task` is the state at the time of collecting and may be outdated by
// the time the entry is reached.
struct DueEntry {
    WorkflowTask task;
    DateTime slot;
    std::optional<QString> agentId;
};

// Makes the journal's short form: a task Report due at 09:00 through agent a1, last run at 08:00,
// reads "Report[a1](slot=09:00,last=08:00)". A missing last run shows as "?".
QString labelOf(const DueEntry& e) {
    QString label = e.task.name();
    std::optional<DateTime> last = e.task.execution().lastRun();
    if (e.agentId) {
        label += QLatin1Char('[') + *e.agentId + QLatin1Char(']');
        const Agent* agent = agentOf(e.task, e.agentId);
        last = agent ? agent->lastRun() : std::nullopt;
    }
    return label + QStringLiteral("(slot=") + clockText(e.slot) + QStringLiteral(",last=") + clockText(last) +
           QLatin1Char(')');
}

// What a tick needs from outside. The coroutines below take it by reference across their awaits,
// which holds because the function that made it awaits them before it returns. `store` is itself a
// reference and must outlive the tick.
struct Services {
    TaskDatabaseService& store;
    TaskRunFunction run;
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> wait;
    std::function<InternalMcpServerPtr(const QString&)> createServer;
};

// Takes what the context provides and fills each gap with the real service, so a caller can
// replace the store, the runner, the waiting or the server creation separately.
Services servicesOf(const HeartbeatContext& c) {
    Services s{c.store ? *c.store : TaskDatabaseService::instance(), c.run, c.wait, c.createServer};
    if (!s.run) s.run = runOnNewRunner;
    if (!s.wait) s.wait = [](std::chrono::milliseconds d) { return Clock::instance().sleep(d); };
    if (!s.createServer)
        s.createServer = [](const QString& type) { return InternalMcpRegistry::instance().create(type); };
    return s;
}

QCoro::Task<void> journal(SchedulerEventType event, QString taskId, QString taskName, QString detail) {
    auto adding =
        SchedulerLogService::instance().addEntry(event, std::move(taskId), std::move(taskName), std::move(detail));
    co_await adding;
}

QCoro::Task<std::optional<WorkflowTask>> readTask(TaskDatabaseService& store, QString id) {
    QCoro::Task<std::optional<WorkflowTask>> pending = store.getTask(std::move(id));
    std::optional<WorkflowTask> task = co_await pending;
    co_return task;
}

QCoro::Task<TaskRunResult> runOnce(const Services& s, WorkflowTask task, std::optional<QString> agentId) {
    QCoro::Task<TaskRunResult> pending = s.run(std::move(task), std::move(agentId));
    TaskRunResult result = co_await pending;
    co_return result;
}

// Every awaited call below starts from a named task: g++ 12 destroys the
// temporaries of an awaited full-expression twice.

// Pass 2 for one entry: the entry to run, or none when it is skipped.
QCoro::Task<std::optional<DueEntry>> preMark(const Services& s, const QString& tag, DueEntry entry, DateTime now,
                                             int interval) {
    const QString name = quoted(entry.task.name());
    auto reading = readTask(s.store, entry.task.id());
    // The entry comes from a read made before the hook and before other entries were marked, so
    // the task may have been disabled or removed since.
    const std::optional<WorkflowTask> latest = co_await reading;
    if (!isRunnable(latest)) {
        log.debug(tag + QStringLiteral(" Skipping ") + name +
                  QStringLiteral(" before pre-mark — task disabled or removed"));
        auto noting = journal(SchedulerEventType::skipped, entry.task.id(), entry.task.name(),
                              QStringLiteral("disabled-before-run"));
        co_await noting;
        co_return std::nullopt;
    }
    const Agent* agent = entry.agentId ? agentOf(*latest, entry.agentId) : nullptr;
    // The slot is worked out again from the latest state with the tick's own `now`. Time that has
    // passed since collecting makes no difference, but an edited cron or a run recorded by someone
    // else does.
    const std::optional<DateTime> slot =
        entry.agentId ? (agent ? _computeExecutorDueScheduledTime(*agent, now, interval) : std::nullopt)
                      : _computeDueScheduledTime(*latest, now, interval);
    if (!slot) {
        log.debug(tag + QStringLiteral(" Skipping ") + name +
                  QStringLiteral(" before pre-mark — no longer due in latest state"));
        auto noting = journal(SchedulerEventType::skipped, entry.task.id(), entry.task.name(),
                              QStringLiteral("not-due-latest-state"));
        co_await noting;
        co_return std::nullopt;
    }
    const std::optional<DateTime> lastRun =
        entry.agentId ? (agent ? agent->lastRun() : std::nullopt) : latest->execution().lastRun();
    if (lastRun && !lastRun->isBefore(*slot)) {
        log.debug(tag + QStringLiteral(" Skipping ") + name +
                  QStringLiteral(" before pre-mark — slot already handled (lastRun=") + timeText(*lastRun) +
                  QStringLiteral(", slot=") + timeText(*slot) + QLatin1Char(')'));
        auto noting = journal(SchedulerEventType::skipped, entry.task.id(), entry.task.name(),
                              QStringLiteral("already-handled-slot"));
        co_await noting;
        co_return std::nullopt;
    }

    // Due slots are not later than `now`, so this normally gives `now`. For a slot of 12:00
    // handled at 12:05, lastRun becomes 12:05 and an hourly schedule goes on at 13:00. A last run
    // at or past the slot is what closes it.
    const DateTime mark = laterOf(*slot, now);
    const std::optional<DateTime> nextRun = nextRunFrom(*latest, mark);
    const TaskExecution marked = withRunTimes(latest->execution(), mark, nextRun);
    WorkflowTask stored = *latest;
    if (!entry.agentId) {
        auto marking = s.store.updateExecution(latest->id(), marked);
        co_await marking;
        const auto& agents = latest->agents();
        // A first agent with a plan of its own gets the same mark. Otherwise it would still count
        // the slot as open if the task's schedule, which hides the agent's, were taken away.
        if (!agents.empty() && agents.front().executionPlan()) {
            WorkflowTask::Changes c;
            // `latest` was read before updateExecution, so it still holds the old run times;
            // saving the whole task without this line would write them back over the mark.
            c.execution = marked;
            c.agents = withAgentRun(*latest, agents.front().id(), mark, nextRun ? nextRun : agents.front().nextRun());
            stored = latest->copyWith(c);
            auto saving = s.store.saveTask(stored);
            co_await saving;
        } else {
            WorkflowTask::Changes c;
            c.execution = marked;
            stored = latest->copyWith(c);
        }
    } else {
        WorkflowTask::Changes c;
        // An agent's start counts as a run of its task too, so both receive the mark in one save.
        // The agent's stored next run is left alone.
        c.execution = marked;
        c.agents = withAgentRun(*latest, agent->id(), mark);
        stored = latest->copyWith(c);
        auto saving = s.store.saveTask(stored);
        co_await saving;
    }
    log.debug(tag + QStringLiteral(" Pre-marked lastRun=") + timeText(mark) + QStringLiteral(" for ") + name +
              QStringLiteral(" (startExecutorId=") + entry.agentId.value_or(QStringLiteral("null")) + QLatin1Char(')'));
    // Carries the slot just computed, not the one from collecting, because correctRunTimes
    // measures the stored times against it.
    co_return DueEntry{std::move(stored), *slot, entry.agentId};
}

// Pass 3, step 5: the run times after the run.
QCoro::Task<void> correctRunTimes(const Services& s, const QString& tag, const DueEntry& entry) {
    // The run may have written times of its own. Whatever it left, lastRun must not stay before
    // the slot, or a tick within the window would run the task again.
    const QString name = quoted(entry.task.name());
    auto reading = readTask(s.store, entry.task.id());
    const std::optional<WorkflowTask> current = co_await reading;
    if (!current) co_return;
    const std::optional<DateTime> storedLast = current->execution().lastRun();
    const std::optional<DateTime> storedNext = current->execution().nextRun();
    // Computed from the clock after the run, as a long run can pass further fires: for an hourly
    // task with slot 12:00 that ends at 13:10 the next run is 14:00, not 13:00. Without a schedule
    // of its own the task keeps the stored time.
    const std::optional<DateTime> expectedNext =
        hasOwnSchedule(*current) ? nextRunFrom(*current, laterOf(entry.slot, Clock::instance().now())) : storedNext;
    const bool lastBehind = !storedLast || storedLast->isBefore(entry.slot);
    const bool nextDiffers = expectedNext && (!storedNext || !storedNext->isAtSameMomentAs(*expectedNext));
    if (lastBehind || nextDiffers) {
        // lastRun is only moved forward: a stored time at or after the slot stays, even if the
        // next run needs correcting.
        const DateTime newLast = lastBehind ? entry.slot : *storedLast;
        auto correcting = s.store.updateExecution(
            current->id(), withRunTimes(current->execution(), newLast, expectedNext ? expectedNext : storedNext));
        co_await correcting;
        log.debug(tag + QStringLiteral(" Corrected main lastRun=") + timeText(newLast) + QStringLiteral(" nextRun=") +
                  optTimeText(expectedNext) + QStringLiteral(" for ") + name + QStringLiteral(" (was lastRun=") +
                  optTimeText(storedLast) + QLatin1Char(')'));
    }
    if (!entry.agentId) co_return;
    const Agent* agent = agentOf(*current, entry.agentId);
    // Nothing to do when the run itself has recorded the agent's time at the slot or later.
    if (!agent || (agent->lastRun() && !agent->lastRun()->isBefore(entry.slot))) co_return;
    const std::optional<DateTime> old = agent->lastRun();
    const QString agentName = agent->name();
    WorkflowTask::Changes c;
    c.agents = withAgentRun(*current, agent->id(), entry.slot);
    // The correction above may have changed the execution after `current` was read. Applying the
    // agents to a new copy keeps this full save from undoing it.
    auto rereading = readTask(s.store, current->id());
    const std::optional<WorkflowTask> newest = co_await rereading;
    auto saving = s.store.saveTask((newest ? *newest : *current).copyWith(c));
    co_await saving;
    log.debug(tag + QStringLiteral(" Corrected lastRun to slot=") + timeText(entry.slot) +
              QStringLiteral(" for executor ") + quoted(agentName) + QStringLiteral(" of ") + name +
              QStringLiteral(" (was ") + optTimeText(old) + QLatin1Char(')'));
}

// Pass 3 for one entry.
QCoro::Task<void> runEntry(const Services& s, const QString& tag, const DueEntry& entry) {
    const QString id = entry.task.id();
    const QString name = quoted(entry.task.name());
    // The check and the insert have no suspension between them, so of two overlapping ticks only
    // one can get past. The other leaves the entry to the run under way.
    if (inFlightTaskIds().count(id)) co_return;
    inFlightTaskIds().insert(id);
    // Gives the id back on every way out: early return, exception or normal end. It is created
    // after the insert, so a tick turned away above does not remove the id of the one that holds
    // it.
    struct Release {
        QString id;
        ~Release() { inFlightTaskIds().erase(id); }
    } release{id};
    try {
        // Earlier entries of this pass may have run for a long time, so the task is read once
        // more. If it is skipped here its mark stays, and the slot counts as handled.
        auto reading = readTask(s.store, id);
        const std::optional<WorkflowTask> latest = co_await reading;
        if (!isRunnable(latest)) {
            log.debug(tag + QStringLiteral(" Skipping ") + name +
                      QStringLiteral(" before execute — task disabled or removed"));
            auto noting =
                journal(SchedulerEventType::skipped, id, entry.task.name(), QStringLiteral("disabled-before-execute"));
            co_await noting;
            co_return;
        }
        auto running = runOnce(s, *latest, entry.agentId);
        const TaskRunResult result = co_await running;
        // Decided by the wording of the message alone; a failure without a message is not retried.
        if (!result.success && _isTransientError(result.message)) {
            log.debug(tag + QStringLiteral(" ") + name +
                      QStringLiteral(" failed with transient error, retrying in 30 s..."));
            // The id stays in the in-flight set during the pause, so another tick cannot start the
            // task between the two attempts.
            QCoro::Task<void> pause = s.wait(std::chrono::seconds(30));
            co_await pause;
            auto rereading = readTask(s.store, id);
            const std::optional<WorkflowTask> again = co_await rereading;
            // A task disabled or deleted during the pause is not tried again, but the code below
            // still corrects its run times.
            if (!isRunnable(again)) {
                log.debug(tag + QStringLiteral(" Skipping retry for ") + name +
                          QStringLiteral(" — task disabled before retry"));
            } else {
                auto retrying = runOnce(s, *again, entry.agentId);
                co_await retrying; // at most one retry; its outcome is the runner's to record
            }
        }
        // Has its own try so that a failed correction is not logged as a failed run. If the run
        // itself throws, this step is skipped and the times from the marking stand.
        try {
            auto correcting = correctRunTimes(s, tag, entry);
            co_await correcting;
        } catch (const std::exception& e) {
            log.debug(tag + QStringLiteral(" Failed to correct lastRun for ") + name + QStringLiteral(": ") +
                      mcp_core::errorText(e));
        }
    } catch (const std::exception& e) {
        log.debug(tag + QStringLiteral(" Error running ") + name + QStringLiteral(": ") + mcp_core::errorText(e));
    }
}

struct IndexSchedule {
    QString cron;
    std::optional<DateTime> lastIndexedAt;
};

// The slot of an index schedule when it is due, none otherwise; throws CronError.
std::optional<DateTime> indexSlot(const IndexSchedule& schedule, const DateTime& now, int interval) {
    // The same window as in dueSlot, but without a stored next run to adjust the slot. With an
    // interval of 15 at 03:10 it starts at 02:40, so a daily 03:00 fire is due unless the last
    // indexing was at 03:00 or later.
    const DateTime windowStart = now.addSecs(-2LL * interval * 60);
    const DateTime slot = nextCronFire(schedule.cron, windowStart.addSecs(-1));
    if (slot.isBefore(windowStart) || slot.isAfter(now)) return std::nullopt;
    if (schedule.lastIndexedAt && !schedule.lastIndexedAt->isBefore(slot)) return std::nullopt;
    return slot;
}

// Accepts null, for a server that could not be made. A failing dispose is logged and goes no
// further, so it does not turn a successful indexing into a failed one.
QCoro::Task<void> disposeQuietly(InternalMcpServerPtr server) {
    if (!server) co_return;
    try {
        auto disposing = server->dispose();
        co_await disposing;
    } catch (const std::exception& e) {
        log.debug(QStringLiteral("[Heartbeat] Index server dispose failed: ") + mcp_core::errorText(e));
    }
}

// One due index run: what differs between the website and the document index is
// their settings, the server they drive and how a success is recorded.
struct IndexJob {
    QString label; // "Website", "Document"
    QString cron;
    QString sources; // nothing to index when blank
    std::optional<DateTime> lastIndexedAt;
    QString serverType;
    const char* missingServer;
    // The closures given here are coroutines that read their captures from the closure object, so
    // the job must outlive the tasks they return. runIndexJob sees to that by holding the job by
    // value in its own frame.
    std::function<QCoro::Task<void>(InternalMcpServer&)> index;
    // Called after a successful indexing; it stores the time that closes the slot.
    std::function<QCoro::Task<void>()> record;
};

QCoro::Task<void> runIndexJob(const Services& s, IndexJob job, DateTime now, int interval) {
    // A manual schedule or an empty source list ends the job before a server is made. Both texts
    // arrive already trimmed.
    if (isUnscheduledCron(job.cron) || job.sources.isEmpty()) co_return;
    std::optional<DateTime> slot;
    try {
        slot = indexSlot({job.cron, job.lastIndexedAt}, now, interval);
    } catch (const std::exception& e) {
        log.debug(QStringLiteral("[Heartbeat] ") + job.label + QStringLiteral(" index cron parse error: ") +
                  mcp_core::errorText(e));
        co_return;
    }
    if (!slot) co_return;
    log.debug(QStringLiteral("[Heartbeat] ") + job.label + QStringLiteral(" index due (scheduled=") + timeText(*slot) +
              QStringLiteral(") — indexing."));
    InternalMcpServerPtr server;
    // The error is kept as text because co_await is not allowed inside a catch handler, and the
    // server has to be disposed after a failure as well.
    std::optional<QString> failure;
    try {
        server = s.createServer(job.serverType);
        if (!server) throw std::runtime_error(job.missingServer);
        QCoro::Task<void> indexing = job.index(*server);
        co_await indexing;
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    auto disposing = disposeQuietly(server);
    co_await disposing;
    try {
        // Only a success is recorded. After a failure the slot stays open and later ticks try
        // again while it lies in the window: with an interval of 10, a 03:00 slot until 03:20.
        if (!failure) {
            QCoro::Task<void> recording = job.record();
            co_await recording;
        }
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    if (failure) log.debug(QStringLiteral("[Heartbeat] ") + job.label + QStringLiteral(" index failed: ") + *failure);
}

QCoro::Task<void> runWebsiteIndex(const Services& s, DateTime now, int interval) {
    auto& settings = DataSourcesSettingsService::instance();
    IndexJob job{
        .label = QStringLiteral("Website"),
        .cron = settings.websiteIndexCron().trimmed(),
        .sources = settings.websiteIndexUrls().trimmed(),
        .lastIndexedAt = settings.websiteIndexLastIndexedAt(),
        .serverType = QStringLiteral("website_search"),
        .missingServer = "the website search server is not available",
        .index = [&settings](InternalMcpServer& server) -> QCoro::Task<void> {
            // The settings are read when the indexing starts, not when the job was put together.
            const mcp_core::Json params{{"websiteUrls", settings.websiteIndexUrls().trimmed().toStdString()},
                                        {"maxPages", settings.websiteIndexMaxPages()},
                                        {"indexingStrategy", "now"}};
            QCoro::Task<void> indexing = server.initialize(params); // crawls before it returns
            co_await indexing;
        },
        .record = [&settings]() -> QCoro::Task<void> {
            // Passes the current schedule, page limit and addresses back with the new time, so a
            // change the user made during the crawl is not overwritten by older values.
            auto recording = settings.saveWebsiteIndex(settings.websiteIndexCron(), settings.websiteIndexMaxPages(),
                                                       settings.websiteIndexUrls(), Clock::instance().now());
            co_await recording;
        },
    };
    auto running = runIndexJob(s, std::move(job), now, interval);
    co_await running;
}

QCoro::Task<void> runDocumentIndex(const Services& s, DateTime now, int interval) {
    auto& settings = DataSourcesSettingsService::instance();
    IndexJob job{
        .label = QStringLiteral("Document"),
        .cron = settings.documentIndexCron().trimmed(),
        .sources = settings.documentRootPaths().trimmed(),
        .lastIndexedAt = settings.documentIndexLastIndexedAt(),
        .serverType = QStringLiteral("document"),
        .missingServer = "the document server is not available",
        .index = [&settings](InternalMcpServer& server) -> QCoro::Task<void> {
            const mcp_core::Json params{{"rootPath", settings.documentRootPaths().toStdString()},
                                        {"fileTypes", settings.documentFileTypes().toStdString()},
                                        {"indexingStrategy", "now"}};
            QCoro::Task<void> indexing = server.initialize(params); // indexes before it returns
            co_await indexing;
            // The document index is built in two steps: initialize sets up the server, then its
            // tool "reindex" is run without arguments.
            QCoro::Task<mcp_core::Json> reindexing =
                server.executeTool(QStringLiteral("reindex"), mcp_core::Json::object());
            const mcp_core::Json answer = co_await reindexing;
            // The tool can report a failure inside its answer instead of throwing. Turning it into
            // an exception lets runIndexJob log it and leave the last index time unchanged.
            if (answer.is_object() && answer.contains("error"))
                throw std::runtime_error(answer["error"].is_string() ? answer["error"].get<std::string>()
                                                                     : answer["error"].dump());
        },
        .record = [&settings]() -> QCoro::Task<void> {
            // The existing settings go back together with the new time, since the save takes them
            // as one set.
            DocumentIndexOptions o;
            o.fileTypes = settings.storedDocumentFileTypes();
            o.cron = settings.documentIndexCron();
            o.lastIndexedAt = Clock::instance().now();
            auto recording = settings.saveDocumentIndex(settings.documentRootPaths(), o);
            co_await recording;
        },
    };
    auto running = runIndexJob(s, std::move(job), now, interval);
    co_await running;
}

} // namespace

// Only 5, 10 and 15 are accepted. Another number, no entry or a value that cannot be read as a
// number gives 10. The result sets the width of the window in which slots count as due.
QCoro::Task<int> _resolveHeartbeatInterval() {
    try {
        const std::optional<qint64> value =
            PreferencesStore::instance()->getInt(QStringLiteral("app_pref_background_check_interval"));
        if (value && (*value == 5 || *value == 10 || *value == 15)) co_return static_cast<int>(*value);
    } catch (const std::exception&) {}
    co_return 10;
}

std::optional<DateTime> _computeDueScheduledTime(const WorkflowTask& task, const DateTime& now, int intervalMinutes) {
    return dueSlot(task.executionPlan().cronExpression(), task.execution().nextRun(), task.execution().lastRun(), now,
                   intervalMinutes);
}

// The agent's counterpart of _computeDueScheduledTime, working on its own plan and run times. An
// agent without a plan is not due.
std::optional<DateTime> _computeExecutorDueScheduledTime(const Agent& agent, const DateTime& now, int intervalMinutes) {
    if (!agent.executionPlan()) return std::nullopt;
    return dueSlot(agent.executionPlan()->cronExpression(), agent.nextRun(), agent.lastRun(), now, intervalMinutes);
}

// False just for an agent with the first agent's id that no edge leads to. Others are started by
// the flow of the task, so a plan of their own does not start them. For a task without agents the
// answer is true.
bool _isExecutorCalledByPrevious(const WorkflowTask& task, const Agent& agent) {
    for (const auto& edge : task.edges())
        if (edge.targetAgentId() == agent.id()) return true;
    return task.agents().empty() || task.agents().front().id() != agent.id();
}

bool _isTransientError(const std::optional<QString>& message) {
    if (!message) return false;
    // The marks below are in lower case and compared as they stand, so a new one must be lower
    // case too. "Connection refused by host" matches, "Invalid model" does not.
    const QString text = message->toLower();
    static const char* const kMarks[] = {"connection refused",
                                         "connection reset",
                                         "timed out",
                                         "timeout",
                                         "socket",
                                         "host lookup failed",
                                         "network is unreachable",
                                         "failed host lookup",
                                         "no address associated"};
    for (const char* mark : kMarks)
        if (text.contains(QLatin1String(mark))) return true;
    return false;
}

QCoro::Task<bool> _isAppActive() {
    try {
        const std::optional<qint64> stamp = PreferencesStore::instance()->getInt(QStringLiteral("app_is_foreground"));
        if (!stamp) co_return false;
        // The preference holds a time in milliseconds, not a yes or no. The age is cut to whole
        // seconds, so 40.9 s still counts as active and 41 s does not; a stamp slightly ahead of
        // the clock gives a negative age and counts as active.
        const std::int64_t ageSecs = (Clock::instance().now().millisSinceEpoch() - *stamp) / 1000;
        co_return ageSecs < 41;
    } catch (const std::exception&) {
        co_return false;
    }
}

// The whole tick sits in one try: a standard exception from a step without a handler of its own
// ends the tick with a log line and does not reach the caller.
QCoro::Task<void> _runDueTasks(QString tag, HeartbeatContext context) {
    const Services s = servicesOf(context);
    try {
        const auto prefs = PreferencesStore::instance();
        // Tested before the task store is read. Without a stored mode the tick goes on as local.
        if (prefs->getString(QStringLiteral("server_mode")).value_or(QStringLiteral("local")) ==
            QLatin1String("remote")) {
            log.debug(tag + QStringLiteral(" App is in remote server mode — skipping local task scheduler run."));
            co_return;
        }
        // Taken once and passed along, so that the collecting, the marking and the index jobs
        // judge slots by the same moment however long the steps between them take.
        const DateTime now = Clock::instance().now();
        auto resolving = _resolveHeartbeatInterval();
        const int interval = co_await resolving;
        QCoro::Task<std::vector<WorkflowTask>> reading = s.store.getAllTasks();
        const std::vector<WorkflowTask> tasks = co_await reading;

        // Pass 1: what is due.
        std::vector<DueEntry> due;
        int candidates = 0;
        for (const auto& task : tasks) {
            if (!task.enabled() || isSubtask(task)) continue;
            ++candidates;
            // Counted as a candidate but left alone; its slot can still be taken by a later tick
            // if it remains open.
            if (inFlightTaskIds().count(task.id())) {
                log.debug(tag + QStringLiteral(" Skipping ") + quoted(task.name()) +
                          QStringLiteral(" — already in flight"));
                continue;
            }
            const std::optional<DateTime> taskSlot = _computeDueScheduledTime(task, now, interval);
            if (taskSlot) due.push_back({task, *taskSlot, std::nullopt});
            const auto& agents = task.agents();
            for (std::size_t i = 0; i < agents.size(); ++i) {
                const Agent& agent = agents[i];
                // The task's schedule takes precedence over its first agent's, even when the task
                // is not due at the moment. Otherwise one task could start twice for what is meant
                // as one schedule.
                if (i == 0 && (taskSlot || hasOwnSchedule(task))) continue;
                if (!agent.executionPlan() || _isExecutorCalledByPrevious(task, agent)) continue;
                if (auto slot = _computeExecutorDueScheduledTime(agent, now, interval))
                    due.push_back({task, *slot, agent.id()});
            }
        }
        // In the background, tasks that need the embedded model are dropped before anything is
        // marked. Their slots stay open, so a tick in the opened app can still run them within the
        // window.
        if (isBackgroundRunnerContext()) {
            std::vector<DueEntry> kept;
            for (auto& entry : due) {
                if (!taskUsesEmbeddedLlm(entry.task)) {
                    kept.push_back(std::move(entry));
                    continue;
                }
                log.debug(tag + QStringLiteral(" Skipping ") + quoted(entry.task.name()) +
                          QStringLiteral(" — embedded model requires app to be open; posting notification."));
                auto noting = journal(SchedulerEventType::skipped, entry.task.id(), entry.task.name(),
                                      QStringLiteral("embedded-model-background"));
                co_await noting;
            }
            due = std::move(kept);
        }
        log.debug(tag + QStringLiteral(" %1/%2 enabled non-subtask(s) due (interval=%3m)")
                            .arg(due.size())
                            .arg(candidates)
                            .arg(interval));
        QStringList labels;
        for (const auto& entry : due) labels << labelOf(entry);
        // The journal wants the bare name: the tag "[Heartbeat]" becomes "Heartbeat".
        QString tagName = tag.trimmed();
        tagName.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        // Written on ticks without due entries as well, so the journal shows that the tick took
        // place.
        auto noting =
            journal(SchedulerEventType::alarm, QString::fromLatin1(SchedulerLogService::kHeartbeatTaskId), tagName,
                    due.empty() ? QStringLiteral("0 due")
                                : QStringLiteral("%1 due: ").arg(due.size()) + labels.join(QStringLiteral(" | ")));
        co_await noting;

        // Runs after the due entries are known and before they are marked. Changes it makes to the
        // stored tasks take effect, because preMark reads them again.
        if (context.afterCollecting) {
            QCoro::Task<void> hook = context.afterCollecting();
            co_await hook;
        }

        // Pass 2: mark every entry as run before running any.
        std::vector<DueEntry> marked;
        // A run can last longer than an interval. Were each entry marked just before its own run,
        // a tick in the meantime would find the waiting ones still due and start them too.
        for (const auto& entry : due) {
            // A failure here costs one entry: it is not added to `marked` and so not run, and the
            // others go on.
            try {
                auto marking = preMark(s, tag, entry, now, interval);
                auto kept = co_await marking;
                if (kept) marked.push_back(std::move(*kept));
            } catch (const std::exception& e) {
                log.debug(tag + QStringLiteral(" Pre-mark failed for ") + quoted(entry.task.name()) +
                          QStringLiteral(": ") + mcp_core::errorText(e));
            }
        }

        // Pass 3: run them one after the other.
        for (const auto& entry : marked) {
            // Awaited one by one, so two runs of the same tick do not overlap. `entry` is passed
            // by reference and stays valid because `marked` lives in this frame until the loop
            // ends.
            auto running = runEntry(s, tag, entry);
            co_await running;
        }

        // Gets the time at which the tick began. Measured by the clock after the runs, an index
        // slot could have dropped out of the window while the tasks were working.
        auto indexing = _runDueIndexJobs(now, interval, context);
        co_await indexing;
    } catch (const std::exception& e) {
        log.debug(tag + QStringLiteral(" Heartbeat failed: ") + mcp_core::errorText(e));
    }
}

QCoro::Task<void> _runDueIndexJobs(DateTime now, int intervalMinutes, HeartbeatContext context) {
    // Built anew from the context, because this function can also be called without _runDueTasks.
    const Services s = servicesOf(context);
    // A fire that was due as the mode switched: the local servers index nothing in server mode.
    if (index_support::isServerMode()) {
        log.debug(QStringLiteral("[Heartbeat] Server mode — the task server keeps its own index; nothing indexed."));
        co_return;
    }
    // Each index has its own try, so a failure of the website index does not keep the documents
    // from being indexed.
    try {
        auto website = runWebsiteIndex(s, now, intervalMinutes);
        co_await website;
    } catch (const std::exception& e) {
        log.debug(QStringLiteral("[Heartbeat] Website index failed: ") + mcp_core::errorText(e));
    }
    try {
        auto documents = runDocumentIndex(s, now, intervalMinutes);
        co_await documents;
    } catch (const std::exception& e) {
        log.debug(QStringLiteral("[Heartbeat] Document index failed: ") + mcp_core::errorText(e));
    }
}

QCoro::Task<void> scheduleWebsiteIndexAlarm() { co_return; }

} // namespace norbrel
