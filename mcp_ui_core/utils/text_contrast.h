#pragma once
// How well a text reads on what it is drawn on: the WCAG contrast ratio of
// two colours, and the text colour to put on a coloured fill.

#include <QColor>
#include <QString>

class QWidget;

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

// `tone` darkened on a light ground, lightened on a dark one, as little as
// it takes to read at `least` on `ground`; its hue stays.
QColor readableTone(const QColor& tone, const QColor& ground, double least = kMinTextContrast);
// The opaque colour `widget` stands on: its own window colour, or the
// first opaque one of its parents (a style sheet's transparent ground shows
// its parent's).
QColor groundOf(const QWidget* widget);
// Gives `text` the colour `tone` stands for (an orange warning, a muted
// grey) in the shade that reads on its ground, and again after each theme
// switch; `moreCss` are further declarations of its style sheet
// ("font-weight: 600;"). The widget keeps no other sheet of its own.
void holdReadableTone(QWidget* text, const QColor& tone, const QString& moreCss = QString());

} // namespace mcp_ui_core
