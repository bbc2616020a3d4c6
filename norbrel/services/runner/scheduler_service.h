#pragma once
// The application's in-process scheduler: each enabled task is armed for the
// next fire time of its schedule, and one one-shot timer waits for the
// earliest of them; a fire runs the task and arms it for its next time. One
// instance per process (appScheduler()); the start-up, the server-mode switch
// and the task list use the same one. Nothing is stored: the armed tasks are
// rebuilt from the task store at every start. An armed task is held as its
// summary (the list's own, shared); a fire reads the whole task from the store.
//
// Timers come from the Clock and are armed for a clock time, so a wait of
// weeks is re-checked against the clock while it runs and a wake after the
// machine slept fires at once. A per-task generation counter makes callbacks
// of superseded timers do nothing, and a set of running ids keeps one task
// from running twice at once. The index jobs of the data-source settings
// (website and document index) get a timer of their own by the same rules.
// Everything runs on the UI thread.

#include "mcp_core/utils/date_time.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel_api/models/task_summary.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class WindowsSchedulerService {
public:
    using WorkflowTask = norbrel_api::WorkflowTask;
    using TaskSummary = norbrel_api::TaskSummary;
    // The stored task of an id, none when it is not stored.
    using ReadTask = std::function<QCoro::Task<std::optional<WorkflowTask>>(QString id)>;

    struct Options {
        // One run on a new runner by default.
        TaskRunFunction run;
        // TaskDatabaseService::instance().getTask by default.
        ReadTask readTask;
        // Runs the index jobs that are due; the heartbeat's _runDueIndexJobs
        // at the present moment by default.
        std::function<QCoro::Task<void>()> runIndexJobs;
    };

    explicit WindowsSchedulerService(Options options = {});
    // Cancels every timer; a run in progress finishes and arms nothing.
    ~WindowsSchedulerService();
    WindowsSchedulerService(const WindowsSchedulerService&) = delete;
    WindowsSchedulerService& operator=(const WindowsSchedulerService&) = delete;

    // Brings the timers in line with the full task list: tasks no longer in
    // it are forgotten, enabled ones armed, disabled ones disarmed.
    QCoro::Task<void> syncAllTasks(std::vector<TaskSummary> tasks);
    // Re-arms one task (disarms it when it is disabled).
    QCoro::Task<void> scheduleTask(TaskSummary task);
    // Forgets one task.
    QCoro::Task<void> cancelTask(QString taskId);
    // Forgets every task.
    QCoro::Task<void> cancelAll();
    // Arms a timer for each index job of the data-source settings ("website",
    // "document") at the next fire time of its schedule, and logs what it
    // armed. A job whose schedule is empty or "@manual", or that has nothing
    // to index, is left unarmed. A fire runs the due jobs and arms again.
    QCoro::Task<void> syncIndexJobs();
    bool isIndexJobArmed(const QString& job) const;

    // Arms the task's timer for its next fire time. A disabled task, and one
    // whose schedule is empty or "@manual", is left unarmed; so is one whose
    // schedule cannot be evaluated (logged).
    void _scheduleTimer(const TaskSummary& task);
    // The next fire time of `cron` from now.
    static mcp_core::DateTime _nextCronFire(const QString& cron);
    // The body of a fire: skips a task that is running or ran too recently for
    // its schedule, else records the fire and runs the stored record of the
    // task when it is (still stored and) enabled. Never throws.
    QCoro::Task<void> _runScheduledTask(TaskSummary task);

    // For tests and the task list: whether the task is armed.
    bool isArmed(const QString& taskId) const;
    // For tests: fires whose callback started and has not finished.
    int firesInProgress() const;

    // The collections; shared with the timer callbacks and the fires in
    // progress, which outlive neither it nor their use of it.
    struct State;

private:
    std::shared_ptr<State> _s;
};

// A new scheduler with empty collections.
std::unique_ptr<WindowsSchedulerService> createSchedulerService(WindowsSchedulerService::Options options = {});

// The process-wide scheduler, made on first use.
WindowsSchedulerService& appScheduler();
// Tests: drops the process-wide scheduler (its timers with it).
void resetAppScheduler();

} // namespace norbrel
