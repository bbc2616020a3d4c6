/*
 * Translates a theme mode into its localized name and its glyph through two parallel switches,
 * where the system mode shares the final return with any value outside the three enumerators.
 */
#include "norbrel/widgets/theme_mode_label.h"

#include "norbrel/l10n/l.h"

namespace norbrel {

QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::dark: return L::of().themeDark();
    case ThemeMode::light: return L::of().themeLight();
    case ThemeMode::system: break;
    }
    return L::of().themeSystem();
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
