#pragma once
// The application's parts for the playground library's document export and
// HTML preview: the desktop's folder chooser (zenity/kdialog), xdg-open
// without a shell, the window kit's snack bars and glyphs.

namespace norbrel {

// Installs them (the start-up calls it).
void installDocumentExportHooks();

} // namespace norbrel
