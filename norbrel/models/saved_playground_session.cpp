/*
 * Turns a playground set-up into JSON and back, and rewrites its server parameters in bulk.
 * Reading and transforming both fill a local Fields value and move it into a new session, so the
 * source object stays unchanged.
 */
#include "norbrel/models/saved_playground_session.h"

#include "mcp_core/utils/uuid.h"

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;
namespace js = mcp_core::json;

SavedPlaygroundSession SavedPlaygroundSession::withTransformedParams(
    const std::function<Json(const Json&)>& transform) const {
    Fields f = _f;
    // The binding refers into the copied map, so assigning to params replaces that entry's value
    // while its key stays.
    for (auto& [type, params] : f.mcpInitParams.items()) params = transform(params);
    return SavedPlaygroundSession(std::move(f));
}

Json SavedPlaygroundSession::toJson() const {
    Json out = Json::object();
    out["id"] = js::text(_f.id);
    out["name"] = js::text(_f.name);
    out["createdAt"] = js::text(_f.createdAt.toIso8601());
    out["systemPrompt"] = js::text(_f.systemPrompt);
    out["initialPrompt"] = js::text(_f.initialPrompt);
    out["internalMcpTypes"] = js::textList(_f.internalMcpTypes);
    out["mcpInitParams"] = _f.mcpInitParams;
    out["externalServerUrls"] = js::textList(_f.externalServerUrls);
    out["mode"] = js::text(_f.mode);
    return out;
}

Json SavedPlaygroundSession::_parseMcpInitParams(const Json* value) {
    Json out = Json::object();
    // A null pointer and a value of another kind both end here, so the caller needs no check of
    // its own. For example {"a": {"x": 1}, "b": 5} is reduced to {"a": {"x": 1}}.
    if (!value || !value->is_object()) return out;
    for (const auto& [type, params] : value->items())
        if (params.is_object()) out[type] = params;
    return out;
}

SavedPlaygroundSession SavedPlaygroundSession::fromJson(const Json& obj) {
    js::requireObject(obj, "saved playground session");
    Fields f;
    f.id = js::textOr(obj, "id");
    if (f.id.isEmpty()) f.id = mcp_core::newUuidV4();
    f.name = js::textOr(obj, "name");
    // An absent time needs no branch: Fields already holds the moment f was constructed.
    if (const auto created = js::optionalText(obj, "createdAt"))
        f.createdAt = DateTime::parse(*created).value_or(DateTime::now());
    f.systemPrompt = js::textOr(obj, "systemPrompt");
    f.initialPrompt = js::textOr(obj, "initialPrompt");
    f.internalMcpTypes = js::textListOr(obj, "internalMcpTypes");
    f.mcpInitParams = _parseMcpInitParams(js::find(obj, "mcpInitParams"));
    f.externalServerUrls = js::textListOr(obj, "externalServerUrls");
    f.mode = js::textOr(obj, "mode", QStringLiteral("local"));
    return SavedPlaygroundSession(std::move(f));
}

} // namespace norbrel
