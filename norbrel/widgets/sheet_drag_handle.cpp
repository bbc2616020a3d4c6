/*
 * Draws a centred, rounded bar and turns left-button drags into a percentage for the callback,
 * keeping no drag state between events.
 */
#include "norbrel/widgets/sheet_drag_handle.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace norbrel {

SheetDragHandle::SheetDragHandle(QSize bar, std::function<void(int percent)> onDrag, QWidget* parent)
    : QWidget(parent), _bar(bar), _onDrag(std::move(onDrag)) {
    setObjectName(QStringLiteral("sheetDragHandle"));
    // Leaves 8 px above and below the bar, matching the y of 8 in paintEvent.
    setFixedHeight(bar.height() + 16);
    setCursor(Qt::SizeVerCursor);
}

void SheetDragHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.3f);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const QRectF bar((width() - _bar.width()) / 2.0, 8, _bar.width(), _bar.height());
    p.drawRoundedRect(bar, _bar.height() / 2.0, _bar.height() / 2.0);
}

void SheetDragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !_onDrag) return;
    // The sheet's dialog layer fills the window, so the window's height is the sheet's measure.
    QWidget* top = window();
    // In a window 800 high, a pointer at y 200 reports 100 - 25 = 75; a pointer above the window
    // reports more than 100.
    const int y = mapTo(top, event->position().toPoint()).y();
    _onDrag(100 - y * 100 / std::max(1, top->height()));
}

} // namespace norbrel
