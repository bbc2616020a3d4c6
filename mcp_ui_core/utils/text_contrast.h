#pragma once
// How well a text reads on what it is drawn on: the WCAG contrast ratio of
// two colours, and the text colour to put on a coloured fill.

#include <QColor>

namespace mcp_ui_core {

// The least contrast of a text against what it is drawn on.
inline constexpr double kMinTextContrast = 4.5;

// 0 (black) to 1 (white), as WCAG weighs the channels; the alpha is ignored.
double relativeLuminance(const QColor& color);
// 1 to 21; the order of the two does not matter.
double contrastRatio(const QColor& a, const QColor& b);
// White, or a near-black where white would not read on `fill`.
QColor readableOn(const QColor& fill);
// `top` drawn over the opaque `below`, its alpha counted.
QColor over(const QColor& top, const QColor& below);

} // namespace mcp_ui_core
