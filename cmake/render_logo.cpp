// Draws the application's logo at the build's fixed sizes into raw image
// files the program carries in its resources, so its first window shows the
// logo without parsing and drawing the SVG.
//
//     norbrel_render_logo SVG SIDE OUT    writes SIDE×SIDE premultiplied ARGB

#include "norbrel/app/app_logo.h"

#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SVG SIDE OUT\n", argv[0]);
        return 2;
    }
    const int side = QByteArray(argv[2]).toInt();
    const QImage image = side > 0 ? norbrel::drawnFromSvg(QString::fromLocal8Bit(argv[1]), side) : QImage();
    if (image.isNull()) {
        std::fprintf(stderr, "%s: cannot draw %s at %s pixels\n", argv[0], argv[1], argv[2]);
        return 1;
    }
    QSaveFile out(QString::fromLocal8Bit(argv[3]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    // A 32-bit image's rows are never padded: its bits are the file.
    if (out.write(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()) != image.sizeInBytes())
        return 1;
    return out.commit() ? 0 : 1;
}
