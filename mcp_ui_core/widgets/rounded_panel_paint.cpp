#include "mcp_ui_core/widgets/rounded_panel_paint.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <cmath>
#include <vector>

namespace mcp_ui_core {

namespace {

// Rows one fill covers at most: the engine splits a fill of 96 spans or more.
constexpr int kBand = 64;

void paintWhole(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border, double radius) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(border.isValid() ? QPen(border, 1) : QPen(Qt::NoPen));
    painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// Equal pixels side by side in a line of the sample: `from` up to `to`.
struct Run {
    int from = 0;
    int to = 0;
    QColor color;
};

// The panel at the smallest size whose corners are whole (2c + 1 square):
// its corners are those of the panel at any larger size, its middle column
// is what the top and bottom edges repeat across, its middle row what the
// rows between the corners repeat down.
struct Sample {
    QColor fill;
    QColor border;
    double radius = 0;
    int corner = 0;
    QImage image;
    std::vector<Run> down;   // the middle column, without the middle pixel
    std::vector<Run> across; // the middle row
};

void addRun(std::vector<Run>& runs, int at, const QColor& color) {
    if (!runs.empty() && runs.back().to == at && runs.back().color == color) ++runs.back().to;
    else runs.push_back({at, at + 1, color});
}

Sample makeSample(const QColor& fill, const QColor& border, double radius) {
    Sample s{fill, border, radius, static_cast<int>(std::ceil(std::max(0.0, radius))) + 1, {}, {}, {}};
    const int side = 2 * s.corner + 1;
    s.image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    s.image.fill(Qt::transparent);
    {
        QPainter painter(&s.image);
        paintWhole(painter, QRectF(0, 0, side, side), fill, border, radius);
    }
    for (int i = 0; i < side; ++i) {
        if (i != s.corner) addRun(s.down, i, s.image.pixelColor(s.corner, i));
        addRun(s.across, i, s.image.pixelColor(i, s.corner));
    }
    return s;
}

const Sample& sampleFor(const QColor& fill, const QColor& border, double radius) {
    // A handful of looks: the bubbles of both roles, the tiles of each kind of tool.
    static std::vector<Sample> samples;
    for (const Sample& s : samples)
        if (s.fill == fill && s.border == border && s.radius == radius) return s;
    if (samples.size() >= 32) samples.erase(samples.begin());
    samples.push_back(makeSample(fill, border, radius));
    return samples.back();
}

void fillInBands(QPainter& painter, int x, int y, int width, int height, const QColor& color) {
    if (color.alpha() == 0 || width <= 0) return;
    for (int top = y; top < y + height; top += kBand)
        painter.fillRect(QRect(x, top, width, std::min(kBand, y + height - top)), color);
}

} // namespace

void paintRoundedPanel(QPainter& painter, const QRect& rect, const QColor& fill, const QColor& border, double radius) {
    painter.save();
    const QTransform device = painter.deviceTransform();
    const bool wholePixels = device.type() <= QTransform::TxTranslate && device.dx() == std::floor(device.dx()) &&
                             device.dy() == std::floor(device.dy());
    const int corner = static_cast<int>(std::ceil(std::max(0.0, radius))) + 1;
    const int side = 2 * corner + 1;
    if (!wholePixels || rect.width() < side || rect.height() < side ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        paintWhole(painter, QRectF(rect), fill, border, radius);
        painter.restore();
        return;
    }
    const Sample& s = sampleFor(fill, border, radius);
    const int left = rect.left();
    const int top = rect.top();
    const int w = rect.width();
    const int h = rect.height();
    // A sample pixel's place in the panel: the middle one stretches.
    const auto placeX = [&](int i) { return left + (i <= corner ? i : i + w - side); };
    const auto placeY = [&](int i) { return top + (i <= corner ? i : i + h - side); };
    const int far = side - corner;
    painter.drawImage(QPoint(left, top), s.image, QRect(0, 0, corner, corner));
    painter.drawImage(QPoint(left + w - corner, top), s.image, QRect(far, 0, corner, corner));
    painter.drawImage(QPoint(left, top + h - corner), s.image, QRect(0, far, corner, corner));
    painter.drawImage(QPoint(left + w - corner, top + h - corner), s.image, QRect(far, far, corner, corner));
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int middleX = placeX(corner);
    const int middleWidth = placeX(corner + 1) - middleX;
    for (const Run& run : s.down)
        fillInBands(painter, middleX, placeY(run.from), middleWidth, placeY(run.to) - placeY(run.from), run.color);
    const int middleY = placeY(corner);
    const int middleHeight = placeY(corner + 1) - middleY;
    for (const Run& run : s.across)
        fillInBands(painter, placeX(run.from), middleY, placeX(run.to) - placeX(run.from), middleHeight, run.color);
    painter.restore();
}

} // namespace mcp_ui_core
