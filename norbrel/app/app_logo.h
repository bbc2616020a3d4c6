#pragma once
// The application's logo as a picture, for the busy view of the first window,
// which is drawn before the event loop first runs.

#include <QImage>
#include <QPixmap>
#include <QString>

namespace norbrel {

// The sides, in device pixels, of the logos drawn when the program is built
// (the busy view's 88 pixels at the ratios 1 and 2).
inline constexpr int kBuiltLogoSides[] = {88, 176};

// The logo of `svgFile` drawn `side` device pixels square, premultiplied ARGB.
QImage drawnFromSvg(const QString& svgFile, int side);

// The logo `side` logical pixels square at `pixelRatio`: one drawn when the
// program was built where it fits (parsing and drawing the SVG is the larger
// part of the first window's own work), else drawn from the SVG now.
QPixmap appLogo(int side, qreal pixelRatio);

} // namespace norbrel
