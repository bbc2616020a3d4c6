#pragma once
// Quick synchronous looks at one file, for views that must decide at once.

#include <QString>

#include <cstdint>

namespace mcp_ui_core {

// A regular file exists at `path`; false when none does or the test fails.
bool fileExists(const QString& path);
// The file's length in bytes; 0 when it cannot be read.
std::int64_t fileLengthSync(const QString& path);

} // namespace mcp_ui_core
