/*
 * Reads one line of text out of a JSON error object. plainText flattens the value under the first
 * set key, however deeply nested, and errorObjectMessage then searches that flat text for
 * "message:", so a nested message is found without walking the levels.
 */
#include "norbrel/services/runner/error_message.h"

#include "mcp_core/utils/ecma_regex.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QStringList>

namespace norbrel {

namespace {

// Texts bare, objects as {key: value, ...}, lists as [a, b], numbers and
// truth values as written.
QString plainText(const mcp_core::Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_object()) {
        QStringList parts;
        for (const auto& [key, item] : value.items())
            parts << QString::fromStdString(key) + QStringLiteral(": ") + plainText(item);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.is_array()) {
        QStringList parts;
        for (const auto& item : value) parts << plainText(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return QString::fromStdString(value.dump());
}

} // namespace

std::optional<QString> errorObjectMessage(const mcp_core::Json& object) {
    if (!object.is_object()) return std::nullopt;
    for (const char* key : {"error", "message", "detail"}) {
        const auto it = object.find(key);
        // A null value counts as unset, so the next key gets its turn.
        if (it == object.end() || it->is_null()) continue;
        const QString form = plainText(*it);
        static const QRegularExpression inner = mcp_core::ecma::regex(QStringLiteral("message:\\s*([^,}]+)"));
        const auto m = mcp_core::ecma::firstMatch(inner, form, u"error message");
        // {"error": {"code": 401, "message": "Bad key"}} flattens to "{code: 401, message: Bad
        // key}" and gives "Bad key"; the capture ends at the next comma or closing brace. Without
        // a match the whole flat text is the message.
        return m.hasMatch() ? m.captured(1).trimmed() : form;
    }
    return std::nullopt;
}

} // namespace norbrel
