/*
 * Turns a saved workflow into JSON and back, and picks the text that a load puts into the input.
 * The two directions mirror each other key by key, so a field added to one needs its line in the
 * other. Writing uses one spelling and UTC times; reading goes through pick() for keys with two
 * spellings and readTime() for local times. A read fills a plain Fields value first, so a throw
 * midway leaves no half-built workflow.
 */
#include "mcp_ui_core/models/playground_workflow.h"

#include "mcp_core/utils/lenient_read.h"

#include <algorithm>

namespace mcp_ui_core {

using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;
namespace json = mcp_core::json;

namespace {

// The key that holds the value: snake_case unless it is absent or null.
std::string_view pick(const Json& obj, std::string_view snake, std::string_view camel) {
    // With neither key there the camelCase one is returned, and the reader that gets it finds no
    // value and applies its default.
    return json::has(obj, snake) ? snake : camel;
}

DateTime readTime(const Json& obj, std::string_view key) {
    const Json* v = json::find(obj, key);
    // A record without the time still loads, stamped with the moment of the read, so two reads of
    // it can differ here.
    if (!v) return DateTime::now();
    const QString text = json::asText(*v, key);
    auto t = DateTime::parse(text);
    if (!t) throw JsonReadError("\"" + std::string(key) + "\": not an ISO-8601 date-time: " + text.toStdString());
    return t->toLocal();
}

} // namespace

QString PlaygroundWorkflow::promptForLoad() const {
    // One step with non-blank text is enough to serialize the whole list. Steps holding only ""
    // and "  " count as no text, so the initial prompt is used.
    const bool anyText = std::any_of(_f.steps.begin(), _f.steps.end(),
                                     [](const mcp_core::SubPromptStep& s) { return !s.text().trimmed().isEmpty(); });
    return anyText ? mcp_core::serializeSubPromptSteps(_f.steps) : _f.initialPrompt;
}

Json PlaygroundWorkflow::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_f.id);
    j["name"] = json::text(_f.name);
    j["description"] = json::text(_f.description);
    Json steps = Json::array();
    for (const auto& s : _f.steps) steps.push_back(s.toJson());
    j["steps"] = std::move(steps);
    j["system_prompt"] = json::text(_f.systemPrompt);
    j["initial_prompt"] = json::text(_f.initialPrompt);
    j["use_custom_llm"] = _f.useCustomLlm;
    // Written even when use_custom_llm is false, so a config that is switched off survives a save.
    j["custom_llm_config"] = _f.customLlmConfig ? _f.customLlmConfig->toJson() : Json(nullptr);
    j["enabled_tool_names"] = json::textList(_f.enabledToolNames);
    j["active_skill_id"] = json::optText(_f.activeSkillId);
    j["active_skill_name"] = json::optText(_f.activeSkillName);
    j["chat_mode"] = _f.chatMode;
    j["created_at"] = json::text(_f.createdAt.toUtc().toIso8601());
    j["updated_at"] = json::text(_f.updatedAt.toUtc().toIso8601());
    return j;
}

PlaygroundWorkflow PlaygroundWorkflow::fromJson(const Json& obj) {
    json::requireObject(obj, "PlaygroundWorkflow");
    Fields f;
    f.id = json::requiredText(obj, "id");
    f.name = json::requiredText(obj, "name");
    f.description = json::textOr(obj, "description");
    for (auto& s : json::objectListOf<mcp_core::SubPromptStep>(obj, "steps", &mcp_core::SubPromptStep::fromJson))
        f.steps.push_back(std::move(s));
    f.systemPrompt = json::textOr(obj, pick(obj, "system_prompt", "systemPrompt"));
    f.initialPrompt = json::textOr(obj, pick(obj, "initial_prompt", "initialPrompt"));
    f.useCustomLlm = json::boolOr(obj, pick(obj, "use_custom_llm", "useCustomLlm"), false);
    if (const Json* c = json::optionalObject(obj, pick(obj, "custom_llm_config", "customLlmConfig")))
        f.customLlmConfig = mcp_core::LlmConfig::fromJson(*c);
    // An absent list becomes an empty one, so the two can't be told apart after a read.
    f.enabledToolNames =
        json::optionalTextFormList(obj, pick(obj, "enabled_tool_names", "enabledToolNames")).value_or(QStringList{});
    f.activeSkillId = json::optionalText(obj, pick(obj, "active_skill_id", "activeSkillId"));
    f.activeSkillName = json::optionalText(obj, pick(obj, "active_skill_name", "activeSkillName"));
    f.chatMode = json::boolOr(obj, pick(obj, "chat_mode", "chatMode"), false);
    f.createdAt = readTime(obj, "created_at");
    f.updatedAt = readTime(obj, "updated_at");
    return PlaygroundWorkflow(std::move(f));
}

} // namespace mcp_ui_core
