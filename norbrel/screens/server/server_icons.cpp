/*
 * Paints the cloud glyph and then marks it, with a tick when connected and a stroke across
 * otherwise. Both marks erase pixels of the glyph, so the glyph has to be drawn first.
 */
#include "norbrel/screens/server/server_icons.h"

#include "norbrel/widgets/glyph_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace norbrel {

QIcon serverStateIcon(bool connected, const QColor& color, int pixelSize) {
    QIcon icon;
    // One pixmap for normal and one for doubled pixel density. With a pixelSize of 20 the sides
    // are 20 and 40, and the marks are fractions of the side, so both look alike.
    for (const int scale : {1, 2}) {
        const int side = pixelSize * scale;
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        painter.setFont(glyphFont(side * 7 / 8));
        painter.setPen(color);
        painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, glyphText(Glyph::cloud));
        const qreal s = side;
        if (connected) {
            // A tick cut out of the cloud.
            QPainterPath tick;
            tick.moveTo(s * 0.34, s * 0.56);
            tick.lineTo(s * 0.46, s * 0.68);
            tick.lineTo(s * 0.68, s * 0.44);
            // Clear makes the covered pixels fully transparent whatever the pen's color, so the
            // tick shows the background behind the icon.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.setPen(QPen(Qt::transparent, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(tick);
        } else {
            // A stroke across, with a gap around it so it reads over the cloud.
            const QLineF stroke(s * 0.16, s * 0.14, s * 0.84, s * 0.86);
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.setPen(QPen(Qt::transparent, s * 0.2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(stroke);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setPen(QPen(color, s * 0.08, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(stroke);
        }
        painter.end();
        // Set after painting, because the drawing above counts in raw pixels.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace norbrel
