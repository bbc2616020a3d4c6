#include "norbrel/providers/task_delete.h"

#include "norbrel/providers/app_scope.h"
#include "norbrel/services/runner/scheduler_service.h"

namespace norbrel {

QCoro::Task<void> deleteWorkflowTask(AppScope& scope, QString id) {
    const ServerModeSnapshot& mode = scope.repositories().serverMode();
    // The mode as it was asked: a switch while the delete runs does not arm a remote id locally.
    const bool local = !(mode.status == ServerModeSnapshot::Status::Ready && mode.remote);
    QCoro::Task<void> deleting = scope.taskList().deleteTask(id);
    co_await deleting;
    if (local) {
        QCoro::Task<void> cancelling = appScheduler().cancelTask(id);
        co_await cancelling;
    }
}

} // namespace norbrel
