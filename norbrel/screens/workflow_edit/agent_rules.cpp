/*
 * Works out which agents may follow which, who may hold a schedule, and how schedule texts and
 * model fields become saved values. Routing rests on reaches(), a walk along edges and list order:
 * targetsFor() offers the agents from which that walk does not arrive at the current one, and the
 * editing functions take targets from that offer. An edit that points an edge to an agent then
 * calls cleanRoutesToTarget(), so other sources give way. Nothing is kept between calls; callers
 * pass in the lists and fields to read or change.
 */
#include "norbrel/screens/workflow_edit/agent_rules.h"

#include "norbrel/services/runner/cron_schedule.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace norbrel::agent_rules {

namespace {

const QString kStop = QStringLiteral("stop");
const QString kSequential = QStringLiteral("sequential");
const QString kAlways = QStringLiteral("always");
const QString kLlmEval = QStringLiteral("llm_eval");
const QString kVariable = QStringLiteral("task_result");

int indexOf(const std::vector<Agent>& agents, const QString& id) {
    for (std::size_t i = 0; i < agents.size(); ++i)
        if (agents[i].id() == id) return static_cast<int>(i);
    return -1;
}

// An empty exceptSource leaves no agent out, which is how reaches() asks about a route from
// anywhere. The schedule checks pass the target's own id, so an edge from an agent to itself does
// not count.
bool isRoutedBy(const std::vector<Edge>& edges, const QString& targetId, const QString& exceptSource) {
    return std::any_of(edges.begin(), edges.end(), [&](const Edge& e) {
        return e.op() != kStop && e.targetAgentId() == targetId && e.sourceAgentId() != exceptSource;
    });
}

// Depth-first walk towards currentId. With agents A, B, C and no edges, A leads to B and B to C,
// so A reaches C. Once A has an edge to C, B no longer reaches C, because that route replaces the
// list order into C.
bool reaches(const std::vector<Agent>& agents, const std::vector<Edge>& edges, const QString& node,
             const QString& currentId, std::set<QString>& visited) {
    if (node == currentId) return true;
    // A node met again has been followed already; without this test, edges forming a ring would
    // recurse without end.
    if (!visited.insert(node).second) return false;
    QStringList next;
    const std::vector<Edge> own = edgesOf(edges, node);
    if (!own.empty()) {
        if (own.front().op() != kStop)
            for (const Edge& e : own)
                if (!e.targetAgentId().isEmpty()) next << e.targetAgentId();
    } else {
        const int at = indexOf(agents, node);
        if (at >= 0 && at + 1 < static_cast<int>(agents.size())) {
            const QString after = agents[static_cast<std::size_t>(at + 1)].id();
            // Another agent's route into it takes the place of the list order.
            if (!isRoutedBy(edges, after, QString())) next << after;
        }
    }
    for (const QString& n : next)
        if (reaches(agents, edges, n, currentId, visited)) return true;
    return false;
}

Edge makeEdge(const std::function<QString()>& newId, const QString& source, const QString& op, const QString& target) {
    return Edge(newId(), source, kVariable, op, QString(), target);
}

void putNumber(mcp_core::Json& extras, const char* key, const QString& text, bool integer) {
    const QString t = text.trimmed();
    bool ok = false;
    if (integer) {
        const qlonglong v = t.toLongLong(&ok);
        if (ok) extras[key] = static_cast<std::int64_t>(v);
    } else {
        const double v = t.toDouble(&ok);
        if (ok && std::isfinite(v)) extras[key] = v;
    }
}

} // namespace

std::vector<Edge> edgesOf(const std::vector<Edge>& edges, const QString& agentId) {
    std::vector<Edge> own;
    for (const Edge& e : edges)
        if (e.sourceAgentId() == agentId) own.push_back(e);
    return own;
}

// Later edges do not change the answer, so the order of an agent's edges matters to code that
// inserts or removes one. No edge at all gives defaultNext.
RoutingMode modeOf(const std::vector<Edge>& edges, const QString& agentId) {
    for (const Edge& e : edges) {
        if (e.sourceAgentId() != agentId) continue;
        if (e.op() == kStop) return RoutingMode::none;
        if (e.op() == kSequential || e.op() == kAlways) return RoutingMode::sequential;
        return RoutingMode::conditional;
    }
    return RoutingMode::defaultNext;
}

bool isUpstream(const std::vector<Agent>& agents, const std::vector<Edge>& edges, const QString& candidateId,
                const QString& currentId) {
    std::set<QString> visited;
    return reaches(agents, edges, candidateId, currentId, visited);
}

// With agents 0, 1, 2 and no edges, agent 0 is offered 1 and 2, agent 1 only 2, and agent 2
// nothing, since both others lead to it. After a "stop" edge on agent 1 the path ends there, and
// agent 2 is offered 0 and 1.
std::vector<int> targetsFor(const std::vector<Agent>& agents, const std::vector<Edge>& edges, int index) {
    std::vector<int> offered;
    if (index < 0 || index >= static_cast<int>(agents.size())) return offered;
    const QString current = agents[static_cast<std::size_t>(index)].id();
    for (std::size_t i = 0; i < agents.size(); ++i) {
        if (static_cast<int>(i) == index) continue;
        if (!isUpstream(agents, edges, agents[i].id(), current)) offered.push_back(static_cast<int>(i));
    }
    return offered;
}

bool isSchedulingEnabled(const std::vector<Agent>& agents, const std::vector<Edge>& edges, int index) {
    if (index == 0) return true;
    if (index < 0 || index >= static_cast<int>(agents.size())) return false;
    const QString id = agents[static_cast<std::size_t>(index)].id();
    return !isRoutedBy(edges, id, id);
}

void cleanRoutesToTarget(std::vector<Agent>& agents, std::vector<Edge>& edges, const QString& targetId,
                         const QString& sourceId) {
    // The edges go first, because the loop below asks isRoutedBy() about what is left. A source
    // that loses its last edge here is back at defaultNext.
    std::erase_if(edges, [&](const Edge& e) { return e.targetAgentId() == targetId && e.sourceAgentId() != sourceId; });
    // Starts at 1 because the first agent's plan is the task's. The later agents are all looked
    // at, not just the target.
    for (std::size_t i = 1; i < agents.size(); ++i) {
        Agent& a = agents[i];
        if (a.executionPlan() && isRoutedBy(edges, a.id(), a.id())) a = a.copyWith({.clearExecutionPlan = true});
    }
}

std::optional<int> implicitNext(const std::vector<Agent>& agents, int index) {
    const int next = index + 1;
    if (index < 0 || next >= static_cast<int>(agents.size())) return std::nullopt;
    if (agents[static_cast<std::size_t>(next)].executionPlan()) return std::nullopt;
    return next;
}

bool pickMode(std::vector<Agent>& agents, std::vector<Edge>& edges, int index, RoutingMode mode,
              const std::function<QString()>& newId) {
    if (index < 0 || index >= static_cast<int>(agents.size()) || mode == RoutingMode::defaultNext) return false;
    const QString self = agents[static_cast<std::size_t>(index)].id();
    if (mode == RoutingMode::none) {
        std::erase_if(edges, [&](const Edge& e) { return e.sourceAgentId() == self; });
        edges.push_back(makeEdge(newId, self, kStop, QString()));
        return true;
    }
    // Asked before the agent's edges are erased, so a refusal leaves them as they were.
    const std::vector<int> offered = targetsFor(agents, edges, index);
    // Routing to itself would be a loop.
    if (offered.empty()) return false;
    const QString target = agents[static_cast<std::size_t>(offered.front())].id();
    std::erase_if(edges, [&](const Edge& e) { return e.sourceAgentId() == self; });
    edges.push_back(makeEdge(newId, self, mode == RoutingMode::sequential ? kSequential : kLlmEval, target));
    cleanRoutesToTarget(agents, edges, target, self);
    return true;
}

bool pickTarget(std::vector<Agent>& agents, std::vector<Edge>& edges, int index, const QString& edgeId,
                const QString& targetId) {
    if (index < 0 || index >= static_cast<int>(agents.size()) || targetId.isEmpty()) return false;
    const QString self = agents[static_cast<std::size_t>(index)].id();
    // Target and edge are both confirmed before other routes are cleaned, so a false answer means
    // nothing was changed.
    bool offered = false;
    for (int i : targetsFor(agents, edges, index))
        offered = offered || agents[static_cast<std::size_t>(i)].id() == targetId;
    if (!offered) return false;
    bool found = false;
    for (Edge& e : edges)
        if (e.id() == edgeId && e.sourceAgentId() == self) {
            e = e.copyWith({.targetAgentId = targetId});
            found = true;
        }
    if (!found) return false;
    cleanRoutesToTarget(agents, edges, targetId, self);
    return true;
}

bool addBranch(std::vector<Agent>& agents, std::vector<Edge>& edges, int index, const std::function<QString()>& newId) {
    // An index outside the list also yields an empty offer, so the return below covers it before
    // agents is indexed.
    const std::vector<int> offered = targetsFor(agents, edges, index);
    if (offered.empty()) return false;
    const QString self = agents[static_cast<std::size_t>(index)].id();
    const QString target = agents[static_cast<std::size_t>(offered.front())].id();
    edges.push_back(makeEdge(newId, self, kLlmEval, target));
    cleanRoutesToTarget(agents, edges, target, self);
    return true;
}

ExecutionPlan defaultPlan() { return ExecutionPlan(QStringLiteral("0 8 * * *")); }

bool isValidCron(const QString& cron) {
    const QString t = cron.trimmed();
    return isUnscheduledCron(t) || isKnownCronShape(t);
}

bool isCount(const QString& text) {
    bool ok = false;
    // Parsing fails for an empty text, for "2.5" and for a number beyond 64 bits, so these are
    // refused along with negative ones.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    return ok && v >= 0;
}

// Reports the first problem in the order cron, retries, delay. The hint is free text and is not
// checked.
std::optional<ScheduleProblem> checkSchedule(const ScheduleTexts& texts) {
    if (!isValidCron(texts.cron)) return ScheduleProblem::invalidCron;
    if (!isCount(texts.retries)) return ScheduleProblem::negativeRetries;
    if (!isCount(texts.delay)) return ScheduleProblem::negativeDelay;
    return std::nullopt;
}

// Key and URL are overwritten even without a lookup function, and are then empty. Temperature,
// token limit and flags stay.
void pickProvider(AgentLlmFields& fields, const QString& providerKey,
                  const std::function<QString(const QString&)>& keyOf,
                  const std::function<QString(const QString&)>& urlOf) {
    fields.profileId.reset();
    fields.provider = providerKey;
    const QStringList& models = builtInProviderModels(llmProviderFromConfigKey(providerKey));
    fields.model = models.isEmpty() ? QString() : models.front();
    fields.apiKey = keyOf ? keyOf(providerKey) : QString();
    fields.baseUrl = urlOf ? urlOf(providerKey) : QString();
}

void applyDefaults(AgentLlmFields& fields, const LlmSet& d) {
    fields.profileId.reset();
    fields.provider = configKey(d.provider);
    fields.model = d.model;
    fields.apiKey = d.apiKey;
    fields.baseUrl = d.baseUrl;
    fields.temperature = QString::number(d.temperature);
    fields.maxTokens = QString::number(d.maxTokens);
    fields.maxToolOutputSize = QString::number(d.maxToolOutputSize);
    fields.tokenWarningThreshold = QString::number(d.tokenWarningThreshold);
    fields.useNativeToolCall = d.useNativeToolCall;
    fields.isSlm = d.isSlm;
    fields.isMultiModal = d.isMultiModal;
    fields.thinking = d.thinking;
}

mcp_core::Json buildExtraParams(const AgentLlmFields& f) {
    mcp_core::Json extras = mcp_core::Json::object();
    putNumber(extras, "top_k", f.topK, true);
    putNumber(extras, "top_p", f.topP, false);
    putNumber(extras, "repeat_penalty", f.repeatPenalty, false);
    putNumber(extras, "seed", f.seed, true);
    putNumber(extras, "max_tool_output_size", f.maxToolOutputSize, true);
    putNumber(extras, "token_warning_threshold", f.tokenWarningThreshold, true);
    if (f.thinking) extras["thinking"] = true;
    extras["use_native_tool_call"] = f.useNativeToolCall;
    extras["use_safe_tool_call"] = f.useSafeToolCall;
    extras["is_slm"] = f.isSlm;
    extras["is_multi_modal"] = f.isMultiModal;
    return extras;
}

std::pair<QString, QString> presetKeyAndName(const std::vector<SubAgentConfig>& existing, const QString& key,
                                             const QString& name) {
    const auto taken = [&](const QString& k) {
        return std::any_of(existing.begin(), existing.end(), [&](const SubAgentConfig& s) { return s.key() == k; });
    };
    QString candidate = key;
    // If "writer" is taken, the first pass tries "writer_1" and leaves n at 2, so the name gets "
    // 2". If "writer_1" is taken too, the result is "writer_2" with " 3". An untaken key leaves n
    // at 1 and the name unchanged.
    int n = 1;
    while (taken(candidate)) {
        candidate = key + QLatin1Char('_') + QString::number(n);
        ++n;
    }
    return {candidate, n == 1 ? name : name + QLatin1Char(' ') + QString::number(n)};
}

} // namespace norbrel::agent_rules
