/*
 * Builds new task values from an existing task or from an example, without storing them. The copy
 * first makes its agents and a table from old to new agent ids, then its edges through that table,
 * so the agents have to come first. Both results get a fresh id and come back disabled.
 */
#include "norbrel/screens/workflows/task_copies.h"

#include "mcp_core/utils/uuid.h"

#include <QHash>

namespace norbrel {

using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::InternalMcpEntry;
using norbrel_api::WorkflowTask;

namespace {

// Each entry is rebuilt from its type and options, so just the id differs from the source's.
std::vector<InternalMcpEntry> withNewIds(const std::vector<InternalMcpEntry>& entries) {
    std::vector<InternalMcpEntry> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.emplace_back(mcp_core::newUuidV4(), e.mcpType(), e.options());
    return out;
}

} // namespace

WorkflowTask copiedTask(const WorkflowTask& source, const QString& nameSuffix) {
    QHash<QString, QString> newAgentIds;
    std::vector<Agent> agents;
    agents.reserve(source.agents().size());
    for (const Agent& a : source.agents()) {
        const QString id = mcp_core::newUuidV4();
        newAgentIds.insert(a.id(), id);
        Agent::Options options = a.options();
        options.internalMcps = withNewIds(a.internalMcps());
        agents.emplace_back(id, a.name(), a.prompt(), std::move(options));
    }
    // An agent id missing from the table is kept as it is: with a1 renamed to n1, an edge from a1
    // to x9 becomes n1 to x9.
    std::vector<Edge> edges;
    edges.reserve(source.edges().size());
    for (const Edge& e : source.edges())
        edges.emplace_back(mcp_core::newUuidV4(), newAgentIds.value(e.sourceAgentId(), e.sourceAgentId()), e.variable(),
                           e.op(), e.value(), newAgentIds.value(e.targetAgentId(), e.targetAgentId()));

    // Options are taken over one by one, so a field not named here starts at its default; a new
    // option must be added to this list to reach the copy.
    const auto& s = source.options();
    WorkflowTask::Options o;
    o.description = s.description;
    o.agentId = s.agentId;
    o.systemPrompt = s.systemPrompt;
    o.llmConfig = s.llmConfig;
    // The execution plan is copied unchanged below, so an enabled copy would carry the same
    // schedule as its source.
    o.enabled = false;
    o.mcpTools = s.mcpTools;
    o.internalMcps = withNewIds(s.internalMcps);
    o.providers = s.providers;
    o.notification = s.notification;
    o.tags = s.tags;
    o.agents = std::move(agents);
    o.edges = std::move(edges);
    o.subAgents = s.subAgents;
    return WorkflowTask(mcp_core::newUuidV4(), source.name() + nameSuffix, source.prompt(), source.executionPlan(),
                        std::move(o));
}

WorkflowTask exampleTaskFrom(const ExampleTask& example) {
    ExecutionPlan::Options plan;
    plan.retryOnFailure = false;
    plan.maxRetries = 3;
    plan.retryDelayMinutes = 15;
    plan.executeImmediately = false;
    WorkflowTask::Options o;
    o.systemPrompt = example.systemPrompt;
    o.enabled = false;
    // The tool id serves as both type and label.
    for (const QString& tool : example.tools) {
        InternalMcpEntry::Options entry;
        entry.label = tool;
        entry.initParams = mcp_core::Json::object();
        entry.enabled = true;
        o.internalMcps.emplace_back(mcp_core::newUuidV4(), tool, std::move(entry));
    }
    return WorkflowTask(mcp_core::newUuidV4(), example.title, example.prompt,
                        ExecutionPlan(QStringLiteral("@manual"), plan), std::move(o));
}

} // namespace norbrel
