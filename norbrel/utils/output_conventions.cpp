/*
 * Turns a produced file or an error text into the JSON map a tool call answers with, and reads
 * optional call arguments strictly. Nothing here keeps state or touches the disk: fileResult only
 * reads the OutputFile it is given, and unknownToolResult is errorResult with a fixed lead-in.
 */
#include "norbrel/utils/output_conventions.h"

namespace norbrel::output {

namespace json = mcp_core::json;

Json fileResult(const OutputFile& file) {
    Json result = Json::object();
    result["success"] = true;
    result["message"] = json::text(file.message);
    if (file.detectedType) result["detectedType"] = json::text(*file.detectedType);
    if (file.fileName) result["fileName"] = json::text(*file.fileName);
    result["mimeType"] = json::text(file.mimeType);
    result["encoding"] = "base64";
    // Counts the raw bytes, not the base64 text: 10 bytes give a size of 10 beside 16 characters
    // of payload.
    result["size"] = static_cast<std::int64_t>(file.bytes.size());
    const char* payloadKey = file.payloadKey == PayloadKey::Data ? "data" : "content";
    result[payloadKey] = file.bytes.toBase64().toStdString();
    // Written last, so an extra key that repeats an earlier one replaces its value.
    for (const auto& [key, value] : file.extra.items()) result[key] = value;
    return result;
}

Json errorResult(const QString& text) {
    Json result = Json::object();
    result["error"] = json::text(text);
    return result;
}

Json unknownToolResult(const QString& toolName) { return errorResult(QStringLiteral("Unknown tool: ") + toolName); }

QString replaceForbiddenFileNameCharacters(QString name) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (QChar& c : name)
        if (forbidden.contains(c)) c = QLatin1Char('_');
    return name;
}

std::optional<QString> textArgument(const Json& arguments, std::string_view key) {
    return json::optionalText(arguments, key);
}

std::optional<bool> boolArgument(const Json& arguments, std::string_view key) {
    return json::optionalBool(arguments, key);
}

} // namespace norbrel::output
