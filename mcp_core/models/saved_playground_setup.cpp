#include "mcp_core/models/saved_playground_setup.h"

namespace mcp_core {

Json SavedPlaygroundSetup::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_f.id);
    j["name"] = json::text(_f.name);
    j["description"] = json::text(_f.description);
    j["createdAt"] = json::text(_f.createdAt.toIso8601());
    j["systemPrompt"] = json::text(_f.systemPrompt);
    j["initialPrompt"] = json::text(_f.initialPrompt);
    j["enabledToolNames"] = json::textList(_f.enabledToolNames);
    j["chatMode"] = _f.chatMode;
    j["stopAfterToolCall"] = _f.stopAfterToolCall;
    j["useCustomLlm"] = _f.useCustomLlm;
    j["customLlmConfig"] = _f.customLlmConfig ? _f.customLlmConfig->toJson() : Json(nullptr);
    j["mcpInitParams"] = _f.mcpInitParams ? *_f.mcpInitParams : Json(nullptr);
    return j;
}

SavedPlaygroundSetup SavedPlaygroundSetup::fromJson(const Json& obj) {
    json::requireObject(obj, "SavedPlaygroundSetup");
    Fields f;
    f.id = json::requiredText(obj, "id");
    f.name = json::requiredText(obj, "name");
    f.description = json::textOr(obj, "description");
    std::optional<DateTime> created;
    if (const Json* v = json::find(obj, "createdAt"); v && v->is_string()) created = DateTime::parse(json::asText(*v));
    f.createdAt = created.value_or(DateTime::now());
    f.systemPrompt = json::textOr(obj, "systemPrompt");
    f.initialPrompt = json::textOr(obj, "initialPrompt");
    f.enabledToolNames = json::textListOr(obj, "enabledToolNames");
    f.chatMode = json::boolOr(obj, "chatMode", false);
    f.stopAfterToolCall = json::boolOr(obj, "stopAfterToolCall", false);
    f.useCustomLlm = json::boolOr(obj, "useCustomLlm", false);
    if (const Json* c = json::optionalObject(obj, "customLlmConfig")) f.customLlmConfig = LlmConfig::fromJson(*c);
    if (const Json* p = json::optionalObject(obj, "mcpInitParams")) f.mcpInitParams = *p;
    return SavedPlaygroundSetup(std::move(f));
}

} // namespace mcp_core
