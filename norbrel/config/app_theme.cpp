#include "norbrel/config/app_theme.h"

#include "norbrel/config/app_preferences_service.h"

#include "mcp_ui_core/utils/text_contrast.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <cmath>

#include <algorithm>

namespace norbrel {

namespace {

QColor argb(quint32 value) { return QColor::fromRgba(value); }

const QColor kWhite = argb(0xFFFFFFFFu);
const QColor kError = argb(0xFFEF5350u);

// `a` moved towards `b` by `percent`.
QColor mix(const QColor& a, const QColor& b, double percent) {
    const double t = std::clamp(percent / 100.0, 0.0, 1.0);
    auto channel = [t](int x, int y) { return static_cast<int>(x + (y - x) * t + 0.5); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

QString css(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// --- the theme generator of "fluent" and "custom" ---------------------------

// The seed roles a generated theme starts from.
struct Scheme {
    QColor primary;
    QColor secondary;
    bool dark;
};

// Builds a whole theme from a scheme: surfaces are the neutral base blended
// towards the primary by `blendLevel` (each level about 1.5 % for surfaces and
// half that for the page), borders and texts follow the brightness.
AppThemeData generate(const Scheme& scheme, int blendLevel, const QString& style) {
    AppThemeData t;
    t.style = style;
    t.dark = scheme.dark;
    t.primary = scheme.primary;
    t.onPrimary = mcp_ui_core::readableOn(scheme.primary);
    t.secondary = scheme.secondary;
    t.error = kError;
    const QColor base = scheme.dark ? argb(0xFF121212u) : kWhite;
    const QColor page = scheme.dark ? argb(0xFF0E0E10u) : argb(0xFFFAFAFAu);
    t.surface = mix(base, scheme.primary, blendLevel * 1.5);
    t.pageBackground = mix(page, scheme.primary, blendLevel * 0.75);
    t.topBarBackground = t.surface;
    t.topBarForeground = scheme.dark ? argb(0xFFE6E6E6u) : argb(0xFF1C1B1Fu);
    t.cardFill = mix(t.surface, scheme.primary, scheme.dark ? 6 : 4);
    t.cardElevation = 1;
    t.cardBorder = QColor();
    t.inputBorder = mix(scheme.dark ? argb(0xFF5F5F66u) : argb(0xFF9A9AA2u), scheme.primary, 25);
    t.divider = mix(scheme.dark ? argb(0xFF2E2E33u) : argb(0xFFE0E0E4u), scheme.primary, 15);
    t.inputFill = mix(t.surface, scheme.primary, scheme.dark ? 8 : 5);
    t.inputHint = scheme.dark ? argb(0xFF9E9E9Eu) : argb(0xFF6E6E76u);
    t.navigationBackground = t.surface;
    t.navigationIndicator = withOpacity(scheme.primary, scheme.dark ? 30 : 15);
    t.tabIndicator = scheme.primary;
    t.tabLabel = scheme.dark ? kWhite : argb(0xFF1C1B1Fu);
    t.tabUnselectedLabel = scheme.dark ? argb(0xAAFFFFFFu) : argb(0xAA1C1B1Fu);
    t.headline = scheme.dark ? argb(0xFFE6E6E6u) : argb(0xFF1C1B1Fu);
    t.bodyMedium = scheme.dark ? argb(0xFFA0A0A8u) : argb(0xFF5F5F66u);
    t.cardRadius = 12;
    t.inputRadius = 12;
    t.buttonShape = AppThemeData::ButtonShape::pill;
    return t;
}

// A scheme from one seed colour: the seed as primary in light, a lighter
// tone of it in dark; the secondary a muted neighbour hue.
Scheme schemeFromSeed(const QColor& seed, bool dark) {
    const QColor s = seed.toHsl();
    const float hue = s.hslHueF() < 0 ? 0.0f : s.hslHueF();
    const float sat = s.hslSaturationF();
    const float light = s.lightnessF();
    auto hsl = [](float h, float sa, float l) {
        return QColor::fromHslF(h - std::floor(h), sa, std::clamp(l, 0.0f, 1.0f)).toRgb();
    };
    const QColor primary = dark ? hsl(hue, sat, std::max(light, 0.62f)) : hsl(hue, sat, std::min(light, 0.45f));
    const QColor secondary = hsl(hue + 0.08f, sat * 0.6f, dark ? 0.66f : 0.42f);
    return Scheme{primary, secondary, dark};
}

// --- the two fixed styles ----------------------------------------------------

AppThemeData modern(bool dark, bool server) {
    AppThemeData t;
    t.style = QStringLiteral("modern");
    t.dark = dark;
    t.server = server;
    t.primary = server ? argb(AppTheme::kServerPrimary) : argb(0xFF7C3AEDu);
    t.secondary = dark ? argb(0xFF06B6D4u) : argb(0xFF34D399u);
    t.surface = dark ? argb(0xFF121624u) : kWhite;
    t.error = kError;
    t.pageBackground = dark ? argb(0xFF0A0D14u) : argb(0xFFF8F9FCu);
    t.topBarBackground = t.pageBackground;
    t.topBarForeground = dark ? kWhite : argb(0xFF1F2937u);
    t.cardFill = dark ? withOpacity(argb(0xFF161C2Eu), 65) : withOpacity(kWhite, 65);
    t.cardElevation = 0;
    if (!dark) t.cardBorder = server ? argb(0xFFB0C4C4u) : argb(0xFFE5E7EBu);
    else t.cardBorder = server ? argb(0xFF1E3A3Eu) : argb(0xFF222B45u);
    t.inputBorder = t.cardBorder;
    if (!dark) t.divider = server ? argb(0xFFCCD8D8u) : argb(0xFFE5E7EBu);
    else t.divider = server ? argb(0xFF1E3A3Eu) : argb(0xFF222B45u);
    t.inputFill = dark ? argb(0xFF161C2Eu) : kWhite;
    t.inputHint = argb(0xFF9E9E9Eu);
    t.navigationBackground = dark ? argb(0xFF0A0D14u) : kWhite;
    t.navigationIndicator = withOpacity(t.primary, dark ? 30 : 15);
    t.tabIndicator = dark ? kWhite : t.primary;
    t.tabLabel = dark ? kWhite : argb(0xFF1F2937u);
    t.tabUnselectedLabel = dark ? argb(0xAAFFFFFFu) : argb(0xAA1F2937u);
    t.headline = dark ? kWhite : argb(0xFF1F2937u);
    t.bodyMedium = dark ? argb(0xFF9E9E9Eu) : argb(0xFF6B7280u);
    t.cardRadius = 16;
    t.inputRadius = 12;
    t.buttonShape = AppThemeData::ButtonShape::pill;
    t.translucentCards = true;
    return t;
}

AppThemeData classic(bool dark, bool server) {
    AppThemeData t;
    t.style = QStringLiteral("classic");
    t.dark = dark;
    t.server = server;
    t.primary = server ? argb(AppTheme::kServerPrimary) : argb(0xFF0277BDu);
    t.secondary = argb(0xFF00BCD4u);
    t.surface = dark ? argb(0xFF112240u) : kWhite;
    t.error = kError;
    t.pageBackground = dark ? argb(0xFF0A1628u) : argb(0xFFF0F4FAu);
    if (!dark) {
        t.topBarBackground = t.primary;
        t.topBarForeground = kWhite;
    } else {
        t.topBarBackground = server ? argb(0xFF0A1E21u) : argb(0xFF0D1B33u);
        t.topBarForeground = argb(0xFFE1E8F0u);
    }
    t.cardFill = dark ? argb(0xFF1A2F50u) : argb(0xFFE8F0FEu);
    t.cardElevation = dark ? 2 : 1;
    t.cardBorder = QColor();
    if (!dark) t.inputBorder = server ? argb(0xFFB0C4C4u) : argb(0xFFB0C4DEu);
    else t.inputBorder = server ? argb(0xFF1E3A3Eu) : argb(0xFF2A3F5Fu);
    if (!dark) t.divider = server ? argb(0xFFCCD8D8u) : argb(0xFFD0D8E8u);
    else t.divider = server ? argb(0xFF1E3A3Eu) : argb(0xFF2A3F5Fu);
    t.inputFill = dark ? argb(0xFF152238u) : kWhite;
    t.inputHint = dark ? argb(0xFF8899B0u) : argb(0xFF5A6880u);
    t.navigationBackground = dark ? t.topBarBackground : kWhite;
    t.navigationIndicator = withOpacity(t.primary, dark ? 30 : 15);
    t.tabIndicator = kWhite;
    t.tabLabel = kWhite;
    t.tabUnselectedLabel = dark ? argb(0xAAFFFFFFu) : argb(0xCCFFFFFFu);
    t.headline = dark ? argb(0xFFE1E8F0u) : argb(0xFF1A2030u);
    t.bodyMedium = dark ? argb(0xFF8899B0u) : argb(0xFF5A6880u);
    t.cardRadius = 16;
    t.inputRadius = 12;
    t.buttonShape = AppThemeData::ButtonShape::rounded;
    t.outlinedButtonsStyled = false;
    return t;
}

// The predefined palettes of "fluent": teal locally, green and teal tones in
// server mode.
AppThemeData fluent(bool dark, bool server) {
    Scheme scheme;
    if (!server)
        scheme = dark ? Scheme{argb(0xFF4DB6ACu), argb(0xFF80CBC4u), true}
                      : Scheme{argb(0xFF00796Bu), argb(0xFF26A69Au), false};
    else
        scheme = dark ? Scheme{argb(0xFF81C784u), argb(0xFF4DB6ACu), true}
                      : Scheme{argb(0xFF2E7D32u), argb(0xFF00897Bu), false};
    AppThemeData t = generate(scheme, dark ? 13 : 7, QStringLiteral("fluent"));
    t.server = server;
    return t;
}

AppThemeData custom(const QColor& accent, bool dark) {
    AppThemeData t = generate(schemeFromSeed(accent, dark), dark ? 14 : 8, QStringLiteral("custom"));
    t.pageBackground = dark ? argb(0xFF0A0D14u) : argb(0xFFF8F9FCu);
    t.cardFill = dark ? withOpacity(argb(0xFF161C2Eu), 65) : withOpacity(kWhite, 75);
    t.cardElevation = 0;
    t.cardRadius = 16;
    t.cardBorder = withOpacity(t.primary, dark ? 35 : 30);
    t.translucentCards = true;
    return t;
}

} // namespace

QColor withOpacity(const QColor& color, int percent) {
    QColor c = color;
    c.setAlpha(static_cast<int>(std::lround(255.0 * std::clamp(percent, 0, 100) / 100.0)));
    return c;
}

AppThemeData AppTheme::build(const QString& uiStyle, const QColor& accent, bool dark, bool server) {
    if (uiStyle == QLatin1String("custom")) return dark ? _customDarkTheme(accent) : _customLightTheme(accent);
    if (uiStyle == QLatin1String("classic")) {
        if (server) return dark ? _classicServerDarkTheme() : _classicServerLightTheme();
        return dark ? _classicDarkTheme() : _classicLightTheme();
    }
    if (uiStyle == QLatin1String("fluent")) {
        if (server) return dark ? _fluentServerDarkTheme() : _fluentServerLightTheme();
        return dark ? _fluentDarkTheme() : _fluentLightTheme();
    }
    if (server) return dark ? _modernServerDarkTheme() : _modernServerLightTheme();
    return dark ? _modernDarkTheme() : _modernLightTheme();
}

namespace {
AppThemeData fromPreferences(bool dark, bool server) {
    const auto& prefs = AppPreferencesService::instance();
    return AppTheme::build(prefs.uiStyle(), prefs.customThemeColor(), dark, server);
}
} // namespace

AppThemeData AppTheme::lightTheme() { return fromPreferences(false, false); }
AppThemeData AppTheme::darkTheme() { return fromPreferences(true, false); }
AppThemeData AppTheme::serverLightTheme() { return fromPreferences(false, true); }
AppThemeData AppTheme::serverDarkTheme() { return fromPreferences(true, true); }

AppThemeData AppTheme::assistantPageTheme() {
    AppThemeData t = modern(true, false);
    t.style = QStringLiteral("assistant");
    // Deep enough for white text on the filled buttons.
    t.primary = argb(0xFF2563EBu);
    t.onPrimary = mcp_ui_core::readableOn(t.primary);
    t.secondary = argb(0xFF22D3EEu);
    t.pageBackground = argb(0xFF0B1220u);
    t.surface = argb(0xFF131C31u);
    t.topBarBackground = t.pageBackground;
    t.topBarForeground = kWhite;
    // Opaque: the page has no backdrop to show through its cards.
    t.cardFill = argb(0xFF17213Au);
    t.cardBorder = argb(0xFF24324Fu);
    t.inputBorder = t.cardBorder;
    t.divider = t.cardBorder;
    t.inputFill = argb(0xFF131C31u);
    t.navigationBackground = t.pageBackground;
    t.navigationIndicator = withOpacity(t.primary, 30);
    t.bodyMedium = argb(0xFFA3B1C6u);
    t.cardRadius = 16;
    t.translucentCards = false;
    return t;
}

AppThemeData AppTheme::_modernLightTheme() { return modern(false, false); }
AppThemeData AppTheme::_modernDarkTheme() { return modern(true, false); }
AppThemeData AppTheme::_modernServerLightTheme() { return modern(false, true); }
AppThemeData AppTheme::_modernServerDarkTheme() { return modern(true, true); }
AppThemeData AppTheme::_classicLightTheme() { return classic(false, false); }
AppThemeData AppTheme::_classicDarkTheme() { return classic(true, false); }
AppThemeData AppTheme::_classicServerLightTheme() { return classic(false, true); }
AppThemeData AppTheme::_classicServerDarkTheme() { return classic(true, true); }
AppThemeData AppTheme::_fluentLightTheme() { return fluent(false, false); }
AppThemeData AppTheme::_fluentDarkTheme() { return fluent(true, false); }
AppThemeData AppTheme::_fluentServerLightTheme() { return fluent(false, true); }
AppThemeData AppTheme::_fluentServerDarkTheme() { return fluent(true, true); }
AppThemeData AppTheme::_customLightTheme(const QColor& accent) { return custom(accent, false); }
AppThemeData AppTheme::_customDarkTheme(const QColor& accent) { return custom(accent, true); }

QPalette AppThemeData::palette() const {
    QPalette p;
    const QColor opaqueCard =
        cardFill.alpha() == 255 ? cardFill : mix(pageBackground, QColor(cardFill.rgb()), cardFill.alphaF() * 100.0);
    p.setColor(QPalette::Window, pageBackground);
    p.setColor(QPalette::WindowText, headline);
    p.setColor(QPalette::Base, inputFill);
    p.setColor(QPalette::AlternateBase, opaqueCard);
    p.setColor(QPalette::Text, headline);
    p.setColor(QPalette::PlaceholderText, inputHint);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, headline);
    p.setColor(QPalette::BrightText, onPrimary);
    // The primary marks a choice as text, too (a chosen section, a field's
    // name): on a dark card it is lifted as far as it takes to read there.
    const QColor marking = dark ? mcp_ui_core::readableTone(primary, opaqueCard, 3.3) : primary;
    p.setColor(QPalette::Highlight, marking);
    p.setColor(QPalette::HighlightedText, onPrimary);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::LinkVisited, primary.darker(120));
    p.setColor(QPalette::ToolTipBase, dark ? argb(0xFFE1E8F0u) : argb(0xFF1F2937u));
    p.setColor(QPalette::ToolTipText, dark ? argb(0xFF1F2937u) : kWhite);
    p.setColor(QPalette::Light, mix(surface, kWhite, 40));
    p.setColor(QPalette::Midlight, mix(surface, divider, 50));
    p.setColor(QPalette::Mid, divider);
    p.setColor(QPalette::Dark, inputBorder);
    p.setColor(QPalette::Shadow, argb(0x66000000u));
    const QColor disabledText = mix(headline, pageBackground, 55);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, mix(primary, pageBackground, 50));
    p.setColor(QPalette::Disabled, QPalette::Base, mix(inputFill, pageBackground, 50));
    return p;
}

QString AppThemeData::styleSheet() const {
    const QString buttonRadius = buttonShape == ButtonShape::pill ? QStringLiteral("18px") : QStringLiteral("12px");
    const QString cardBorderRule =
        cardBorder.isValid() ? QStringLiteral("1px solid %1").arg(css(cardBorder)) : QStringLiteral("none");
    const QColor pressed = dark ? primary.lighter(115) : primary.darker(115);
    const QColor focusRing = dark ? kWhite : argb(0xFF1F2937u);
    // Text in the primary colour (an outlined or a text button) reads on a dark card, too.
    const QColor opaqueCard =
        cardFill.alpha() == 255 ? cardFill : mix(pageBackground, QColor(cardFill.rgb()), cardFill.alphaF() * 100.0);
    const QColor primaryInk = dark ? mcp_ui_core::readableTone(primary, opaqueCard) : primary;
    QString s;
    s += QStringLiteral("QMainWindow, QWidget#page { background: %1; }\n").arg(css(pageBackground));
    s += QStringLiteral("QWidget#topBar { background: %1; border: none; border-bottom: 1px solid %2; }\n")
             .arg(css(topBarBackground), css(topBarBackground == pageBackground ? divider : topBarBackground));
    s += QStringLiteral("QWidget#topBar QLabel { color: %1; background: transparent; }\n").arg(css(topBarForeground));
    s += QStringLiteral(
             "QWidget#topBar QToolButton { color: %1; background: transparent; border: none; "
             "border-radius: 16px; padding: 6px; }\n"
             "QWidget#topBar QToolButton:hover { background: %2; }\n")
             .arg(css(topBarForeground), css(withOpacity(topBarForeground, 12)));
    // Keyboard users see where they are on every tool button, too.
    s += QStringLiteral(
             "QToolButton:focus, QWidget#topBar QToolButton:focus { outline: none; border: 2px solid %1; "
             "border-radius: 8px; }\n")
             .arg(css(primary));
    s += QStringLiteral("QFrame[card=\"true\"] { background: %1; border: %2; border-radius: %3px; }\n")
             .arg(css(cardFill), cardBorderRule)
             .arg(cardRadius);
    s += QStringLiteral("QFrame[card=\"true\"] QLabel { background: transparent; }\n");
    s += QStringLiteral("QLabel[role=\"display\"] { color: %1; font-size: 24pt; font-weight: %2; }\n")
             .arg(css(headline))
             .arg(headlineLargeWeight);
    s += QStringLiteral("QLabel[role=\"headlineLarge\"] { color: %1; font-size: 18pt; font-weight: %2; }\n")
             .arg(css(headline))
             .arg(headlineLargeWeight);
    s += QStringLiteral("QLabel[role=\"headlineMedium\"] { color: %1; font-size: 12pt; font-weight: %2; }\n")
             .arg(css(headline))
             .arg(headlineMediumWeight);
    s += QStringLiteral("QLabel[role=\"bodyMedium\"] { color: %1; }\n").arg(css(bodyMedium));
    s += QStringLiteral(
             "QLabel[role=\"chip\"] { color: %1; background: %2; border: 1px solid %3; border-radius: 12px; "
             "padding: 3px 12px; font-weight: 600; }\n")
             .arg(css(primary), css(withOpacity(primary, 10)), css(withOpacity(primary, 35)));
    // On a bar of the page's colour the chip takes the primary, on a coloured bar its foreground.
    const QColor chipInBar = topBarBackground == pageBackground ? primary : topBarForeground;
    s += QStringLiteral(
             "QWidget#topBar QLabel[role=\"chip\"] { color: %1; background: %2; border: 1px solid %3; "
             "border-radius: 12px; padding: 3px 12px; font-weight: 600; }\n")
             .arg(css(chipInBar), css(withOpacity(chipInBar, 10)), css(withOpacity(chipInBar, 35)));
    s +=
        QStringLiteral("QFrame[divider=\"true\"] { background: %1; border: none; max-height: 1px; min-height: 1px; }\n")
            .arg(css(divider));
    s += QStringLiteral(
             "QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDoubleSpinBox { background: %1; "
             "border: 1px solid %2; border-radius: %3px; padding: 6px 10px; selection-background-color: %4; }\n"
             "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus, "
             "QDoubleSpinBox:focus { border: 2px solid %4; padding: 5px 9px; }\n")
             .arg(css(inputFill), css(inputBorder))
             .arg(inputRadius)
             .arg(css(primary));
    // The arrow stands inside the rounded field: the toolkit's own arrow box
    // is square and reaches into the field's corners.
    // Its list opens below the field, or above it where the screen ends
    // below: a list laid over the field around the chosen entry ran off the
    // screen's foot near the bottom of a page and showed half its entries.
    s += QStringLiteral(
        "QComboBox { combobox-popup: 0; }\n"
        "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 22px; "
        "border: none; background: transparent; }\n");
    s += QStringLiteral(
             // The focus ring takes the place of a transparent border, so a focused
             // button keeps the width its text was measured for (an outlined one
             // trades a pixel of padding for its 1 px line: a pill's radius must
             // stay within half the height, or Qt draws square corners).
             "QPushButton { background: %1; color: %2; border: 2px solid transparent; border-radius: %3; "
             "padding: 6px 18px; min-height: 20px; font-weight: 600; }\n"
             "QPushButton:hover { background: %4; }\n"
             "QPushButton:pressed { background: %5; }\n"
             "QPushButton:disabled { background: %6; color: %7; }\n"
             "QPushButton:focus { outline: none; border: 2px solid %8; }\n")
             .arg(css(primary), css(onPrimary), buttonRadius, css(mix(primary, onPrimary, 10)), css(pressed),
                  css(mix(primary, pageBackground, 60)), css(withOpacity(onPrimary, 80)), css(focusRing));
    if (outlinedButtonsStyled) {
        s += QStringLiteral(
                 "QPushButton[variant=\"outlined\"] { background: transparent; color: %1; "
                 "border: 1px solid %3; padding: 7px 19px; }\n"
                 "QPushButton[variant=\"outlined\"]:hover { background: %2; }\n")
                 .arg(css(primaryInk), css(withOpacity(primary, 10)), css(primary));
    } else {
        s += QStringLiteral(
                 "QPushButton[variant=\"outlined\"] { background: transparent; color: %1; "
                 "border: 1px solid %2; padding: 7px 19px; }\n")
                 .arg(css(primaryInk), css(divider));
    }
    s += QStringLiteral(
             "QPushButton[variant=\"text\"] { background: transparent; color: %1; padding: 8px 12px; }\n"
             "QPushButton[variant=\"text\"]:hover { background: %2; }\n")
             .arg(css(primaryInk), css(withOpacity(primary, 10)));
    // The chosen one of a row of choices (ChoiceChips) stands out.
    s += QStringLiteral("QPushButton[variant=\"outlined\"]:checked { background: %1; border: 2px solid %2; }\n")
             .arg(css(withOpacity(primary, 22)), css(primary));
    // A pair of exclusive choices (a segmented switch): the active side
    // filled, the other outlined, in every theme.
    s += QStringLiteral(
             "QPushButton[variant=\"segment\"] { background: transparent; color: %1; border: 1px solid %2; "
             "padding: 7px 19px; }\n"
             "QPushButton[variant=\"segment\"]:hover { background: %3; }\n"
             "QPushButton[variant=\"segment\"]:checked { background: %2; color: %4; border: 2px solid %2; "
             "padding: 6px 18px; }\n"
             "QPushButton[variant=\"segment\"]:focus { outline: none; border: 2px solid %5; padding: 6px 18px; }\n")
             .arg(css(headline), css(primary), css(withOpacity(primary, 12)), css(onPrimary), css(focusRing));
    // The outlined rules above weigh as much as QPushButton:focus and come
    // later, so their border would hide the ring: an outlined button gets its
    // own, in the same colour and width, taking back the pixel of padding its
    // 1 px line had traded, so it keeps its width when focused.
    s += QStringLiteral(
             "QPushButton[variant=\"outlined\"]:focus { outline: none; border: 2px solid %1; "
             "padding: 6px 18px; }\n")
             .arg(css(focusRing));
    // A control whose screen is missing must look unavailable in every variant.
    s += QStringLiteral(
             "QPushButton[variant=\"outlined\"]:disabled, QPushButton[variant=\"text\"]:disabled { "
             "background: transparent; color: %1; border-color: %2; }\n")
             .arg(css(mix(headline, pageBackground, 55)), css(withOpacity(mix(headline, pageBackground, 55), 50)));
    // Every tab bar stands on the page, none on the top bar. Where the theme's
    // tab colours are those of a top bar filled with the primary colour (white
    // on it), a tab bar takes the page's text colours and marks the chosen tab
    // in the primary colour, as the theme marks a selection.
    const bool tabsForFilledBar = topBarBackground != pageBackground && tabLabel == topBarForeground;
    const QColor pageTabLabel = tabsForFilledBar ? headline : tabLabel;
    const QColor pageTabUnselected = tabsForFilledBar ? withOpacity(headline, 67) : tabUnselectedLabel;
    const QColor pageTabIndicator = tabsForFilledBar ? primary : tabIndicator;
    s += QStringLiteral(
             "QTabBar::tab { color: %1; background: transparent; padding: 8px 16px; "
             "border-bottom: 2px solid transparent; }\n"
             "QTabBar::tab:selected { color: %2; border-bottom: 2px solid %3; }\n")
             .arg(css(pageTabUnselected), css(pageTabLabel), css(pageTabIndicator));
    s += QStringLiteral(
             "QListView#navigation, QListWidget#navigation { background: %1; border: none; }\n"
             "QListView#navigation::item:selected, QListWidget#navigation::item:selected { "
             "background: %2; color: %3; border-radius: 18px; }\n")
             .arg(css(navigationBackground), css(navigationIndicator), css(headline));
    s += QStringLiteral(
             "QProgressBar { background: %1; border: none; border-radius: 2px; max-height: 4px; "
             "min-height: 4px; }\n"
             "QProgressBar::chunk { background: %2; border-radius: 2px; }\n")
             .arg(css(withOpacity(primary, 20)), css(primary));
    s += QStringLiteral("QToolTip { color: %1; background: %2; border: none; padding: 4px 8px; }\n")
             .arg(css(dark ? argb(0xFF1F2937u) : kWhite), css(dark ? argb(0xFFE1E8F0u) : argb(0xFF1F2937u)));
    s += QStringLiteral(
             "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }\n"
             "QScrollBar::handle:vertical { background: %1; border-radius: 5px; min-height: 24px; }\n"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }\n")
             .arg(css(withOpacity(headline, 25)));
    return s;
}

void AppThemeData::applyPalette(QApplication& app) const {
    if (!app.style() || app.style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(palette());
}

void AppThemeData::apply(QApplication& app) const {
    applyPalette(app);
    app.setStyleSheet(styleSheet());
}

} // namespace norbrel
