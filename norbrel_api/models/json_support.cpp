/*
 * Adds to the generic JSON helpers the cases that several records share: date-times, optional text
 * lists, copied objects and the check that a record is an object. The readers report bad input by
 * throwing, and absence by nullopt or an empty object.
 */
#include "norbrel_api/models/json_support.h"

using mcp_core::Json;

namespace norbrel_api::detail {

namespace json = mcp_core::json;

std::optional<mcp_core::DateTime> optionalDateTime(const Json& obj, std::string_view key) {
    const auto text = json::optionalText(obj, key);
    if (!text) return std::nullopt;
    auto parsed = mcp_core::DateTime::parse(*text);
    if (!parsed)
        throw mcp_core::JsonReadError("\"" + std::string(key) +
                                      "\": not an ISO-8601 date-time: " + text->toStdString());
    return parsed;
}

mcp_core::DateTime requiredDateTime(const Json& obj, std::string_view key) {
    json::requiredText(obj, key); // absence and kind
    // The dereference depends on the line above: once the text is known to be there,
    // optionalDateTime either returns a value or throws.
    return *optionalDateTime(obj, key);
}

Json dateTime(const std::optional<mcp_core::DateTime>& value) {
    return value ? json::text(value->toIso8601()) : Json(nullptr);
}

Json objectOrEmpty(const Json& obj, std::string_view key) {
    const Json* v = json::optionalObject(obj, key);
    return v ? *v : Json::object();
}

std::optional<QStringList> optionalTextList(const Json& obj, std::string_view key) {
    // Asks for the list first because textListOr returns a plain list, which could not tell an
    // absent key from [].
    if (!json::optionalList(obj, key)) return std::nullopt;
    return json::textListOr(obj, key);
}

Json optTextList(const std::optional<QStringList>& list) { return list ? json::textList(*list) : Json(nullptr); }

void requireRecord(const Json& value, std::string_view record) { json::requireObject(value, record); }

} // namespace norbrel_api::detail
