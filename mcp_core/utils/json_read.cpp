#include "mcp_core/utils/json_read.h"

namespace mcp_core {

std::string toStd(const QString& s) { return s.toStdString(); }
QString toQ(const std::string& s) { return QString::fromStdString(s); }

namespace json {

namespace {
[[noreturn]] void fail(std::string_view what, std::string_view expected, const Json& got) {
    throw JsonReadError("\"" + std::string(what) + "\": expected " + std::string(expected) + ", found " +
                        kindName(got));
}
[[noreturn]] void missing(std::string_view key) {
    throw JsonReadError("\"" + std::string(key) + "\": required key is missing");
}
const Json& need(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (!v) missing(key);
    return *v;
}
} // namespace

Json text(const QString& s) { return Json(s.toStdString()); }
Json optText(const std::optional<QString>& s) { return s ? text(*s) : Json(nullptr); }
Json textList(const QStringList& list) {
    Json a = Json::array();
    for (const auto& s : list) a.push_back(s.toStdString());
    return a;
}

Json parse(const std::string& t) {
    try {
        return Json::parse(t);
    } catch (const nlohmann::json::exception& e) {
        throw JsonReadError(std::string("invalid JSON: ") + e.what());
    }
}
Json parse(const QString& t) { return parse(t.toStdString()); }
std::optional<Json> tryParse(const std::string& t) {
    Json v = Json::parse(t, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}
QString dump(const Json& v, int indent) {
    return QString::fromStdString(v.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string kindName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "list";
    case Json::value_t::string: return "text";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "real";
    default: return "other";
    }
}

void requireObject(const Json& v, std::string_view what) {
    if (!v.is_object()) fail(what, "object", v);
}

const Json* find(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}
bool has(const Json& obj, std::string_view key) { return find(obj, key) != nullptr; }

QString asText(const Json& v, std::string_view what) {
    if (!v.is_string()) fail(what, "text", v);
    return QString::fromStdString(v.get_ref<const std::string&>());
}
bool asBool(const Json& v, std::string_view what) {
    if (!v.is_boolean()) fail(what, "boolean", v);
    return v.get<bool>();
}
std::int64_t asInteger(const Json& v, std::string_view what) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) fail(what, "integer in range", v);
        return static_cast<std::int64_t>(u);
    }
    fail(what, "integer", v);
}
double asReal(const Json& v, std::string_view what) {
    if (!v.is_number()) fail(what, "number", v);
    return v.get<double>();
}

QString requiredText(const Json& obj, std::string_view key) { return asText(need(obj, key), key); }
bool requiredBool(const Json& obj, std::string_view key) { return asBool(need(obj, key), key); }
std::int64_t requiredInteger(const Json& obj, std::string_view key) { return asInteger(need(obj, key), key); }
double requiredReal(const Json& obj, std::string_view key) { return asReal(need(obj, key), key); }
const Json& requiredObject(const Json& obj, std::string_view key) {
    const Json& v = need(obj, key);
    if (!v.is_object()) fail(key, "object", v);
    return v;
}
const Json& requiredList(const Json& obj, std::string_view key) {
    const Json& v = need(obj, key);
    if (!v.is_array()) fail(key, "list", v);
    return v;
}

std::optional<QString> optionalText(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (!v) return std::nullopt;
    return asText(*v, key);
}
std::optional<bool> optionalBool(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (!v) return std::nullopt;
    return asBool(*v, key);
}
std::optional<std::int64_t> optionalInteger(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (!v) return std::nullopt;
    return asInteger(*v, key);
}
std::optional<double> optionalReal(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (!v) return std::nullopt;
    return asReal(*v, key);
}
const Json* optionalObject(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (v && !v->is_object()) fail(key, "object", *v);
    return v;
}
const Json* optionalList(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (v && !v->is_array()) fail(key, "list", *v);
    return v;
}

QString textOr(const Json& obj, std::string_view key, const QString& def) {
    return optionalText(obj, key).value_or(def);
}
bool boolOr(const Json& obj, std::string_view key, bool def) { return optionalBool(obj, key).value_or(def); }
std::int64_t integerOr(const Json& obj, std::string_view key, std::int64_t def) {
    return optionalInteger(obj, key).value_or(def);
}
double realOr(const Json& obj, std::string_view key, double def) { return optionalReal(obj, key).value_or(def); }

QStringList textListOr(const Json& obj, std::string_view key, const QStringList& def) {
    const Json* list = optionalList(obj, key);
    if (!list) return def;
    QStringList out;
    out.reserve(static_cast<qsizetype>(list->size()));
    const std::string what = std::string(key) + " element";
    for (const auto& el : *list) out.push_back(asText(el, what));
    return out;
}

} // namespace json
} // namespace mcp_core
