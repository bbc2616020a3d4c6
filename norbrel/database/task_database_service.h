#pragma once
// The store of workflow tasks: one row of the `tasks` table per task, the
// whole task as JSON in `data` with its secret values encrypted, and copies of
// name, enabled flag, owner and tags in columns of their own.

#include "mcp_core/utils/json_fwd.h"
#include "norbrel_api/models/task_execution.h"
#include "norbrel_api/models/task_summary.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class DuckDbService;

class TaskDatabaseService {
public:
    using Json = mcp_core::Json;
    using WorkflowTask = norbrel_api::WorkflowTask;
    using TaskSummary = norbrel_api::TaskSummary;

    // Bound to DuckDbService::instance().
    static TaskDatabaseService& instance();
    explicit TaskDatabaseService(DuckDbService& db);
    ~TaskDatabaseService();

    // Inserts or replaces the task's row (created_at and updated_at: now).
    QCoro::Task<void> saveTask(WorkflowTask task);
    // Absent for an unknown id or a row whose data is no JSON object; a data
    // object that is no readable task throws mcp_core::JsonReadError.
    QCoro::Task<std::optional<WorkflowTask>> getTask(QString id);
    // Whether a full read leaves the tasks it decoded for the next full read
    // to hand out again. A caller that goes over every task once (a check at
    // start, a look for settings) says no: kept, the decoded tasks with their
    // secrets would stay in memory for as long as the program runs.
    enum class KeepDecoded { yes, no };
    // Most recently updated first. A row that cannot be read as a task is
    // skipped (and logged) so that it hides no other task.
    QCoro::Task<std::vector<WorkflowTask>> getAllTasks(KeepDecoded keep = KeepDecoded::yes);
    // The same rows in the same order, each as what a list keeps of it; no
    // secret is decrypted, and a row that cannot be read as a task is skipped
    // as there. The summaries of unchanged rows are kept for the next read.
    QCoro::Task<std::vector<TaskSummary>> getTaskSummaries();
    // Replaces the run history inside the stored task; nothing for an unknown
    // id. Read and write happen as one job, so no save can slip in between.
    QCoro::Task<void> updateExecution(QString id, norbrel_api::TaskExecution execution);
    // What a run records on the stored task: given the stored task, the task
    // with its new run state and agent run times.
    using TaskRunChange = std::function<WorkflowTask(WorkflowTask stored)>;
    // Records a run on the task as it is stored now, not on a copy read
    // earlier: one job reads the stored task, applies `change` and writes back
    // the run state and the agents' last and next run times it made (nothing
    // else of the task, so a save meanwhile is not undone). The stored next
    // run stays when the new run state has none. `change` runs on the
    // database worker, so it must own what it uses and touch no QObject; what
    // it throws reaches the caller and nothing is written. Returns the task as
    // recorded, or none for an unknown id (then `change` is not called).
    QCoro::Task<std::optional<WorkflowTask>> updateExecutionWith(QString id, TaskRunChange change);
    // Saves a task the editor changed over the one stored now, so that a run
    // recorded while the editor was open is not undone: one job reads the
    // stored task and writes `task` with the stored run state and the stored
    // agents' last and next run times (matched by agent id). When
    // `scheduleChanged`, the next run times of the task and its first agent
    // are cleared and the task is no longer marked running. An id that is not
    // stored (a new task, or one deleted meanwhile) is saved as given.
    QCoro::Task<void> saveTaskKeepingRunState(WorkflowTask task, bool scheduleChanged);
    // That rule on two task objects (either form, plain or with sealed
    // secrets: the run state holds none): `edited` with the run state of `stored`.
    static Json withStoredRunState(Json edited, const Json& stored, bool scheduleChanged);
    // Sets the row's and the JSON's enabled flag and updated time, nothing else.
    QCoro::Task<void> toggleTask(QString id, bool enabled);
    // The task's row and its internal_mcp_configs rows; unknown ids are no error.
    QCoro::Task<void> deleteTask(QString id);
    // Every stored task object by name, this store's secrets decrypted
    // (built-in tool-server parameters stay as stored).
    QCoro::Task<std::vector<Json>> exportTasks();
    // Saves each entry that reads as a task; returns how many were saved.
    QCoro::Task<int> importTasks(std::vector<Json> entries);

    // The tasks the last full read decoded, by the stored bytes they came from.
    struct ReadTasks;
    // The summaries the last summary read made, by the stored bytes they came from.
    struct ReadSummaries;

private:
    DuckDbService& _db;
    std::shared_ptr<ReadTasks> _read;
    std::shared_ptr<ReadSummaries> _readSummaries;
};

} // namespace norbrel
