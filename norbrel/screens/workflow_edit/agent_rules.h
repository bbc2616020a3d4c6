#pragma once
// The rules of the agent sections that need no widget, shared by the task
// editor and the agent editor: the routing graph (which agents may follow
// which without a loop, one routing source per target, no own schedule for
// a routed agent), the checks of an agent's schedule, what a provider pick
// does to the model fields, and the keys of quick-added sub-agents.
//
// Agents are read in list order; the first agent is the task's entry point
// and its schedule is the task's.

#include "mcp_core/utils/json_read.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/edge.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace norbrel::agent_rules {

using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::SubAgentConfig;

// ---- routing ----

// What follows an agent. `defaultNext`: it has no edge, so a run passes to the
// next agent of the list; nothing has been picked yet.
enum class RoutingMode { defaultNext, none, sequential, conditional };

std::vector<Edge> edgesOf(const std::vector<Edge>& edges, const QString& agentId);
// From the agent's first edge: "stop" none, "sequential"/"always" sequential, else conditional.
RoutingMode modeOf(const std::vector<Edge>& edges, const QString& agentId);

// Whether `currentId` can be reached from `candidateId` along the edges, an
// agent without edges leading to the next agent of the list unless another
// agent already routes to that one. A first "stop" edge ends the path.
bool isUpstream(const std::vector<Agent>& agents, const std::vector<Edge>& edges, const QString& candidateId,
                const QString& currentId);

// The agents the agent at `index` may route to, in list order: all others
// that are not upstream of it. Never itself.
std::vector<int> targetsFor(const std::vector<Agent>& agents, const std::vector<Edge>& edges, int index);

// Whether the agent at `index` may have its own schedule: the first always,
// any other only when no other agent's non-stop edge leads to it.
bool isSchedulingEnabled(const std::vector<Agent>& agents, const std::vector<Edge>& edges, int index);

// One routing source per target: drops every edge into `targetId` from
// another agent than `sourceId`, then the own schedule of every agent after
// the first that another agent's non-stop edge now leads to.
void cleanRoutesToTarget(std::vector<Agent>& agents, std::vector<Edge>& edges, const QString& targetId,
                         const QString& sourceId);

// The agent a run passes to from the agent at `index` while it has no edge:
// the next of the list unless that one runs on its own schedule.
std::optional<int> implicitNext(const std::vector<Agent>& agents, int index);

// A mode pick for the agent at `index`: its edges are replaced by one edge of
// that mode (a "stop" edge for none; for sequential and conditional one to
// the first offered agent). With no agent on offer sequential and
// conditional write nothing and answer false. The schedules of the picking
// agent and of the first agent stay; only routed agents after the first lose
// theirs. `newId` makes the edge ids.
bool pickMode(std::vector<Agent>& agents, std::vector<Edge>& edges, int index, RoutingMode mode,
              const std::function<QString()>& newId);
// Points the edge `edgeId` of the agent at `index` to `targetId` and cleans
// the routes to it; nothing for a target that is not on offer.
bool pickTarget(std::vector<Agent>& agents, std::vector<Edge>& edges, int index, const QString& edgeId,
                const QString& targetId);
// Appends a branch to the first offered agent; false with none on offer.
bool addBranch(std::vector<Agent>& agents, std::vector<Edge>& edges, int index, const std::function<QString()>& newId);

// ---- schedule ----

// The plan an agent's Schedule shows when it has none.
ExecutionPlan defaultPlan();

// Why a schedule text cannot be saved.
enum class ScheduleProblem { invalidCron, negativeRetries, negativeDelay };
// A cron text the scheduler understands: empty, "@manual" or a known shape.
bool isValidCron(const QString& cron);
// A whole number of 0 or more.
bool isCount(const QString& text);

// The schedule texts of one agent as the Schedule shows them.
struct ScheduleTexts {
    QString cron;
    QString hint;
    QString retries;
    QString delay;
};
std::optional<ScheduleProblem> checkSchedule(const ScheduleTexts& texts);

// ---- model settings ----

// A provider picked in the selector: no profile, that provider's suggested
// model, and its key and URL from the settings saved for it, so that no key
// of one vendor reaches another. `keyOf`/`urlOf` answer the saved values for
// a provider config key.
void pickProvider(AgentLlmFields& fields, const QString& providerKey,
                  const std::function<QString(const QString&)>& keyOf,
                  const std::function<QString(const QString&)>& urlOf);

// The default settings, also clearing the profile; the sampling values
// (top-k, top-p, repeat penalty, seed) and the safe-call flag stay.
void applyDefaults(AgentLlmFields& fields, const LlmSet& defaults);

// The extra parameters of a manual configuration, in their order; a number
// text that is not a number gives no key, "thinking" only when on.
mcp_core::Json buildExtraParams(const AgentLlmFields& fields);

// ---- sub-agents ----

// The key and name a quick-added preset gets among `existing`: the preset's
// own, else "<key>_<n>" and "<name> <n+1>" for the first free n; keys
// compare case-sensitively.
std::pair<QString, QString> presetKeyAndName(const std::vector<SubAgentConfig>& existing, const QString& key,
                                             const QString& name);

} // namespace norbrel::agent_rules
