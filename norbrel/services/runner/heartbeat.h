#pragma once
// The heartbeat: the second way scheduled work starts, for processes that a
// platform's background service wakes every few minutes without a window.
// Each tick finds the tasks (and first agents with a schedule of their own)
// whose slot fell due in the last two intervals, marks them as run in the
// store before running any (so an overlapping tick never starts a slot
// twice), runs them one after the other with one retry for a transient
// network failure, corrects their run times and then runs the due index jobs.
//
// The desktop registers no background work, so nothing here is called by the
// application; the in-process scheduler serves schedules while it is open.
// The due rules are pure functions of the records and the time; the tick
// takes its store, runner, wait and index servers from a context so it can
// run against a test's own.

#include "mcp_core/utils/date_time.h"
#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace norbrel {

class TaskDatabaseService;

// The width of the due window, from "app_pref_background_check_interval":
// 5, 10 or 15 minutes; anything else, nothing or an unreadable value gives 10.
QCoro::Task<int> _resolveHeartbeatInterval();

// The slot the task is due for at `now`, or none. The window is the
// 2 × `intervalMinutes` before now; the slot is the first fire time in it, or
// the stored next run when that lies in the window and within a minute of the
// computed slot. Due when the slot has passed and no run at or after it has
// been recorded. A schedule that cannot be evaluated is never due.
std::optional<mcp_core::DateTime> _computeDueScheduledTime(const norbrel_api::WorkflowTask& task,
                                                           const mcp_core::DateTime& now, int intervalMinutes);
// The same rule on an agent's own schedule and run times; none without one.
std::optional<mcp_core::DateTime> _computeExecutorDueScheduledTime(const norbrel_api::Agent& agent,
                                                                   const mcp_core::DateTime& now, int intervalMinutes);

// Whether an edge of the task leads to the agent, or the agent is not the
// task's first: such an agent's own schedule starts no run.
bool _isExecutorCalledByPrevious(const norbrel_api::WorkflowTask& task, const norbrel_api::Agent& agent);
// A failure text that names a transient network problem (refused or reset
// connection, a time-out, a socket or host-lookup failure).
bool _isTransientError(const std::optional<QString>& message);
// The foreground window refreshed "app_is_foreground" less than 41 s ago.
QCoro::Task<bool> _isAppActive();

// What one tick works with; every empty member takes the application's own.
struct HeartbeatContext {
    TaskDatabaseService* store = nullptr; // TaskDatabaseService::instance()
    TaskRunFunction run;                  // a run on a new runner
    // The pause before the retry of a transient failure (the Clock's sleep).
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> wait;
    // Makes the "document" and "website_search" servers (the built-in registry).
    std::function<InternalMcpServerPtr(const QString& type)> createServer;
    // Called once the due entries are collected, before any is marked (tests
    // change the store there, as another process could).
    std::function<QCoro::Task<void>()> afterCollecting;
};

// One tick; `tag` ("[Heartbeat]" or "[WM]") starts its log lines. Skips
// everything in server mode. Never throws.
QCoro::Task<void> _runDueTasks(QString tag, HeartbeatContext context = {});
// Re-indexes the website and the document folders when their schedules in
// the data-source settings are due; each server is disposed after its job.
// Never throws.
QCoro::Task<void> _runDueIndexJobs(mcp_core::DateTime now, int intervalMinutes, HeartbeatContext context = {});

// The start-up's hook for the website auto-index alarm: the desktop has no
// alarms, so it does nothing.
QCoro::Task<void> scheduleWebsiteIndexAlarm();

} // namespace norbrel
