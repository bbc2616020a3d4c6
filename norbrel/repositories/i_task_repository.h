#pragma once
// The screens' task operations, served from the local database or from the
// task server depending on the server mode.

#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

class ITaskRepository {
public:
    using WorkflowTask = norbrel_api::WorkflowTask;
    virtual ~ITaskRepository() = default;

    virtual QCoro::Task<std::vector<WorkflowTask>> getAllTasks() = 0;
    virtual QCoro::Task<std::optional<WorkflowTask>> getTask(QString id) = 0;
    // Inserts or replaces.
    virtual QCoro::Task<void> saveTask(WorkflowTask task) = 0;
    virtual QCoro::Task<void> deleteTask(QString id) = 0;
    virtual QCoro::Task<void> toggleTask(QString id, bool enabled) = 0;
};

} // namespace norbrel
