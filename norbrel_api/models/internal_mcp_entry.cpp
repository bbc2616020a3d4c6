/*
 * Holds a chosen built-in server with its parameters and converts it to and from JSON. Parameters
 * pass through the decrypt hook on reading and through the encrypt hook in toJson, while
 * toPlainJson writes them as held. Both writers share jsonWithParams, so their outputs can differ
 * in init_params alone.
 */
#include "norbrel_api/models/internal_mcp_entry.h"

#include "norbrel_api/models/json_support.h"
#include "norbrel_api/models/task_model_hooks.h"

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::Json;

InternalMcpEntry::InternalMcpEntry(QString id, QString mcpType, Options options)
    : _id(std::move(id)), _mcpType(std::move(mcpType)), _o(std::move(options)) {
    // Keeps the rule that the parameters are a JSON object: null or an array becomes {}. copyWith
    // builds through this constructor, so changed parameters are covered too.
    if (!_o.initParams.is_object()) _o.initParams = Json::object();
}

Json InternalMcpEntry::jsonWithParams(const Json& params) const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["mcp_type"] = json::text(_mcpType);
    j["label"] = json::optText(_o.label);
    j["init_params"] = params;
    if (_o.systemPrompt) j["system_prompt"] = json::text(*_o.systemPrompt);
    j["enabled"] = _o.enabled;
    return j;
}

Json InternalMcpEntry::toJson() const { return jsonWithParams(applyEncryptParamsHook(_o.initParams)); }

Json InternalMcpEntry::toPlainJson() const { return jsonWithParams(_o.initParams); }

// A missing "enabled" reads as true and missing "init_params" as an empty object, so {"id": "a",
// "mcp_type": "b"} is a complete record.
InternalMcpEntry InternalMcpEntry::fromJson(const Json& j) {
    detail::requireRecord(j, "internal_mcps element");
    QString id = json::requiredText(j, "id");
    QString type = json::requiredText(j, "mcp_type");
    Options o;
    o.label = json::optionalText(j, "label");
    o.systemPrompt = json::optionalText(j, "system_prompt");
    o.enabled = json::boolOr(j, "enabled", true);
    // Decrypt last, once everything else is known to read.
    o.initParams = applyDecryptParamsHook(detail::objectOrEmpty(j, "init_params"));
    return InternalMcpEntry(std::move(id), std::move(type), std::move(o));
}

InternalMcpEntry InternalMcpEntry::copyWith(const Changes& c) const {
    Options o = _o;
    if (c.initParams) o.initParams = *c.initParams;
    // Since nullopt means "keep", a prompt can be replaced, even by an empty text, but not
    // removed.
    if (c.systemPrompt) o.systemPrompt = c.systemPrompt;
    if (c.enabled) o.enabled = *c.enabled;
    return InternalMcpEntry(_id, _mcpType, std::move(o));
}

QString InternalMcpEntry::toString() const {
    return QStringLiteral("InternalMcpEntry(%1, enabled=%2)").arg(_mcpType, _o.enabled ? "true" : "false");
}

} // namespace norbrel_api
