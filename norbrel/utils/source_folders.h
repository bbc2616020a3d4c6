#pragma once
// Which local files the application may read on a tool's behalf (a download
// of a local file, an upload): only files inside the folders the user allowed.

#include <QString>

namespace norbrel {

// Whether the file at `path` lies inside an allowed source folder.
bool isAllowedSourceFile(const QString& path);

} // namespace norbrel
