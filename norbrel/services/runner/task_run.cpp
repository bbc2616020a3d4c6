#include "norbrel/services/runner/task_runner_service.h"

namespace norbrel {

// The run loop itself is not part of this build yet: a run reports that it
// did not happen instead of pretending to succeed.
QCoro::Task<TaskRunResult> TaskRunnerService::run(WorkflowTask task, std::optional<QString> startExecutorId) {
    Q_UNUSED(startExecutorId);
    TaskRunResult result;
    result.message = QStringLiteral("Workflow runs are not available yet (task \"%1\").").arg(task.name());
    co_return result;
}

QCoro::Task<TaskRunResult> runOnNewRunner(norbrel_api::WorkflowTask task, std::optional<QString> startExecutorId) {
    TaskRunnerService runner;
    auto running = runner.run(std::move(task), std::move(startExecutorId));
    TaskRunResult result = co_await running;
    co_return result;
}

} // namespace norbrel
