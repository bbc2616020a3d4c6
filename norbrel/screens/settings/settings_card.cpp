/*
 * Supplies the look of the cards and the arrangement of tiles inside them. cardSurface chooses
 * fill and border from style and darkness; SettingsCard stores the result and paints it, letting
 * an edge set through setEdge take precedence. ButtonGrid keeps its tiles in a list, in the order
 * added, and lays them out afresh when a tile is added or a resize changes the number of columns.
 */
#include "norbrel/screens/settings/settings_card.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/widgets/breakpoints.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace norbrel {

bool isTranslucentStyle(const QString& uiStyle) {
    return uiStyle == QLatin1String("modern") || uiStyle == QLatin1String("custom");
}

CardSurface cardSurface(const QString& uiStyle, bool dark, const QColor& primary, const QColor& divider) {
    if (isTranslucentStyle(uiStyle)) {
        const QColor fill = dark ? QColor::fromRgbF(0, 0, 0, 0.25f) : QColor::fromRgbF(1, 1, 1, 0.65f);
        // Works on a copy of the primary, so its hue stays and only the opacity is replaced.
        QColor border = primary;
        border.setAlphaF(0.30f);
        return {fill, border};
    }
    return {QColor::fromRgba(dark ? 0xFF1A2F50u : 0xFFE8F0FEu), divider};
}

// Judges by the colour the widget really has: a window lightness under 0.5 counts as dark, exactly
// 0.5 as light.
bool paletteIsDark(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightnessF() < 0.5; }

AppThemeData shownTheme(const QWidget* widget, bool server) {
    const AppPreferencesService& prefs = AppPreferencesService::instance();
    return AppTheme::build(prefs.uiStyle(), prefs.customThemeColor(), paletteIsDark(widget), server);
}

SettingsCard::SettingsCard(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("settingsCard"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(16, 16, 16, 16);
    _column->setSpacing(8);
}

void SettingsCard::setSurface(const CardSurface& surface) {
    // The wizard sets the surface again at every rebuild; an equal one costs no repaint.
    if (_surface == surface) return;
    _surface = surface;
    update();
}

void SettingsCard::setEdge(const QColor& color, qreal width) {
    _edge = color;
    _edgeWidth = width;
    update();
}

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = edgeWidth();
    // A stroke lies half on each side of its path, so the path moves in by half the width. With a
    // width of 1.5 on a card 100 px wide it runs from 0.75 to 99.25, and the stroke ends exactly
    // at the card's edge.
    const QRectF r = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    QPainterPath path;
    path.addRoundedRect(r, kRadius, kRadius);
    p.fillPath(path, _surface.fill);
    const QColor edge = edgeColor();
    if (edge.isValid() && edge.alpha() > 0) {
        p.setPen(QPen(edge, w));
        p.drawPath(path);
    }
}

QWidget* cardHeader(Glyph icon, const QColor& iconColor, LText title, LText subtitle, QWidget* parent,
                    int titleWeight) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* glyph = new QLabel(row);
    glyph->setObjectName(QStringLiteral("cardIcon"));
    glyph->setPixmap(glyphIcon(icon, iconColor, 22).pixmap(22, 22));
    layout->addWidget(glyph, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = labelled(new QLabel(row), title);
    heading->setObjectName(QStringLiteral("cardTitle"));
    QFont f = heading->font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    f.setWeight(static_cast<QFont::Weight>(titleWeight));
    heading->setFont(f);
    heading->setWordWrap(true);
    texts->addWidget(heading);
    if (subtitle) {
        auto* sub = labelled(new QLabel(row), subtitle);
        sub->setObjectName(QStringLiteral("cardSubtitle"));
        QFont small = sub->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        sub->setFont(small);
        sub->setWordWrap(true);
        texts->addWidget(sub);
    }
    layout->addLayout(texts, 1);
    return row;
}

ButtonGrid::ButtonGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("buttonGrid"));
    _grid = new QGridLayout(this);
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setHorizontalSpacing(12);
    _grid->setVerticalSpacing(12);
}

void ButtonGrid::addTile(QWidget* tile) {
    tile->setParent(this);
    _tiles.push_back(tile);
    place(_columns);
}

void ButtonGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int columns = Breakpoints::twoColumnButtons(event->size().width()) ? 2 : 1;
    // Tiles are moved only when the count changes, not at every pixel of a resize.
    if (columns != _columns) place(columns);
}

void ButtonGrid::place(int columns) {
    _columns = columns;
    for (QWidget* tile : _tiles) _grid->removeWidget(tile);
    // Three tiles in two columns land in cells (0,0), (0,1) and (1,0); in one column they take
    // rows 0 to 2.
    for (int i = 0; i < _tiles.size(); ++i) _grid->addWidget(_tiles[i], i / columns, i % columns);
    // Equal halves, so an odd last tile takes exactly the left one.
    _grid->setColumnStretch(0, 1);
    // The grid layout remembers a column's stretch, so going back to one column must reset it, or
    // the empty second column would go on claiming half the width.
    _grid->setColumnStretch(1, columns == 2 ? 1 : 0);
    _grid->setColumnMinimumWidth(1, 0);
}

} // namespace norbrel
