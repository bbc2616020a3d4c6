/*
 * Computes the canvas geometry in two passes: sizes are measured from the leaves up, then
 * rectangles, lines and badges are placed from the root down. Both passes work in main and cross
 * coordinates, so one set of formulas serves the horizontal and the vertical layout.
 * BuilderLayout::of measures every tree first, since centring needs the total width, then places
 * the main tree and puts the banner and the disconnected trees below it.
 */
#include "norbrel/screens/visual_builder/builder_layout.h"

#include <algorithm>

namespace norbrel::visual_builder {

namespace {

constexpr qreal kRootCardHeight = 150;
constexpr qreal kChipWidth = 200;
constexpr qreal kChipHeight = 40;
constexpr qreal kBadge = 28;
constexpr qreal kStub = 15;       // each side of a lone connector
constexpr qreal kBranchStub = 10; // each side of a branch connector, and bus to connector
constexpr qreal kStem = 20;
constexpr qreal kBranchPad = 16;
constexpr qreal kBannerHeight = 36;
constexpr qreal kBannerWidth = 360;

// Writes into the caller's layout, whose `horizontal` must be set before the first measure and
// whose `nodeRects` must hold one entry per node before place().
class Placer {
public:
    Placer(const BuilderGraph& g, const norbrel_api::WorkflowTask& task, BuilderLayout& out)
        : _g(g), _task(task), _out(out), _sizes(g.nodes.size()), _measured(g.nodes.size(), false) {}

    QSizeF cardSize(int n) const {
        const BuilderNode& node = _g.nodes[std::size_t(n)];
        switch (node.kind) {
        case BuilderNode::Kind::root: return {kRootCardWidth, kRootCardHeight};
        case BuilderNode::Kind::agent:
            // The index is used unchecked: the builder gives this kind only to ids it found in the
            // task, so the task here must be the one the graph was built from.
            return {kAgentCardWidth,
                    agentCardHeight(int(_task.agents()[std::size_t(node.agentIndex)].subAgents().size()))};
        case BuilderNode::Kind::chip: return {kChipWidth, kChipHeight};
        case BuilderNode::Kind::empty: return {0, 0};
        }
        return {};
    }

    // Main axis: along the children (x when horizontal); cross axis: siblings.
    qreal main(const QSizeF& s) const { return _out.horizontal ? s.width() : s.height(); }
    qreal cross(const QSizeF& s) const { return _out.horizontal ? s.height() : s.width(); }
    QSizeF make(qreal m, qreal c) const { return _out.horizontal ? QSizeF(m, c) : QSizeF(c, m); }
    QPointF at(qreal m, qreal c) const { return _out.horizontal ? QPointF(m, c) : QPointF(c, m); }

    // The room one sibling takes across the column, padding included. In the vertical layout a 200
    // px chip needs 232 but gets 262, the same as an agent card; in the horizontal one it takes 40
    // + 32 = 72.
    qreal branchCross(int child) const {
        const qreal c = cross(measure(child)) + 2 * kBranchPad;
        return _out.horizontal ? c : std::max(kBranchWidth, c);
    }

    // The box of the whole subtree, computed once per node and cached, because place() asks for
    // the same sizes again at every level. Horizontally, an agent card without sub-agents (230 x
    // 196) above one such child measures 230 + 30 + 28 + 230 = 518 by 196.
    QSizeF measure(int n) const {
        if (_measured[std::size_t(n)]) return _sizes[std::size_t(n)];
        const QSizeF card = cardSize(n);
        const auto& branches = _g.nodes[std::size_t(n)].branches;
        QSizeF s = card;
        if (branches.size() == 1) {
            const QSizeF c = measure(branches.front().child);
            s = make(main(card) + 2 * kStub + kBadge + main(c), std::max(cross(card), cross(c)));
        } else if (branches.size() > 1) {
            qreal colMain = 0, colCross = 0;
            for (const auto& b : branches) {
                // The deepest child sets the column's length, while the siblings' widths add up.
                // The 58 px before the child must match the offsets place() uses, or subtrees
                // would run out of their boxes.
                colMain = std::max(colMain, 2 * kBranchStub + kBranchStub + kBadge + main(measure(b.child)));
                colCross += branchCross(b.child);
            }
            s = make(main(card) + kStem + colMain, std::max(cross(card), colCross));
        }
        _sizes[std::size_t(n)] = s;
        _measured[std::size_t(n)] = true;
        return s;
    }

    void line(qreal m0, qreal c0, qreal m1, qreal c1) { _out.lines.emplace_back(at(m0, c0), at(m1, c1)); }

    // Places the subtree of `n` with its box's corner at (m, c).
    void place(int n, qreal m, qreal c) {
        const QSizeF total = measure(n);
        const QSizeF card = cardSize(n);
        const qreal cardC = c + (cross(total) - cross(card)) / 2;
        _out.nodeRects[std::size_t(n)] = QRectF(at(m, cardC), card);
        const auto& branches = _g.nodes[std::size_t(n)].branches;
        // The card and each child box are centred on their own middle line, so a connector drawn
        // along it meets both cards at their centres.
        const qreal mid = c + cross(total) / 2;
        const qreal end = m + main(card);
        if (branches.size() == 1) {
            const auto& b = branches.front();
            line(end, mid, end + kStub, mid);
            _out.badges.push_back({at(end + kStub + kBadge / 2, mid), b.link});
            line(end + kStub + kBadge, mid, end + 2 * kStub + kBadge, mid);
            const QSizeF cs = measure(b.child);
            place(b.child, end + 2 * kStub + kBadge, c + (cross(total) - cross(cs)) / 2);
        } else if (branches.size() > 1) {
            qreal colCross = 0;
            for (const auto& b : branches) colCross += branchCross(b.child);
            const qreal bus = end + kStem;
            line(end, mid, bus, mid);
            // Centres the column when the card is the larger: two chips beside a 196 px card take
            // 144 in the horizontal layout, so the column starts 26 px in.
            qreal bc = c + (cross(total) - colCross) / 2;
            qreal first = 0, last = 0;
            for (std::size_t i = 0; i < branches.size(); ++i) {
                const auto& b = branches[i];
                const qreal w = branchCross(b.child);
                // With two children of 228 each and the column at 0, the centres fall at 114 and
                // 342.
                const qreal bmid = bc + w / 2;
                if (i == 0) first = bmid;
                last = bmid;
                line(bus, bmid, bus + kBranchStub, bmid);
                line(bus + kBranchStub, bmid, bus + 2 * kBranchStub, bmid);
                _out.badges.push_back({at(bus + 2 * kBranchStub + kBadge / 2, bmid), b.link});
                line(bus + 2 * kBranchStub + kBadge, bmid, bus + 3 * kBranchStub + kBadge, bmid);
                const QSizeF cs = measure(b.child);
                place(b.child, bus + 3 * kBranchStub + kBadge, bmid - cross(cs) / 2);
                bc += w;
            }
            // The bus spans only the outer branch centres, which are known once the loop has run.
            line(bus, first, bus, last);
        }
    }

private:
    const BuilderGraph& _g;
    const norbrel_api::WorkflowTask& _task;
    BuilderLayout& _out;
    // Mutable so that the const measure() can fill the cache; sized once from the graph, which
    // must not gain nodes afterwards.
    mutable std::vector<QSizeF> _sizes;
    mutable std::vector<bool> _measured;
};

} // namespace

// Two sub-agents give 196 + 30 + 44 = 270; the extra 30 px is added once, with the first
// sub-agent.
qreal agentCardHeight(int subAgents) { return subAgents > 0 ? 196 + 30 + 22 * subAgents : 196; }

BuilderLayout BuilderLayout::of(const BuilderGraph& graph, const norbrel_api::WorkflowTask& task, bool horizontal) {
    BuilderLayout out;
    out.horizontal = horizontal;
    out.nodeRects.assign(graph.nodes.size(), QRectF());
    Placer p(graph, task, out);
    // The root must be a valid index, as BuilderGraph::of leaves it; the default of -1 would index
    // out of range.
    const QSizeF mainSize = p.measure(graph.root);
    qreal width = mainSize.width();
    qreal height = mainSize.height();
    // The disconnected trees, each with 16 px beside and 8 px above and below.
    qreal looseW = 0, looseH = 0;
    for (int r : graph.disconnected) {
        const QSizeF s = p.measure(r) + QSizeF(32, 16);
        // Loose trees stand side by side in the horizontal layout and one below another in the
        // vertical one, so the sum and the maximum swap axes.
        if (horizontal) {
            looseW += s.width();
            looseH = std::max(looseH, s.height());
        } else {
            looseW = std::max(looseW, s.width());
            looseH += s.height();
        }
    }
    if (!graph.disconnected.empty()) {
        width = std::max({width, looseW, kBannerWidth});
        // Gap, banner, gap, then the trees; the placement below advances y by the same 60, 36 and
        // 24.
        height += 60 + kBannerHeight + 24 + looseH;
    }
    out.contentSize = QSizeF(width, height);
    out.boxSize = out.contentSize + QSizeF(2 * kCanvasPadding, 2 * kCanvasPadding);
    const qreal x0 = kCanvasPadding, y0 = kCanvasPadding;
    // Placement takes (main, cross) coordinates.
    auto placeAt = [&](int n, qreal x, qreal y) { horizontal ? p.place(n, x, y) : p.place(n, y, x); };
    placeAt(graph.root, x0 + (width - mainSize.width()) / 2, y0);
    if (!graph.disconnected.empty()) {
        qreal y = y0 + mainSize.height() + 60;
        out.banner = QRectF(x0 + (width - kBannerWidth) / 2, y, kBannerWidth, kBannerHeight);
        y += kBannerHeight + 24;
        qreal x = x0 + (width - looseW) / 2;
        for (int r : graph.disconnected) {
            const QSizeF s = p.measure(r);
            if (horizontal) {
                // The 16 px offset is half of the 32 px step, so neighbouring trees stand 32 px
                // apart and the row fills exactly `looseW`.
                placeAt(r, x + 16, y + 8);
                x += s.width() + 32;
            } else {
                placeAt(r, x0 + (width - s.width()) / 2, y + 8);
                y += s.height() + 16;
            }
        }
    }
    return out;
}

} // namespace norbrel::visual_builder
