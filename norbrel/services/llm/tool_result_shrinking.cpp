// The text that stands for a tool result in a provider request. Images and
// binary or base64 payloads stay in the UI; long CSV data becomes a preview;
// file listings become one summary line; and the text ends with an
// instruction not to fetch the same data again.
#include "norbrel/services/llm/llm_service.h"

#include <QRegularExpression>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::ChatRole;

namespace {

// A JSON string comes back bare, without its quotes; any other value comes back as its serialised
// form, so the number 42 gives 42 and an object gives its JSON text.
QString jsonText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Limits the entries examined, not the names found: an entry without a usable name still uses up
// one of the eight places.
constexpr int kFileListNames = 8;
// Counts the header line too, so a preview holds the header and at most 11 rows.
constexpr int kCsvPreviewLines = 12;

} // namespace

// Takes the rest of the line after the first "Called tool:", in any letter case. The \s* also
// crosses line breaks, so a name on the following line is found as well.
std::optional<QString> LLMService::_extractCalledToolName(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(Called tool:\s*([^\n]+))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).trimmed();
}

// Texts of 255 characters or fewer are never blobs, which keeps short words and ids. A longer text
// must consist wholly of base64 characters: a single space, line break or punctuation mark such as
// a comma makes it ordinary text.
bool LLMService::_looksLikeBase64Blob(const QString& text) {
    if (text.size() <= 255) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                        u == '/' || u == '=';
        if (!ok) return false;
    }
    return true;
}

// The first content item that yields at least one name decides the whole summary, and later items
// are not looked at. Items that are blank, not JSON, or without a usable list are passed over; if
// none is left the caller gets nullopt and goes on to its other rules.
std::optional<QString> LLMService::_tryBuildCompactFileListSummary(const MCPToolResult& result) {
    static const QRegularExpression separators(QStringLiteral(R"([\\/])"));
    for (const auto& item : result.content()) {
        const QString text = item.text().value_or(QString()).trimmed();
        if (text.isEmpty()) continue;
        const auto decoded = mcp_core::json::tryParse(text.toStdString());
        if (!decoded) continue;

        const Json* list = nullptr;
        QString kind;
        if (decoded->is_object()) {
            // The order is a priority: an object with both "files" and "results" arrays is
            // summarised from "files". A key whose value is not an array does not stop the search.
            for (const auto& [key, word] : {std::pair{"files", "Google Drive files"},
                                            std::pair{"documents", "documents"}, std::pair{"results", "files"}}) {
                const auto it = decoded->find(key);
                if (it != decoded->end() && it->is_array()) {
                    list = &*it;
                    kind = QString::fromLatin1(word);
                    break;
                }
            }
            if (!list) continue;
        } else if (decoded->is_array()) {
            list = &*decoded;
            kind = QStringLiteral("files");
        } else {
            continue;
        }
        if (list->empty()) continue;

        QStringList names;
        const int considered = std::min<int>(kFileListNames, static_cast<int>(list->size()));
        for (int i = 0; i < considered; ++i) {
            const Json& entry = (*list)[static_cast<std::size_t>(i)];
            QString value;
            if (entry.is_object()) {
                // The first key present with a non-null value wins, even if its text is blank; the
                // later keys are then not tried and the entry is skipped below.
                for (const char* key : {"name", "fileName", "filePath", "path"}) {
                    const auto it = entry.find(key);
                    if (it != entry.end() && !it->is_null()) {
                        value = jsonText(*it).trimmed();
                        break;
                    }
                }
            } else {
                value = jsonText(entry).trimmed();
            }
            if (value.isEmpty()) continue;
            // Keeps only what follows the last slash or backslash, so docs/2024/report.pdf becomes
            // report.pdf. A path ending in a separator leaves an empty segment and adds no name.
            const QString segment = value.split(separators).last();
            if (!segment.isEmpty()) names << segment;
        }
        if (names.isEmpty()) continue;

        const auto total = static_cast<qsizetype>(list->size());
        QString summary = QStringLiteral("genai.Tool returned a ") + kind + QStringLiteral(" list with ") +
                          QString::number(total) + QStringLiteral(" entries. Filenames: ") +
                          names.join(QStringLiteral(", "));
        // The remainder covers both entries past the limit and examined ones without a name: with
        // 20 entries and one nameless among the first eight, 7 names are listed and the text says
        // +13 more.
        if (names.size() < total)
            summary += QStringLiteral(" (+") + QString::number(total - names.size()) + QStringLiteral(" more)");
        return summary;
    }
    return std::nullopt;
}

namespace {

// Matching is case-sensitive, so the caller must pass the type in lower case. An empty type counts
// as not binary, which lets items without a declared type through to the text checks.
bool isBinaryMime(const QString& mime) {
    if (mime.isEmpty()) return false;
    for (const char* prefix : {"application/vnd.", "application/octet-stream", "application/zip", "application/x-"})
        if (mime.startsWith(QLatin1String(prefix))) return true;
    // Substring matches catch types the prefixes miss, such as application/pdf.
    for (const char* part : {"spreadsheet", "officedocument", "pdf"})
        if (mime.contains(QLatin1String(part))) return true;
    return false;
}

// A generated file's JSON answer carries the whole file as base64; the model
// needs only to know that it exists.
QString compactGeneratedFile(const QString& text) {
    const auto decoded = mcp_core::json::tryParse(text.toStdString());
    if (!decoded || !decoded->is_object()) return text;
    const auto data = decoded->find("data");
    if (data == decoded->end() || !data->is_object()) return text;
    const auto content = data->find("content");
    // Only a data.content string that passes the blob test triggers the rewrite; JSON with short
    // or readable content is returned unchanged.
    if (content == data->end() || !content->is_string() ||
        !LLMService::_looksLikeBase64Blob(QString::fromStdString(content->get<std::string>())))
        return text;
    // Builds a new object instead of deleting the content, so any field not named here is dropped
    // too. The file fields move from "data" to the top level.
    Json compact = Json::object();
    if (const auto s = decoded->find("success"); s != decoded->end() && !s->is_null()) compact["success"] = *s;
    compact["message"] = "File generated and available in the UI.";
    for (const char* key : {"fileName", "mimeType", "size"})
        if (const auto v = data->find(key); v != data->end() && !v->is_null()) compact[key] = *v;
    return QString::fromStdString(compact.dump());
}

QString csvPreview(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QString header = lines.first().toLower();
    // A first line counts as a table header if it contains "date" anywhere, or has at least four
    // comma-separated fields: a,b,c is not enough, a,b,c,d is.
    const bool tabular = header.contains(QLatin1String("date")) || header.split(QLatin1Char(',')).size() > 3;
    if (!tabular || lines.size() <= kCsvPreviewLines) return text;
    QStringList kept = lines.mid(0, kCsvPreviewLines);
    // The count is of lines left out: a text of 100 lines keeps 12 and reports 88.
    kept << QStringLiteral("... [") + QString::number(lines.size() - kCsvPreviewLines) +
                QStringLiteral(" more rows omitted from LLM context - full data visible in UI]");
    return kept.join(QLatin1Char('\n'));
}

} // namespace

// Messages that are not tool results pass through unchanged. For the rest the order matters: a
// file list summary comes first, then the fixed text for the download tools, and only then are the
// items filtered one by one and joined.
QString LLMService::_truncateLargeToolResults(const ChatMessage& message) {
    if (message.role() != ChatRole::tool || !message.toolResult()) return message.content();
    const auto& result = *message.toolResult();

    std::optional<QString> name = _extractCalledToolName(message.content());
    if (name) name = name->toLower();

    if (auto summary = _tryBuildCompactFileListSummary(result)) return *summary;

    // With no name found the optional is empty, compares unequal to both strings, and the item
    // filter below runs.
    if (name == QLatin1String("download_file") || name == QLatin1String("read_drive_file"))
        return QStringLiteral(
            "genai.Tool executed successfully. A downloadable file is available in the tool result UI. Do not re-list "
            "full content.");

    // The dot must match line breaks too, so that an image whose alt text spans several lines is
    // still found.
    static const QRegularExpression markdownImage(QStringLiteral(R"(!\[.*?\]\(data:image/)"),
                                                  QRegularExpression::DotMatchesEverythingOption);
    QString buffer;
    bool written = false;
    for (const auto& item : result.content()) {
        const QString mime = item.mimeType().value_or(QString()).toLower();
        if (item.type() == QLatin1String("image")) continue;
        if (item.data() && mime.startsWith(QLatin1String("image/"))) continue;
        // An item with non-empty data is left out even if it also carries text.
        if (item.data() && !item.data()->isEmpty()) continue;
        if (isBinaryMime(mime)) continue;
        if (!item.text() || item.text()->trimmed().isEmpty()) continue;
        QString t = item.text()->trimmed();
        // These three checks drop the whole item, including any readable text around an embedded
        // image.
        if (t.startsWith(QLatin1String("data:image/")) || t.contains(QLatin1String("\ndata:image/"))) continue;
        if (_looksLikeBase64Blob(t)) continue;
        if (markdownImage.match(t).hasMatch()) continue;
        // Must come before csvPreview, so that the base64 content is gone before lines are
        // counted.
        if (t.startsWith(QLatin1Char('{'))) t = compactGeneratedFile(t);
        if (written) buffer += QLatin1Char('\n');
        // The preview limit applies to each item separately, so several long tables each keep
        // their own first 12 lines.
        buffer += csvPreview(t);
        written = true;
    }

    if (!written)
        return QStringLiteral(
            "[genai.Tool produced image/binary output. The result is visible in the UI. Do not describe, reproduce, or "
            "reference any binary/base64 data — just confirm the output was created.]");

    // The name recorded on the message is preferred; the one parsed from its text is in lower case
    // by now, and "tool" is the last resort.
    const QString toolName = message.lastCalledToolName().value_or(name.value_or(QStringLiteral("tool")));
    return buffer + QStringLiteral("\n\n[Instruction: Tool \"") + toolName +
           QStringLiteral("\" executed successfully. The data above is complete. Do NOT call \"") + toolName +
           QStringLiteral(
               "\" again with the same parameters. Immediately process this data to answer the user request "
               "or call the next step tool.]");
}

} // namespace norbrel
