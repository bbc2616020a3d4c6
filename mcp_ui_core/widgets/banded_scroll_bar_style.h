#pragma once
// A scroll bar drawn by the application's style, in bands of rows.
//
// Qt's raster engine hands every fill of about a hundred rows or more to its
// thread pool and waits for the pool; the groove of a tall scroll bar is such
// a fill, drawn again each time the bar moves. A conversation that follows a
// streaming reply moves its bar every frame, and the handing over cost more
// than all the text drawn in that frame. Clipped to bands short enough to stay
// on the painting thread, the style draws the same pixels.

#include <QProxyStyle>

namespace mcp_ui_core {

class BandedScrollBarStyle : public QProxyStyle {
public:
    // Draws as a new instance of the application's present style.
    BandedScrollBarStyle();
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

} // namespace mcp_ui_core
