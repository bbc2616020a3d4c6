/*
 * Paints the whole switch itself and leaves the checked state, mouse and Space handling to
 * QAbstractButton, adding Enter on top. A flip goes through click(), and the paint handler passes
 * the resulting state to a static routine that needs no button, so a list row can draw the same
 * switch.
 */
#include "norbrel/widgets/switch_button.h"

#include <QKeyEvent>
#include <QPainter>

namespace norbrel {

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwitchButton::keyPressEvent(QKeyEvent* event) {
    // Returning without the base call keeps the event accepted, so Enter does not travel on to the
    // parent widget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled()) click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintSwitch(p, rect(), palette(), isChecked(), hasFocus(), isEnabled());
}

void SwitchButton::paintSwitch(QPainter& p, const QRect& rect, const QPalette& palette, bool checked, bool focused,
                               bool enabled) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // For a 44 x 24 rect the track is 42 x 18 and the knob 14 wide, at x = 27 when on and x = 3
    // when off.
    const QRectF track = QRectF(rect).adjusted(1, 3, -1, -3);
    const QColor primary = palette.color(QPalette::Highlight);
    QColor off = palette.color(QPalette::WindowText);
    off.setAlphaF(0.30f);
    p.setPen(focused ? QPen(palette.color(QPalette::WindowText), 1.5) : Qt::NoPen);
    p.setBrush(checked ? primary : off);
    if (!enabled) p.setOpacity(0.5);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob inside the track: a knob taller than the track left a sliver
    // of the track beside it, which read as a switch cut off at its edge.
    const qreal d = track.height() - 4;
    const qreal x = checked ? track.right() - 2 - d : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.center().y() - d / 2, d, d));
    p.restore();
}

} // namespace norbrel
