#pragma once
// The application-support folder and what the application keeps in it (the
// database, its log, the preferences file, the key file) are the user's alone:
// folders 0700, files 0600. Folders are made that way; a folder or file left
// open to others by an earlier version is tightened once, with a log line.

#include <QString>

namespace norbrel::private_files {

// applicationSupportDir(), made (its parents with the usual mode) and kept
// 0700. Throws std::runtime_error when it cannot be made.
QString applicationSupportFolder();

// `dir`, made below the application-support folder when missing and kept
// 0700; the same error as above.
QString privateFolder(const QString& dir);

// Takes group and other access away from an existing file. `announce` logs a
// line when there was any to take (a file of an earlier version); a file the
// application has just made is tightened quietly. A missing file is no error.
void tightenFile(const QString& path, bool announce);

} // namespace norbrel::private_files
