/*
 * Classifies files by name with two separate lists: suffixes that count as text, and a hash from
 * extension to MIME type. Neither function calls the other, so a new extension may need an entry
 * in both. The lists are built on the first call and only read afterwards.
 */
#include "mcp_ui_core/utils/mime_utils.h"

#include <QHash>
#include <QStringList>

namespace mcp_ui_core {

bool isTextFile(const QString& mimeType, const QString& fileName) {
    if (mimeType.toLower().startsWith(QLatin1String("text/"))) return true;
    static const QStringList extensions = {".txt", ".md", ".csv", ".json", ".yaml", ".yml", ".xml", ".html",
                                           ".js",  ".py", ".sh",  ".bat",  ".ps1",  ".log", ".cpp"};
    // Reached when the MIME type does not settle it: "application/json" with "Data.JSON" passes by
    // its suffix. The suffixes include the dot, so "mytxt" does not match.
    const QString name = fileName.toLower();
    for (const QString& extension : extensions) {
        if (name.endsWith(extension)) return true;
    }
    return false;
}

} // namespace mcp_ui_core

namespace mcp_ui_core {

QString mimeFromExtension(const QString& fileName) {
    // Keys must be lower-case and without a dot, as the lookup below produces them. A repeated key
    // would replace the earlier row.
    static const QHash<QString, QString> table = [] {
        const char* const rows[][2] = {
            {"txt", "text/plain"},
            {"log", "text/plain"},
            {"md", "text/markdown"},
            {"csv", "text/csv"},
            {"json", "application/json"},
            {"xml", "application/xml"},
            {"yaml", "text/yaml"},
            {"yml", "text/yaml"},
            {"html", "text/html"},
            {"htm", "text/html"},
            {"js", "application/javascript"},
            {"py", "text/x-python"},
            {"cpp", "text/x-c++src"},
            {"sh", "application/x-sh"},
            {"bat", "application/x-bat"},
            {"ps1", "application/x-powershell"},
            {"pdf", "application/pdf"},
            {"doc", "application/msword"},
            {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
            {"xls", "application/vnd.ms-excel"},
            {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
            {"ppt", "application/vnd.ms-powerpoint"},
            {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
            {"png", "image/png"},
            {"jpg", "image/jpeg"},
            {"jpeg", "image/jpeg"},
            {"gif", "image/gif"},
            {"svg", "image/svg+xml"},
            {"webp", "image/webp"},
            {"zip", "application/zip"},
            {"gz", "application/gzip"},
            {"tar", "application/x-tar"},
        };
        QHash<QString, QString> out;
        for (const auto& row : rows) out.insert(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]));
        return out;
    }();
    // Only the last dot counts: "a.tar.gz" gives "gz" and so application/gzip. A name ending in a
    // dot gives an empty extension and falls back to the default.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
    return table.value(extension, QStringLiteral("application/octet-stream"));
}

} // namespace mcp_ui_core
