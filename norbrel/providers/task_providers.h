#pragma once
// The providers of the task store: which repository the screens use, and the
// task list that reloads after each of its writes.
//
// The server-mode state itself belongs to the server mode client; what the
// choice of repository reads of it is the snapshot below, handed to
// TaskRepositoryProvider::setServerMode whenever that state changes.

#include "norbrel/repositories/i_task_repository.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class TaskDatabaseService;

// What the task providers read of the server-mode state (loading, in error,
// or loaded with its mode, server URL and key).
struct ServerModeSnapshot {
    enum class Status { Loading, Error, Ready };
    Status status = Status::Loading;
    bool remote = false;
    QString serverUrl;
    QString apiKey; // empty: none
};

// serverApiClientProvider: a client when the state is loaded, remote and has a
// server URL; absent otherwise.
std::optional<norbrel_api::ServerApiClient> serverApiClientFor(const ServerModeSnapshot& state);

// taskRepositoryProvider's rule: remote with a client gives the server's
// repository, every other case (local, no client, loading, error) the local one.
std::shared_ptr<ITaskRepository> taskRepositoryFor(const ServerModeSnapshot& state, TaskDatabaseService& store);

// taskDatabaseServiceProvider.
TaskDatabaseService& taskDatabaseService();

// taskRepositoryProvider: holds the current repository and makes a new one
// whenever the watched state changes.
class TaskRepositoryProvider : public QObject {
    Q_OBJECT
public:
    // Local until told otherwise.
    explicit TaskRepositoryProvider(TaskDatabaseService& store, QObject* parent = nullptr);
    static TaskRepositoryProvider& instance();

    std::shared_ptr<ITaskRepository> repository() const { return _repository; }
    const ServerModeSnapshot& serverMode() const { return _state; }
    void setServerMode(const ServerModeSnapshot& state);
    // Chooses the repository again for the same state (after a mode switch).
    void invalidate() { setServerMode(_state); }

Q_SIGNALS:
    void repositoryChanged();

private:
    TaskDatabaseService& _store;
    ServerModeSnapshot _state;
    std::shared_ptr<ITaskRepository> _repository;
};

// taskListProvider's notifier: the list of tasks through the current
// repository, reloaded when the repository changes and after each write.
// It holds each task's summary; whoever opens a task reads it whole through
// the repository. The list is held once: a reload makes a new one, and
// whoever shows it (the task list's model) shares that one instead of
// copying it.
class TaskListNotifier : public QObject {
    Q_OBJECT
public:
    using WorkflowTask = norbrel_api::WorkflowTask;
    using TaskSummary = norbrel_api::TaskSummary;

    explicit TaskListNotifier(TaskRepositoryProvider& provider, QObject* parent = nullptr);

    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    using Tasks = std::shared_ptr<const std::vector<TaskSummary>>;
    const std::vector<TaskSummary>& tasks() const { return *_tasks; }
    // The same list, never null; it stays as it is after later reloads.
    const Tasks& sharedTasks() const { return _tasks; }

    // Loads the list (again); the state is set when it completes.
    QCoro::Task<void> reload();
    // The whole stored task, through the current repository; none when it
    // is no longer stored. Errors of the read reach the caller.
    QCoro::Task<std::optional<WorkflowTask>> readTask(QString id);
    // The repository operation of the same name, then a reload. Errors of the
    // operation reach the caller and skip the reload.
    QCoro::Task<void> saveTask(WorkflowTask task);
    // The editor's save: ITaskRepository::saveEditedTask, then a reload.
    QCoro::Task<void> saveEditedTask(WorkflowTask task, bool scheduleChanged);
    QCoro::Task<void> toggleTask(QString id, bool enabled);
    QCoro::Task<void> deleteTask(QString id);

Q_SIGNALS:
    void changed();

private:
    TaskRepositoryProvider& _provider;
    bool _loading = true;
    std::optional<QString> _error;
    Tasks _tasks = std::make_shared<const std::vector<TaskSummary>>();
    quint64 _generation = 0; // a newer load wins over one still running
};

} // namespace norbrel
