#include "norbrel/repositories/local_task_repository.h"

#include "norbrel/database/task_database_service.h"

namespace norbrel {

QCoro::Task<std::vector<ITaskRepository::WorkflowTask>> LocalTaskRepository::getAllTasks() {
    // The screens read every whole task only to go over them once (an export,
    // a picker): kept, they would outlive that use for as long as the program runs.
    co_return co_await _store.getAllTasks(TaskDatabaseService::KeepDecoded::no);
}

QCoro::Task<std::vector<ITaskRepository::TaskSummary>> LocalTaskRepository::getTaskSummaries() {
    co_return co_await _store.getTaskSummaries();
}

QCoro::Task<std::optional<ITaskRepository::WorkflowTask>> LocalTaskRepository::getTask(QString id) {
    co_return co_await _store.getTask(std::move(id));
}

QCoro::Task<void> LocalTaskRepository::saveTask(WorkflowTask task) { co_await _store.saveTask(std::move(task)); }

QCoro::Task<void> LocalTaskRepository::saveEditedTask(WorkflowTask task, bool scheduleChanged) {
    co_await _store.saveTaskKeepingRunState(std::move(task), scheduleChanged);
}

QCoro::Task<void> LocalTaskRepository::deleteTask(QString id) { co_await _store.deleteTask(std::move(id)); }

QCoro::Task<void> LocalTaskRepository::toggleTask(QString id, bool enabled) {
    co_await _store.toggleTask(std::move(id), enabled);
}

} // namespace norbrel
