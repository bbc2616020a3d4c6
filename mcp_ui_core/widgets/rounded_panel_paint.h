#pragma once
// The rounded panels of the chat (a bubble's body, a tool's tile, a content
// panel): a translucent fill and a hairline border with round corners, as an
// antialiased rounded rectangle inset by half a pixel would draw them.
//
// Qt's raster engine hands every antialiased or translucent fill of more than
// about a hundred spans to its thread pool and waits for the pool to finish;
// a tall panel is three spans a row, and the handing over cost more than the
// fill itself (half of what a conversation's bubbles took to appear). On a
// painter without scaling the panel is put together from its four corners,
// drawn once per look and blended as a picture, and its straight runs filled
// in bands short enough to stay on the painting thread.

class QColor;
class QPainter;
class QRect;

namespace mcp_ui_core {

// `fill` or `border` invalid: none of it. The painter's pen, brush and
// render hints are left as they were.
void paintRoundedPanel(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border, double radius);

} // namespace mcp_ui_core
