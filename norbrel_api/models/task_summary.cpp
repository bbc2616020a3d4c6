/*
 * Cuts whole tasks down to small summaries and derives new summaries from old ones. The
 * constructor reads a WorkflowTask once, with helpers for the run state and delivery marks, and
 * fills a fresh Data that becomes the shared const state. Nothing writes to a Data after that, so
 * withEnabled and detached each build another one and put it into a copy of the summary. A member
 * added to Data has to be added to the constructor and to detached as well, or it silently keeps
 * its default there.
 */
#include "norbrel_api/models/task_summary.h"

namespace norbrel_api {

namespace {

TaskSummaryRunState runStateOf(const TaskExecution& e) {
    TaskSummaryRunState r;
    r.lastRun = e.lastRun();
    r.nextRun = e.nextRun();
    r.hasLastError = e.lastError().has_value();
    r.isRunning = e.isRunning();
    r.runCount = e.runCount();
    r.consecutiveFailures = e.consecutiveFailures();
    // The front of the history is taken as the newest record. With no records both costs stay
    // unset, which differs from a cost of 0.
    if (!e.history().empty()) {
        r.newestRequestCostUsd = e.history().front().lastRequestCostUsd();
        r.newestSessionCostUsd = e.history().front().sessionCostUsd();
    }
    return r;
}

TaskDeliveryMarks deliveryOf(const TaskNotification& n) {
    TaskDeliveryMarks marks;
    // The pointer-like test comes first because recipients can only be read when the channel
    // exists. An e-mail channel without recipients gives email=false but still any=true.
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
    d->cronExpression = task.executionPlan().cronExpression();
    d->tags = task.tags();
    d->updatedAt = task.updatedAt();
    d->chainConfig = task.chainConfig();
    d->agents.reserve(task.agents().size());
    // Only the fact that a skill is set is kept; an empty skill id counts as none.
    for (const Agent& a : task.agents()) d->agents.push_back({a.name(), a.skillDefId() && !a.skillDefId()->isEmpty()});
    d->toolCount = task.mcpTools().size();
    d->delivery = deliveryOf(task.notification());
    // An empty model name is left out, so model() has a value only when there is a name to show.
    if (task.llmConfig() && !task.llmConfig()->model().isEmpty()) d->model = task.llmConfig()->model();
    d->runState = runStateOf(task.execution());
    _d = std::move(d);
}

TaskSummary TaskSummary::withEnabled(bool enabled) const {
    TaskSummary copy = *this;
    // Copies the Data first, since other summaries may share the old one.
    auto d = std::make_shared<Data>(*_d);
    d->enabled = enabled;
    copy._d = std::move(d);
    return copy;
}

namespace {

// Building from the characters and length forces a new buffer, where a plain QString copy would
// share the old one. Null stays null and empty stays empty.
QString copied(const QString& text) { return text.isNull() ? QString() : QString(text.unicode(), text.size()); }

std::optional<QString> copied(const std::optional<QString>& text) {
    return text ? std::optional<QString>(copied(*text)) : std::nullopt;
}

} // namespace

TaskSummary TaskSummary::detached() const {
    auto d = std::make_shared<Data>();
    d->id = copied(_d->id);
    d->name = copied(_d->name);
    d->description = copied(_d->description);
    d->prompt = copied(_d->prompt);
    d->enabled = _d->enabled;
    d->cronExpression = copied(_d->cronExpression);
    d->tags.reserve(_d->tags.size());
    for (const QString& tag : _d->tags) d->tags.push_back(copied(tag));
    d->updatedAt = _d->updatedAt;
    // Rebuilt through Options because copying the chain settings would share their texts again.
    if (const auto& chain = _d->chainConfig) {
        TaskChainConfig::Options o;
        o.isSubtask = chain->isSubtask();
        o.triggerCondition = copied(chain->triggerCondition());
        o.onMatchTaskId = copied(chain->onMatchTaskId());
        o.onNoMatchTaskId = copied(chain->onNoMatchTaskId());
        d->chainConfig = TaskChainConfig(std::move(o));
    }
    d->agents.reserve(_d->agents.size());
    for (const TaskSummaryAgent& a : _d->agents) d->agents.push_back({copied(a.name), a.hasSkill});
    d->toolCount = _d->toolCount;
    d->delivery = _d->delivery;
    d->model = copied(_d->model);
    d->runState = _d->runState;
    // There is no default constructor, so the result starts as a copy and then swaps its state.
    TaskSummary copy = *this;
    copy._d = std::move(d);
    return copy;
}

std::vector<TaskSummary> summariesOf(const std::vector<WorkflowTask>& tasks) { return {tasks.begin(), tasks.end()}; }

} // namespace norbrel_api
