#pragma once
// What the Python and JavaScript bridge servers share: the per-tool names
// they publish for the user's saved tools, and reading optional call
// arguments of one type.

#include "mcp_core/utils/json_fwd.h"

#include <QSet>
#include <QString>

#include <optional>

namespace norbrel::script_bridge {

// The input schema of a tool that takes no arguments: an object without properties.
mcp_core::Json emptyObjectSchema();

// `prefix` ("py_", "js_") and the tool's name trimmed and lower-cased, every
// run of characters other than a-z, 0-9 and "_" made one "_", runs of "_"
// collapsed and "_" stripped at both ends; the prefix alone becomes
// prefix + "tool". A name already in `taken` gets "_" and the first six
// characters of `id`. The name returned is added to `taken`.
QString publishedName(const QString& prefix, const QString& toolName, const QString& id, QSet<QString>& taken);

// The argument `key` of `arguments`: none when it is absent or null; raises
// mcp_core::JsonReadError when it has another type.
std::optional<std::int64_t> optionalInteger(const mcp_core::Json& arguments, const char* key);
std::optional<bool> optionalBool(const mcp_core::Json& arguments, const char* key);
// A text argument trimmed; none when absent, null, no text or blank.
std::optional<QString> nonBlankText(const mcp_core::Json& arguments, const char* key);

} // namespace norbrel::script_bridge
