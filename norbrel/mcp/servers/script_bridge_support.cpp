#include "norbrel/mcp/servers/script_bridge_support.h"

#include "mcp_core/utils/json_read.h"

#include <QRegularExpression>

namespace norbrel::script_bridge {

namespace json = mcp_core::json;
using mcp_core::Json;

mcp_core::Json emptyObjectSchema() {
    return mcp_core::Json{{"type", "object"}, {"properties", mcp_core::Json::object()}};
}

QString publishedName(const QString& prefix, const QString& toolName, const QString& id, QSet<QString>& taken) {
    static const QRegularExpression others(QStringLiteral("[^a-z0-9_]+"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    static const QRegularExpression edges(QStringLiteral("^_+|_+\\z"));
    QString base = toolName.trimmed().toLower();
    base.replace(others, QStringLiteral("_"));
    base.replace(underscores, QStringLiteral("_"));
    base.remove(edges);
    QString name = prefix + (base.isEmpty() ? QStringLiteral("tool") : base);
    if (taken.contains(name)) name += QLatin1Char('_') + id.left(6);
    taken.insert(name);
    return name;
}

namespace {

const Json* present(const Json& arguments, const char* key) {
    if (!arguments.is_object()) return nullptr;
    const Json* v = json::find(arguments, key);
    return v && !v->is_null() ? v : nullptr;
}

} // namespace

std::optional<std::int64_t> optionalInteger(const Json& arguments, const char* key) {
    const Json* v = present(arguments, key);
    if (!v) return std::nullopt;
    return json::asInteger(*v, key);
}

std::optional<bool> optionalBool(const Json& arguments, const char* key) {
    const Json* v = present(arguments, key);
    if (!v) return std::nullopt;
    return json::asBool(*v, key);
}

std::optional<QString> nonBlankText(const Json& arguments, const char* key) {
    const Json* v = present(arguments, key);
    if (!v || !v->is_string()) return std::nullopt;
    const QString text = mcp_core::toQ(v->get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

} // namespace norbrel::script_bridge
