/*
 * Turns a sub-agent's settings into JSON and back, and makes sure that each one has an id.
 * fromJson gathers the fields in an Options and hands it to the constructor, which makes up a
 * missing id; toJson then writes that id, so later reads of the written form keep it.
 */
#include "norbrel_api/models/sub_agent_config.h"

#include "mcp_core/utils/uuid.h"
#include "norbrel_api/models/json_support.h"

#include <cmath>

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::Json;

namespace {
// Any JSON number, cut to its integer part (5.9 reads as 5).
std::int64_t wholeNumberOr(const Json& j, std::string_view key, std::int64_t def) {
    const Json* v = json::find(j, key);
    if (!v) return def;
    // Whole numbers skip the double below, which would lose digits beyond 2^53.
    if (v->is_number_integer() || v->is_number_unsigned()) return json::asInteger(*v, key);
    const double d = json::asReal(*v, key);
    // The cast below is undefined for NaN, infinity and values outside the 64-bit range, so these
    // throw first; 9.2e18 lies just under 2^63.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        throw mcp_core::JsonReadError("\"" + std::string(key) + "\": number out of range");
    return static_cast<std::int64_t>(std::trunc(d));
}
} // namespace

SubAgentConfig::SubAgentConfig(Options options) : _o(std::move(options)) {
    // The id goes into both _o and _id, so options() and id() agree. Two configs built without an
    // id differ under == even when all else is equal.
    if (!_o.id) _o.id = mcp_core::newUuidV4();
    _id = *_o.id;
}

Json SubAgentConfig::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["key"] = json::text(_o.key);
    j["name"] = json::text(_o.name);
    if (_o.systemPrompt) j["system_prompt"] = json::text(*_o.systemPrompt);
    if (_o.modelProfileId) j["model_profile_id"] = json::text(*_o.modelProfileId);
    if (_o.provider) j["provider"] = json::text(*_o.provider);
    if (_o.model) j["model"] = json::text(*_o.model);
    // An empty whitelist still gets its key; leaving it out would read back as all of the parent's
    // tools.
    if (_o.toolWhitelist) j["tool_whitelist"] = json::textList(*_o.toolWhitelist);
    j["max_turns"] = _o.maxTurns;
    j["max_tool_calls_per_turn"] = _o.maxToolCallsPerTurn;
    if (_o.toolGuide) j["tool_guide"] = json::text(*_o.toolGuide);
    j["enable_memory_access"] = _o.enableMemoryAccess;
    return j;
}

SubAgentConfig SubAgentConfig::fromJson(const Json& j) {
    detail::requireRecord(j, "sub_agents element");
    Options o;
    o.id = json::optionalText(j, "id");
    o.key = json::textOr(j, "key", QStringLiteral("clone"));
    o.name = json::textOr(j, "name", QStringLiteral("Clone"));
    o.systemPrompt = json::optionalText(j, "system_prompt");
    o.modelProfileId = json::optionalText(j, "model_profile_id");
    o.provider = json::optionalText(j, "provider");
    o.model = json::optionalText(j, "model");
    o.toolWhitelist = detail::optionalTextList(j, "tool_whitelist");
    o.maxTurns = wholeNumberOr(j, "max_turns", 5);
    o.maxToolCallsPerTurn = wholeNumberOr(j, "max_tool_calls_per_turn", 3);
    o.toolGuide = json::optionalText(j, "tool_guide");
    o.enableMemoryAccess = json::boolOr(j, "enable_memory_access", true);
    return SubAgentConfig(std::move(o));
}

QString SubAgentConfig::toString() const {
    // One arg call fills all three places in a single pass, so a "%2" inside the key is not
    // replaced.
    return QStringLiteral("SubAgentConfig(%1, name: %2, model: %3)")
        .arg(_o.key, _o.name, _o.model.value_or(QStringLiteral("null")));
}

} // namespace norbrel_api
