#pragma once
// What the built-in servers that produce files share: the result map that
// carries a produced file (read by toolResultFromMap in
// internal_mcp_client_adapter.h), the error and unknown-tool maps, the
// file-name character rule, and the strict argument reads.
//
// The servers write nothing to disk for the caller: the file travels as
// base64 text inside the result map, and whoever stores it takes the base
// name of "fileName" (servers that keep forbidden characters may hand back
// names with a slash in them).

#include "mcp_core/utils/json_read.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

namespace norbrel::output {

using Json = mcp_core::Json;

// Where the base64 text of the file stands in the result map.
enum class PayloadKey { Content, Data };

struct OutputFile {
    QString message;
    std::optional<QString> detectedType; // written between "message" and "fileName" when set
    std::optional<QString> fileName;     // no "fileName" key when unset
    QString mimeType;
    QByteArray bytes;
    PayloadKey payloadKey = PayloadKey::Content;
    Json extra = Json::object(); // further keys, after the payload, in their order
};

// {"success": true, "message", ("detectedType"), ("fileName"), "mimeType",
//  "encoding": "base64", "size", "content" | "data", extra...}
Json fileResult(const OutputFile& file);

// {"error": text}
Json errorResult(const QString& text);
// {"error": "Unknown tool: " + name}
Json unknownToolResult(const QString& toolName);

// Each of \ / : * ? " < > | becomes "_"; nothing else of the name changes.
QString replaceForbiddenFileNameCharacters(QString name);

// An argument of the model's tool call: absent or null gives nullopt; a value
// of another kind is not converted and throws mcp_core::JsonReadError, which
// the server lets reach its caller.
std::optional<QString> textArgument(const Json& arguments, std::string_view key);
std::optional<bool> boolArgument(const Json& arguments, std::string_view key);

} // namespace norbrel::output
