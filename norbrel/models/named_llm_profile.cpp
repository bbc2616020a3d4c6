#include "norbrel/models/named_llm_profile.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/lenient_read.h"

namespace norbrel {

using mcp_core::Json;
namespace json = mcp_core::json;

namespace {
QString nowMillisText() { return QString::number(mcp_core::DateTime::now().millisSinceEpoch()); }

template <class T>
void take(T& field, const std::optional<T>& change) {
    if (change) field = *change;
}
template <class T>
void take(std::optional<T>& field, const std::optional<T>& change) {
    if (change) field = change;
}
} // namespace

NamedLlmProfile NamedLlmProfile::copyWith(const Changes& c) const {
    Fields f = _f;
    take(f.id, c.id);
    take(f.name, c.name);
    take(f.provider, c.provider);
    take(f.model, c.model);
    take(f.apiKey, c.apiKey);
    take(f.baseUrl, c.baseUrl);
    take(f.temperature, c.temperature);
    take(f.maxTokens, c.maxTokens);
    take(f.maxToolOutputSize, c.maxToolOutputSize);
    take(f.tokenWarningThreshold, c.tokenWarningThreshold);
    take(f.isSlm, c.isSlm);
    take(f.isMultiModal, c.isMultiModal);
    take(f.thinking, c.thinking);
    take(f.useNativeToolCall, c.useNativeToolCall);
    take(f.useSafeToolCall, c.useSafeToolCall);
    take(f.topK, c.topK);
    take(f.topP, c.topP);
    take(f.repeatPenalty, c.repeatPenalty);
    take(f.seed, c.seed);
    return NamedLlmProfile(std::move(f));
}

NamedLlmProfile NamedLlmProfile::clone() const {
    Fields f = _f;
    f.id = _f.id + QStringLiteral("_copy_") + nowMillisText();
    f.name = _f.name + QStringLiteral(" (Copy)");
    return NamedLlmProfile(std::move(f));
}

bool NamedLlmProfile::isConfigured() const {
    return _f.provider != LlmProvider::none && !mcp_core::trimWhitespace(_f.model).isEmpty();
}

Json NamedLlmProfile::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_f.id);
    j["name"] = json::text(_f.name);
    j["provider"] = json::text(configKey(_f.provider));
    j["model"] = json::text(_f.model);
    j["api_key"] = json::text(_f.apiKey);
    j["base_url"] = json::text(_f.baseUrl);
    j["temperature"] = _f.temperature;
    j["max_tokens"] = _f.maxTokens;
    j["max_tool_output_size"] = _f.maxToolOutputSize;
    j["token_warning_threshold"] = _f.tokenWarningThreshold;
    j["is_slm"] = _f.isSlm;
    j["is_multi_modal"] = _f.isMultiModal;
    j["thinking"] = _f.thinking;
    j["use_native_tool_call"] = _f.useNativeToolCall;
    j["use_safe_tool_call"] = _f.useSafeToolCall;
    if (_f.topK) j["top_k"] = *_f.topK;
    if (_f.topP) j["top_p"] = *_f.topP;
    if (_f.repeatPenalty) j["repeat_penalty"] = *_f.repeatPenalty;
    if (_f.seed) j["seed"] = *_f.seed;
    return j;
}

NamedLlmProfile NamedLlmProfile::fromJson(const Json& obj) {
    json::requireObject(obj, "NamedLlmProfile");
    Fields f;
    f.id = mcp_core::trimWhitespace(json::textOr(obj, "id"));
    if (f.id.isEmpty()) f.id = QStringLiteral("llm_") + nowMillisText();
    f.name = mcp_core::trimWhitespace(json::textOr(obj, "name"));
    if (f.name.isEmpty()) f.name = f.id;
    f.provider = llmProviderFromConfigKey(json::optionalText(obj, "provider"));
    f.model = json::textOr(obj, "model");
    f.apiKey = json::textOr(obj, "api_key");
    f.baseUrl = json::textOr(obj, "base_url");
    f.temperature = json::realOr(obj, "temperature", 0.2);
    f.maxTokens = json::integerOr(obj, "max_tokens", 0);
    f.maxToolOutputSize = json::integerOr(obj, "max_tool_output_size", 2560000);
    f.tokenWarningThreshold = json::integerOr(obj, "token_warning_threshold", 1500000);
    f.isSlm = json::boolOr(obj, "is_slm", false);
    f.isMultiModal = json::boolOr(obj, "is_multi_modal", true);
    f.thinking = json::boolOr(obj, "thinking", false);
    f.useNativeToolCall = json::boolOr(obj, "use_native_tool_call", true);
    f.useSafeToolCall = json::boolOr(obj, "use_safe_tool_call", false);
    f.topK = json::optionalInteger(obj, "top_k");
    f.topP = json::optionalReal(obj, "top_p");
    f.repeatPenalty = json::optionalReal(obj, "repeat_penalty");
    f.seed = json::optionalInteger(obj, "seed");
    return NamedLlmProfile(std::move(f));
}

} // namespace norbrel
