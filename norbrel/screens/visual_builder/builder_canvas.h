#pragma once
// The builder's canvas: a graphics view of painted items (cards, chips,
// connector badges, the banner) over a grid drawn for the exposed area only.
// The scene is rebuilt when the task or the layout class changes; a node's
// state change repaints that node's card alone.
//
// Keys: Tab and Backtab walk the cards in tree order and then leave the
// canvas; the arrows move along the tree; the focused card is scrolled into
// view and drawn with a ring. Zoom stays within 0.2 and 2.0.
//
// Zoom never loses the graph: the keys zoom around the view's centre and then
// shift the view just enough that a graph that fits stands wholly inside it
// (a bigger one fills it); Ctrl+wheel zooms around the point under the cursor
// and only shifts when the graph would leave the view altogether. Fit scales
// the whole graph into the view (never above 1) and centres it.

#include "norbrel/screens/visual_builder/builder_layout.h"

#include <QGraphicsView>
#include <QHash>
#include <QPointer>

#include <functional>

namespace norbrel::visual_builder {

enum class CardAction { editTask, addAgent, configure, deleteAgent, showPrompt, showChannel, showLogs };

// What the cards read of the screen, and where their buttons go.
class CardContext {
public:
    virtual ~CardContext() = default;
    virtual const norbrel_api::WorkflowTask& task() const = 0;
    virtual QString nodeState(const QString& agentId) const = 0; // empty: no run yet
    virtual bool isExecuting() const = 0;
    virtual bool anyRunning() const = 0;
    // Provider label and model shown while an agent runs.
    virtual std::pair<QString, QString> llmInfo(const norbrel_api::Agent& agent) const = 0;
    virtual void cardAction(const QString& nodeId, CardAction action) = 0;
};

class NodeItem;

class BuilderCanvas : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr qreal kMinScale = 0.2;
    static constexpr qreal kMaxScale = 2.0;
    // Below this a card's text cannot be read: a bigger graph is shown from
    // its start at this scale rather than shrunk further.
    static constexpr qreal kReadableScale = 0.5;

    BuilderCanvas(CardContext& context, QWidget* parent = nullptr);

    // Builds the scene again from the context's task for the given layout.
    void rebuild(bool horizontal);
    bool isHorizontal() const { return _layout.horizontal; }
    // Repaints the card of one node (after its state changed).
    void refreshNode(const QString& nodeId);
    // Repaints every card (the executing flag changed).
    void refreshAll();

    qreal scale() const { return transform().m11(); }
    // The keys: the scale (clamped) around the view's centre, the graph kept in view.
    void setScale(qreal scale);
    void zoomBy(qreal factor) { setScale(scale() * factor); }
    // Ctrl+wheel: the scale (clamped) times `factor`, the scene point under
    // `viewportPoint` staying under it.
    void zoomAt(qreal factor, QPointF viewportPoint);
    // The whole graph in view, at most at scale 1, centred.
    void fitGraph();
    // Centres the content in the view once, at scale 1.
    void centerContent();
    // The view until the user zooms or pans it, kept through every resize
    // and rebuild: the whole graph centred at scale 1, or scaled down until
    // it fits (not below kReadableScale, where it is shown from its start).
    void showGraph();
    bool isPlacedByUser() const { return _userPlaced; }
    // Keeps `pixels` at the right edge free of the view (a window docked
    // there); a graph that was wholly in view and no longer fits is fitted.
    void reserveRight(int pixels);
    bool graphFitsInView() const;
    int reservedRight() const { return viewportMargins().right(); }
    // The drawn cards, chips and banner, in scene coordinates.
    QRectF graphRect() const;
    // Where each drawn node stands, in scene coordinates, by node id (a node
    // drawn twice appears twice).
    std::vector<std::pair<QString, QRectF>> nodeSceneRects() const;

    const BuilderGraph& graph() const { return _graph; }
    const BuilderLayout& layout() const { return _layout; }
    // The node id of the focused card; empty for none.
    QString focusedNode() const;
    void focusNode(int nodeIndex);
    // The card order Tab walks (node indices of cards, pre-order).
    const std::vector<int>& cardOrder() const { return _order; }
    int sceneRebuilds() const { return _rebuilds; }

Q_SIGNALS:
    // The view was zoomed, fitted or centred (showGraph too); `cause` names how ("zoom", "wheel", "fit", "centre").
    void viewChanged(const QString& cause);

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int parentOf(int node) const;
    // The transform's scale set to `scale` (clamped) with the scene point
    // `scenePoint` placed at `viewportPoint`.
    void placeScaled(qreal scale, QPointF scenePoint, QPointF viewportPoint);
    // Scrolls so the graph is in view: `whole` wants a graph that fits wholly
    // inside and a bigger one filling the view; otherwise a part of it in sight suffices.
    void keepGraphInView(bool whole);

    CardContext& _context;
    BuilderGraph _graph;
    BuilderLayout _layout;
    std::vector<NodeItem*> _items; // by node index; null for nodes not drawn
    std::vector<int> _order;
    QHash<QString, std::vector<int>> _byId;
    int _rebuilds = 0;
    bool _userPlaced = false;
};

// The small tag of a sub-agent line: "model", "clone" or the turns ("5t").
QString subAgentTag(const norbrel_api::SubAgentConfig& subAgent);

// The grid behind the canvas: 1 px lines every 30 px on the raster that
// starts at `origin` (the box's corner), black at 3 % in a light theme,
// white at 4 % in a dark one, over the whole of `exposed`.
void paintBuilderGrid(QPainter* painter, const QPointF& origin, const QRectF& exposed, bool dark);

} // namespace norbrel::visual_builder
