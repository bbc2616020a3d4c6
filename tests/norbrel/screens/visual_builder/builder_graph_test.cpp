// The builder's tree of a task, widget-free: which cards, chips and
// disconnected trees a task gives, the connectors' kinds, the diagnostic
// line, and the size of a long chain behind a stop edge.
#include "norbrel/screens/visual_builder/builder_graph.h"
#include "norbrel/screens/visual_builder/builder_layout.h"

#include "tests/norbrel/screens/visual_builder/builder_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/spin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace norbrel::visual_builder;
using namespace builder_test;

namespace {

// "O(A(B,~C))" for the main tree, then " | " and each disconnected tree;
// "~X" is a chip, "_" an empty node.
QString outline(const BuilderGraph& g, int n) {
    const BuilderNode& node = g.nodes[std::size_t(n)];
    QString out;
    switch (node.kind) {
    case BuilderNode::Kind::root: out = QStringLiteral("O"); break;
    case BuilderNode::Kind::agent: out = node.id.toUpper(); break;
    case BuilderNode::Kind::chip: out = QLatin1Char('~') + node.id.toUpper(); break;
    case BuilderNode::Kind::empty: out = QStringLiteral("_"); break;
    }
    if (!node.branches.empty()) {
        QStringList children;
        for (const auto& b : node.branches) children << outline(g, b.child);
        out += QLatin1Char('(') + children.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    return out;
}

QString outline(const BuilderGraph& g) {
    QStringList trees{outline(g, g.root)};
    for (int r : g.disconnected) trees << outline(g, r);
    return trees.join(QStringLiteral(" | "));
}

struct GraphCase {
    const char* name;
    std::vector<norbrel_api::Agent> agents;
    QStringList edges;
    const char* expected;
};

TEST(Ui_VisualBuilderGraph, TreeOfTask) {
    const std::vector<GraphCase> cases{
        GraphCase{"no agents: the root alone", {}, {}, "O"},
        GraphCase{"no edges: a chain", abc(), {}, "O(A(B(C)))"},
        GraphCase{"a scheduled successor is not taken", abc(true), {}, "O(A(B)) | C"},
        GraphCase{"a stop edge ends the branch; C drawn twice", abc(), {"a>:stop"}, "O(A) | B(C) | C"},
        GraphCase{"an llm edge", abc(), {"a>b:llm_eval:is it good"}, "O(A(B(C)))"},
        GraphCase{"two edges to one target: drawn once", abc(), {"a>b:contains:x", "a>b:llm_eval:y"}, "O(A(B(C)))"},
        GraphCase{"a cycle ends in a chip", abc(), {"a>b", "b>a"}, "O(A(B(~A))) | C"},
        GraphCase{"a diamond: D in full once, then a chip",
                  {agent("a"), agent("b"), agent("c"), agent("d")},
                  {"a>b", "a>c", "b>d", "c>d"},
                  "O(A(B(D),C(~D)))"},
        GraphCase{"a later stop edge counts like any other", abc(), {"a>b", "a>c:stop"}, "O(A(B(C),~C))"},
        GraphCase{"a first stop edge wins over later ones", abc(), {"a>:stop", "a>b"}, "O(A) | B(C) | C"},
        GraphCase{"an empty target adds no child", abc(), {"a>"}, "O(A) | B(C) | C"},
        GraphCase{"a target naming no agent: an empty node", abc(), {"a>ghost"}, "O(A(_)) | B(C) | C"},
        GraphCase{"a successor that is a rule's target is not taken", abc(), {"c>b"}, "O(A) | B(C(~B)) | C(~B)"}};
    for (const GraphCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BuilderGraph g = BuilderGraph::of(task(c.agents, c.edges));
        EXPECT_EQ(outline(g).toStdString(), c.expected);
    }
}

TEST(Ui_VisualBuilderGraphLinks, ConnectorsTellTheirEdge) {
    const auto t = task({agent("a"), agent("b"), agent("c"), agent("d"), agent("e")},
                        {"a>b:llm_eval:good?", "b>c:always", "c>d:contains:x", "c>d:llm_eval:later"});
    EXPECT_EQ(builderLink(t, QStringLiteral("orchestrator"), QStringLiteral("a")).kind, LinkKind::entrypoint);
    const BuilderLink llm = builderLink(t, QStringLiteral("a"), QStringLiteral("b"));
    EXPECT_EQ(llm.kind, LinkKind::llm);
    EXPECT_EQ(llm.condition, QStringLiteral("good?"));
    EXPECT_EQ(builderLink(t, QStringLiteral("b"), QStringLiteral("c")).kind, LinkKind::sequential);
    const BuilderLink first = builderLink(t, QStringLiteral("c"), QStringLiteral("d"));
    EXPECT_EQ(first.kind, LinkKind::condition); // the first edge between them decides
    EXPECT_EQ(first.condition, QStringLiteral("x"));
    EXPECT_EQ(builderLink(t, QStringLiteral("d"), QStringLiteral("e")).kind, LinkKind::sequential); // implicit
}

TEST(Ui_VisualBuilderGraphLinks, SuccessorDecisionIsLogged) {
    test_support::LogCapture capture;
    BuilderGraph::of(task(abc(true)));
    const auto seen = [&](const char* line) {
        return test_support::spinUntil([&] { return capture.contains(QString::fromLatin1(line)); }, 10000);
    };
    EXPECT_TRUE(seen("[VisualBuilder] nodeId: a, nextId: b, isTargetOfAnyRule: false, isNextScheduled: false"));
    EXPECT_TRUE(seen("[VisualBuilder] nodeId: b, nextId: c, isTargetOfAnyRule: false, isNextScheduled: true"));
}

TEST(Ui_VisualBuilderGraphLinks, LongChainBehindStopStaysLinear) {
    // A stop edge on the first agent leaves a chain of 199 disconnected
    // agents: the first one's tree draws them all; every later one is a root
    // card again whose child is a chip, not a second copy of the chain.
    std::vector<norbrel_api::Agent> agents;
    for (int i = 0; i < 200; ++i) agents.push_back(agent(QStringLiteral("n%1").arg(i)));
    const BuilderGraph g = BuilderGraph::of(task(agents, {"n0>:stop"}));
    EXPECT_EQ(g.disconnected.size(), 199u);
    EXPECT_EQ(g.cardCount(), 2 + 199 + 198); // the main tree, the first chain, each later root
    EXPECT_EQ(g.chipCount(), 197);           // the child of every later root but the last
}

TEST(Ui_VisualBuilderGraphLinks, LayoutsPlaceChildrenByWidth) {
    EXPECT_FALSE(horizontalLayoutFor(799));
    EXPECT_TRUE(horizontalLayoutFor(800));
    const auto t = task(abc(), {"a>b", "a>c"});
    const BuilderGraph g = BuilderGraph::of(t);
    const BuilderLayout h = BuilderLayout::of(g, t, true);
    const BuilderLayout v = BuilderLayout::of(g, t, false);
    const QRectF& ha = h.nodeRects[std::size_t(g.nodes[std::size_t(g.root)].branches[0].child)];
    const int a = g.nodes[std::size_t(g.root)].branches[0].child;
    const int b = g.nodes[std::size_t(a)].branches[0].child;
    const int c = g.nodes[std::size_t(a)].branches[1].child;
    // Horizontal: children to the right, siblings one below the other.
    EXPECT_GT(h.nodeRects[std::size_t(b)].left(), ha.right());
    EXPECT_GT(h.nodeRects[std::size_t(c)].top(), h.nodeRects[std::size_t(b)].bottom());
    // Vertical: children below, siblings side by side, 262 px per branch.
    EXPECT_GT(v.nodeRects[std::size_t(b)].top(), v.nodeRects[std::size_t(a)].bottom());
    EXPECT_DOUBLE_EQ(v.nodeRects[std::size_t(c)].left() - v.nodeRects[std::size_t(b)].left(), kBranchWidth);
    EXPECT_DOUBLE_EQ(v.nodeRects[std::size_t(b)].width(), kAgentCardWidth);
    EXPECT_DOUBLE_EQ(v.nodeRects[std::size_t(g.root)].width(), kRootCardWidth);
    // 250 px of canvas around the content.
    EXPECT_DOUBLE_EQ(h.boxSize.width(), h.contentSize.width() + 500);
    EXPECT_EQ(h.badges.size(), 3u);
}

} // namespace
