#include "norbrel/services/runner/scheduler_service.h"

namespace norbrel {

// Nothing is armed yet: the timers come with the scheduler itself.
QCoro::Task<void> WindowsSchedulerService::cancelAll() { co_return; }

QCoro::Task<void> WindowsSchedulerService::syncAllTasks(std::vector<norbrel_api::WorkflowTask> tasks) {
    Q_UNUSED(tasks);
    co_return;
}

WindowsSchedulerService& appScheduler() {
    static WindowsSchedulerService scheduler;
    return scheduler;
}

} // namespace norbrel
