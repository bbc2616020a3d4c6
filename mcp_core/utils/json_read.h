#pragma once
// Strict readers for the JSON forms of records. A value of the wrong kind
// throws JsonReadError so the whole record read fails; JSON null counts as
// an absent key everywhere.

#include "mcp_core/utils/json_fwd.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mcp_core {

class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string toStd(const QString& s);
QString toQ(const std::string& s);

namespace json {

// Conversions for writing.
Json text(const QString& s);
Json optText(const std::optional<QString>& s); // null when absent
Json textList(const QStringList& list);
Json parse(const QString& text);     // throws JsonReadError
Json parse(const std::string& text); // throws JsonReadError
std::optional<Json> tryParse(const std::string& text);
QString dump(const Json& v, int indent = -1);

// The kind names used in error texts ("text", "integer", ...).
std::string kindName(const Json& v);

// Throws unless v is an object; `what` names it in the error.
void requireObject(const Json& v, std::string_view what = "value");

// nullptr when the key is absent or null.
const Json* find(const Json& obj, std::string_view key);
bool has(const Json& obj, std::string_view key);

// Element readers: the value itself must have the kind.
QString asText(const Json& v, std::string_view what = "value");
bool asBool(const Json& v, std::string_view what = "value");
// 3.0 is a real, not an integer.
std::int64_t asInteger(const Json& v, std::string_view what = "value");
// An integer or a real.
double asReal(const Json& v, std::string_view what = "value");

// Required keys: absent or null throws.
QString requiredText(const Json& obj, std::string_view key);
bool requiredBool(const Json& obj, std::string_view key);
std::int64_t requiredInteger(const Json& obj, std::string_view key);
double requiredReal(const Json& obj, std::string_view key);
const Json& requiredObject(const Json& obj, std::string_view key);
const Json& requiredList(const Json& obj, std::string_view key);

// Optional keys: absent or null gives nullopt/nullptr, a wrong kind throws.
std::optional<QString> optionalText(const Json& obj, std::string_view key);
std::optional<bool> optionalBool(const Json& obj, std::string_view key);
std::optional<std::int64_t> optionalInteger(const Json& obj, std::string_view key);
std::optional<double> optionalReal(const Json& obj, std::string_view key);
const Json* optionalObject(const Json& obj, std::string_view key);
const Json* optionalList(const Json& obj, std::string_view key);

// Optional keys with the default taken when absent or null.
QString textOr(const Json& obj, std::string_view key, const QString& def = {});
bool boolOr(const Json& obj, std::string_view key, bool def);
std::int64_t integerOr(const Json& obj, std::string_view key, std::int64_t def);
double realOr(const Json& obj, std::string_view key, double def);

// A list of texts; absent or null gives an empty list, any non-text element throws.
QStringList textListOr(const Json& obj, std::string_view key, const QStringList& def = {});

// A list of objects, each handed to `read`; absent or null gives an empty list.
template <class T>
std::vector<T> objectList(const Json& obj, std::string_view key, const std::function<T(const Json&)>& read) {
    std::vector<T> out;
    const Json* list = optionalList(obj, key);
    if (!list) return out;
    out.reserve(list->size());
    for (const auto& el : *list) {
        requireObject(el, std::string(key) + " element");
        out.push_back(read(el));
    }
    return out;
}

template <class T, class F>
std::vector<T> objectListOf(const Json& obj, std::string_view key, F&& read) {
    return objectList<T>(obj, key, std::function<T(const Json&)>(std::forward<F>(read)));
}

} // namespace json
} // namespace mcp_core
