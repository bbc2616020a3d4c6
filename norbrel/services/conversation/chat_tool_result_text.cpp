#include "norbrel/services/conversation/chat_tool_result_text.h"

#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"

#include <QStringList>

namespace norbrel {

namespace ecma = mcp_core::ecma;
namespace json = mcp_core::json;
using mcp_core::Json;
using norbrel_api::MCPContent;

namespace {

void logResult(const QString& message) { _appLog.info(QStringLiteral("[ChatService] ") + message); }

constexpr int kFileListLimit = 500;

bool isBase64Char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/' ||
           u == u'=' || u == u'\r' || u == u'\n';
}

// The JSON value a text holds, or nothing when it is not JSON.
std::optional<Json> parsed(const QString& text) { return json::tryParse(text.toStdString()); }

// The argument as it reads in a note: a text as it stands, another value as JSON.
QString argumentText(const Json& arguments, const char* key, const QString& fallback) {
    const Json* value = arguments.is_object() ? json::find(arguments, key) : nullptr;
    if (!value || value->is_null()) return fallback;
    if (value->is_string()) return mcp_core::toQ(value->get<std::string>());
    return json::dump(*value);
}

bool isListingTool(const QString& name) {
    return name == QLatin1String("list_directory") || name == QLatin1String("list_files");
}

QString directorySummary(const QString& text) {
    const auto value = parsed(text);
    if (!value || !value->is_object()) return text;
    const Json* entries = json::find(*value, "entries");
    if (!entries || !entries->is_array()) return text;
    std::int64_t directories = 0;
    for (const auto& entry : *entries)
        if (entry.is_object()) {
            const Json* flag = json::find(entry, "isDirectory");
            if (flag && flag->is_boolean() && flag->get<bool>()) ++directories;
        }
    const auto count = static_cast<std::int64_t>(entries->size());
    Json summary = Json::object();
    const Json* path = json::find(*value, "path");
    summary["path"] = path ? *path : Json(nullptr);
    summary["count"] = count;
    summary["directories"] = directories;
    summary["files"] = count - directories;
    summary["note"] = "Full listing rendered in UI. Do not repeat the file list.";
    return json::dump(summary);
}

QString largeFilePayload(const QString& text, const char* message) {
    if (text.size() <= 10000) return text;
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace()) ++start;
    if (start >= text.size() || text.at(start) != QLatin1Char('{')) return text;
    const auto value = parsed(text);
    if (!value || !value->is_object()) return text;
    const Json* data = json::find(*value, "data");
    if (!data || !data->is_object()) return text;
    const Json* content = json::find(*data, "content");
    if (!content || !content->is_string()) return text;
    if (mcp_core::toQ(content->get<std::string>()).size() <= 5000) return text;
    Json shaped = Json::object();
    const Json* success = json::find(*value, "success");
    shaped["success"] = success ? *success : Json(nullptr);
    shaped["message"] = message;
    return json::dump(shaped);
}

} // namespace

const QRegularExpression& ChatToolResultText::_embeddedBase64Pattern() {
    static const QRegularExpression pattern =
        ecma::regex(QStringLiteral(R"(\[([^\]]+)\]\(\s*data:[^;\s\)]*;base64,[A-Za-z0-9+/=\s\r\n]+\s*\))"),
                    QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString ChatToolResultText::_stripEmbeddedBase64(const QString& text) {
    if (!text.contains(QLatin1String("base64,"))) return text;
    const QString out = ecma::replaceEach(
        text, _embeddedBase64Pattern(),
        [](const QRegularExpressionMatch& m) {
            return QStringLiteral("File generated: ") + m.captured(1) +
                   QStringLiteral(" (binary content removed from LLM context).");
        },
        u"embedded base64 links");
    if (out.size() < text.size())
        logResult(QStringLiteral("Reduced text from %1 to %2 chars by stripping embedded base64")
                      .arg(text.size())
                      .arg(out.size()));
    return out;
}

bool ChatToolResultText::_isBase64Text(const QString& trimmed, qsizetype minimum) {
    if (trimmed.size() < minimum) return false;
    for (const QChar c : trimmed)
        if (!isBase64Char(c)) return false;
    return true;
}

QString ChatToolResultText::_stripFileOutputContent(const QString& text, const Json& arguments) {
    const qsizetype n = text.size();
    const Json* output = arguments.is_object() ? json::find(arguments, "output") : nullptr;
    if (output && output->is_string() && output->get<std::string>() == "file")
        return QStringLiteral(
                   "Tool returned a %1 file for \"%2\" (%3 chars). The file is displayed to the user. Do NOT "
                   "reproduce the file content. Just confirm the file is ready.")
            .arg(argumentText(arguments, "format", QStringLiteral("data")),
                 argumentText(arguments, "filename", QStringLiteral("file")))
            .arg(n);
    if (n <= 500) return text;
    const QString trimmed = text.trimmed();
    if (_isBase64Text(trimmed))
        return QStringLiteral(
                   "Tool returned a file (%1 chars, base64-encoded). The file is displayed to the user. Do "
                   "NOT reproduce the file content.")
            .arg(n);
    if (!trimmed.startsWith(QLatin1Char('{'))) return text;
    const auto value = parsed(trimmed);
    if (!value || !value->is_object()) return text;
    if (auto stripped = _stripBase64FieldsFromJson(*value)) return json::dump(*stripped);
    return text;
}

std::optional<Json> ChatToolResultText::_stripBase64FieldsFromJson(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    Json out = Json::object();
    bool changed = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Json& value = it.value();
        if (value.is_string()) {
            const QString text = mcp_core::toQ(value.get<std::string>());
            if (text.size() > 500 && _isBase64Text(text.trimmed())) {
                out[it.key()] = QStringLiteral("[file content removed - %1 chars]").arg(text.size()).toStdString();
                changed = true;
                continue;
            }
        } else if (value.is_object()) {
            if (auto inner = _stripBase64FieldsFromJson(value)) {
                out[it.key()] = std::move(*inner);
                changed = true;
                continue;
            }
        }
        out[it.key()] = value;
    }
    if (!changed) return std::nullopt;
    return out;
}

bool ChatToolResultText::_isFilteredOut(const MCPContent& item) {
    if (item.data() && !item.data()->isEmpty()) return true;
    if (item.mimeType()) {
        const QString mime = item.mimeType()->toLower();
        for (const char* prefix : {"application/vnd.", "application/octet-stream", "application/zip", "application/x-"})
            if (mime.startsWith(QLatin1String(prefix))) return true;
        if (mime.contains(QLatin1String("spreadsheet")) || mime.contains(QLatin1String("officedocument"))) return true;
    }
    if (item.type() == QLatin1String("image")) return true;
    return !item.text() || item.text()->isEmpty();
}

std::vector<MCPContent> ChatToolResultText::shapeForToolLoop(const QString& toolName,
                                                             const std::vector<MCPContent>& items,
                                                             const Json& arguments) {
    std::vector<MCPContent> shaped;
    for (const auto& item : items) {
        if (_isFilteredOut(item)) continue;
        QString text = *item.text();
        if (isListingTool(toolName)) text = directorySummary(text);
        text = largeFilePayload(text,
                                "File ready for download. DO NOT generate or provide binary/base64 content. "
                                "Just confirm the file is available.");
        text = _stripFileOutputContent(text, arguments);
        text = _stripEmbeddedBase64(text);
        shaped.emplace_back(item.type(), text, std::nullopt, item.mimeType());
    }
    return shaped;
}

std::vector<QString> ChatToolResultText::shapeForFollowUp(const std::vector<MCPContent>& items, const Json& arguments) {
    std::vector<QString> texts;
    for (const auto& item : items) {
        if (_isFilteredOut(item)) continue;
        QString text = largeFilePayload(*item.text(),
                                        "File ready. DO NOT generate binary/base64 content. Just "
                                        "confirm file availability.");
        text = _stripFileOutputContent(text, arguments);
        const MCPContent listed = _filterFileListForLLM(MCPContent(item.type(), text, item.data(), item.mimeType()));
        texts.push_back(_stripEmbeddedBase64(listed.text().value_or(QString())));
    }
    return texts;
}

const QRegularExpression& ChatToolResultText::_extensionPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]+$"));
    return pattern;
}

namespace {

// The entries of a file-list text: the list itself, or an object's "results".
const Json* fileEntries(const Json& value) {
    if (value.is_array()) return &value;
    if (value.is_object())
        if (const Json* results = json::find(value, "results"); results && results->is_array()) return results;
    return nullptr;
}

} // namespace

FileListCheck ChatToolResultText::_checkFileList(const MCPContent& item) {
    if (!item.text()) return {};
    const auto value = parsed(*item.text());
    if (!value) return {};
    const Json* entries = fileEntries(*value);
    if (!entries || entries->empty()) return {};
    const Json& first = entries->front();
    QString candidate;
    if (first.is_string()) {
        candidate = mcp_core::toQ(first.get<std::string>());
    } else if (first.is_object()) {
        const Json* file = json::find(first, "file");
        const Json* line = json::find(first, "line");
        const Json* lineNumber = json::find(first, "line_number");
        if (file && file->is_string() && ((line && !line->is_null()) || (lineNumber && !lineNumber->is_null())))
            return {};
        const Json* path = json::find(first, "path");
        if (!path || !path->is_string()) return {};
        candidate = mcp_core::toQ(path->get<std::string>());
    } else {
        return {};
    }
    const QStringList parts = candidate.split(QLatin1Char('.'));
    if (parts.size() < 2) return {};
    const QString extension = parts.last().toLower();
    if (extension.size() < 2 || extension.size() > 5 || !_extensionPattern().match(extension).hasMatch()) return {};
    const int count = static_cast<int>(entries->size());
    logResult(QStringLiteral("File list detected: %1 entries, first %2").arg(count).arg(candidate));
    return {true, count};
}

MCPContent ChatToolResultText::_filterFileListForLLM(const MCPContent& item) {
    const FileListCheck check = _checkFileList(item);
    if (!check.isFileList) return item;
    if (check.count <= kFileListLimit) {
        logResult(QStringLiteral("Full file list of %1 entries passed on").arg(check.count));
        return item;
    }
    try {
        const Json value = json::parse(*item.text());
        const Json* entries = fileEntries(value);
        if (!entries) return item;
        Json kept = Json::array();
        for (int i = 0; i < kFileListLimit; ++i) kept.push_back((*entries)[static_cast<std::size_t>(i)]);
        Json written = kept;
        if (value.is_object()) {
            written = Json::object();
            written["results"] = std::move(kept);
        }
        const QString text =
            json::dump(written) + QStringLiteral("\n\n[Note: Showing first 500 of %1 files. %2 files truncated.]")
                                      .arg(check.count)
                                      .arg(check.count - kFileListLimit);
        return MCPContent(item.type(), text, item.data(), item.mimeType());
    } catch (const std::exception& e) {
        logResult(QStringLiteral("Failed to truncate file list: ") + mcp_core::errorText(e));
        return item;
    }
}

QString ChatToolResultText::_formatBytes(std::int64_t bytes) {
    const auto fixed1 = [](double value) { return QString::number(value, 'f', 1); };
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral("B");
    if (bytes < 1048576) return fixed1(static_cast<double>(bytes) / 1024.0) + QStringLiteral("KB");
    if (bytes < 1073741824) return fixed1(static_cast<double>(bytes) / 1048576.0) + QStringLiteral("MB");
    return fixed1(static_cast<double>(bytes) / 1073741824.0) + QStringLiteral("GB");
}

} // namespace norbrel
