// What a finished run hands on: its steps to the combined delivery and its
// outcome to the desktop notification.
#include "norbrel/services/runner/run_internals.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel::run_internals {

QCoro::Task<QStringList> deliver(TaskRunnerService& runner, std::vector<StepRecord> records,
                                 norbrel_api::TaskNotification settings, TaskRunResult result,
                                 norbrel_api::WorkflowTask task) {
    Q_UNUSED(runner);
    Q_UNUSED(settings);
    Q_UNUSED(result);
    log.info(QStringLiteral("[TaskRunner] Output delivery of \"%1\" (%2 steps) is not available in this build.")
                 .arg(task.name())
                 .arg(records.size()));
    co_return QStringList();
}

void announce(const QString& text, bool success, const QString& title) {
    Q_UNUSED(success);
    log.info(QStringLiteral("[NotificationService] skipped (unsupported platform)  \u2014 ") + title +
             QStringLiteral(": ") + text);
}

} // namespace norbrel::run_internals
