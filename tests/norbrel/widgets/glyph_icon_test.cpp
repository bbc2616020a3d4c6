// A glyph's icon against Qt's own pixmap icon holding the glyph's two
// drawings (its size and twice that): every answer, for each size, mode and
// screen scale, asked for as a pixmap or painted, is the same pixels, also
// the answers given before the larger drawing was ever asked for.
#include "norbrel/widgets/glyph_icon.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <vector>

using norbrel::Glyph;

namespace {

struct Request {
    int side;
    qreal scale;
    QIcon::Mode mode;
    bool painted;
};

QImage answer(const QIcon& icon, const Request& r) {
    if (!r.painted)
        return icon.pixmap(QSize(r.side, r.side), r.scale, r.mode).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage canvas(QSize(r.side + 9, r.side + 9) * r.scale, QImage::Format_ARGB32);
    canvas.setDevicePixelRatio(r.scale);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    icon.paint(&painter, QRect(4, 3, r.side, r.side), Qt::AlignCenter, r.mode);
    painter.end();
    return canvas;
}

std::vector<Request> requests(qreal scale) {
    std::vector<Request> out;
    for (int side : {8, 16, 20, 24, 40})
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
            for (bool painted : {false, true}) out.push_back({side, scale, mode, painted});
    return out;
}

std::string describe(const Request& r) {
    return "side " + std::to_string(r.side) + " scale " + std::to_string(r.scale) + " mode " +
           std::to_string(int(r.mode)) + (r.painted ? " painted" : " pixmap");
}

TEST(Ui_GlyphIcon, AnswersAsAPixmapIconHoldingBothDrawings) {
    const int size = 20;
    const QIcon glyph = norbrel::glyphIcon(Glyph::rocket, QColor(200, 30, 90), size);

    // What a scale-1 screen gets, asked before anything wanted the larger drawing.
    std::vector<std::pair<Request, QImage>> early;
    for (const Request& r : requests(1.0)) early.emplace_back(r, answer(glyph, r));

    QIcon both;
    both.addPixmap(glyph.pixmap(QSize(size, size), 1.0));
    const QPixmap larger = glyph.pixmap(QSize(size, size), 2.0);
    ASSERT_EQ(larger.size(), QSize(2 * size, 2 * size));
    both.addPixmap(larger);

    for (const auto& [r, image] : early) EXPECT_EQ(image, answer(both, r)) << describe(r);
    for (const Request& r : requests(1.0)) EXPECT_EQ(answer(glyph, r), answer(both, r)) << describe(r);
    for (const Request& r : requests(2.0)) EXPECT_EQ(answer(glyph, r), answer(both, r)) << describe(r);
    EXPECT_EQ(glyph.availableSizes(), both.availableSizes());
    for (int side : {8, 20, 40}) EXPECT_EQ(glyph.actualSize(QSize(side, side)), both.actualSize(QSize(side, side)));
}

} // namespace
