#pragma once
// What a list of tasks keeps of each task: what it shows, sorts and filters
// by, and what the scheduler arms from. The whole task (its agents, tools,
// model settings and secrets) is read when it is opened; a thousand stored
// tasks then cost the list their few texts, not their decoded records.

#include "mcp_core/utils/date_time.h"
#include "norbrel_api/models/workflow_task.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel_api {

// An agent as a list shows it: its chip.
struct TaskSummaryAgent {
    QString name;
    bool hasSkill = false; // a non-empty skill definition
    bool operator==(const TaskSummaryAgent&) const = default;
};

// The delivery channels a list marks with an icon.
struct TaskDeliveryMarks {
    bool email = false; // an e-mail channel with recipients
    bool slack = false;
    bool whatsApp = false;
    bool any = false; // any channel at all
    bool operator==(const TaskDeliveryMarks&) const = default;
};

// What a list shows of the run state: the status, the last and next run, and
// the costs of the newest run record.
struct TaskSummaryRunState {
    std::optional<mcp_core::DateTime> lastRun;
    std::optional<mcp_core::DateTime> nextRun;
    bool hasLastError = false;
    bool isRunning = false;
    std::int64_t runCount = 0;
    std::int64_t consecutiveFailures = 0;
    // The newest run record's costs; none without records.
    std::optional<double> newestRequestCostUsd;
    std::optional<double> newestSessionCostUsd;
    bool operator==(const TaskSummaryRunState&) const = default;
};

class TaskSummary {
public:
    // Not explicit: wherever a list of tasks is wanted, a whole task will do.
    TaskSummary(const WorkflowTask& task);

    const QString& id() const { return _d->id; }
    const QString& name() const { return _d->name; }
    const std::optional<QString>& description() const { return _d->description; }
    const QString& prompt() const { return _d->prompt; }
    bool enabled() const { return _d->enabled; }
    // The schedule's cron text, as the task's execution plan holds it.
    const QString& cronExpression() const { return _d->cronExpression; }
    // ExecutionPlan::intervalMinutes of that schedule.
    std::int64_t intervalMinutes() const { return ExecutionPlan::intervalMinutesOf(_d->cronExpression); }
    const QStringList& tags() const { return _d->tags; }
    const mcp_core::DateTime& updatedAt() const { return _d->updatedAt; }
    const std::optional<TaskChainConfig>& chainConfig() const { return _d->chainConfig; }
    const std::vector<TaskSummaryAgent>& agents() const { return _d->agents; }
    std::size_t toolCount() const { return _d->toolCount; }
    const TaskDeliveryMarks& delivery() const { return _d->delivery; }
    // The task's own model, when its model settings name one.
    const std::optional<QString>& model() const { return _d->model; }
    const TaskSummaryRunState& runState() const { return _d->runState; }

    // The same summary with another enabled flag (a toggle before the list is read again).
    TaskSummary withEnabled(bool enabled) const;
    // An equal summary that shares no memory with this one (its texts are
    // copied anew), made by the thread that calls it. A list decoded on many
    // threads would otherwise keep a few summaries in each thread's heap, and
    // none of those heaps could go back to the system.
    TaskSummary detached() const;

    bool operator==(const TaskSummary& other) const { return _d == other._d || *_d == *other._d; }

private:
    struct Data {
        QString id;
        QString name;
        std::optional<QString> description;
        QString prompt;
        bool enabled = true;
        QString cronExpression;
        QStringList tags;
        mcp_core::DateTime updatedAt;
        std::optional<TaskChainConfig> chainConfig;
        std::vector<TaskSummaryAgent> agents;
        std::size_t toolCount = 0;
        TaskDeliveryMarks delivery;
        std::optional<QString> model;
        TaskSummaryRunState runState;
        bool operator==(const Data&) const = default;
    };
    // Shared and never changed, so the list, the store's cache of read rows
    // and the scheduler hold one copy.
    std::shared_ptr<const Data> _d;
};

// Every task of a full read, cut down.
std::vector<TaskSummary> summariesOf(const std::vector<WorkflowTask>& tasks);

} // namespace norbrel_api
