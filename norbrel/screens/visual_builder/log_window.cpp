/*
 * Builds the floating log card, a header row above a LogView, and turns mouse drags on the header
 * into proposed positions. The card doesn't move itself: the event filter hands the position to
 * onDragged, and the owner of that callback decides where the card goes, with clampedPosition to
 * help. Press, move and release share _dragging, _pressAt and _startPos, so a move or release with
 * no left press before it falls through to the base class.
 */
#include "norbrel/screens/visual_builder/log_window.h"

#include "norbrel/l10n/l.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norbrel::visual_builder {

LogWindow::LogWindow(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("builderLogWindow"));
    setFixedSize(kWidth, kHeight); // the page lowers it on a low window
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 8);
    _header = new QWidget(this);
    _header->setObjectName(QStringLiteral("logWindowHeader"));
    _header->setCursor(Qt::SizeAllCursor);
    auto* row = new QHBoxLayout(_header);
    row->setContentsMargins(4, 4, 0, 4);
    const QColor fg = palette().color(QPalette::WindowText);
    auto* icon = new QLabel(_header);
    icon->setPixmap(glyphIcon(Glyph::fileText, fg, 16).pixmap(16, 16));
    row->addWidget(icon);
    auto* title = labelled(new QLabel(_header), &L::vbExecutionLog);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    row->addWidget(title, 1);
    _copy = new QToolButton(_header);
    _copy->setObjectName(QStringLiteral("logWindowCopy"));
    _copy->setAutoRaise(true);
    _copy->setIcon(glyphIcon(Glyph::copy, fg, 16));
    row->addWidget(_copy);
    _close = new QToolButton(_header);
    _close->setObjectName(QStringLiteral("logWindowClose"));
    _close->setAutoRaise(true);
    _close->setIcon(glyphIcon(Glyph::close, fg, 16));
    row->addWidget(_close);
    column->addWidget(_header);
    _view = new LogView(this);
    _view->copyButton()->hide(); // the header's copy button stands for it
    column->addWidget(_view, 1);
    connect(_copy, &QToolButton::clicked, _view, &LogView::copyToClipboard);
    // Presses on the icon and the title reach the header too, since a QLabel with plain text
    // passes mouse events on to its parent; the two tool buttons keep theirs.
    _header->installEventFilter(this);
    relabelOnLanguageChange(this, [this] {
        const L& l = L::of(this);
        _copy->setToolTip(l.copy());
        _copy->setAccessibleName(l.copy());
        _close->setToolTip(l.close());
        _close->setAccessibleName(l.close());
    });
}

QPoint LogWindow::clampedPosition(QPoint wanted, QSize area, QSize card) {
    // std::clamp needs an upper bound not below the lower one, hence the floor at 0. An area 300
    // high and a card 480 high give max(0, -180) = 0.
    const int maxLeft = std::max(0, area.width() - card.width());
    const int maxTop = std::max(0, area.height() - card.height());
    return {std::clamp(wanted.x(), 0, maxLeft), std::clamp(wanted.y(), 0, maxTop)};
}

bool LogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _header) return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) break;
        _dragging = true;
        // Global coordinates, because the header moves with the card and local ones would shift
        // during the drag. Pressed at x 500 with the card at 100, a pointer at 530 proposes 130.
        _pressAt = e->globalPosition().toPoint();
        _startPos = pos();
        return true;
    }
    case QEvent::MouseMove: {
        if (!_dragging) break;
        auto* e = static_cast<QMouseEvent*>(event);
        if (onDragged) onDragged(_startPos + (e->globalPosition().toPoint() - _pressAt), false);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!_dragging) break;
        _dragging = false;
        auto* e = static_cast<QMouseEvent*>(event);
        if (onDragged) onDragged(_startPos + (e->globalPosition().toPoint() - _pressAt), true);
        return true;
    }
    default: break;
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace norbrel::visual_builder
