#pragma once
// Tasks on the task server, through its client. Nothing local is read or
// written; the client's errors (ApiException, time-outs, network errors)
// reach the caller unchanged.

#include "norbrel/repositories/i_task_repository.h"
#include "norbrel_api/services/server_api_client.h"

namespace norbrel {

class RemoteTaskRepository : public ITaskRepository {
public:
    explicit RemoteTaskRepository(norbrel_api::ServerApiClient client) : _client(std::move(client)) {}

    const norbrel_api::ServerApiClient& client() const { return _client; }

    QCoro::Task<std::vector<WorkflowTask>> getAllTasks() override;
    QCoro::Task<std::vector<TaskSummary>> getTaskSummaries() override;
    // Absent when the server answers 404.
    QCoro::Task<std::optional<WorkflowTask>> getTask(QString id) override;
    // Replaces by id, or creates when the server does not know the id.
    QCoro::Task<void> saveTask(WorkflowTask task) override;
    QCoro::Task<void> saveEditedTask(WorkflowTask task, bool scheduleChanged) override;
    QCoro::Task<void> deleteTask(QString id) override;
    QCoro::Task<void> toggleTask(QString id, bool enabled) override;

private:
    norbrel_api::ServerApiClient _client;
};

} // namespace norbrel
