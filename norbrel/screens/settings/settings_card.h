#pragma once
// The surface every card of the settings page stands on. In the translucent
// UI styles ("modern", "custom") a card is white at 65 % on a light theme or
// black at 25 % on a dark one, edged in the primary colour at 30 %; in
// "classic" and "fluent" it is opaque 0xFFE8F0FE / 0xFF1A2F50 edged in the
// theme's divider colour. A card may draw its own edge instead (a step's
// state, the consent), with a width in fractions of a pixel.
//
// Also the two-column grid of tiles that the library cards share.

#include "norbrel/config/app_theme.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"

#include <QColor>
#include <QFrame>
#include <QList>
#include <QString>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace norbrel {

// "modern" and "custom" show translucent cards over the particle backdrop.
bool isTranslucentStyle(const QString& uiStyle);

struct CardSurface {
    QColor fill;
    QColor border;
    bool operator==(const CardSurface&) const = default;
};

CardSurface cardSurface(const QString& uiStyle, bool dark, const QColor& primary, const QColor& divider);

// The theme the window shows: style and accent from the preferences, dark or
// light from the palette `widget` has, `server` for the server variants.
AppThemeData shownTheme(const QWidget* widget, bool server);
bool paletteIsDark(const QWidget* widget);

class SettingsCard : public QFrame {
    Q_OBJECT
public:
    explicit SettingsCard(QWidget* parent = nullptr);

    // The body, 16 px inside the edge.
    QVBoxLayout* column() const { return _column; }

    void setSurface(const CardSurface& surface);
    // An edge of the card's own in place of the surface's (invalid: the surface's, 1 px).
    void setEdge(const QColor& color, qreal width);
    QColor fillColor() const { return _surface.fill; }
    QColor edgeColor() const { return _edge.isValid() ? _edge : _surface.border; }
    qreal edgeWidth() const { return _edge.isValid() ? _edgeWidth : 1.0; }

    static constexpr int kRadius = 16;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* _column = nullptr;
    CardSurface _surface;
    QColor _edge;
    qreal _edgeWidth = 1.0;
};

// A title row: an icon, a title (bold or semi-bold) and, below it, an
// optional subtitle (none when null); both follow a language change.
QWidget* cardHeader(Glyph icon, const QColor& iconColor, LText title, LText subtitle, QWidget* parent,
                    int titleWeight = 600);

// Tiles two per row in equal halves (12 px apart) from 480 px of width, an
// odd last one on the left half; one per row when narrower. Rows 12 px apart.
class ButtonGrid : public QWidget {
    Q_OBJECT
public:
    explicit ButtonGrid(QWidget* parent = nullptr);
    void addTile(QWidget* tile);
    const QList<QWidget*>& tiles() const { return _tiles; }
    int columns() const { return _columns; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(int columns);

    QGridLayout* _grid = nullptr;
    QList<QWidget*> _tiles;
    int _columns = 1;
};

} // namespace norbrel
