/*
 * Fires stored tasks at their cron times and keeps the website and document index jobs on timers
 * of their own. Arming a task works out its next cron time, and one shared timer is set for the
 * earliest; when it goes off, the due tasks leave the armed map, run through the runner, and are
 * armed again from a freshly read row. State is held by shared pointer, so a run still suspended
 * outlives the service and sees the disposed flag. A generation number per task tells a resumed
 * fire whether the task was armed anew or cancelled meanwhile. Index jobs need syncIndexJobs once
 * before settings changes re-arm them.
 */
#include "norbrel/services/runner/scheduler_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/services/runner/cron_schedule.h"
#include "norbrel/services/runner/heartbeat.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

namespace norbrel {

using mcp_core::Clock;
using mcp_core::ClockTimer;
using mcp_core::DateTime;
using norbrel_api::TaskSummary;
using norbrel_api::WorkflowTask;

// Owned jointly by the service and the coroutines in progress; timer and settings callbacks hold
// it weakly, so a pending callback does not keep it alive.
struct WindowsSchedulerService::State {
    // One armed task: when it fires next and the summary its fire carries.
    struct Armed {
        DateTime next;
        TaskSummary task;
        // The value in `generations` when this entry was armed; a fire carries it along and gives
        // up once the two differ.
        std::int64_t generation = 0;
        std::uint64_t order = 0; // arming order: tasks due at the same time fire in it
    };
    Options options;
    // The armed tasks share one clock timer, set for the earliest of them: a
    // timer of its own for each task cost a timer object, its connection and
    // its callback per stored task, for as long as the program ran.
    std::map<QString, Armed> armed;
    std::uint64_t nextOrder = 0;
    ClockTimer wake;
    std::optional<DateTime> wakeAt; // what `wake` is set for while it is active
    // Start of the last accepted run by task id, the base of the minimum gap. Dropping a timer
    // keeps it, so disabling and re-enabling a task does not shorten the gap; forgetting the task
    // clears it.
    std::map<QString, DateTime> lastFiredAt;
    std::set<QString> running;
    // Raised by one at each successful arming. An absent id matches no fire, which is how
    // cancelling reaches a fire that is already under way.
    std::map<QString, std::int64_t> generations;
    std::map<QString, ClockTimer> indexTimers; // by job: "website", "document"
    bool indexRunning = false;
    int settingsListener = 0;   // re-arms the index jobs when their schedules change
    QStringList armedSchedules; // the schedules and sources the index timers were armed for
    bool disposed = false;
    // Counts task fires and index fires that have not finished, including those waiting on a run.
    int firesInProgress = 0;
};

namespace {

using State = WindowsSchedulerService::State;

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

void line(const QString& text) { log.debug(QStringLiteral("[Scheduler/Win] ") + text); }

void armWake(const std::shared_ptr<State>& s);

// Leaves the generation alone: a fire in progress still counts as current and decides by the
// stored row whether to arm the task again. Pass `wakeNow` false when changing several tasks, then
// call armWake once.
void dropTimer(const std::shared_ptr<State>& s, const QString& id, bool wakeNow = true) {
    if (s->armed.erase(id) && wakeNow) armWake(s);
}

// Erasing the generation makes a fire in progress stale, so it does not arm the task again. The
// run itself is not stopped.
void forget(const std::shared_ptr<State>& s, const QString& id, bool wakeNow = true) {
    dropTimer(s, id, wakeNow);
    s->lastFiredAt.erase(id);
    s->running.erase(id);
    s->generations.erase(id);
}

std::optional<std::int64_t> generationOf(const State& s, const QString& id) {
    const auto it = s.generations.find(id);
    if (it == s.generations.end()) return std::nullopt;
    return it->second;
}

// One row, not the whole list: a fire needs only its own task.
QCoro::Task<std::optional<WorkflowTask>> readTask(std::shared_ptr<State> s, QString id) {
    // A reader given in the options takes the place of the database lookup.
    QCoro::Task<std::optional<WorkflowTask>> pending =
        s->options.readTask ? s->options.readTask(id) : TaskDatabaseService::instance().getTask(id);
    std::optional<WorkflowTask> task = co_await pending;
    co_return task;
}

void scheduleTimer(const std::shared_ptr<State>& s, const TaskSummary& task);

// Does one run with its guards and arms nothing; the next time is up to the caller. Exceptions
// from reading, logging or running end here as a log line, so the caller goes on to re-arm after a
// failed run too.
QCoro::Task<void> runScheduledTask(std::shared_ptr<State> s, TaskSummary task) {
    const QString id = task.id();
    const DateTime now = Clock::instance().now();
    if (s->running.count(id)) {
        line(QStringLiteral("Skipping ") + quoted(task.name()) + QStringLiteral(" — already running"));
        co_return;
    }
    const auto interval = static_cast<double>(task.intervalMinutes());
    // Nine tenths of the interval, at least one minute: a 60-minute task gets a gap of 54, so a
    // start 50 minutes after the last one is skipped and one after 55 goes ahead. The slack lets a
    // regular fire that comes slightly early through.
    const std::int64_t gapMinutes = std::clamp<std::int64_t>(std::llround(0.9 * interval), 1, 999999);
    if (const auto last = s->lastFiredAt.find(id); last != s->lastFiredAt.end()) {
        const std::int64_t sinceUs = now.microsSinceEpoch() - last->second.microsSinceEpoch();
        if (sinceUs < gapMinutes * 60 * 1000000) {
            line(QStringLiteral("Skipping ") + quoted(task.name()) +
                 QStringLiteral(" — ran too recently (%1m ago)").arg(sinceUs / (60LL * 1000000)));
            co_return;
        }
    }
    // Both marks are set before the first co_await, since another call for the same task may come
    // in while this one is suspended. The gap therefore counts from start to start, and a run that
    // fails or finds its row gone still uses it up.
    s->lastFiredAt.insert_or_assign(id, now);
    s->running.insert(id);
    line(QStringLiteral("Firing ") + quoted(task.name()));
    try {
        auto reading = readTask(s, id);
        std::optional<WorkflowTask> stored = co_await reading;
        if (!stored) line(QStringLiteral("Skipping ") + quoted(task.name()) + QStringLiteral(" — no longer stored"));
        // The row decides, not the summary from arming time: a task disabled or edited since then
        // is skipped or run with its current content.
        if (stored && stored->enabled()) {
            WorkflowTask record = std::move(*stored);
            // Named first: g++ 12 destroys the temporaries of an awaited full-expression twice.
            auto noting = SchedulerLogService::instance().addEntry(SchedulerEventType::fired, record.id(),
                                                                   record.name(), QStringLiteral("foreground-timer"));
            co_await noting;
            const TaskRunFunction run = s->options.run ? s->options.run : TaskRunFunction(runOnNewRunner);
            QCoro::Task<TaskRunResult> pending = run(std::move(record), std::nullopt);
            co_await pending; // the runner records its own outcome
        }
    } catch (const std::exception& e) {
        line(QStringLiteral("Error running ") + quoted(task.name()) + QStringLiteral(": ") + mcp_core::errorText(e));
    } catch (...) {
        line(QStringLiteral("Error running ") + quoted(task.name()) + QStringLiteral(": unknown error"));
    }
    // Reached after success and after both catch blocks; an id left in the set would make later
    // fires skip as already running.
    s->running.erase(id);
}

// Counts by scope, so the early co_returns of a fire lower the number as well.
struct FireCount {
    explicit FireCount(State& s) : state(s) { ++state.firesInProgress; }
    ~FireCount() { --state.firesInProgress; }
    State& state;
};

// Takes its arguments by value because fireDue does not wait for it: the coroutine frame must own
// them across suspensions. Generation is compared at the start and after each wait, since the task
// can be re-armed, cancelled or the service destroyed in between.
QCoro::Task<void> fire(std::shared_ptr<State> s, TaskSummary task, std::int64_t generation) {
    const FireCount counted(*s);
    const QString id = task.id();
    if (s->disposed || generationOf(*s, id) != generation) {
        line(QStringLiteral("Stale callback for ") + quoted(task.name()) + QStringLiteral(" — skipping"));
        co_return;
    }
    // Passes a copy, as the summary is needed below if the row cannot be read.
    auto running = runScheduledTask(s, task);
    co_await running;
    if (s->disposed || generationOf(*s, id) != generation) co_return; // re-armed or forgotten meanwhile
    // Reads the row again so that a cron expression changed during the run sets the next time. A
    // missing or disabled row leaves the task unarmed, while a failed read falls back on the old
    // summary so that one database error does not end the schedule.
    std::optional<WorkflowTask> fresh;
    bool readFailed = false;
    try {
        auto reading = readTask(s, id);
        fresh = co_await reading;
    } catch (...) {
        readFailed = true;
    }
    if (s->disposed || generationOf(*s, id) != generation) co_return;
    if (readFailed) scheduleTimer(s, task);
    else if (fresh && fresh->enabled()) scheduleTimer(s, TaskSummary(*fresh));
}

// Arms one task; `wakeNow` false leaves setting the shared timer to the caller (a whole list armed at once).
void scheduleTimer(const std::shared_ptr<State>& s, const TaskSummary& task, bool wakeNow) {
    const QString id = task.id();
    // The old entry goes first, so a task now disabled, unscheduled or with an unreadable cron
    // expression does not keep its former time.
    const bool wasArmed = s->armed.erase(id) > 0;
    // Left unarmed: the shared timer follows the task that is now the earliest.
    const auto unarmed = [&] {
        if (wasArmed && wakeNow) armWake(s);
    };
    if (!task.enabled()) return unarmed();
    const QString cron = task.cronExpression();
    if (isUnscheduledCron(cron)) return unarmed();
    DateTime next;
    try {
        next = WindowsSchedulerService::_nextCronFire(cron);
    } catch (const std::exception& e) {
        line(QStringLiteral("Error running ") + quoted(task.name()) + QStringLiteral(": ") + mcp_core::errorText(e));
        return unarmed();
    }
    // Raised only once a next time is known. An earlier fire still running then finds a different
    // number and leaves the re-arming to this call: armed as 3, the task becomes 4, and the fire
    // holding 3 stops.
    const std::int64_t generation = generationOf(*s, id).value_or(0) + 1;
    s->generations.insert_or_assign(id, generation);

    // Serves the log line alone. Fractions are cut, so 90.7 seconds ahead reads "in 1m 30s".
    const std::int64_t delaySecs =
        (next.microsSinceEpoch() - Clock::instance().now().microsSinceEpoch()) / std::int64_t(1000000);
    line(QStringLiteral("Next fire for ") + quoted(task.name()) + QStringLiteral(": ") +
         next.toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
         QStringLiteral(" (in %1m %2s)").arg(delaySecs / 60).arg(((delaySecs % 60) + 60) % 60));

    s->armed.insert_or_assign(id, State::Armed{next, task, generation, s->nextOrder++});
    if (wakeNow) armWake(s);
}

void scheduleTimer(const std::shared_ptr<State>& s, const TaskSummary& task) { scheduleTimer(s, task, true); }

// The arming order breaks ties, which std::sort would otherwise leave in no particular order: two
// tasks due at 09:00 with orders 3 and 7 fire as 3, then 7.
bool firesBefore(const State::Armed& a, const State::Armed& b) {
    const std::int64_t x = a.next.microsSinceEpoch(), y = b.next.microsSinceEpoch();
    return x < y || (x == y && a.order < b.order);
}

void fireDue(const std::shared_ptr<State>& s);

// Sets the shared timer for the earliest armed task, or cancels it when none is armed.
void armWake(const std::shared_ptr<State>& s) {
    const State::Armed* earliest = nullptr;
    for (const auto& [id, armed] : s->armed)
        if (!earliest || firesBefore(armed, *earliest)) earliest = &armed;
    if (!earliest) {
        s->wake.cancel();
        s->wakeAt.reset();
        return;
    }
    // Keeps a timer that is already set for the right moment, so arming a later task does not
    // restart it.
    if (s->wake.isActive() && s->wakeAt && s->wakeAt->microsSinceEpoch() == earliest->next.microsSinceEpoch()) return;
    std::weak_ptr<State> weak = s;
    s->wakeAt = earliest->next;
    // A time already passed fires as soon as the clock gets to it.
    s->wake = Clock::instance().startTimerAt(earliest->next, [weak] {
        if (auto state = weak.lock()) fireDue(state);
    });
}

// Fires every task whose time has come, in the order of their times, and sets
// the timer for the next one first: a fire may arm its task again.
void fireDue(const std::shared_ptr<State>& s) {
    // Cleared because the timer has just gone off; armWake below must set a new one instead of
    // taking this time as still pending.
    s->wakeAt.reset();
    const std::int64_t now = Clock::instance().now().microsSinceEpoch();
    // Due tasks are moved out before any is fired: a fire starts running at once and may change
    // the armed map, which would upset a loop still walking it. Several can be due together, for
    // instance when the clock jumps past their times.
    std::vector<State::Armed> due;
    for (auto it = s->armed.begin(); it != s->armed.end();) {
        if (it->second.next.microsSinceEpoch() <= now) {
            due.push_back(std::move(it->second));
            it = s->armed.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(due.begin(), due.end(), firesBefore);
    armWake(s);
    // The returned coroutines are not awaited, so one long run does not hold back the others. If
    // an early fire cancels or re-arms a later task of this batch, the generation it carries no
    // longer matches and it is skipped.
    for (State::Armed& armed : due) fire(s, std::move(armed.task), armed.generation);
}

// ---- the index jobs ----

struct IndexSchedule {
    QString job, label, cron, sources;
};

// Trimming makes a source list of blanks count as empty, which later keeps that job unarmed.
std::vector<IndexSchedule> indexSchedules() {
    const auto& d = DataSourcesSettingsService::instance();
    return {{QStringLiteral("website"), QStringLiteral("Website"), d.websiteIndexCron().trimmed(),
             d.websiteIndexUrls().trimmed()},
            {QStringLiteral("document"), QStringLiteral("Document"), d.documentIndexCron().trimmed(),
             d.documentRootPaths().trimmed()}};
}

QCoro::Task<void> runDueIndexJobsNow() {
    auto resolving = _resolveHeartbeatInterval();
    const int interval = co_await resolving;
    auto running = _runDueIndexJobs(Clock::instance().now(), interval);
    co_await running;
}

void armIndexJobs(const std::shared_ptr<State>& s);

// Runs the index work unless it is already running, then arms both jobs anew from the current
// settings. A second fire during a run skips straight to the arming.
QCoro::Task<void> fireIndexJobs(std::shared_ptr<State> s) {
    const FireCount counted(*s);
    if (s->disposed) co_return;
    // Both jobs due at once: the first fire runs them both.
    if (!s->indexRunning) {
        s->indexRunning = true;
        try {
            QCoro::Task<void> running = s->options.runIndexJobs ? s->options.runIndexJobs() : runDueIndexJobsNow();
            co_await running;
        } catch (const std::exception& e) {
            line(QStringLiteral("Index jobs failed: ") + mcp_core::errorText(e));
        }
        s->indexRunning = false;
    }
    if (!s->disposed) armIndexJobs(s);
}

// Flattens the jobs to cron, sources, cron, sources in the fixed order of indexSchedules, so
// comparing two lists shows whether anything relevant to arming has changed.
QStringList scheduleKeys(const std::vector<IndexSchedule>& jobs) {
    QStringList keys;
    for (const IndexSchedule& job : jobs) keys << job.cron << job.sources;
    return keys;
}

void armIndexJobs(const std::shared_ptr<State>& s) {
    s->indexTimers.clear();
    const std::vector<IndexSchedule> jobs = indexSchedules();
    // Recorded before the server-mode return, so the settings listener compares against current
    // values even when no timer is set.
    s->armedSchedules = scheduleKeys(jobs);
    // The task server keeps its own index; a local timer would record a crawl that never happened.
    if (index_support::isServerMode()) {
        log.info(QStringLiteral("[Scheduler/Win] Server mode: no local index job armed"));
        return;
    }
    for (const IndexSchedule& job : jobs) {
        // A job with nothing to index or no schedule gets no timer; the other is still considered.
        if (job.sources.isEmpty() || isUnscheduledCron(job.cron)) continue;
        DateTime next;
        try {
            next = WindowsSchedulerService::_nextCronFire(job.cron);
        } catch (const std::exception& e) {
            line(job.label + QStringLiteral(" index schedule cannot be read: ") + mcp_core::errorText(e));
            continue;
        }
        log.info(QStringLiteral("[Scheduler/Win] %1 index armed (cron: %2), next run %3")
                     .arg(job.label, job.cron, next.toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
        std::weak_ptr<State> weak = s;
        s->indexTimers.insert_or_assign(job.job, Clock::instance().startTimerAt(next, [weak] {
            if (auto state = weak.lock()) fireIndexJobs(state);
        }));
    }
}

} // namespace

WindowsSchedulerService::WindowsSchedulerService(Options options) : _s(std::make_shared<State>()) {
    _s->options = std::move(options);
}

WindowsSchedulerService::~WindowsSchedulerService() {
    // Set first, because suspended coroutines keep the state alive after this destructor and check
    // the flag when they resume, so they arm nothing more.
    _s->disposed = true;
    _s->armed.clear();
    _s->wake.cancel();
    _s->indexTimers.clear();
    if (_s->settingsListener) DataSourcesSettingsService::instance().removeListener(_s->settingsListener);
}

QCoro::Task<void> WindowsSchedulerService::syncIndexJobs() {
    // A copy of the pointer, since the service may be destroyed while the settings load;
    // everything after the wait uses `s` and not the member.
    const auto s = _s;
    auto& settings = DataSourcesSettingsService::instance();
    if (!settings.isLoaded()) {
        auto loading = settings.load();
        co_await loading;
    }
    if (s->disposed) co_return;
    armIndexJobs(s);
    if (s->indexTimers.empty()) log.info(QStringLiteral("[Scheduler/Win] No index job armed"));
    // Registered once however often this is called; zero stands for no listener.
    if (!s->settingsListener) {
        std::weak_ptr<State> weak = s;
        s->settingsListener = settings.addListener([weak] {
            const auto state = weak.lock();
            // Changes made during an index run can be ignored here, as the end of that run arms
            // the jobs from the settings as they then are.
            if (!state || state->disposed || state->indexRunning) return;
            if (scheduleKeys(indexSchedules()) != state->armedSchedules) armIndexJobs(state);
        });
    }
}

bool WindowsSchedulerService::isIndexJobArmed(const QString& job) const {
    const auto it = _s->indexTimers.find(job);
    // A timer that has gone off stays in the map until the jobs are armed again, so its presence
    // alone is not enough.
    return it != _s->indexTimers.end() && it->second.isActive();
}

// Makes the armed set match the given list. A task in the middle of a fire is not in the armed
// map, so its absence from the list does not forget it; its own re-read of the row settles whether
// it goes on.
QCoro::Task<void> WindowsSchedulerService::syncAllTasks(std::vector<TaskSummary> tasks) {
    std::set<QString> ids;
    for (const auto& t : tasks) ids.insert(t.id());
    // Ids are collected first because forget erases from the map being walked.
    std::vector<QString> gone;
    for (const auto& [id, armed] : _s->armed)
        if (!ids.count(id)) gone.push_back(id);
    for (const auto& id : gone) forget(_s, id, false);
    int enabled = 0;
    for (const auto& t : tasks) {
        if (t.enabled()) {
            ++enabled;
            scheduleTimer(_s, t, false);
        } else {
            dropTimer(_s, t.id(), false);
        }
    }
    // One pass for the whole list, in place of a search for the earliest task after each change
    // above.
    armWake(_s);
    // Back from server mode (the switch cancelled everything): the index jobs come back with the tasks.
    if (_s->settingsListener && _s->indexTimers.empty()) armIndexJobs(_s);
    line(QStringLiteral("Synced %1 enabled tasks").arg(enabled));
    co_return;
}

QCoro::Task<void> WindowsSchedulerService::scheduleTask(TaskSummary task) {
    dropTimer(_s, task.id());
    if (task.enabled()) {
        line(QStringLiteral("Scheduling ") + quoted(task.name()) + QStringLiteral(" (cron: ") + task.cronExpression() +
             QLatin1Char(')'));
        scheduleTimer(_s, task);
    }
    co_return;
}

QCoro::Task<void> WindowsSchedulerService::cancelTask(QString taskId) {
    forget(_s, taskId);
    line(QStringLiteral("Cancelled task ") + taskId);
    co_return;
}

// The settings listener stays registered, and clearing the generations keeps fires in progress
// from arming their tasks again. Runs already started continue.
QCoro::Task<void> WindowsSchedulerService::cancelAll() {
    _s->armed.clear();
    _s->indexTimers.clear();
    armWake(_s);
    _s->lastFiredAt.clear();
    _s->running.clear();
    _s->generations.clear();
    co_return;
}

void WindowsSchedulerService::_scheduleTimer(const TaskSummary& task) { scheduleTimer(_s, task); }

DateTime WindowsSchedulerService::_nextCronFire(const QString& cron) {
    return nextCronFire(cron, Clock::instance().now());
}

// Bypasses the timer and the generation check but not the running and minimum-gap guards; it does
// not arm a next time.
QCoro::Task<void> WindowsSchedulerService::_runScheduledTask(TaskSummary task) {
    auto running = runScheduledTask(_s, std::move(task));
    co_await running;
}

// False while the task's own fire is running, because the entry is removed before the fire and put
// back after it.
bool WindowsSchedulerService::isArmed(const QString& taskId) const { return _s->armed.count(taskId) > 0; }

int WindowsSchedulerService::firesInProgress() const { return _s->firesInProgress; }

std::unique_ptr<WindowsSchedulerService> createSchedulerService(WindowsSchedulerService::Options options) {
    return std::make_unique<WindowsSchedulerService>(std::move(options));
}

namespace {
std::unique_ptr<WindowsSchedulerService>& appSchedulerSlot() {
    static std::unique_ptr<WindowsSchedulerService> scheduler;
    return scheduler;
}
} // namespace

WindowsSchedulerService& appScheduler() {
    auto& slot = appSchedulerSlot();
    if (!slot) slot = createSchedulerService();
    return *slot;
}

// Destroys the shared service; references obtained from appScheduler before this are no longer
// valid, and its next call makes a new one with nothing armed.
void resetAppScheduler() { appSchedulerSlot().reset(); }

} // namespace norbrel
