#include "mcp_ui_core/widgets/banded_scroll_bar_style.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace mcp_ui_core {

namespace {

// Rows one fill covers at most: the engine splits a fill of 96 rows or more.
constexpr int kBand = 64;

} // namespace

BandedScrollBarStyle::BandedScrollBarStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

void BandedScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                              QPainter* painter, const QWidget* widget) const {
    // Bands meet on whole pixels only where the painter draws unscaled; a
    // painter that does not blend over what is there draws the bar whole.
    const QTransform device = painter ? painter->deviceTransform() : QTransform();
    const bool wholePixels = device.type() <= QTransform::TxTranslate && device.dx() == std::floor(device.dx()) &&
                             device.dy() == std::floor(device.dy());
    if (control != CC_ScrollBar || !option || !painter || !wholePixels || option->rect.height() <= kBand ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Each band is drawn whole into a picture of its own rows, which no fill
    // can exceed (the style sets and clears clips of its own as it draws),
    // and the pictures are laid down in turn.
    const QRect area = option->rect;
    for (int top = area.top(); top <= area.bottom(); top += kBand) {
        const QRect band(area.left(), top, area.width(), std::min(kBand, area.bottom() + 1 - top));
        QImage picture(band.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter bandPainter(&picture);
            bandPainter.setRenderHints(painter->renderHints());
            bandPainter.setFont(painter->font());
            bandPainter.setPen(painter->pen());
            bandPainter.setBrush(painter->brush());
            bandPainter.setOpacity(painter->opacity());
            bandPainter.translate(-band.topLeft());
            QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
        }
        // Its opacity is in the picture already.
        const qreal opacity = painter->opacity();
        painter->setOpacity(1);
        painter->drawImage(band.topLeft(), picture);
        painter->setOpacity(opacity);
    }
}

} // namespace mcp_ui_core
