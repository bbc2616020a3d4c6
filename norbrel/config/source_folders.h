#pragma once
// Which local files the application may read on a tool's behalf (a download
// of a local file, an upload): a model names the path, so only files the user
// plainly keeps as documents qualify, never the application's own data, keys
// or keyrings.

#include <QString>

namespace norbrel {

// Whether `path` is a regular file (after following links) that lies either
// inside the home folder with no path component below home starting with "."
// (so ~/.ssh, ~/.config, ~/.local/share/keyrings and the application's own
// folder are out), or inside the default output folder: the one the user set
// in the preferences, and the run output folder "task_outputs" in the
// documents folder.
bool isAllowedSourceFile(const QString& path);

} // namespace norbrel
