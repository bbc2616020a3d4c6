#include "norbrel/app/app_logo.h"

#include <QPainter>
#include <QResource>
#include <QSvgRenderer>

#include <cmath>

namespace norbrel {

namespace {

// The built logo is the image's own bytes, so nothing is decoded and no
// image format plugin is looked for.
QImage builtLogo(int side) {
    const QResource raw(QStringLiteral(":/norbrel/icons/norbrel-%1.argb").arg(side));
    if (!raw.isValid()) return {};
    const QByteArray bytes = raw.uncompressedData();
    if (bytes.size() != qsizetype(side) * side * 4) return {};
    // A 32-bit image's rows are never padded: the bytes are the image.
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), side, side, side * 4,
                  QImage::Format_ARGB32_Premultiplied)
        .copy();
}

} // namespace

QImage drawnFromSvg(const QString& svgFile, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svgFile);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

QPixmap appLogo(int side, qreal pixelRatio) {
    const double pixels = side * pixelRatio;
    const int devicePixels = int(std::lround(pixels));
    QImage image;
    if (std::abs(pixels - devicePixels) < 1e-6)
        for (const int built : kBuiltLogoSides)
            if (built == devicePixels) image = builtLogo(built);
    if (image.isNull()) image = drawnFromSvg(QStringLiteral(":/norbrel/icons/norbrel.svg"), devicePixels);
    image.setDevicePixelRatio(pixelRatio);
    return QPixmap::fromImage(std::move(image));
}

} // namespace norbrel
