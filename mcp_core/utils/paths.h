#pragma once
// The one place that says where files live. Everything is computed from the
// environment on each call, so a test that points HOME and the XDG folders at
// a temporary folder redirects the whole program.

#include <QString>

namespace mcp_core::paths {

QString homeDir();               // HOME, else USERPROFILE, else the platform's home
QString applicationSupportDir(); // $XDG_DATA_HOME/norbrel, else ~/.local/share/norbrel
QString documentsDir();          // the user's documents folder
QString temporaryDir();          // TMPDIR, else /tmp
QString userDataDir();           // ~/.norbrel

// Optional fixed folders (tests); an empty text removes the override.
void setApplicationSupportOverride(const QString& dir);
void setDocumentsOverride(const QString& dir);

} // namespace mcp_core::paths
