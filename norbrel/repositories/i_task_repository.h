#pragma once
// The screens' task operations, served from the local database or from the
// task server depending on the server mode.

#include "norbrel_api/models/task_summary.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

class ITaskRepository {
public:
    using WorkflowTask = norbrel_api::WorkflowTask;
    using TaskSummary = norbrel_api::TaskSummary;
    virtual ~ITaskRepository() = default;

    virtual QCoro::Task<std::vector<WorkflowTask>> getAllTasks() = 0;
    // What a list shows of every task, in getAllTasks' order; a task is read
    // whole with getTask when it is opened.
    virtual QCoro::Task<std::vector<TaskSummary>> getTaskSummaries() = 0;
    virtual QCoro::Task<std::optional<WorkflowTask>> getTask(QString id) = 0;
    // Inserts or replaces.
    virtual QCoro::Task<void> saveTask(WorkflowTask task) = 0;
    // Saves what the editor made of a task over the task as stored at this
    // moment, keeping its run state and its agents' run times (a run recorded
    // while the editor was open stays); `scheduleChanged` clears the next run.
    // A task not stored (any more) is saved as given.
    virtual QCoro::Task<void> saveEditedTask(WorkflowTask task, bool scheduleChanged) = 0;
    virtual QCoro::Task<void> deleteTask(QString id) = 0;
    virtual QCoro::Task<void> toggleTask(QString id, bool enabled) = 0;
};

} // namespace norbrel
