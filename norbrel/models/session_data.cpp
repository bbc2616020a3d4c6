/*
 * Writes a saved conversation as one JSON object and rebuilds it from such an object. The messages
 * go through ChatMessage's own toJson and fromJson in list order, while the session's own values
 * are handled here.
 */
#include "norbrel/models/session_data.h"

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;
namespace js = mcp_core::json;

namespace {

// Two cases lead to the current time: no text under the key, and a text that DateTime::parse does
// not accept.
DateTime timeOrNow(const Json& obj, std::string_view key) {
    const std::optional<QString> text = js::optionalText(obj, key);
    if (!text) return DateTime::now();
    return DateTime::parse(*text).value_or(DateTime::now());
}

} // namespace

Json SessionData::toJson() const {
    Json out = Json::object();
    out["version"] = js::text(_f.version);
    out["id"] = js::text(_f.id);
    out["title"] = js::text(_f.title);
    out["mode"] = js::text(_f.mode);
    out["createdAt"] = js::text(_f.createdAt.toIso8601());
    out["updatedAt"] = js::text(_f.updatedAt.toIso8601());
    // An unset optional leaves its key out, so reading the document back gives an unset value
    // again rather than an empty text.
    if (_f.llmName) out["llmName"] = js::text(*_f.llmName);
    if (_f.llmProvider) out["llmProvider"] = js::text(*_f.llmProvider);
    if (_f.llmModel) out["llmModel"] = js::text(*_f.llmModel);
    Json messages = Json::array();
    for (const auto& m : _f.messages) messages.push_back(m.toJson());
    out["messages"] = std::move(messages);
    return out;
}

SessionData SessionData::fromJson(const Json& obj) {
    js::requireObject(obj, "session");
    Fields f;
    f.version = js::textOr(obj, "version", QStringLiteral("1.0"));
    // The default is worked out from the clock, so sessions without an id read within the same
    // millisecond get the same one.
    f.id = js::textOr(obj, "id", QString::number(DateTime::now().millisSinceEpoch()));
    f.title = js::textOr(obj, "title", QStringLiteral("Norbrel Session"));
    f.mode = js::textOr(obj, "mode", QStringLiteral("code"));
    f.createdAt = timeOrNow(obj, "createdAt");
    f.updatedAt = timeOrNow(obj, "updatedAt");
    f.llmName = js::optionalText(obj, "llmName");
    f.llmProvider = js::optionalText(obj, "llmProvider");
    f.llmModel = js::optionalText(obj, "llmModel");
    if (const Json* list = js::optionalList(obj, "messages")) {
        for (const auto& el : *list) {
            // Skipped before ChatMessage::fromJson sees it, so a stray text or number in the list
            // does not make the whole session fail.
            if (!el.is_object()) continue;
            f.messages.push_back(mcp_core::ChatMessage::fromJson(el));
        }
    }
    return SessionData(std::move(f));
}

} // namespace norbrel
