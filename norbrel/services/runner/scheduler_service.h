#pragma once
// The application's in-process scheduler: one timer per enabled task at the
// next fire time of its schedule. One instance per process (appScheduler());
// the start-up and the server-mode switch use the same one.
//
// Only the two operations the start-up calls are declared so far; the
// scheduler itself (cron subset, timers, runs, log) fills this class in place.

#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>

#include <vector>

namespace norbrel {

class WindowsSchedulerService {
public:
    // Cancels every schedule timer and clears the per-task state.
    QCoro::Task<void> cancelAll();
    // Arms every enabled task of the full list and forgets the tasks that are
    // no longer in it.
    QCoro::Task<void> syncAllTasks(std::vector<norbrel_api::WorkflowTask> tasks);
};

// The process-wide scheduler, made on first use.
WindowsSchedulerService& appScheduler();

} // namespace norbrel
