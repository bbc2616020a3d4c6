#pragma once
// The one way a page deletes a workflow task: through the task list (which
// reloads), then, in local mode, the task's schedule timer is ended, so no
// timer stays armed for a task that is gone. Errors reach the caller; a
// failed delete cancels nothing.

#include <QCoroTask>
#include <QString>

namespace norbrel {

class AppScope;

QCoro::Task<void> deleteWorkflowTask(AppScope& scope, QString id);

} // namespace norbrel
