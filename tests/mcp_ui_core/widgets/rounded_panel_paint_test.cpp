// A panel put together from its corners and straight runs looks as the
// antialiased rounded rectangle it stands for, on any ground, at any size.
#include "mcp_ui_core/widgets/rounded_panel_paint.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The colour comes in by value, so the named colours in the tests stay opaque and can be reused
// with another alpha.
QColor alpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}

// A ground that changes in both directions, so a run placed on the wrong
// row or column, or blended twice, shows.
QImage ground(int w, int h) {
    // A QImage made from a size starts with undefined pixels, so the loops below have to set each
    // one. qRgb gives alpha 255, for which premultiplied and plain values are the same.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
    return image;
}

// The look the panel must keep: what it drew as a whole before.
QImage expected(QImage image, const QRect& r, const QColor& fill, const QColor& border, double radius) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // An invalid colour means the part is left out: no outline here, no filling on the next line.
    painter.setPen(border.isValid() ? QPen(border, 1) : QPen(Qt::NoPen));
    painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    // A pen one pixel wide is centred on its path, so the half-pixel inset makes the border cover
    // whole pixels. For QRect(0, 0, 31, 31) the path runs from 0.5 to 30.5 and the stroke from 0
    // to 31.
    painter.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    return image;
}

// Gives the worst difference of a single channel at a single pixel, so one misplaced pixel can't
// be averaged away. The loops follow the size of the first image, so both must be equally large.
int largestDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return most;
}

// A default QColor() is invalid and stands for a panel without that fill or border.
struct PanelCase {
    const char* name;
    QRect rect;
    QColor fill;
    QColor border;
    double radius;
};

TEST(Ui_RoundedPanel, LooksAsTheWholeRoundedRectangleAtEverySizeAndLook) {
    const QColor violet(0x8B5CF6);
    const QColor slate(0x94A3B8);
    const QColor amber(0xF59E0B);
    // In the case smaller than its corners, the 20 by 12 rectangle is inset to 19 by 11, and Qt
    // caps the radius of 14 at half of each side, 9.5 across and 5.5 down.
    const PanelCase cases[] = {
        {"a tall user bubble", QRect(3, 2, 420, 700), alpha(violet, 0.12), alpha(violet, 0.45), 14},
        {"a model bubble off the origin", QRect(17, 9, 301, 251), alpha(slate, 0.10), alpha(slate, 0.30), 14},
        {"a tile without a fill", QRect(0, 0, 260, 130), QColor(), alpha(amber, 0.4), 10},
        {"arguments without a border", QRect(5, 5, 200, 97), alpha(amber, 0.08), QColor(), 6},
        {"an opaque fill", QRect(1, 1, 90, 300), QColor(0x22C55E), QColor(0xEF4444), 8},
        {"a fractional radius", QRect(2, 3, 150, 160), alpha(slate, 0.5), alpha(violet, 0.7), 7.5},
        {"the smallest size with whole corners", QRect(0, 0, 31, 31), alpha(violet, 0.3), alpha(slate, 0.9), 14},
        {"smaller than its corners", QRect(4, 4, 20, 12), alpha(violet, 0.3), alpha(slate, 0.9), 14},
        {"no radius", QRect(2, 2, 120, 200), alpha(amber, 0.2), alpha(slate, 0.6), 0},
    };
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // right() is the last column inside the rectangle, so 8 more leaves 7 columns of bare
        // ground: x 3 and width 420 give right 422 and an image 430 wide. Paint that spills past
        // the panel is thus compared too.
        const QImage base = ground(c.rect.right() + 8, c.rect.bottom() + 8);
        QImage painted = base;
        {
            QPainter painter(&painted);
            mcp_ui_core::paintRoundedPanel(painter, c.rect, c.fill, c.border, c.radius);
        }
        // Blended in one step instead of two, a pixel may round the other way.
        EXPECT_LE(largestDifference(painted, expected(base, c.rect, c.fill, c.border, c.radius)), 2);
    }
}

TEST(Ui_RoundedPanel, AScaledPainterAndThePaintersStateAreKept) {
    const QColor fill = alpha(QColor(0x8B5CF6), 0.12);
    const QColor border = alpha(QColor(0x8B5CF6), 0.45);
    const QImage base = ground(300, 500);
    QImage painted = base;
    {
        QPainter painter(&painted);
        painter.scale(1.5, 1.5);
        // Values the panel itself doesn't use, so a pen or brush left behind by the call would
        // show in the checks below.
        painter.setPen(QPen(Qt::red, 3));
        painter.setBrush(Qt::blue);
        mcp_ui_core::paintRoundedPanel(painter, QRect(2, 2, 180, 300), fill, border, 14);
        EXPECT_EQ(painter.pen().width(), 3);
        EXPECT_EQ(painter.brush().color(), QColor(Qt::blue));
        EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
    }
    QImage whole = base;
    {
        QPainter painter(&whole);
        painter.scale(1.5, 1.5);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(2, 2, 180, 300).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
    // Under a scale the match must be exact, without the tolerance of 2 that the unscaled cases
    // get.
    EXPECT_EQ(largestDifference(painted, whole), 0);
}

} // namespace
