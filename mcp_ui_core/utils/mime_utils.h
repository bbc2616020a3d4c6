#pragma once
// Which attachments and clipboard files are plain text a model can read inline.

#include <QString>

namespace mcp_ui_core {

// True for a "text/" MIME type, or a file name with one of the known text or
// source extensions. Both are compared lower-cased.
bool isTextFile(const QString& mimeType, const QString& fileName);

} // namespace mcp_ui_core
