#pragma once
// The application's four themes (light and dark, each in a local and a
// server variant) in four UI styles: "modern" (translucent cards, pill
// buttons), "classic" (opaque cards, rounded rectangles), "fluent" (made by
// the theme generator from a predefined palette) and "custom" (made from the
// user's accent colour, the same in both modes). Server variants mark server
// mode with a teal primary.
//
// A theme is a set of colour roles and shapes; Qt takes it as a Fusion
// palette plus one generated style sheet (apply()). Qt 6.4 cannot animate a
// palette change, so a new theme takes effect at once.

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

namespace norbrel {

struct AppThemeData {
    enum class ButtonShape { pill, rounded };

    QString style; // the builder's style: "modern", "classic", "fluent" or "custom"
    bool dark = false;
    bool server = false;

    QColor primary;
    QColor onPrimary = QColor::fromRgba(0xFFFFFFFFu);
    QColor secondary;
    QColor surface;
    QColor error;
    QColor pageBackground;
    QColor topBarBackground;
    QColor topBarForeground;
    QColor cardFill;
    int cardElevation = 0;
    QColor cardBorder; // invalid: no border
    QColor inputBorder;
    QColor divider;
    QColor inputFill;
    QColor inputHint;
    QColor navigationBackground;
    QColor navigationIndicator;
    QColor tabIndicator;
    QColor tabLabel;
    QColor tabUnselectedLabel;
    QColor headline;   // headlines and large body text
    QColor bodyMedium; // medium body text
    int cardRadius = 16;
    int inputRadius = 12;
    ButtonShape buttonShape = ButtonShape::pill;
    bool outlinedButtonsStyled = true; // false: the toolkit's default outlined and filled buttons
    int headlineLargeWeight = 700;
    int headlineMediumWeight = 600;
    bool translucentCards = false; // cards over the particle backdrop

    // The Fusion palette of the theme.
    QPalette palette() const;
    // Style-sheet rules for the shell's object names and properties
    // ("topBar", "page", card="true", role="headline", ...).
    QString styleSheet() const;
    // Sets Fusion, the palette and the style sheet on the application.
    void apply(QApplication& app) const;
    // Fusion and the palette alone, for a frame that paints itself and
    // should not wait for the style sheet's parsing and polish.
    void applyPalette(QApplication& app) const;
};

class AppTheme {
public:
    // Each reads the UI style (and for "custom" the accent colour) from the
    // process-wide application preferences at the moment of the call.
    static AppThemeData lightTheme();
    static AppThemeData darkTheme();
    static AppThemeData serverLightTheme();
    static AppThemeData serverDarkTheme();

    // The selection the four getters make, from explicit inputs. An unknown
    // style gives "modern"; "custom" ignores `server`.
    static AppThemeData build(const QString& uiStyle, const QColor& accent, bool dark, bool server);
    // The Assistant page's own theme, dark whatever the application's: deep
    // navy page, lighter navy surfaces, blue primary, cyan secondary, a flat
    // bar in the page's colour with white text.
    static AppThemeData assistantPageTheme();

    static constexpr quint32 kServerPrimary = 0xFF00838Fu;

private:
    static AppThemeData _modernLightTheme();
    static AppThemeData _modernDarkTheme();
    static AppThemeData _modernServerLightTheme();
    static AppThemeData _modernServerDarkTheme();
    static AppThemeData _classicLightTheme();
    static AppThemeData _classicDarkTheme();
    static AppThemeData _classicServerLightTheme();
    static AppThemeData _classicServerDarkTheme();
    static AppThemeData _fluentLightTheme();
    static AppThemeData _fluentDarkTheme();
    static AppThemeData _fluentServerLightTheme();
    static AppThemeData _fluentServerDarkTheme();
    static AppThemeData _customLightTheme(const QColor& accent);
    static AppThemeData _customDarkTheme(const QColor& accent);
};

// `color` with its opacity set to `percent` of full.
QColor withOpacity(const QColor& color, int percent);

} // namespace norbrel
