#pragma once
// What the agent editor's save changes in a task, without a widget.
//
// The editor works on a copy of the task taken when it opened; other parts of
// the program may write the task meanwhile (a run recorded by the scheduler,
// the task editor in another window). A save therefore collects only this
// editor's changes (the agent, its outgoing edges, the edges it removed from
// other agents, the task's schedule for the first agent) and lays them over
// the task as it is stored at the moment of saving.

#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel_api/models/workflow_task.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel::agent_edit {

struct AgentEdit {
    norbrel_api::Agent agent;
    bool firstAgent = false;
    // The agent's own plan: the one it holds or the user set on the Schedule
    // tab; none when it had none or another agent routes to it. Not used for
    // the first agent, whose schedule is the task's.
    std::optional<norbrel_api::ExecutionPlan> agentPlan;
    // The edges that start at the agent, in the editor's order.
    std::vector<norbrel_api::Edge> outgoing;
    // Edges of other agents the editor's routing removed (one routing source per target).
    QSet<QString> removedEdgeIds;
    // The first agent's schedule texts, which are the task's plan.
    QString cron;
    QString scheduleHint;
    QString maxRetries;
    QString retryDelay;
};

// The edit the state holds for the agent on screen; writes the fields back
// first. `opened` is the task as the editor was given it.
AgentEdit collectEdit(TaskEditState& state, const norbrel_api::WorkflowTask& opened);

struct AppliedEdit {
    norbrel_api::WorkflowTask task;
    bool scheduleChanged = false;
    // False when the edit changes nothing: `task` is then the stored task and nothing is written.
    bool changed = true;
};

// `stored` with the edit laid over it; none when the agent is no longer in it.
std::optional<AppliedEdit> applyEdit(const norbrel_api::WorkflowTask& stored, const AgentEdit& edit);

} // namespace norbrel::agent_edit
