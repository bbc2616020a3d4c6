#pragma once
// Where the builder's tree stands on the canvas: a rectangle per node, the
// connector lines and badges, and the banner over the disconnected trees.
// A window at least 800 px wide gets the horizontal layout (children to the
// right, siblings one below another), a narrower one the vertical layout.
// Widget-free, so the scene and the benchmark share it.

#include "norbrel/screens/visual_builder/builder_graph.h"

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <vector>

namespace norbrel::visual_builder {

inline constexpr qreal kRootCardWidth = 250;
inline constexpr qreal kAgentCardWidth = 230;
inline constexpr qreal kBranchWidth = 262; // an agent card with 16 px on each side
inline constexpr qreal kCanvasPadding = 250;
inline constexpr qreal kGridStep = 30;
inline constexpr int kWideLayoutWidth = 800;

inline bool horizontalLayoutFor(int windowWidth) { return windowWidth >= kWideLayoutWidth; }

// The card's height for an agent with `subAgents` sub-agents.
qreal agentCardHeight(int subAgents);

struct BuilderBadge {
    QPointF centre;
    BuilderLink link;
};

struct BuilderLayout {
    bool horizontal = true;
    std::vector<QRectF> nodeRects; // by node index, in content coordinates
    std::vector<QLineF> lines;
    std::vector<BuilderBadge> badges;
    QRectF banner;      // empty without disconnected agents
    QSizeF contentSize; // the trees and banner
    QSizeF boxSize;     // with the canvas padding on every side

    static BuilderLayout of(const BuilderGraph& graph, const norbrel_api::WorkflowTask& task, bool horizontal);
};

} // namespace norbrel::visual_builder
