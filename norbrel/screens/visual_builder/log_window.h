#pragma once
// The builder's floating log window: 400 by 480 px beside the canvas, dragged
// by its header within the page, with the run's entries in a LogView.

#include "norbrel/widgets/log_view.h"

#include <QFrame>
#include <QPoint>

#include <functional>

class QToolButton;

namespace norbrel::visual_builder {

class LogWindow : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 480;
    // On a lower page the card shrinks to the page, down to this.
    static constexpr int kMinHeight = 200;
    // Docked beside the canvas of a narrow page it narrows, down to this.
    static constexpr int kMinWidth = 280;

    explicit LogWindow(QWidget* parent);
    LogView* view() const { return _view; }
    QToolButton* copyButton() const { return _copy; }
    QToolButton* closeButton() const { return _close; }
    QWidget* dragHandle() const { return _header; }

    // Where a drag that moved the window to `wanted` leaves its top left
    // corner: within 0 and the area's size minus the card's; in an area
    // lower than the card, the top stays 0.
    static QPoint clampedPosition(QPoint wanted, QSize area, QSize card = QSize(kWidth, kHeight));

    // Called with the new position after every move and at the drag's end.
    std::function<void(QPoint, bool finished)> onDragged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LogView* _view = nullptr;
    QWidget* _header = nullptr;
    QToolButton* _copy = nullptr;
    QToolButton* _close = nullptr;
    QPoint _pressAt;
    QPoint _startPos;
    bool _dragging = false;
};

} // namespace norbrel::visual_builder
