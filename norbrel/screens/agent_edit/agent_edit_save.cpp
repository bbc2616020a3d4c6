#include "norbrel/screens/agent_edit/agent_edit_save.h"

#include "norbrel/screens/workflow_edit/agent_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace norbrel::agent_edit {

using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::WorkflowTask;

namespace {

bool isStop(const Edge& e) { return e.op() == QLatin1String("stop"); }

std::int64_t countOr(const QString& text, std::int64_t fallback) {
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    return ok ? v : fallback;
}

} // namespace

AgentEdit collectEdit(TaskEditState& state, const WorkflowTask& opened) {
    state.writeBack();
    const int index = state.currentIndex();
    const Agent& onScreen = state.agents()[static_cast<std::size_t>(index)];
    AgentEdit edit{Agent(onScreen.id(), state.fields().name.trimmed(), onScreen.prompt(), onScreen.options())};
    edit.firstAgent = index == 0;
    // A later agent without a plan of its own follows the one before it; the
    // Schedule tab's default is only shown, never stored, until the user sets one.
    if (!edit.firstAgent && agent_rules::isSchedulingEnabled(state.agents(), state.edges(), index))
        edit.agentPlan = onScreen.executionPlan();
    QSet<QString> kept;
    for (const Edge& e : state.edges()) {
        kept.insert(e.id());
        if (e.sourceAgentId() == onScreen.id()) edit.outgoing.push_back(e);
    }
    for (const Edge& e : opened.edges())
        if (e.sourceAgentId() != onScreen.id() && !kept.contains(e.id())) edit.removedEdgeIds.insert(e.id());
    edit.cron = state.cron;
    edit.scheduleHint = state.scheduleHint;
    edit.maxRetries = state.maxRetries;
    edit.retryDelay = state.retryDelay;
    return edit;
}

std::optional<AppliedEdit> applyEdit(const WorkflowTask& stored, const AgentEdit& edit) {
    const QString id = edit.agent.id();
    std::vector<Agent> agents = stored.agents();
    const auto at = std::find_if(agents.begin(), agents.end(), [&](const Agent& a) { return a.id() == id; });
    if (at == agents.end()) return std::nullopt;
    const bool first = at == agents.begin();

    // Every agent this one routes to keeps it as its only routing source.
    QSet<QString> targets;
    for (const Edge& e : edit.outgoing)
        if (!isStop(e) && !e.targetAgentId().isEmpty()) targets.insert(e.targetAgentId());
    // The agent's edges take the place of its first stored one, so an
    // unchanged routing keeps the stored order.
    std::vector<Edge> edges;
    std::optional<std::size_t> ownAt;
    for (const Edge& e : stored.edges()) {
        if (e.sourceAgentId() == id) {
            if (!ownAt) ownAt = edges.size();
            continue;
        }
        if (edit.removedEdgeIds.contains(e.id())) continue;
        if (targets.contains(e.targetAgentId())) continue;
        edges.push_back(e);
    }
    const auto ownPlace = edges.begin() + static_cast<std::ptrdiff_t>(ownAt.value_or(edges.size()));
    edges.insert(ownPlace, edit.outgoing.begin(), edit.outgoing.end());

    // A run recorded meanwhile keeps its times.
    Agent::Options o = edit.agent.options();
    o.lastRun = at->lastRun();
    o.nextRun = at->nextRun();
    o.executionPlan = first ? at->executionPlan() : edit.agentPlan;
    *at = Agent(id, edit.agent.name(), edit.agent.prompt(), std::move(o));

    // An agent another one routes to runs when it is called, not on a schedule of its own.
    for (std::size_t i = 1; i < agents.size(); ++i) {
        const QString target = agents[i].id();
        const bool routed = std::any_of(edges.begin(), edges.end(), [&](const Edge& e) {
            return !isStop(e) && e.targetAgentId() == target && e.sourceAgentId() != target;
        });
        if (routed && agents[i].executionPlan()) agents[i] = agents[i].copyWith({.clearExecutionPlan = true});
    }

    WorkflowTask::Changes c;
    c.agents = std::move(agents);
    c.edges = std::move(edges);
    bool scheduleChanged = false;
    if (first) {
        // The time zone, the retry switch and the start flag have no field here and stay.
        ExecutionPlan::Options plan = stored.executionPlan().options();
        const QString hint = edit.scheduleHint.trimmed();
        plan.scheduleHint = hint.isEmpty() ? std::nullopt : std::optional<QString>(hint);
        plan.maxRetries = countOr(edit.maxRetries, 3);
        plan.retryDelayMinutes = countOr(edit.retryDelay, 15);
        const QString cron = edit.cron.trimmed();
        scheduleChanged = cron != stored.executionPlan().cronExpression();
        c.executionPlan = ExecutionPlan(cron, plan);
    }
    const WorkflowTask applied = stored.copyWith(c);
    // A save that changes nothing leaves the stored task as it is, its time included.
    mcp_core::Json before = stored.toJson(norbrel_api::ParamsForm::Plain);
    mcp_core::Json after = applied.toJson(norbrel_api::ParamsForm::Plain);
    before.erase("updated_at");
    after.erase("updated_at");
    if (before == after) return AppliedEdit{stored, false, false};
    return AppliedEdit{applied, scheduleChanged, true};
}

} // namespace norbrel::agent_edit
