#pragma once
// What a list of tasks keeps of each task: what it shows, sorts and filters
// by, and what the scheduler arms from. The whole task (its agents, tools,
// model settings and secrets) is read when it is opened; a thousand stored
// tasks then cost the list their few texts, not their decoded records.

#include "mcp_core/utils/date_time.h"
#include "norbrel_api/models/execution_plan.h"
#include "norbrel_api/models/task_execution.h"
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

class TaskSummary {
public:
    // Not explicit: wherever a list of tasks is wanted, a whole task will do.
    TaskSummary(const WorkflowTask& task);

    const QString& id() const { return _d->id; }
    const QString& name() const { return _d->name; }
    const std::optional<QString>& description() const { return _d->description; }
    const QString& prompt() const { return _d->prompt; }
    bool enabled() const { return _d->enabled; }
    const ExecutionPlan& executionPlan() const { return _d->executionPlan; }
    const QStringList& tags() const { return _d->tags; }
    const mcp_core::DateTime& updatedAt() const { return _d->updatedAt; }
    const std::optional<TaskChainConfig>& chainConfig() const { return _d->chainConfig; }
    const std::vector<TaskSummaryAgent>& agents() const { return _d->agents; }
    std::size_t toolCount() const { return _d->toolCount; }
    const TaskDeliveryMarks& delivery() const { return _d->delivery; }
    // The task's own model, when its model settings name one.
    const std::optional<QString>& model() const { return _d->model; }
    // The run state without the last result and with only the newest run
    // record, of which only the time, the outcome and the costs.
    const TaskExecution& execution() const { return _d->execution; }

    // The same summary with another enabled flag (a toggle before the list is read again).
    TaskSummary withEnabled(bool enabled) const;

    bool operator==(const TaskSummary& other) const { return _d == other._d || *_d == *other._d; }

private:
    struct Data {
        QString id;
        QString name;
        std::optional<QString> description;
        QString prompt;
        bool enabled = true;
        ExecutionPlan executionPlan{QString()};
        QStringList tags;
        mcp_core::DateTime updatedAt;
        std::optional<TaskChainConfig> chainConfig;
        std::vector<TaskSummaryAgent> agents;
        std::size_t toolCount = 0;
        TaskDeliveryMarks delivery;
        std::optional<QString> model;
        TaskExecution execution;
        bool operator==(const Data&) const = default;
    };
    // Shared and never changed, so the list, the store's cache of read rows
    // and the scheduler hold one copy.
    std::shared_ptr<const Data> _d;
};

// Every task of a full read, cut down.
std::vector<TaskSummary> summariesOf(const std::vector<WorkflowTask>& tasks);

} // namespace norbrel_api
