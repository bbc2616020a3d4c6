/*
 * Draws the group headers and hint tiles of the list and turns clicks on the painted controls into
 * actions. No tile has child widgets: painting, mouse handling and tooltips all compute the same
 * rectangles from the row's rectangle and font, so what is drawn is also what reacts. A chosen
 * action is posted to the handler with the hint's id, not run inside the event. Row data comes
 * only through the model's roles.
 */
#include "norbrel/screens/function_hints/hint_tile_delegate.h"

#include "norbrel/l10n/l.h"
#include "norbrel/screens/function_hints/hint_list_model.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/switch_button.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>

namespace norbrel {

namespace {

const QColor kAmber(0xFFFFC107);
const QColor kGrey(0xFF9E9E9E);
const QColor kRed(0xFFEF5350);

constexpr int kGap = 6;   // between tiles
constexpr int kPadX = 12; // inside a tile
constexpr int kPadY = 8;
constexpr int kTopRow = 24;    // bulb, name, switch
constexpr int kActionRow = 28; // the buttons
constexpr int kButton = 28;
constexpr int kHeaderTop = 8; // above a group's title

// Must add up to the same layout that tileRects() lays out, or the buttons leave the frame. The
// fixed parts make 82 pixels, so a line spacing of 16 gives 82 + 32 = 114.
int tileHeight(const QFontMetrics& fm) {
    return kGap + kPadY + kTopRow + 4 + 2 * fm.lineSpacing() + 4 + kActionRow + kPadY;
}

QFont nameFont(QFont f) {
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont headerFont(QFont f) {
    f.setBold(true);
    return f;
}

// QRect::center() rounds down for even sizes, and the + 1 makes up for it. In a box of 28 from 0
// the centre is 13, so a side of 18 starts at 5 and leaves 5 pixels on both sides.
QRect centred(const QRect& box, int side) {
    return QRect(box.center().x() - side / 2 + 1, box.center().y() - side / 2 + 1, side, side);
}

} // namespace

HintTileDelegate::HintTileDelegate(QWidget* context, ActionHandler onAction, QObject* parent)
    : QStyledItemDelegate(parent), _context(context), _onAction(std::move(onAction)) {}

// The one source of tile geometry; a control moved here moves for painting, clicks and tooltips
// alike. QRect::right() and bottom() name the last pixel inside, hence the + 1 terms. In a row 300
// wide starting at 0, the inner area runs from 12 to 286, the bulb from 12 to 29, the switch from
// 243 to 286, and the name fills 38 to 234, with 8 pixels free on either side. The buttons are
// placed from the right edge leftwards, 2 pixels apart.
HintTileDelegate::TileRects HintTileDelegate::tileRects(const QRect& row, const QFontMetrics& fm) {
    TileRects r;
    r.frame = row.adjusted(0, kGap / 2, -1, -kGap / 2 - 1);
    const QRect inner = r.frame.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const int top = inner.top();
    r.bulb = QRect(inner.left(), top + (kTopRow - 18) / 2, 18, 18);
    r.toggle = QRect(inner.right() + 1 - 44, top, 44, kTopRow);
    r.name = QRect(r.bulb.right() + 9, top, r.toggle.left() - 8 - (r.bulb.right() + 9), kTopRow);
    r.compact = QRect(inner.left(), top + kTopRow + 4, inner.width(), 2 * fm.lineSpacing());
    const int actions = r.compact.bottom() + 1 + 4;
    r.remove = QRect(inner.right() + 1 - kButton, actions, kButton, kActionRow);
    r.regenerate = r.remove.translated(-kButton - 2, 0);
    r.edit = r.regenerate.translated(-kButton - 2, 0);
    r.custom = r.edit.translated(-kButton - 2, 0);
    return r;
}

std::optional<HintTileDelegate::Action> HintTileDelegate::actionOfKey(int key) {
    switch (key) {
    case Qt::Key_Space: return Action::toggle;
    case Qt::Key_Return:
    case Qt::Key_Enter: return Action::edit;
    case Qt::Key_Delete: return Action::remove;
    case Qt::Key_F5: return Action::regenerate;
    default: return std::nullopt;
    }
}

void HintTileDelegate::run(Action action, const QString& hintId) {
    if (!_onAction) return;
    // After the click or key has been handled: the action may reset the
    // list the view is still working in.
    QPointer<HintTileDelegate> self(this);
    // The id is copied into the call because an index or hint pointer could be stale by the time
    // it runs. The handler is tested again there, as the delegate may be gone.
    QMetaObject::invokeMethod(
        this,
        [self, action, hintId] {
            if (self && self->_onAction) self->_onAction(action, hintId);
        },
        Qt::QueuedConnection);
}

QSize HintTileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (index.data(HintListModel::IsHeaderRole).toBool())
        return {200, kHeaderTop + QFontMetrics(headerFont(option.font)).height() + kGap};
    return {200, tileHeight(option.fontMetrics)};
}

void HintTileDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QPalette& palette = option.palette;
    p->save();
    if (index.data(HintListModel::IsHeaderRole).toBool()) {
        p->setFont(headerFont(option.font));
        p->setPen(kGrey);
        p->drawText(option.rect.adjusted(0, kHeaderTop, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
        return;
    }
    const TileRects r = tileRects(option.rect, option.fontMetrics);
    const bool enabled = index.data(HintListModel::EnabledRole).toBool();
    const bool current = (option.state & QStyle::State_HasFocus) != 0;
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(current ? QPen(palette.color(QPalette::Highlight), 2) : QPen(palette.color(QPalette::Mid), 1));
    p->setBrush(Qt::NoBrush);
    // Half a pixel inwards puts the one-pixel antialiased line on whole pixels, so it stays sharp.
    p->drawRoundedRect(QRectF(r.frame).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

    glyphIcon(Glyph::lightbulb, enabled ? kAmber : kGrey, 18).paint(p, r.bulb);
    const QFont name = nameFont(option.font);
    p->setFont(name);
    p->setPen(enabled ? palette.color(QPalette::WindowText) : kGrey);
    p->drawText(r.name, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(name).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, r.name.width()));
    SwitchButton::paintSwitch(*p, r.toggle, palette, enabled, false);

    // Two lines at most, the second cut with an ellipsis.
    p->setFont(option.font);
    p->setPen(kGrey);
    // Line breaks and runs of spaces become single spaces, so the text can be measured as one line
    // and wrapped freely.
    const QString compact = index.data(HintListModel::CompactTextRole).toString().simplified();
    const QFontMetrics& fm = option.fontMetrics;
    p->save();
    p->setClipRect(r.compact);
    // The text is cut to the length of two lines less four average characters, because word wrap
    // leaves some of the first line unused. At a width of 275 and characters of 7 that is 550 - 28
    // = 522 pixels. If long words still push it to a third line, the clip hides that line, and the
    // inner save and restore keep the clip off the buttons below.
    p->drawText(r.compact, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                fm.elidedText(compact, Qt::ElideRight, 2 * r.compact.width() - 4 * fm.averageCharWidth()));
    p->restore();

    if (index.data(HintListModel::CustomRole).toBool())
        glyphIcon(Glyph::note, kGrey, 16).paint(p, centred(r.custom, 16));
    const QColor text = palette.color(QPalette::WindowText);
    glyphIcon(Glyph::edit, text, 18).paint(p, centred(r.edit, 18));
    glyphIcon(Glyph::reload, text, 18).paint(p, centred(r.regenerate, 18));
    glyphIcon(Glyph::trash, kRed, 18).paint(p, centred(r.remove, 18));
    p->restore();
}

bool HintTileDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (index.data(HintListModel::IsHeaderRole).toBool()) return true;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const TileRects r = tileRects(option.rect, option.fontMetrics);
    const QPoint at = mouse->position().toPoint();
    std::optional<Action> action;
    if (r.toggle.contains(at)) action = Action::toggle;
    else if (r.edit.contains(at)) action = Action::edit;
    else if (r.regenerate.contains(at)) action = Action::regenerate;
    else if (r.remove.contains(at)) action = Action::remove;
    // Clicks beside the controls are reported as unhandled. The custom mark is not among the
    // controls, since it only informs.
    if (!action) return false;
    // Press and double click on a control are consumed without effect; only the release acts, so
    // one click posts one action.
    if (type == QEvent::MouseButtonRelease) run(*action, index.data(HintListModel::HintIdRole).toString());
    return true;
}

bool HintTileDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    // A header has no tooltip text in the model, so the base class can deal with it.
    if (event->type() != QEvent::ToolTip || index.data(HintListModel::IsHeaderRole).toBool())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const L& l = L::of(_context);
    const TileRects r = tileRects(option.rect, option.fontMetrics);
    const QPoint at = event->pos();
    QString tip;
    if (r.toggle.contains(at)) tip = l.fhsEnabled() + u' ' + index.data(Qt::DisplayRole).toString();
    else if (r.edit.contains(at)) tip = l.fhsEdit();
    else if (r.regenerate.contains(at)) tip = l.fhsRegenerate();
    else if (r.remove.contains(at)) tip = l.fhsRemove();
    else if (r.custom.contains(at) && index.data(HintListModel::CustomRole).toBool()) tip = l.fhsCustom();
    else if (r.compact.contains(at)) tip = index.data(HintListModel::CompactTextRole).toString();
    // A tip stays valid for the whole frame, so one from a neighbouring control must be hidden
    // here. Returning true keeps the base class from showing the model's own tooltip, the compact
    // text, over empty parts of the tile.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view->viewport(), r.frame);
    return true;
}

} // namespace norbrel
