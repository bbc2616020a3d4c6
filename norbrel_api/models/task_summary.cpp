#include "norbrel_api/models/task_summary.h"

namespace norbrel_api {

namespace {

TaskExecution listedRunState(const TaskExecution& full) {
    TaskExecution::Options o = full.options();
    // The last result and the records' outputs can be long; the list shows
    // neither, only the newest record's costs.
    o.lastResult.reset();
    std::vector<TaskRunRecord> newest;
    if (!o.history.empty()) {
        const TaskRunRecord& r = o.history.front();
        TaskRunRecord::Options kept;
        kept.lastRequestCostUsd = r.lastRequestCostUsd();
        kept.sessionCostUsd = r.sessionCostUsd();
        newest.emplace_back(r.timestamp(), r.success(), std::move(kept));
    }
    o.history = std::move(newest);
    return TaskExecution(std::move(o));
}

TaskDeliveryMarks deliveryOf(const TaskNotification& n) {
    TaskDeliveryMarks marks;
    marks.email = n.email() && !n.email()->recipients().isEmpty();
    marks.slack = n.slack().has_value();
    marks.whatsApp = n.whatsApp().has_value();
    marks.any = n.email() || n.download() || n.upload() || n.push() || n.slack() || n.whatsApp() || n.sftpOutput();
    return marks;
}

} // namespace

TaskSummary::TaskSummary(const WorkflowTask& task) {
    auto d = std::make_shared<Data>();
    d->id = task.id();
    d->name = task.name();
    d->description = task.description();
    d->prompt = task.prompt();
    d->enabled = task.enabled();
    d->executionPlan = task.executionPlan();
    d->tags = task.tags();
    d->updatedAt = task.updatedAt();
    d->chainConfig = task.chainConfig();
    d->agents.reserve(task.agents().size());
    for (const Agent& a : task.agents()) d->agents.push_back({a.name(), a.skillDefId() && !a.skillDefId()->isEmpty()});
    d->toolCount = task.mcpTools().size();
    d->delivery = deliveryOf(task.notification());
    if (task.llmConfig() && !task.llmConfig()->model().isEmpty()) d->model = task.llmConfig()->model();
    d->execution = listedRunState(task.execution());
    _d = std::move(d);
}

TaskSummary TaskSummary::withEnabled(bool enabled) const {
    TaskSummary copy = *this;
    auto d = std::make_shared<Data>(*_d);
    d->enabled = enabled;
    copy._d = std::move(d);
    return copy;
}

std::vector<TaskSummary> summariesOf(const std::vector<WorkflowTask>& tasks) { return {tasks.begin(), tasks.end()}; }

} // namespace norbrel_api
