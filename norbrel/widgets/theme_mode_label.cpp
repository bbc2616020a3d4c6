#include "norbrel/widgets/theme_mode_label.h"

namespace norbrel {

QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::dark: return QStringLiteral("Dark");
    case ThemeMode::light: return QStringLiteral("Light");
    case ThemeMode::system: break;
    }
    return QStringLiteral("System");
}

Glyph themeModeGlyph(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::dark: return Glyph::moon;
    case ThemeMode::light: return Glyph::sun;
    case ThemeMode::system: break;
    }
    return Glyph::autoBrightness;
}

} // namespace norbrel
