#pragma once
// How a theme mode is shown wherever it can be switched: its name and its
// glyph.

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QString>

namespace norbrel {

// "Dark", "Light" or "System".
QString themeModeName(ThemeMode mode);
// A moon, a sun or the automatic-brightness glyph.
Glyph themeModeGlyph(ThemeMode mode);

} // namespace norbrel
