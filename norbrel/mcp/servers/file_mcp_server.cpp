#include "norbrel/mcp/servers/file_mcp_server.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/utils/output_conventions.h"

#include <QRegularExpression>
#include <QSet>

#include <array>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
namespace ecma = mcp_core::ecma;

namespace {

using Json = mcp_core::Json;

constexpr auto kDotAll = QRegularExpression::DotMatchesEverythingOption;
constexpr auto kNoCase = QRegularExpression::CaseInsensitiveOption;
constexpr auto kLines = QRegularExpression::MultilineOption;

struct DetectedType {
    QString extension;
    QString mimeType;
};

DetectedType typeInfo(const QString& type) {
    if (type == u"html"_s) return {u"html"_s, u"text/html"_s};
    if (type == u"markdown"_s) return {u"md"_s, u"text/markdown"_s};
    return {u"txt"_s, u"text/plain"_s};
}

Json stringProperty(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

} // namespace

QString FileMcpServer::type() const { return u"file"_s; }
QString FileMcpServer::displayName() const { return u"File output"_s; }
QString FileMcpServer::description() const {
    return u"Create text-based files from source content. Valid HTML becomes .html, markdown becomes .md, otherwise "
           ".txt."_s;
}
QString FileMcpServer::iconName() const { return u"description"_s; }

mcp_core::Json FileMcpServer::initParamSchema() const {
    return Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}};
}

QString FileMcpServer::defaultSystemPrompt() const {
    return u"Use create_text_file to build .html/.md/.txt files from source text. If HTML is valid create .html, "
           "otherwise detect markdown and use .md, else .txt."_s;
}

std::vector<McpToolDescriptor> FileMcpServer::tools() const {
    Json typeHint = stringProperty("Optional type hint to force detection mode.");
    typeHint["enum"] = Json::array({"auto", "html", "markdown", "text"});
    typeHint["default"] = "auto";
    Json properties = Json::object();
    properties["source"] = stringProperty("Text content to store in the file.");
    properties["fileName"] = stringProperty("Optional file name. Extension is normalized to detected type.");
    properties["typeHint"] = std::move(typeHint);
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array({"source"});
    return {{u"create_text_file"_s, u"Create HTML, Markdown, or plain text file from source content."_s,
             std::move(schema)}};
}

QCoro::Task<mcp_core::Json> FileMcpServer::executeTool(QString toolName, Json arguments) {
    if (toolName == u"create_text_file"_s) co_return _createTextFile(arguments);
    co_return output::unknownToolResult(toolName);
}

mcp_core::Json FileMcpServer::_createTextFile(const Json& arguments) {
    const std::optional<QString> source = output::textArgument(arguments, "source");
    if (!source || mcp_core::trimWhitespace(*source).isEmpty())
        return output::errorResult(u"Parameter \"source\" is required."_s);

    QString hint = mcp_core::trimWhitespace(output::textArgument(arguments, "typeHint").value_or(u"auto"_s)).toLower();
    std::optional<QString> fileName = output::textArgument(arguments, "fileName");
    if (fileName) *fileName = mcp_core::trimWhitespace(*fileName);

    // Only an undecided hint lets the name's extension choose.
    if (hint == u"auto"_s && fileName) {
        const QString lower = fileName->toLower();
        if (lower.endsWith(u".md"_s) || lower.endsWith(u".markdown"_s)) hint = u"markdown"_s;
        else if (lower.endsWith(u".html"_s) || lower.endsWith(u".htm"_s)) hint = u"html"_s;
        else if (lower.endsWith(u".txt"_s)) hint = u"text"_s;
    }

    const QString detected = _detectType(*source, hint);
    const DetectedType info = typeInfo(detected);
    output::OutputFile file;
    file.message = u"File created successfully."_s;
    file.detectedType = detected;
    file.fileName = _normalizeFileName(fileName, info.extension);
    file.mimeType = info.mimeType;
    file.bytes = source->toUtf8();
    return output::fileResult(file);
}

QString FileMcpServer::_detectType(const QString& source, const QString& hint) {
    if (hint == u"markdown"_s) return u"markdown"_s;
    if (hint == u"text"_s) return u"text"_s;
    // "html" and any other word only run the checks: a hint never forces HTML.
    if (_isValidHtml(source)) return u"html"_s;
    if (_looksLikeMarkdown(source)) return u"markdown"_s;
    return u"text"_s;
}

bool FileMcpServer::_isValidHtml(const QString& text) {
    static const QRegularExpression document =
        ecma::regex(uR"(^\s*(<!doctype\s+html[^>]*>\s*)?<html\b[^>]*>.*</html>\s*$)"_s, kNoCase | kDotAll);
    static const QRegularExpression element =
        ecma::regex(uR"(<(head|body|div|p|h[1-6]|span|ul|ol|li|table|section|article)\b)"_s, kNoCase | kDotAll);
    const QString trimmed = mcp_core::trimWhitespace(text);
    if (trimmed.isEmpty()) return false;
    const bool candidate = ecma::contains(document, trimmed, u"HTML document check") ||
                           ecma::contains(element, trimmed, u"HTML element check");
    return candidate && _hasBalancedTags(trimmed);
}

bool FileMcpServer::_hasBalancedTags(const QString& text) {
    static const QRegularExpression tag =
        ecma::regex(uR"(<\s*(/)?\s*([a-zA-Z][a-zA-Z0-9]*)\b[^>]*?(\/?)\s*>)"_s, kNoCase | kDotAll);
    static const QSet<QString> voidElements = {u"br"_s,   u"hr"_s,     u"img"_s,   u"meta"_s, u"input"_s,
                                               u"link"_s, u"source"_s, u"track"_s, u"wbr"_s,  u"area"_s,
                                               u"base"_s, u"col"_s,    u"embed"_s, u"param"_s};
    QStringList open;
    for (const auto& match : ecma::allMatches(tag, text, u"HTML tag balance")) {
        const QString name = match.captured(2).toLower();
        const bool closing = !match.captured(1).isEmpty();
        if (!match.captured(3).isEmpty() || voidElements.contains(name)) continue;
        if (!closing) {
            open.push_back(name);
            continue;
        }
        if (open.isEmpty() || open.takeLast() != name) return false;
    }
    return open.isEmpty();
}

bool FileMcpServer::_looksLikeMarkdown(const QString& text) {
    static const std::array<QRegularExpression, 7> signs = {
        ecma::regex(uR"(^#{1,6}\s+.+$)"_s, kLines),   // heading
        ecma::regex(uR"(^\s*[-*+]\s+.+$)"_s, kLines), // bullet item
        ecma::regex(uR"(^\s*\d+\.\s+.+$)"_s, kLines), // numbered item
        ecma::regex(uR"(^\s*>\s+.+$)"_s, kLines),     // quotation
        ecma::regex(uR"(```.+```)"_s, kDotAll),       // fenced code, possibly across lines
        ecma::regex(uR"(\[[^\]]+\]\([^\)]+\))"_s),    // link
        ecma::regex(uR"(^\|.+\|$)"_s, kLines),        // table row
    };
    const QString trimmed = mcp_core::trimWhitespace(text);
    if (trimmed.isEmpty()) return false;
    for (const auto& sign : signs)
        if (ecma::contains(sign, trimmed, u"Markdown check")) return true;
    return false;
}

QString FileMcpServer::_normalizeFileName(const std::optional<QString>& fileName, const QString& extension) {
    static const QRegularExpression trailingExtension = ecma::regex(uR"(\.[a-zA-Z0-9]+$)"_s);
    QString name = fileName && !fileName->isEmpty() ? *fileName : u"generated_file"_s;
    name = output::replaceForbiddenFileNameCharacters(name);
    name = ecma::replace(name, trailingExtension, QString(), u"file extension");
    return name + u'.' + extension;
}

} // namespace norbrel
