#pragma once
// File-name extensions and MIME types of attachments and clipboard files.

#include <QString>

namespace mcp_ui_core {

// True for a "text/" MIME type, or a file name with one of the known text or
// source extensions. Both are compared lower-cased.
bool isTextFile(const QString& mimeType, const QString& fileName);

// The MIME type of the text after the last "." of `fileName`, lower-cased (a
// name without a dot is looked up whole); "application/octet-stream" for an
// extension not in the table.
QString mimeFromExtension(const QString& fileName);

} // namespace mcp_ui_core
