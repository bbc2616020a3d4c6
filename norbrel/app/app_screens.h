#pragma once
// The screens this build has, put into the screen registry once before the
// main window shows. A new screen adds its registration here.

namespace norbrel {

class ScreenRegistry;

void registerAppScreens(ScreenRegistry& registry);

} // namespace norbrel
