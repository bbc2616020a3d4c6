/*
 * Shows a task's agents as a graph of cards, chips, badges and connecting lines in a view that can
 * be panned, zoomed and walked with the keyboard. rebuild() turns the task held by CardContext
 * into a graph, a layout and fresh scene items, so it has to run first and again whenever the
 * structure of the task changes. The cards ask the context for names and run states while
 * painting, and clicks and keys go back to it as cardAction calls. The zoom and fit methods place
 * the view through placeScaled, and _userPlaced decides whether a rebuild or resize may frame the
 * graph anew.
 */
#include "norbrel/screens/visual_builder/builder_canvas.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QFocusEvent>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace norbrel::visual_builder {

using norbrel_api::Agent;

namespace {

const QColor kBlue(0x21, 0x96, 0xF3);
const QColor kTealColor(0x00, 0x96, 0x88);
const QColor kPurple(0x9C, 0x27, 0xB0);
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kRed(0xF4, 0x43, 0x36);
const QColor kGrey(0x9E, 0x9E, 0x9E);

bool isDark(const QPalette& p) { return p.color(QPalette::Window).lightness() < 128; }

// Works on its own copy of the colour, so the shared constants above keep their full opacity.
QColor withAlpha(QColor c, qreal a) {
    c.setAlphaF(float(a));
    return c;
}

// Saves and restores the painter, so a caller's font and pen still hold after the glyph. The card
// painters rely on this when they go on drawing text without setting either again.
void drawGlyph(QPainter* p, Glyph g, const QRectF& r, const QColor& color, int px) {
    p->save();
    p->setFont(glyphFont(px));
    p->setPen(color);
    p->drawText(r, Qt::AlignCenter, glyphText(g));
    p->restore();
}

// The agent picture's gradient and icon by list position modulo 5.
struct Picture {
    QColor from, to;
    Glyph glyph;
};
Picture pictureOf(int index) {
    static const Picture pictures[5] = {
        {QColor(0x8E, 0x2D, 0xE2), QColor(0x4A, 0x00, 0xE0), Glyph::robot},     // violet
        {QColor(0x00, 0xC6, 0xFF), QColor(0x00, 0x72, 0xFF), Glyph::lightbulb}, // cyan
        {QColor(0x11, 0x99, 0x8E), QColor(0x38, 0xEF, 0x7D), Glyph::globe},     // emerald
        {QColor(0xF7, 0x97, 0x1E), QColor(0xFF, 0xD2, 0x00), Glyph::insights},  // amber
        {QColor(0xEC, 0x00, 0x8C), QColor(0xFC, 0x67, 0x67), Glyph::barChart},  // pink
    };
    // The remainder is negative for a negative index in C++, so 5 is added and the remainder taken
    // again: -1 gives -1, then 4, then 4, and 7 gives 2, 7, 2.
    return pictures[((index % 5) + 5) % 5];
}

QColor linkColor(LinkKind k) {
    switch (k) {
    case LinkKind::entrypoint: return kBlue;
    case LinkKind::sequential: return kTealColor;
    case LinkKind::llm: return kPurple;
    case LinkKind::condition: return kOrange;
    }
    // Reached by a value outside the enumerators; inside the switch a default label would hide the
    // compiler's hint about a kind that was not handled.
    return kTealColor;
}

// Entry and sequential links carry a fixed localized text, while llm and condition links show the
// condition stored in the link itself.
QString linkTooltip(const BuilderLink& link, const L& l) {
    switch (link.kind) {
    case LinkKind::entrypoint: return l.vbEntrypoint();
    case LinkKind::sequential: return l.vbSequentialFlow();
    case LinkKind::llm:
    case LinkKind::condition: return link.condition;
    }
    return {};
}

// The round marker on a link. Its position is the badge's centre, so everything is drawn around
// (0, 0). Link kind picks colour and glyph; the layout direction matters just for kinds without a
// glyph of their own, whose arrow points right or down.
class BadgeItem : public QGraphicsItem {
public:
    BadgeItem(const BuilderBadge& badge, bool horizontal) : _badge(badge), _horizontal(horizontal) {
        setPos(badge.centre);
        setToolTip(linkTooltip(badge.link, L::of()));
        setAcceptedMouseButtons(Qt::LeftButton);
    }
    // The circle has radius 14 and a pen 1.2 wide, so it reaches 14.6 from the centre, within the
    // 15 given here.
    QRectF boundingRect() const override { return {-15, -15, 30, 30}; }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
        const QColor c = linkColor(_badge.link.kind);
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(c, 1.2));
        p->setBrush(withAlpha(c, 0.15));
        p->drawEllipse(QRectF(-14, -14, 28, 28));
        Glyph g = Glyph::arrowDown;
        if (_badge.link.kind == LinkKind::llm) g = Glyph::sparkle;
        else if (_badge.link.kind == LinkKind::condition) g = Glyph::branch;
        else if (_horizontal) g = Glyph::chevronRight;
        drawGlyph(p, g, QRectF(-14, -14, 28, 28), c, 14);
    }

protected:
    // Accepting the press makes this item the mouse grabber, without which the release below would
    // not arrive, and it keeps the view from starting a hand drag.
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override { e->accept(); }
    // A click shows the tooltip at once, without the wait that hovering needs.
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override { QToolTip::showText(e->screenPos(), toolTip()); }

private:
    BuilderBadge _badge;
    bool _horizontal;
};

// Draws the connectors as one item in scene coordinates, since it stays at position (0, 0). The
// bounds come from the caller and must cover the lines together with their pen width of 2, or
// strokes at the border would be cut or left behind on repaint.
class LinesItem : public QGraphicsItem {
public:
    LinesItem(std::vector<QLineF> lines, QRectF bounds) : _lines(std::move(lines)), _bounds(bounds) {}
    QRectF boundingRect() const override { return _bounds; }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget* w) override {
        const QPalette pal = w ? w->palette() : QPalette();
        p->setPen(QPen(withAlpha(pal.color(QPalette::WindowText), 0.35), 2, Qt::SolidLine, Qt::FlatCap));
        p->drawLines(_lines.data(), int(_lines.size()));
    }

private:
    std::vector<QLineF> _lines;
    QRectF _bounds;
};

// `text` wrapped into `box` in as many whole lines as its height holds, the
// last of them elided: a line that does not fit is not drawn half.
void drawFittedText(QPainter* p, const QRectF& box, const QString& text, Qt::Alignment across) {
    const QFontMetricsF metrics(p->font());
    // A height of 40 with a line spacing of 17 gives 2.35, cut to 2 lines. A box lower than one
    // line still gets one line.
    const int most = std::max(1, int(box.height() / metrics.lineSpacing()));
    QStringList lines;
    QTextLayout layout(text, p->font());
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        // On the last permitted line the whole rest of the text is handed to the elision, not just
        // this line's part, so the ellipsis appears exactly when something is left over.
        if (int(lines.size()) == most - 1) {
            lines << metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, box.width());
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    for (int i = 0; i < int(lines.size()); ++i)
        p->drawText(QRectF(box.left(), box.top() + i * metrics.lineSpacing(), box.width(), metrics.lineSpacing()),
                    across | Qt::AlignVCenter, lines[i]);
}

// The warning strip above disconnected trees. Its rectangle is in scene coordinates, as the item
// is not moved, and the count is fixed at construction, so a changed number needs a new item.
class BannerItem : public QGraphicsItem {
public:
    BannerItem(QRectF r, int count) : _r(r), _count(count) {}
    QRectF boundingRect() const override { return _r; }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(kOrange, 1));
        p->setBrush(withAlpha(kOrange, 0.12));
        p->drawRoundedRect(_r, 8, 8);
        drawGlyph(p, Glyph::warning, QRectF(_r.left() + 8, _r.top(), 24, _r.height()), kOrange, 16);
        QFont f = p->font();
        f.setBold(true);
        p->setFont(f);
        p->setPen(kOrange);
        // The left inset of 36 clears the warning glyph, which ends at 32. The count and the
        // closing bracket are appended here, so the translated text has to bring the opening one.
        p->drawText(_r.adjusted(36, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                    L::of().vbDisconnectedOpen() + QString::number(_count) + QLatin1Char(')'));
    }

private:
    QRectF _r;
    int _count;
};

} // namespace

// Declared ahead of NodeItem because paintSubAgents calls it and its definition follows the class.
QString subAgentTag(const norbrel_api::SubAgentConfig& s);

// One card, chip or empty node.
class NodeItem : public QGraphicsItem {
public:
    // The item sits at the top left of its layout rectangle, so painting and hit areas use
    // coordinates that start at (0, 0). Empty nodes cannot take focus, which matches their absence
    // from the canvas's focus order.
    NodeItem(CardContext& context, const BuilderNode& node, QRectF rect) : _context(context), _node(node), _rect(rect) {
        setPos(rect.topLeft());
        if (node.kind != BuilderNode::Kind::empty) setFlag(ItemIsFocusable);
        setAcceptedMouseButtons(Qt::LeftButton);
        setAcceptHoverEvents(true);
    }
    const BuilderNode& node() const { return _node; }
    // The focus ring lies 2.5 outside the card and its pen of 3 adds another 1.5, which makes
    // exactly the 4 of padding here. A wider ring needs a larger padding.
    QRectF boundingRect() const override { return QRectF(-4, -4, _rect.width() + 8, _rect.height() + 8); }

    // Hit areas in item coordinates.
    QRectF editRect() const { return {_rect.width() - 36, 8, 28, 28}; }
    // Hung from the bottom edge, so it follows the height of the card: the button is 32 high and
    // leaves 8 below it.
    QRectF addRect() const { return {16, _rect.height() - 40, _rect.width() - 32, 32}; }
    QRectF statusRect() const { return {6, 6, 26, 26}; }
    QRectF promptRect() const { return {_rect.width() - 32, 6, 26, 26}; }
    // At a fixed height just under the divider that paintAgent draws at 152, so it does not move
    // when sub-agents make the card taller.
    QRectF deleteRect() const { return {_rect.width() / 2 - 14, 158, 28, 28}; }
    QRectF channelRect() const { return {_rect.width() - 32, 160, 26, 26}; }
    // Ends where deleteRect begins: on a card 280 wide it spans 6 to 126, and the bin spans 126 to
    // 154. Changing one of the two widths means checking the other.
    QRectF configureRect() const { return {6, 158, _rect.width() / 2 - 20, 28}; }

    // Looks the agent up by index on each call, so a repaint shows its current data. Returns null
    // for a negative index or one past the list, and callers must test for that. The pointer leads
    // into the task's list and should not be kept beyond the call that uses it.
    const Agent* agent() const {
        const auto& agents = _context.task().agents();
        if (_node.agentIndex < 0 || std::size_t(_node.agentIndex) >= agents.size()) return nullptr;
        return &agents[std::size_t(_node.agentIndex)];
    }

    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget* w) override {
        const QPalette pal = w ? w->palette() : QPalette();
        p->setRenderHint(QPainter::Antialiasing);
        // Cards paint from (0, 0) with the layout's size, as the item's position already holds the
        // offset.
        const QRectF r(0, 0, _rect.width(), _rect.height());
        switch (_node.kind) {
        case BuilderNode::Kind::empty: return;
        case BuilderNode::Kind::chip: paintChip(p, pal, r); break;
        case BuilderNode::Kind::root: paintRoot(p, pal, r); break;
        case BuilderNode::Kind::agent: paintAgent(p, pal, r); break;
        }
        // Painted after the card so that the ring stays visible on top, also over the dark veil of
        // a running agent.
        if (hasFocus()) {
            p->setBrush(Qt::NoBrush);
            p->setPen(QPen(pal.color(QPalette::Highlight), 3));
            p->drawRoundedRect(r.adjusted(-2.5, -2.5, 2.5, 2.5), 18, 18);
        }
    }

protected:
    // The mouse reason tells focusInEvent not to scroll. Accepting the press brings the release to
    // this card and stops the view from panning.
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override {
        setFocus(Qt::MouseFocusReason);
        e->accept();
    }
    // Picks the action by where the pointer is at release. The areas are tried in order and the
    // first hit wins; a release elsewhere on the card does nothing beyond the focus set by the
    // press.
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override {
        const QPointF at = e->pos();
        const QString& id = _node.id;
        if (_node.kind == BuilderNode::Kind::root) {
            if (editRect().contains(at)) _context.cardAction(id, CardAction::editTask);
            else if (addRect().contains(at) && !_context.isExecuting()) _context.cardAction(id, CardAction::addAgent);
        } else if (_node.kind == BuilderNode::Kind::agent) {
            if (!_context.nodeState(id).isEmpty() && statusRect().contains(at))
                _context.cardAction(id, CardAction::showLogs);
            else if (promptRect().contains(at)) _context.cardAction(id, CardAction::showPrompt);
            else if (_node.agentIndex > 0 && deleteRect().contains(at))
                _context.cardAction(id, CardAction::deleteAgent);
            else if (channelRect().contains(at)) _context.cardAction(id, CardAction::showChannel);
            else if (configureRect().contains(at)) _context.cardAction(id, CardAction::configure);
        }
    }
    // An item has a single tooltip, so it is replaced as the pointer moves from one area to the
    // next. The tests for agent cards follow the order used on release, so that the text shown
    // belongs to the action a click would take; a new button needs an entry in both places.
    void hoverMoveEvent(QGraphicsSceneHoverEvent* e) override {
        const QPointF at = e->pos();
        const L& l = L::of();
        QString tip;
        if (_node.kind == BuilderNode::Kind::root) {
            if (editRect().contains(at)) tip = l.vbEditTaskInFullEditor();
        } else if (_node.kind == BuilderNode::Kind::agent) {
            const QString state = _context.nodeState(_node.id);
            if (!state.isEmpty() && statusRect().contains(at)) tip = statusTooltip(state, l);
            else if (promptRect().contains(at)) tip = l.vbShowPrompt();
            else if (_node.agentIndex > 0 && deleteRect().contains(at)) tip = l.vbDeleteAgentTooltip();
            else if (channelRect().contains(at)) tip = l.vbOutputChannelDetails();
            else if (configureRect().contains(at)) tip = l.vbConfigure();
        }
        setToolTip(tip);
    }
    void focusInEvent(QFocusEvent* e) override {
        QGraphicsItem::focusInEvent(e);
        update();
        // A card reached by the keyboard comes into view; one the user
        // clicked is in view already, and moving the graph under the
        // pointer would carry the click's release off the button it
        // pressed (the bin, the prompt).
        if (e->reason() == Qt::MouseFocusReason) return;
        // The margins are 24 pixels on each axis, so the card and its focus ring do not stick to
        // the edge of the view.
        for (QGraphicsView* v : scene()->views()) v->ensureVisible(this, 24, 24);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QGraphicsItem::focusOutEvent(e);
        update();
    }

private:
    // States are matched by their exact text. Others, such as "running", get an empty string and
    // so no tooltip.
    static QString statusTooltip(const QString& state, const L& l) {
        if (state == QLatin1String("success")) return l.vbSuccessViewLogs();
        if (state == QLatin1String("error")) return l.vbFailedViewLogs();
        if (state == QLatin1String("inactive")) return l.vbInactiveViewLogs();
        return {};
    }

    void paintFrame(QPainter* p, const QPalette& pal, const QRectF& r) const {
        p->setPen(QPen(withAlpha(pal.color(QPalette::WindowText), 0.15), 1));
        p->setBrush(pal.color(QPalette::Base));
        p->drawRoundedRect(r, 16, 16);
    }

    // Darkens a finished card and puts a progress mark with one or two lines of text on it. It has
    // to come last, since anything drawn later would lie on top of the veil.
    void paintVeil(QPainter* p, const QRectF& r, const QString& text, const QString& second) const {
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0, 0, 0, 160));
        p->drawRoundedRect(r, 16, 16);
        p->setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        p->setBrush(Qt::NoBrush);
        const QRectF spin(r.center().x() - 14, r.center().y() - 40, 28, 28);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc starts at 90 degrees, the top, and runs 270 degrees clockwise to nine o'clock. It is
        // a still picture; nothing here turns it.
        p->drawArc(spin, 90 * 16, -270 * 16);
        p->setPen(Qt::white);
        QFont f = p->font();
        f.setBold(true);
        p->setFont(f);
        p->drawText(QRectF(r.left(), spin.bottom() + 8, r.width(), 20), Qt::AlignCenter, text);
        // With an empty second text just the first line appears. Otherwise the smaller line is
        // shortened to the card's width less 8 on each side.
        if (!second.isEmpty()) {
            f.setBold(false);
            f.setPointSizeF(f.pointSizeF() * 0.85);
            p->setFont(f);
            const QString line = QFontMetricsF(f).elidedText(second, Qt::ElideRight, r.width() - 16);
            p->drawText(QRectF(r.left() + 8, spin.bottom() + 30, r.width() - 16, 18), Qt::AlignCenter, line);
        }
    }

    // A corner radius of half the height gives the pill shape. Unlike paintAgent, a chip whose
    // agent cannot be found is still drawn, with the "unknown" label in place of the name.
    void paintChip(QPainter* p, const QPalette& pal, const QRectF& r) const {
        p->setPen(QPen(withAlpha(kBlue, 0.6), 1));
        p->setBrush(withAlpha(kBlue, 0.10));
        p->drawRoundedRect(r, r.height() / 2, r.height() / 2);
        drawGlyph(p, Glyph::link, QRectF(10, 0, 22, r.height()), kBlue, 14);
        const Agent* a = agent();
        const QString text = L::of().vbLoopBackTo() + (a ? a->name() : L::of().vbUnknown());
        p->setPen(pal.color(QPalette::WindowText));
        const QRectF tr = r.adjusted(36, 0, -12, 0);
        p->drawText(tr, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetricsF(p->font()).elidedText(text, Qt::ElideRight, tr.width()));
    }

    void paintRoot(QPainter* p, const QPalette& pal, const QRectF& r) const {
        const L& l = L::of();
        paintFrame(p, pal, r);
        const QColor fg = pal.color(QPalette::WindowText);
        drawGlyph(p, Glyph::tree, QRectF(12, 8, 28, 28), kBlue, 18);
        QFont bold = p->font();
        bold.setBold(true);
        p->setFont(bold);
        p->setPen(fg);
        // The title starts at 44 and ends at the width less 40, which leaves 4 before the edit
        // button.
        p->drawText(QRectF(44, 8, r.width() - 84, 28), Qt::AlignVCenter | Qt::AlignLeft, l.vbOrchestrator());
        drawGlyph(p, Glyph::edit, editRect(), fg, 16);
        const QString name = QFontMetricsF(bold).elidedText(_context.task().name(), Qt::ElideRight, r.width() - 32);
        // Still in bold and in the foreground colour, because drawGlyph put the painter back as it
        // was.
        p->drawText(QRectF(16, 40, r.width() - 32, 22), Qt::AlignVCenter | Qt::AlignLeft, name);
        QFont normal = bold;
        normal.setBold(false);
        p->setFont(normal);
        // A missing description and an empty one are treated alike: the space stays blank and the
        // rest of the card does not move.
        const QString description = _context.task().description().value_or(QString());
        if (!description.isEmpty()) {
            p->setPen(withAlpha(fg, 0.7));
            drawFittedText(p, QRectF(16, 62, r.width() - 32, 36), description, Qt::AlignLeft);
        }
        p->setPen(withAlpha(fg, 0.15));
        p->drawLine(QPointF(12, r.height() - 46), QPointF(r.width() - 12, r.height() - 46));
        // The dimmed button mirrors mouseReleaseEvent, which ignores a click on it while the task
        // is executing.
        const bool enabled = !_context.isExecuting();
        const QColor addColor = enabled ? pal.color(QPalette::Highlight) : withAlpha(fg, 0.35);
        p->setPen(addColor);
        p->setFont(glyphFont(14));
        const QRectF add = addRect();
        const QString label = l.vbAddAgentButton();
        // Measured in the text font, as the painter has the glyph font set at this point.
        const qreal textW = QFontMetricsF(normal).horizontalAdvance(label);
        // Centres plus sign and label as one block. The label begins 22 after the sign's left
        // edge, 18 for the sign and 4 of gap, so a label 80 wide makes a block of 102 that starts
        // 51 left of the centre.
        const qreal x0 = add.center().x() - (textW + 22) / 2;
        p->drawText(QRectF(x0, add.top(), 18, add.height()), Qt::AlignCenter, glyphText(Glyph::plus));
        p->setFont(normal);
        p->drawText(QRectF(x0 + 22, add.top(), textW + 2, add.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
        // Shown while the task executes but no agent is running; as soon as one runs, that agent's
        // own card carries the veil.
        if (_context.isExecuting() && !_context.anyRunning()) paintVeil(p, r, l.vbThinking(), {});
    }

    void paintAgent(QPainter* p, const QPalette& pal, const QRectF& r) const {
        const Agent* a = agent();
        // An index that no longer matches an agent leaves the card blank instead of reading
        // outside the list.
        if (!a) return;
        const L& l = L::of();
        const QColor fg = pal.color(QPalette::WindowText);
        paintFrame(p, pal, r);
        // Picture.
        const Picture pic = pictureOf(_node.agentIndex);
        const QRectF circle(r.width() / 2 - 30, 16, 60, 60);
        QLinearGradient gradient(circle.topLeft(), circle.bottomRight());
        gradient.setColorAt(0, pic.from);
        gradient.setColorAt(1, pic.to);
        p->setPen(Qt::NoPen);
        p->setBrush(gradient);
        p->drawEllipse(circle);
        drawGlyph(p, pic.glyph, circle, Qt::white, 26);
        // Name and prompt.
        QFont bold = p->font();
        bold.setBold(true);
        p->setFont(bold);
        p->setPen(fg);
        p->drawText(QRectF(12, 82, r.width() - 24, 22), Qt::AlignCenter,
                    QFontMetricsF(bold).elidedText(a->name(), Qt::ElideRight, r.width() - 24));
        QFont normal = bold;
        normal.setBold(false);
        p->setFont(normal);
        p->setPen(withAlpha(fg, 0.7));
        // simplified() turns line breaks and runs of spaces into single spaces, so a prompt
        // written over many lines fills the few that the box of height 40 holds.
        const QString prompt = a->prompt().isEmpty() ? l.vbNoInstructions() : a->prompt().simplified();
        drawFittedText(p, QRectF(12, 106, r.width() - 24, 40), prompt, Qt::AlignHCenter);
        p->setPen(withAlpha(fg, 0.15));
        p->drawLine(QPointF(12, 152), QPointF(r.width() - 12, 152));
        // The first agent has no bin. The same test on the index guards the click, the tooltip and
        // the Delete key, and the four have to stay in step.
        if (_node.agentIndex > 0) drawGlyph(p, Glyph::trash, deleteRect(), kRed, 16);
        {
            // "Configure" opens the agent editor (also Return on a focused card).
            const QRectF c = configureRect();
            const QColor tint = pal.color(QPalette::Highlight);
            drawGlyph(p, Glyph::sliders, QRectF(c.left(), c.top(), 16, c.height()), tint, 12);
            QFont small = normal;
            small.setPointSizeF(normal.pointSizeF() * 0.85);
            p->setPen(tint);
            p->setFont(small);
            p->drawText(c.adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        QFontMetricsF(small).elidedText(l.vbConfigure(), Qt::ElideRight, c.width() - 18));
            // paintSubAgents takes the painter's current font for its rows, so the small one must
            // not be left in place.
            p->setFont(normal);
        }
        drawGlyph(p, Glyph::note, promptRect(), withAlpha(fg, 0.7), 14);
        drawGlyph(p, channelGlyph(*a), channelRect(), withAlpha(fg, 0.7), 14);
        paintSubAgents(p, pal, *a, r);
        // Read after the rest of the card is drawn, because the veil for "running" has to cover
        // it. An empty or unfamiliar state adds no mark.
        const QString state = _context.nodeState(_node.id);
        if (state == QLatin1String("success")) drawGlyph(p, Glyph::checkCircle, statusRect(), kGreen, 18);
        else if (state == QLatin1String("error")) drawGlyph(p, Glyph::errorCircle, statusRect(), kRed, 18);
        else if (state == QLatin1String("inactive")) drawGlyph(p, Glyph::minus, statusRect(), kGrey, 18);
        else if (state == QLatin1String("running")) {
            // The veil names the provider and model as the context resolves them for this agent,
            // joined as "provider: model".
            const auto [provider, model] = _context.llmInfo(*a);
            paintVeil(p, r, l.vbRunningVeil(), provider + QStringLiteral(": ") + model);
        }
    }

    // Lists the sub-agents below the fixed part of the card: a heading at 196, then rows of 22
    // starting at 226. Three sub-agents therefore end at 292. Nothing is clipped here, so the
    // height that the layout gives the card has to allow for these numbers.
    void paintSubAgents(QPainter* p, const QPalette& pal, const Agent& a, const QRectF& r) const {
        const auto& subs = a.subAgents();
        if (subs.empty()) return;
        const L& l = L::of();
        const QColor fg = pal.color(QPalette::WindowText);
        qreal y = 196;
        drawGlyph(p, Glyph::tree, QRectF(12, y, 20, 24), withAlpha(fg, 0.7), 12);
        p->setPen(fg);
        p->drawText(QRectF(36, y, r.width() - 72, 24), Qt::AlignVCenter | Qt::AlignLeft,
                    l.vbSubAgentsOpen() + QString::number(subs.size()) + QLatin1Char(')'));
        // The chip glyph at the right of the heading marks an agent whose memory scope is shared
        // across the workflow.
        if (a.memoryScope() == QLatin1String("workflow_shared"))
            drawGlyph(p, Glyph::microchip, QRectF(r.width() - 32, y, 20, 24), kPurple, 12);
        y += 30;
        QFont mono(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPointSizeF(p->font().pointSizeF() * 0.9);
        for (std::size_t i = 0; i < subs.size(); ++i) {
            const auto& s = subs[i];
            // The row font is remembered before the monospaced one is set for the tree branch and
            // put back after it, so each row begins with the same font.
            const QFont normal = p->font();
            p->setFont(mono);
            p->setPen(withAlpha(fg, 0.5));
            p->drawText(QRectF(12, y, 40, 22), Qt::AlignVCenter | Qt::AlignLeft,
                        QString::fromUtf8(i + 1 < subs.size() ? "├── " : "└── "));
            p->setFont(normal);
            const bool clone = s.key() == QLatin1String("clone");
            drawGlyph(p, clone ? Glyph::copy : Glyph::robot, QRectF(52, y, 18, 22), withAlpha(fg, 0.7), 11);
            const QString tag = subAgentTag(s);
            // The tag is measured first, with 5 of padding on each side, and the name gets what
            // remains. On a card 280 wide with a tag of 40, the name runs from 74 to 224 and the
            // tag from 228 to 268.
            const qreal tagW = QFontMetricsF(normal).horizontalAdvance(tag) + 10;
            p->setPen(fg);
            p->drawText(QRectF(74, y, r.width() - 90 - tagW, 22), Qt::AlignVCenter | Qt::AlignLeft,
                        QFontMetricsF(normal).elidedText(s.name(), Qt::ElideRight, r.width() - 90 - tagW));
            const QRectF tagRect(r.width() - 12 - tagW, y + 3, tagW, 16);
            p->setPen(Qt::NoPen);
            p->setBrush(withAlpha(kBlue, 0.15));
            p->drawRoundedRect(tagRect, 6, 6);
            p->setPen(kBlue);
            p->drawText(tagRect, Qt::AlignCenter, tag);
            y += 22;
        }
    }

public:
    // One glyph stands for the agent's output. If several channels are set, the first in this
    // order is shown, so download wins over email; with none of them set it is the folder.
    static Glyph channelGlyph(const Agent& a) {
        const auto& n = a.notification();
        if (n.download()) return Glyph::download;
        if (n.sftpOutput()) return Glyph::cloudUpload;
        if (n.email()) return Glyph::envelope;
        if (n.slack()) return Glyph::chat;
        if (n.whatsApp()) return Glyph::phone;
        if (n.push()) return Glyph::bell;
        return Glyph::folderOpen;
    }

private:
    // Held by reference, so the context has to outlive the scene's items.
    CardContext& _context;
    // A copy, so the card does not depend on the graph that rebuild replaces. In return, a changed
    // node shows up after a rebuild and not after a mere repaint.
    BuilderNode _node;
    QRectF _rect;
};

// A non-empty model profile takes precedence, even for a clone. Without either, the tag is the
// turn limit, so 12 turns read "12t".
QString subAgentTag(const norbrel_api::SubAgentConfig& s) {
    if (s.modelProfileId() && !s.modelProfileId()->isEmpty()) return QStringLiteral("model");
    if (s.key() == QLatin1String("clone")) return QStringLiteral("clone");
    return QString::number(s.maxTurns()) + QLatin1Char('t');
}

// Draws just the lines that cross the exposed area, yet places them by the origin, so pieces
// repainted at different times join without a seam. An empty area draws nothing.
void paintBuilderGrid(QPainter* painter, const QPointF& origin, const QRectF& exposed, bool dark) {
    if (exposed.isEmpty()) return;
    painter->save();
    // The alpha values are rounded to whole steps: 255 * 0.04 gives 10 for the white lines on
    // dark, 255 * 0.03 gives 8 for the black ones on light.
    painter->setPen(QPen(
        dark ? QColor(255, 255, 255, int(std::lround(255 * 0.04))) : QColor(0, 0, 0, int(std::lround(255 * 0.03))), 1));
    std::vector<QLineF> lines;
    // The first multiple of the step at or right of the exposed edge. If the step were 20, an edge
    // at 50 would give ceil(2.5) * 20 = 60, and one at -50 would give -40, so negative coordinates
    // work too.
    const qreal firstX = origin.x() + std::ceil((exposed.left() - origin.x()) / kGridStep) * kGridStep;
    for (qreal x = firstX; x < exposed.right(); x += kGridStep)
        lines.emplace_back(x, exposed.top(), x, exposed.bottom());
    const qreal firstY = origin.y() + std::ceil((exposed.top() - origin.y()) / kGridStep) * kGridStep;
    for (qreal y = firstY; y < exposed.bottom(); y += kGridStep)
        lines.emplace_back(exposed.left(), y, exposed.right(), y);
    painter->drawLines(lines.data(), int(lines.size()));
    painter->restore();
}

// The scene is a child of the canvas and goes with it. It stays empty until rebuild is called.
BuilderCanvas::BuilderCanvas(CardContext& context, QWidget* parent) : QGraphicsView(parent), _context(context) {
    setObjectName(QStringLiteral("builderCanvas"));
    setScene(new QGraphicsScene(this));
    setDragMode(QGraphicsView::ScrollHandDrag);
    // Zooms place the view themselves (around the cursor or the centre);
    // Qt's own anchors read a mouse position that may be stale.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    // With no anchor Qt leaves the view alone on a resize, and resizeEvent decides what to show.
    setResizeAnchor(QGraphicsView::NoAnchor);
    // Panned by dragging; scroll bars that come and go would move the view under a zoom.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setRenderHint(QPainter::Antialiasing);
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
}

// Replaces the graph, the layout and the scene's items. Item pointers and node indices taken
// before the call are invalid after it, so the focused card is remembered by its id.
void BuilderCanvas::rebuild(bool horizontal) {
    ++_rebuilds;
    QGraphicsScene* s = scene();
    // Has to be read before the scene is cleared, since clearing deletes the item that holds the
    // focus.
    const QString focused = focusedNode();
    s->clear();
    // The scene has just deleted these items, so the pointers must go before anything can look at
    // them.
    _items.clear();
    _order.clear();
    _byId.clear();
    _graph = BuilderGraph::of(_context.task());
    // The layout works from the new graph; its rectangles use the same indices as the graph's
    // nodes.
    _layout = BuilderLayout::of(_graph, _context.task(), horizontal);
    const QRectF box(QPointF(0, 0), _layout.boxSize);
    // The extra 1000 on each side gives the scroll bars range, so the graph can be panned past its
    // edges and a zoom can hold its point near the border.
    s->setSceneRect(box.adjusted(-1000, -1000, 1000, 1000));
    QRectF lineBounds;
    // Normalizing handles lines that run left or up. The padding of 2 covers the pen and gives
    // upright and level lines, whose rectangle has no width or height, an area to repaint.
    for (const QLineF& l : _layout.lines) lineBounds |= QRectF(l.p1(), l.p2()).normalized().adjusted(-2, -2, 2, 2);
    s->addItem(new LinesItem(_layout.lines, lineBounds));
    for (const BuilderBadge& b : _layout.badges) s->addItem(new BadgeItem(b, horizontal));
    if (!_graph.disconnected.empty()) s->addItem(new BannerItem(_layout.banner, int(_graph.disconnected.size())));
    // One slot for each node index. A node the walk below does not reach keeps a null pointer,
    // which the users of _items test for.
    _items.assign(_graph.nodes.size(), nullptr);
    // Cards in tree order: the main tree, then each disconnected tree.
    std::vector<int> roots{_graph.root};
    roots.insert(roots.end(), _graph.disconnected.begin(), _graph.disconnected.end());
    std::vector<int> stack;
    for (int r : roots) {
        stack.push_back(r);
        // A depth-first walk without a record of visited nodes, so it relies on the graph being
        // made of trees; a cycle would keep it running without end.
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            const BuilderNode& node = _graph.nodes[std::size_t(n)];
            auto* item = new NodeItem(_context, node, _layout.nodeRects[std::size_t(n)]);
            s->addItem(item);
            _items[std::size_t(n)] = item;
            // Several nodes may share an id, so each id maps to a list of indices.
            _byId[node.id].push_back(n);
            if (node.kind != BuilderNode::Kind::empty) _order.push_back(n);
            // Pushed in reverse, so the first branch is popped first. With children A and B, B
            // goes on the stack before A, and A with its whole subtree comes before B in the focus
            // order.
            for (auto it = node.branches.rbegin(); it != node.branches.rend(); ++it) stack.push_back(it->child);
        }
    }
    if (!focused.isEmpty()) {
        auto it = _byId.find(focused);
        // The focus returns to the first node with the same id, provided the canvas itself has the
        // keyboard focus; otherwise a rebuild in the background leaves it alone.
        if (it != _byId.end() && hasFocus()) _items[std::size_t(it->front())]->setFocus();
    }
    // A graph that grew or changed its layout is shown whole again, unless the user placed the view.
    if (!_userPlaced && isVisible()) showGraph();
}

// Repaints every node with this id, which is enough after a change of run state because cards
// fetch the state while painting. An unknown id is ignored.
void BuilderCanvas::refreshNode(const QString& nodeId) {
    auto it = _byId.find(nodeId);
    if (it == _byId.end()) return;
    for (int n : *it)
        if (_items[std::size_t(n)]) _items[std::size_t(n)]->update();
}

void BuilderCanvas::refreshAll() {
    for (NodeItem* item : _items)
        if (item) item->update();
}

namespace {
// The room kept between the view's edge and a graph that fits, and how much
// of a graph a wheel zoom keeps in sight.
constexpr qreal kViewMargin = 16;
constexpr qreal kInSight = 96;
} // namespace

// Sets the scale and scrolls so that scenePoint appears at viewportPoint. In a view of 800 by 600
// at scale 2, bringing scene point (100, 50) to (200, 100) means centring on (100 + 200 / 2, 50 +
// 200 / 2) = (200, 150). The scale is kept within its limits first, so the offset is computed from
// the one in force.
void BuilderCanvas::placeScaled(qreal scale, QPointF scenePoint, QPointF viewportPoint) {
    const qreal s = std::clamp(scale, kMinScale, kMaxScale);
    setTransform(QTransform::fromScale(s, s));
    const QPointF centre = QRectF(viewport()->rect()).center();
    centerOn(scenePoint + (centre - viewportPoint) / s);
    // The strip beside the viewport is painted by event(), not by the viewport, so it has to be
    // told to repaint when the scale changes.
    if (const int right = viewportMargins().right(); right > 0)
        update(QRect(viewport()->geometry().right() + 1, 0, right, height()));
}

// Nudges the view after a zoom or resize, working in viewport pixels and on each axis by itself.
// With whole set, as much of the graph as possible is shown; without it, a strip of the graph is
// enough.
void BuilderCanvas::keepGraphInView(bool whole) {
    const QRectF graph = graphRect();
    if (graph.isEmpty()) return;
    const QRectF g = QRectF(mapFromScene(graph).boundingRect());
    const QRectF v = QRectF(viewport()->rect());
    // The movement along one axis that brings [lo, hi] where it belongs in [0, room].
    const auto shift = [whole](qreal lo, qreal hi, qreal room) -> qreal {
        const qreal extent = hi - lo;
        if (!whole) {
            // A graph smaller than the strip has to stay in sight entirely. With a right edge at
            // 40 and an extent of 500, the need is 96 and the graph moves 56 to the right.
            const qreal need = std::min(extent, kInSight);
            if (hi < need) return need - hi;
            if (lo > room - need) return room - need - lo;
            return 0;
        }
        if (extent <= room) {
            // The margin shrinks when space is tight: an extent of 790 in 800 leaves 5 on each
            // side rather than 16, which keeps the two tests below from contradicting each other.
            const qreal margin = std::clamp((room - extent) / 2, qreal(0), kViewMargin);
            if (lo < margin) return margin - lo;
            if (hi > room - margin) return room - margin - hi;
            return 0;
        }
        // Bigger than the view: no empty side beyond the margin while a part is cut off.
        if (lo > kViewMargin) return kViewMargin - lo;
        if (hi < room - kViewMargin) return room - kViewMargin - hi;
        return 0;
    };
    const qreal dx = shift(g.left(), g.right(), v.width());
    const qreal dy = shift(g.top(), g.bottom(), v.height());
    // Raising a scroll bar's value moves the content the other way, hence the subtraction. Hidden
    // scroll bars still scroll; their range ends at the scene rectangle.
    if (dx != 0) horizontalScrollBar()->setValue(horizontalScrollBar()->value() - int(std::lround(dx)));
    if (dy != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - int(std::lround(dy)));
}

// Frames the graph without claiming the view for the user, so later rebuilds and resizes may frame
// it again. It shrinks to fit and does not enlarge beyond 1, but stops at kReadableScale and lets
// a large graph run out of the view instead. With no graph, or a view no larger than its margins,
// it falls back to centerContent.
void BuilderCanvas::showGraph() {
    const QRectF graph = graphRect();
    const QRectF view = QRectF(viewport()->rect());
    if (graph.isEmpty() || view.width() <= 2 * kViewMargin || view.height() <= 2 * kViewMargin) {
        centerContent();
        return;
    }
    const QSizeF room = view.size() - QSizeF(2 * kViewMargin, 2 * kViewMargin);
    const qreal s =
        std::max(kReadableScale, std::min({qreal(1.0), room.width() / graph.width(), room.height() / graph.height()}));
    // Centred along an axis where it fits; where it does not, from its start (the root's side).
    QPointF sceneAt = graph.center();
    QPointF viewAt = view.center();
    // Tested for each axis, so a wide, low graph starts at its left edge and is still centred
    // vertically.
    if (graph.width() * s > room.width()) {
        sceneAt.setX(graph.left());
        viewAt.setX(kViewMargin);
    }
    if (graph.height() * s > room.height()) {
        sceneAt.setY(graph.top());
        viewAt.setY(kViewMargin);
    }
    placeScaled(s, sceneAt, viewAt);
    keepGraphInView(true);
    Q_EMIT viewChanged(QStringLiteral("centre"));
}

// Zooms to an absolute scale around the middle of the view and marks the view as the user's. The
// graph is then pulled back in as far as it fits.
void BuilderCanvas::setScale(qreal scale) {
    _userPlaced = true;
    const QPointF centre = QRectF(viewport()->rect()).center();
    placeScaled(scale, mapToScene(centre.toPoint()), centre);
    keepGraphInView(true);
    Q_EMIT viewChanged(QStringLiteral("zoom"));
}

// Zooms by a factor and holds the scene point under the given position. That point is mapped
// before placeScaled changes the transform. The looser correction is used afterwards, since the
// strict one would often pull the graph away from the cursor.
void BuilderCanvas::zoomAt(qreal factor, QPointF viewportPoint) {
    _userPlaced = true;
    placeScaled(scale() * factor, mapToScene(viewportPoint.toPoint()), viewportPoint);
    keepGraphInView(false);
    Q_EMIT viewChanged(QStringLiteral("wheel"));
}

// Unlike showGraph, this has no readable lower bound and shrinks until the graph fits, down to the
// minimum scale that placeScaled allows. An empty graph gives scale 1 at the centre of the layout
// box, which also avoids dividing by zero.
void BuilderCanvas::fitGraph() {
    const QRectF graph = graphRect();
    const QSizeF room = QSizeF(viewport()->size()) - QSizeF(2 * kViewMargin, 2 * kViewMargin);
    qreal s = 1.0;
    if (!graph.isEmpty() && room.width() > 0 && room.height() > 0)
        s = std::min({qreal(1.0), room.width() / graph.width(), room.height() / graph.height()});
    placeScaled(s, graph.isEmpty() ? QRectF(QPointF(0, 0), _layout.boxSize).center() : graph.center(),
                QRectF(viewport()->rect()).center());
    keepGraphInView(true);
    Q_EMIT viewChanged(QStringLiteral("fit"));
}

// Uses scale 1 and the layout's box rather than the cards, so it also works without a graph. It
// reports the same "centre" as showGraph.
void BuilderCanvas::centerContent() {
    placeScaled(1.0, QRectF(QPointF(0, 0), _layout.boxSize).center(), QRectF(viewport()->rect()).center());
    Q_EMIT viewChanged(QStringLiteral("centre"));
}

// Compares in viewport pixels at the present scale and scroll position; an empty graph counts as
// fitting.
bool BuilderCanvas::graphFitsInView() const {
    const QRectF graph = graphRect();
    return graph.isEmpty() || QRectF(viewport()->rect()).contains(QRectF(mapFromScene(graph).boundingRect()));
}

void BuilderCanvas::reserveRight(int pixels) {
    // An unchanged margin returns early, so repeated calls do not disturb the view.
    if (viewportMargins().right() == pixels) return;
    // Has to be asked before the margin narrows the viewport, because afterwards the answer would
    // describe the new size.
    const bool fitted = graphFitsInView();
    setViewportMargins(0, 0, pixels, 0);
    // A graph the user saw whole stays whole beside a window docked there.
    if (!_userPlaced) showGraph();
    else if (fitted && !graphFitsInView()) fitGraph();
}

// The area of the banner and the visible nodes in scene coordinates. Empty nodes are left out, so
// they do not make the view zoom out for nothing. The check on both sizes keeps the indexing
// within nodes and rectangles alike.
QRectF BuilderCanvas::graphRect() const {
    QRectF r = _layout.banner;
    for (std::size_t n = 0; n < _graph.nodes.size() && n < _layout.nodeRects.size(); ++n)
        if (_graph.nodes[n].kind != BuilderNode::Kind::empty) r |= _layout.nodeRects[n];
    return r;
}

// Follows the focus order and skips empty nodes. Ids may repeat, which is why this is a list of
// pairs and not a map.
std::vector<std::pair<QString, QRectF>> BuilderCanvas::nodeSceneRects() const {
    std::vector<std::pair<QString, QRectF>> out;
    for (int n : _order) out.emplace_back(_graph.nodes[std::size_t(n)].id, _layout.nodeRects[std::size_t(n)]);
    return out;
}

void BuilderCanvas::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        const QPoint delta = event->angleDelta();
        const int steps = delta.y() != 0 ? delta.y() : delta.x();
        // One notch of a common wheel is 120, so a notch forward zooms by 1.25 and a notch back by
        // 0.8. Finer devices get a share of it: 30 gives 1.25 to the power 0.25, about 1.06. Equal
        // movement there and back cancels out.
        if (steps != 0) zoomAt(std::pow(1.25, steps / 120.0), event->position());
        event->accept();
        return;
    }
    QGraphicsView::wheelEvent(event);
}

// A view the user has not touched is framed anew for the new size; one the user placed keeps its
// scale and is shifted no more than needed.
void BuilderCanvas::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    if (!_userPlaced) showGraph();
    else keepGraphInView(true);
}

void BuilderCanvas::mouseMoveEvent(QMouseEvent* event) {
    // A drag pans the view: from now on the user's placement holds.
    if (event->buttons() & Qt::LeftButton) _userPlaced = true;
    QGraphicsView::mouseMoveEvent(event);
}

QString BuilderCanvas::focusedNode() const {
    // The cast yields null both without a focus item and for an item that is not a card, and the
    // result is then an empty id.
    if (auto* item = dynamic_cast<NodeItem*>(scene()->focusItem())) return item->node().id;
    return {};
}

// Indices out of range and nodes without an item are ignored. The reason passed on is not the
// mouse one, so the card scrolls into view.
void BuilderCanvas::focusNode(int nodeIndex) {
    if (nodeIndex < 0 || std::size_t(nodeIndex) >= _items.size() || !_items[std::size_t(nodeIndex)]) return;
    // The canvas comes first, as keys reach a card through it. Its focusInEvent may pick a card at
    // the end of the order for a moment; the next line then moves the focus to the one asked for.
    if (!hasFocus()) setFocus(Qt::OtherFocusReason);
    _items[std::size_t(nodeIndex)]->setFocus(Qt::OtherFocusReason);
}

// Searches the branches of all nodes, as nodes hold no link upwards. A root has no parent and
// gives -1.
int BuilderCanvas::parentOf(int node) const {
    for (std::size_t i = 0; i < _graph.nodes.size(); ++i)
        for (const auto& b : _graph.nodes[i].branches)
            if (b.child == node) return int(i);
    return -1;
}

void BuilderCanvas::drawBackground(QPainter* painter, const QRectF& rect) {
    painter->fillRect(rect, palette().color(QPalette::Window));
    // The grid lies under the whole view, however the graph is panned or
    // zoomed: a grid that ended at the padded box showed its edge in the view.
    paintBuilderGrid(painter, QPointF(0, 0), rect, isDark(palette()));
}

// A window docked at the right narrows the viewport by a margin, so the
// graph is placed beside it; the grid still runs under the window, painted
// in that margin as the viewport would paint it.
bool BuilderCanvas::event(QEvent* event) {
    // The base class goes first, so the strip is painted over whatever it drew there.
    const bool handled = QGraphicsView::event(event);
    const int right = viewportMargins().right();
    if (event->type() == QEvent::Paint && right > 0) {
        const QRect margin(viewport()->geometry().right() + 1, 0, right, height());
        QPainter painter(this);
        // Set while the painter still uses widget coordinates, as the transforms below would
        // change what the rectangle means.
        painter.setClipRect(margin);
        // Moving to the viewport's corner and then adding its transform gives the strip the
        // viewport's own scene coordinates, so grid lines continue across the border without a
        // step.
        painter.translate(viewport()->geometry().topLeft());
        painter.setTransform(viewportTransform(), true);
        const QRectF exposed =
            viewportTransform().inverted().mapRect(QRectF(margin.translated(-viewport()->geometry().topLeft())));
        painter.fillRect(exposed, palette().color(QPalette::Window));
        paintBuilderGrid(&painter, QPointF(0, 0), exposed, isDark(palette()));
    }
    return handled;
}

// Scrolling moves the viewport's content but not the strip beside it, where the grid would stay
// behind without this update.
void BuilderCanvas::scrollContentsBy(int dx, int dy) {
    QGraphicsView::scrollContentsBy(dx, dy);
    if (const int right = viewportMargins().right(); right > 0)
        update(QRect(viewport()->geometry().right() + 1, 0, right, height()));
}

void BuilderCanvas::focusInEvent(QFocusEvent* event) {
    QGraphicsView::focusInEvent(event);
    // Entering the canvas picks a card if none has the focus: the last one on a backwards Tab, the
    // first for other reasons. A focus item already present is kept.
    if (!scene()->focusItem() && !_order.empty()) {
        const bool back = event->reason() == Qt::BacktabFocusReason;
        focusNode(back ? _order.back() : _order.front());
    }
}

// Tab and Shift+Tab walk the cards in tree order before leaving the canvas. True tells Qt that the
// focus has been dealt with; past either end the base class moves on to the next widget.
bool BuilderCanvas::focusNextPrevChild(bool next) {
    auto* item = dynamic_cast<NodeItem*>(scene()->focusItem());
    if (item && hasFocus()) {
        const auto at =
            std::find_if(_order.begin(), _order.end(), [&](int n) { return _items[std::size_t(n)] == item; });
        if (at != _order.end()) {
            const auto pos = at - _order.begin();
            // The position is signed, so stepping back from the first card gives -1 and fails the
            // test below.
            const auto to = next ? pos + 1 : pos - 1;
            if (to >= 0 && std::size_t(to) < _order.size()) {
                focusNode(_order[std::size_t(to)]);
                return true;
            }
        }
        // Cleared on the way out, so that focusInEvent chooses the first or last card anew when
        // the focus returns.
        scene()->setFocusItem(nullptr);
    }
    return QGraphicsView::focusNextPrevChild(next);
}

void BuilderCanvas::keyPressEvent(QKeyEvent* event) {
    auto* item = dynamic_cast<NodeItem*>(scene()->focusItem());
    const int key = event->key();
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    // Arrows with a modifier, or without a focused card, go on to the base class.
    if (item && arrow && event->modifiers() == Qt::NoModifier) {
        const int n = int(std::find(_items.begin(), _items.end(), item) - _items.begin());
        const bool h = _layout.horizontal;
        // The keys follow the drawing: in a horizontal layout children lie to the right and
        // siblings above and below, in a vertical one children lie below and siblings to the
        // sides.
        const bool toChild = h ? key == Qt::Key_Right : key == Qt::Key_Down;
        const bool toParent = h ? key == Qt::Key_Left : key == Qt::Key_Up;
        const bool toNext = h ? key == Qt::Key_Down : key == Qt::Key_Right;
        int target = -1;
        const BuilderNode& node = _graph.nodes[std::size_t(n)];
        if (toChild) {
            // Goes to the first child that is not empty, as empty nodes cannot take the focus.
            for (const auto& b : node.branches)
                if (_graph.nodes[std::size_t(b.child)].kind != BuilderNode::Kind::empty) {
                    target = b.child;
                    break;
                }
        } else if (toParent) {
            target = parentOf(n);
        } else {
            const int parent = parentOf(n);
            if (parent >= 0) {
                const auto& sib = _graph.nodes[std::size_t(parent)].branches;
                for (std::size_t i = 0; i < sib.size(); ++i)
                    if (sib[i].child == n) {
                        // The index is unsigned, so stepping back from 0 wraps to a huge value,
                        // which the size test rejects just like a step past the last sibling.
                        const auto j = toNext ? i + 1 : i - 1;
                        if (j < sib.size()) target = sib[j].child;
                    }
            } else {
                // Between the trees: the main root and the disconnected roots.
                std::vector<int> roots{_graph.root};
                roots.insert(roots.end(), _graph.disconnected.begin(), _graph.disconnected.end());
                const auto at = std::find(roots.begin(), roots.end(), n);
                if (at != roots.end()) {
                    const auto i = at - roots.begin();
                    // Here the index is a signed iterator distance, so the lower end needs its own
                    // test.
                    const auto j = toNext ? i + 1 : i - 1;
                    if (j >= 0 && std::size_t(j) < roots.size()) target = roots[std::size_t(j)];
                }
            }
        }
        if (target >= 0) {
            // Walking the cards scrolls them into view: that view is the user's now.
            _userPlaced = true;
            focusNode(target);
        }
        // Accepted even when there is nowhere to go, so an arrow at the edge of the tree does not
        // scroll the view instead.
        event->accept();
        return;
    }
    // The keyboard counterpart of the edit and configure buttons. On a chip the key is consumed
    // without an action.
    if (item && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (item->node().kind == BuilderNode::Kind::root) _context.cardAction(item->node().id, CardAction::editTask);
        else if (item->node().kind == BuilderNode::Kind::agent)
            _context.cardAction(item->node().id, CardAction::configure);
        event->accept();
        return;
    }
    // Delete works where the bin is drawn, on agents after the first; for other cards the key goes
    // on to the base class.
    if (item && key == Qt::Key_Delete && item->node().kind == BuilderNode::Kind::agent && item->node().agentIndex > 0) {
        _context.cardAction(item->node().id, CardAction::deleteAgent);
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

} // namespace norbrel::visual_builder
