#pragma once
// The small bar at the top of a bottom sheet: dragging it moves the sheet's
// top edge, reported as the share of the window's height (in percent) the
// sheet would then fill; the sheet clamps it to its own range.
//
// Ownership: a child of the sheet.

#include <QWidget>

#include <functional>

namespace norbrel {

class SheetDragHandle : public QWidget {
    Q_OBJECT
public:
    SheetDragHandle(QSize bar, std::function<void(int percent)> onDrag, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QSize _bar;
    std::function<void(int)> _onDrag;
};

} // namespace norbrel
