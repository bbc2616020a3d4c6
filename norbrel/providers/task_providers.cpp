#include "norbrel/providers/task_providers.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/repositories/local_task_repository.h"
#include "norbrel/repositories/remote_task_repository.h"

#include <QPointer>

namespace norbrel {

std::optional<norbrel_api::ServerApiClient> serverApiClientFor(const ServerModeSnapshot& state) {
    if (state.status != ServerModeSnapshot::Status::Ready || !state.remote || state.serverUrl.trimmed().isEmpty())
        return std::nullopt;
    return norbrel_api::ServerApiClient(state.serverUrl,
                                        state.apiKey.isEmpty() ? std::nullopt : std::optional<QString>(state.apiKey));
}

std::shared_ptr<ITaskRepository> taskRepositoryFor(const ServerModeSnapshot& state, TaskDatabaseService& store) {
    if (auto client = serverApiClientFor(state)) return std::make_shared<RemoteTaskRepository>(std::move(*client));
    return std::make_shared<LocalTaskRepository>(store);
}

TaskDatabaseService& taskDatabaseService() { return TaskDatabaseService::instance(); }

TaskRepositoryProvider::TaskRepositoryProvider(TaskDatabaseService& store, QObject* parent)
    : QObject(parent), _store(store), _repository(taskRepositoryFor(_state, store)) {}

TaskRepositoryProvider& TaskRepositoryProvider::instance() {
    static TaskRepositoryProvider provider(taskDatabaseService());
    return provider;
}

void TaskRepositoryProvider::setServerMode(const ServerModeSnapshot& state) {
    _state = state;
    _repository = taskRepositoryFor(_state, _store);
    Q_EMIT repositoryChanged();
}

TaskListNotifier::TaskListNotifier(TaskRepositoryProvider& provider, QObject* parent)
    : QObject(parent), _provider(provider) {
    connect(&_provider, &TaskRepositoryProvider::repositoryChanged, this, [this] { reload(); });
}

QCoro::Task<void> TaskListNotifier::reload() {
    QPointer<TaskListNotifier> self(this);
    const quint64 generation = ++_generation;
    std::shared_ptr<ITaskRepository> repository = _provider.repository();
    _loading = true;
    Q_EMIT changed();
    std::optional<QString> error;
    std::vector<TaskSummary> tasks;
    try {
        tasks = co_await repository->getTaskSummaries();
    } catch (const std::exception& e) {
        error = mcp_core::messageOf(e);
    }
    if (!self || generation != self->_generation) co_return;
    self->_loading = false;
    self->_error = std::move(error);
    if (!self->_error) self->_tasks = std::make_shared<const std::vector<TaskSummary>>(std::move(tasks));
    Q_EMIT self->changed();
}

QCoro::Task<std::optional<norbrel_api::WorkflowTask>> TaskListNotifier::readTask(QString id) {
    std::shared_ptr<ITaskRepository> repository = _provider.repository();
    co_return co_await repository->getTask(std::move(id));
}

QCoro::Task<void> TaskListNotifier::saveTask(WorkflowTask task) {
    QPointer<TaskListNotifier> self(this);
    std::shared_ptr<ITaskRepository> repository = _provider.repository();
    co_await repository->saveTask(std::move(task));
    if (self) co_await self->reload();
}

QCoro::Task<void> TaskListNotifier::saveEditedTask(WorkflowTask task, bool scheduleChanged) {
    QPointer<TaskListNotifier> self(this);
    std::shared_ptr<ITaskRepository> repository = _provider.repository();
    co_await repository->saveEditedTask(std::move(task), scheduleChanged);
    // The task is stored now; a list read that fails is the list's error, never the save's
    // (reload keeps it in error() and raises nothing).
    if (self) co_await self->reload();
}

QCoro::Task<void> TaskListNotifier::toggleTask(QString id, bool enabled) {
    QPointer<TaskListNotifier> self(this);
    std::shared_ptr<ITaskRepository> repository = _provider.repository();
    co_await repository->toggleTask(std::move(id), enabled);
    if (self) co_await self->reload();
}

QCoro::Task<void> TaskListNotifier::deleteTask(QString id) {
    QPointer<TaskListNotifier> self(this);
    std::shared_ptr<ITaskRepository> repository = _provider.repository();
    co_await repository->deleteTask(std::move(id));
    if (self) co_await self->reload();
}

} // namespace norbrel
