#pragma once
// Tasks in the local database, through TaskDatabaseService.

#include "norbrel/repositories/i_task_repository.h"

namespace norbrel {

class TaskDatabaseService;

class LocalTaskRepository : public ITaskRepository {
public:
    explicit LocalTaskRepository(TaskDatabaseService& store) : _store(store) {}

    QCoro::Task<std::vector<WorkflowTask>> getAllTasks() override;
    QCoro::Task<std::vector<TaskSummary>> getTaskSummaries() override;
    QCoro::Task<std::optional<WorkflowTask>> getTask(QString id) override;
    QCoro::Task<void> saveTask(WorkflowTask task) override;
    QCoro::Task<void> saveEditedTask(WorkflowTask task, bool scheduleChanged) override;
    QCoro::Task<void> deleteTask(QString id) override;
    QCoro::Task<void> toggleTask(QString id, bool enabled) override;

private:
    TaskDatabaseService& _store;
};

} // namespace norbrel
