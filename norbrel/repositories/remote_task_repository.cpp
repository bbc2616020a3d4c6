#include "norbrel/repositories/remote_task_repository.h"

#include "norbrel/database/task_database_service.h"

namespace norbrel {

// The client is a small value; each call works on its own copy, so a call
// stays valid even when the repository is replaced while it runs.

QCoro::Task<std::vector<ITaskRepository::WorkflowTask>> RemoteTaskRepository::getAllTasks() {
    const norbrel_api::ServerApiClient client = _client;
    co_return co_await client.getAllTasks();
}

QCoro::Task<std::vector<ITaskRepository::TaskSummary>> RemoteTaskRepository::getTaskSummaries() {
    const norbrel_api::ServerApiClient client = _client;
    // The server hands out whole tasks; the list keeps what it shows of them.
    const std::vector<WorkflowTask> tasks = co_await client.getAllTasks();
    co_return norbrel_api::summariesOf(tasks);
}

QCoro::Task<std::optional<ITaskRepository::WorkflowTask>> RemoteTaskRepository::getTask(QString id) {
    const norbrel_api::ServerApiClient client = _client;
    co_return co_await client.getTask(std::move(id));
}

QCoro::Task<void> RemoteTaskRepository::saveTask(WorkflowTask task) {
    const norbrel_api::ServerApiClient client = _client;
    co_await client.saveTask(std::move(task));
}

QCoro::Task<void> RemoteTaskRepository::saveEditedTask(WorkflowTask task, bool scheduleChanged) {
    const norbrel_api::ServerApiClient client = _client;
    // Read again just before writing, so a run the server recorded meanwhile stays.
    const std::optional<WorkflowTask> stored = co_await client.getTask(task.id());
    if (stored) {
        using norbrel_api::ParamsForm;
        task = WorkflowTask::fromJson(TaskDatabaseService::withStoredRunState(
            task.toJson(ParamsForm::Plain), stored->toJson(ParamsForm::Plain), scheduleChanged));
    }
    co_await client.saveTask(std::move(task));
}

QCoro::Task<void> RemoteTaskRepository::deleteTask(QString id) {
    const norbrel_api::ServerApiClient client = _client;
    co_await client.deleteTask(std::move(id));
}

QCoro::Task<void> RemoteTaskRepository::toggleTask(QString id, bool enabled) {
    const norbrel_api::ServerApiClient client = _client;
    co_await client.toggleTask(std::move(id), enabled);
}

} // namespace norbrel
