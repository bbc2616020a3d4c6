#pragma once
// The visual builder's tree of one task, without any widget: the root card
// ("orchestrator"), a card per agent reached from it, chips for agents drawn
// already, the connectors with the edge they stand for, and the agents that
// no path from the root reaches, each as a tree of its own.
//
// Every agent is drawn in full once. A disconnected root is always a full
// card, but below it an agent drawn already (by the main tree or an earlier
// disconnected tree) is a "Loop back to " chip, so a long chain behind a
// "stop" edge costs one card per agent rather than one per agent and tree.

#include "norbrel_api/models/workflow_task.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace norbrel::visual_builder {

inline constexpr const char* kRootId = "orchestrator";

// What a connector stands for; the tooltip, icon and colour follow from it.
enum class LinkKind {
    entrypoint, // from the root card: "Entrypoint", blue arrow
    sequential, // implicit successor, "sequential" or "always": "Sequential Flow", teal arrow
    llm,        // "llm_eval" or "evaluated_by_llm": the condition text, purple sparkle
    condition,  // any other operator: the condition text, orange fork
};

struct BuilderLink {
    LinkKind kind = LinkKind::sequential;
    QString condition; // the edge's value for llm and condition links
};

struct BuilderNode {
    enum class Kind {
        root,  // the task as a whole
        agent, // an agent's card
        chip,  // an agent drawn elsewhere ("Loop back to ")
        empty, // an edge's target that names no agent: nothing drawn
    };
    Kind kind = Kind::agent;
    QString id;
    int agentIndex = -1; // position in the task's agent list (agent and chip)
    struct Branch {
        BuilderLink link;
        int child = -1; // index into BuilderGraph::nodes
    };
    std::vector<Branch> branches;
};

struct BuilderGraph {
    std::vector<BuilderNode> nodes;
    int root = -1;                 // the main tree, from "orchestrator"
    std::vector<int> disconnected; // one tree per disconnected agent, in agent order

    static BuilderGraph of(const norbrel_api::WorkflowTask& task);

    // Node indices of the trees in drawing order (pre-order, main tree first).
    int cardCount() const;
    int chipCount() const;
};

// The ids of a node's children, in order. Writes the successor diagnostic
// line ("[VisualBuilder] nodeId: …") for an agent without outgoing edges
// that has a successor.
QStringList builderChildren(const norbrel_api::WorkflowTask& task, const QString& nodeId);
// The connector from `upper` to `lower`: the first edge between them decides.
BuilderLink builderLink(const norbrel_api::WorkflowTask& task, const QString& upper, const QString& lower);

} // namespace norbrel::visual_builder
