/*
 * Flattens a task's agents and edges into one vector of nodes that refer to each other by index.
 * BuilderGraph::of walks from the root id, then starts a further tree for each agent id that walk
 * left undrawn. Both steps go through one Builder, so the set of drawn ids and the node vector
 * carry over from tree to tree. At each expanded node builderChildren picks the next ids and
 * builderLink labels the connector to each.
 */
#include "norbrel/screens/visual_builder/builder_graph.h"

#include "norbrel/utils/app_logger.h"

namespace norbrel::visual_builder {

using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::WorkflowTask;

namespace {

// Linear search in which the first agent with the id wins; -1 when none has it.
int agentIndexOf(const WorkflowTask& task, const QString& id) {
    const auto& agents = task.agents();
    for (std::size_t i = 0; i < agents.size(); ++i)
        if (agents[i].id() == id) return static_cast<int>(i);
    return -1;
}

const char* flag(bool b) { return b ? "true" : "false"; }

class Builder {
public:
    explicit Builder(const WorkflowTask& task) : _task(task) {}

    // Pre-order: the node, then each child subtree complete before the next.
    int build(const QString& id, bool forceCard) {
        if (!forceCard && _drawn.contains(id)) return add(BuilderNode::Kind::chip, id);
        // Marked before the children are visited, so a cycle ends: with A to B to A, the second A
        // is found drawn and becomes a chip.
        _drawn.insert(id);
        const bool isRoot = id == QLatin1String(kRootId);
        const int agent = isRoot ? -1 : agentIndexOf(_task, id);
        if (!isRoot && agent < 0) return add(BuilderNode::Kind::empty, id);
        const int self = add(isRoot ? BuilderNode::Kind::root : BuilderNode::Kind::agent, id);
        for (const QString& child : builderChildren(_task, id)) {
            const BuilderLink link = builderLink(_task, id, child);
            const int c = build(child, false);
            // Indexed afresh after the recursion, because build() appends to the vector and may
            // move its storage; a reference taken earlier would dangle.
            graph.nodes[std::size_t(self)].branches.push_back({link, c});
        }
        return self;
    }

    bool drawn(const QString& id) const { return _drawn.contains(id); }

    BuilderGraph graph;

private:
    int add(BuilderNode::Kind kind, const QString& id) {
        BuilderNode n;
        n.kind = kind;
        n.id = id;
        if (kind == BuilderNode::Kind::agent || kind == BuilderNode::Kind::chip) n.agentIndex = agentIndexOf(_task, id);
        graph.nodes.push_back(std::move(n));
        return static_cast<int>(graph.nodes.size()) - 1;
    }

    const WorkflowTask& _task;
    QSet<QString> _drawn;
};

} // namespace

QStringList builderChildren(const WorkflowTask& task, const QString& nodeId) {
    const auto& agents = task.agents();
    if (nodeId == QLatin1String(kRootId)) {
        if (agents.empty()) return {};
        return {agents.front().id()};
    }
    const int index = agentIndexOf(task, nodeId);
    if (index < 0) return {};
    std::vector<const Edge*> outgoing;
    for (const Edge& e : task.edges())
        if (e.sourceAgentId() == nodeId) outgoing.push_back(&e);
    if (!outgoing.empty()) {
        if (outgoing.front()->op() == QLatin1String("stop")) return {};
        // Several edges to one target give one child, placed where its first edge stands;
        // builderLink takes the first edge too, so both agree.
        QStringList children;
        for (const Edge* e : outgoing)
            if (!e->targetAgentId().isEmpty() && !children.contains(e->targetAgentId())) children << e->targetAgentId();
        return children;
    }
    if (std::size_t(index) + 1 >= agents.size()) return {};
    const Agent& next = agents[std::size_t(index) + 1];
    // The next agent in the list follows implicitly only if no edge other than a "stop" targets
    // it. With agents A, B, C and a single "sequential" edge from A to C, B gets no child: C
    // already hangs below A, and B, which nothing reaches, becomes a tree of its own.
    bool isTarget = false;
    for (const Edge& e : task.edges())
        if (e.targetAgentId() == next.id() && e.op() != QLatin1String("stop")) isTarget = true;
    const bool scheduled = next.executionPlan().has_value();
    log.info(QStringLiteral("[VisualBuilder] nodeId: %1, nextId: %2, isTargetOfAnyRule: %3, isNextScheduled: %4")
                 .arg(nodeId, next.id(), QLatin1String(flag(isTarget)), QLatin1String(flag(scheduled))));
    if (isTarget || scheduled) return {};
    return {next.id()};
}

BuilderLink builderLink(const WorkflowTask& task, const QString& upper, const QString& lower) {
    if (upper == QLatin1String(kRootId)) return {LinkKind::entrypoint, {}};
    for (const Edge& e : task.edges()) {
        if (e.sourceAgentId() != upper || e.targetAgentId() != lower) continue;
        const QString& op = e.op();
        if (op == QLatin1String("llm_eval") || op == QLatin1String("evaluated_by_llm"))
            return {LinkKind::llm, e.value()};
        if (op == QLatin1String("sequential") || op == QLatin1String("always")) return {LinkKind::sequential, {}};
        return {LinkKind::condition, e.value()};
    }
    // Reached for an implicit successor, which no edge joins to its parent.
    return {LinkKind::sequential, {}};
}

BuilderGraph BuilderGraph::of(const WorkflowTask& task) {
    Builder b(task);
    b.graph.root = b.build(QString::fromLatin1(kRootId), false);
    // Collected in full before the first of these trees is built, so an agent that one loose tree
    // reaches still gets a root of its own.
    QStringList loose;
    for (const Agent& a : task.agents())
        if (!b.drawn(a.id()) && !loose.contains(a.id())) loose << a.id();
    // One drawn set for all disconnected trees: an agent already drawn by an
    // earlier one is a chip below a later root, never a second full subtree.
    for (const QString& id : loose) b.graph.disconnected.push_back(b.build(id, true));
    // A member of a local is not moved implicitly on return; without std::move the graph would be
    // copied.
    return std::move(b.graph);
}

int BuilderGraph::cardCount() const {
    int n = 0;
    for (const auto& node : nodes)
        if (node.kind == BuilderNode::Kind::agent || node.kind == BuilderNode::Kind::root) ++n;
    return n;
}

int BuilderGraph::chipCount() const {
    int n = 0;
    for (const auto& node : nodes)
        if (node.kind == BuilderNode::Kind::chip) ++n;
    return n;
}

} // namespace norbrel::visual_builder
