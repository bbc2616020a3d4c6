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
    co_return co_await runner.run(std::move(task), std::move(startExecutorId));
}

} // namespace norbrel
