#include "norbrel/models/function_hint.h"

#include "mcp_core/utils/uuid.h"
#include "norbrel_api/models/json_support.h"

namespace norbrel {

namespace json = mcp_core::json;
namespace detail = norbrel_api::detail;
using mcp_core::DateTime;
using mcp_core::Json;

FunctionHint::FunctionHint(QString id, QString toolName, QString mcpType, QString skillText, QString skillTextSlm,
                           bool isEnabled, bool isCustom, DateTime generatedAt, DateTime updatedAt)
    : _id(std::move(id)),
      _toolName(std::move(toolName)),
      _mcpType(std::move(mcpType)),
      _skillText(std::move(skillText)),
      _skillTextSlm(std::move(skillTextSlm)),
      _isEnabled(isEnabled),
      _isCustom(isCustom),
      _generatedAt(generatedAt),
      _updatedAt(updatedAt) {}

FunctionHint FunctionHint::create(const FunctionHintCreate& a) {
    const DateTime now = DateTime::now();
    return FunctionHint(mcp_core::newUuidV4(), a.toolName, a.mcpType, a.skillText, a.skillTextSlm, true, false, now,
                        now);
}

Json FunctionHint::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["tool_name"] = json::text(_toolName);
    j["mcp_type"] = json::text(_mcpType);
    j["skill_text"] = json::text(_skillText);
    j["skill_text_slm"] = json::text(_skillTextSlm);
    j["is_enabled"] = _isEnabled;
    j["is_custom"] = _isCustom;
    j["generated_at"] = json::text(_generatedAt.toIso8601());
    j["updated_at"] = json::text(_updatedAt.toIso8601());
    return j;
}

FunctionHint FunctionHint::fromJson(const Json& j) {
    detail::requireRecord(j, "function hint");
    const DateTime now = DateTime::now();
    const auto time = [&](std::string_view key) {
        const auto text = json::optionalText(j, key); // a value that is no text fails
        if (!text) return now;
        return DateTime::parse(*text).value_or(now);
    };
    return FunctionHint(json::requiredText(j, "id"), json::requiredText(j, "tool_name"),
                        json::requiredText(j, "mcp_type"), json::requiredText(j, "skill_text"),
                        json::requiredText(j, "skill_text_slm"), json::boolOr(j, "is_enabled", true),
                        json::boolOr(j, "is_custom", false), time("generated_at"), time("updated_at"));
}

FunctionHint FunctionHint::copyWith(const Changes& c) const {
    return FunctionHint(_id, _toolName, _mcpType, c.skillText.value_or(_skillText),
                        c.skillTextSlm.value_or(_skillTextSlm), c.isEnabled.value_or(_isEnabled),
                        c.isCustom.value_or(_isCustom), _generatedAt, DateTime::now());
}

} // namespace norbrel
