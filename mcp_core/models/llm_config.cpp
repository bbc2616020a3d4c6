#include "mcp_core/models/llm_config.h"

#include "mcp_core/utils/lenient_read.h"

namespace mcp_core {

LlmConfig::LlmConfig(LlmProvider provider, QString model, QString apiKey, QString baseUrl) {
    _f.provider = provider;
    _f.model = std::move(model);
    _f.apiKey = std::move(apiKey);
    _f.baseUrl = std::move(baseUrl);
}

std::chrono::seconds LlmConfig::timeout() const {
    return std::chrono::seconds(_f.timeoutSeconds > 0 ? _f.timeoutSeconds : 600);
}

bool LlmConfig::isConfigured() const {
    switch (_f.provider) {
    case LlmProvider::none: return false;
    case LlmProvider::embedded: return true;
    default: break;
    }
    if (trimWhitespace(_f.model).isEmpty()) return false;
    if (_f.provider == LlmProvider::ollama || _f.provider == LlmProvider::openaiCompatible)
        return !trimWhitespace(_f.baseUrl).isEmpty();
    return !trimWhitespace(_f.apiKey).isEmpty();
}

QString LlmConfig::profileId() const {
    if (_f.id && !_f.id->isEmpty()) return *_f.id;
    QString model = _f.model;
    for (QChar& c : model) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!keep) c = u'_';
    }
    return QStringLiteral("llm_") + memberName(_f.provider) + u'_' + model;
}

LlmConfig LlmConfig::copyWith(std::optional<LlmProvider> provider, std::optional<QString> model) const {
    Fields f = _f;
    if (provider) f.provider = *provider;
    if (model) f.model = std::move(*model);
    return LlmConfig(std::move(f));
}

Json LlmConfig::toJson() const {
    Json j = Json::object();
    if (_f.id) j["id"] = json::text(*_f.id);
    if (_f.name) j["name"] = json::text(*_f.name);
    j["provider"] = json::text(configKey(_f.provider));
    j["model"] = json::text(_f.model);
    j["apiKey"] = json::text(_f.apiKey);
    j["baseUrl"] = json::text(_f.baseUrl);
    j["temperature"] = _f.temperature;
    j["maxTokens"] = _f.maxTokens;
    j["maxToolIterations"] = _f.maxToolIterations;
    j["max_tool_calls"] = _f.maxToolIterations;
    j["max_turns"] = _f.maxTurns;
    j["turn_limit"] = _f.turnLimit;
    if (_f.topP) j["topP"] = *_f.topP;
    if (_f.topK) j["topK"] = *_f.topK;
    if (_f.repeatPenalty) j["repeatPenalty"] = *_f.repeatPenalty;
    if (_f.seed) j["seed"] = *_f.seed;
    j["maxToolOutputSize"] = _f.maxToolOutputSize;
    j["tokenWarningThreshold"] = _f.tokenWarningThreshold;
    j["timeoutSeconds"] = _f.timeoutSeconds;
    j["timeout_seconds"] = _f.timeoutSeconds;
    j["isSlm"] = _f.isSlm;
    j["isMultiModal"] = _f.isMultiModal;
    j["thinking"] = _f.thinking;
    j["useNativeToolCall"] = _f.useNativeToolCall;
    j["useSafeToolCall"] = _f.useSafeToolCall;
    j["useStreaming"] = _f.useStreaming;
    return j;
}

namespace {
QString firstText(const Json& obj, std::string_view a, std::string_view b) {
    if (json::has(obj, a)) return json::requiredText(obj, a);
    return json::textOr(obj, b);
}
} // namespace

LlmConfig LlmConfig::fromJson(const Json& obj) {
    json::requireObject(obj, "LlmConfig");
    Fields f;
    f.id = json::optionalText(obj, "id");
    f.name = json::optionalText(obj, "name");
    f.provider = llmProviderFromConfigKey(json::optionalText(obj, "provider"));
    f.model = json::textOr(obj, "model");
    f.apiKey = firstText(obj, "apiKey", "api_key");
    f.baseUrl = firstText(obj, "baseUrl", "base_url");
    f.temperature = json::realOr(obj, "temperature", 0.2);
    f.maxTokens = json::integerOr(obj, "maxTokens", 0);
    f.maxToolIterations =
        json::lenientIntegerOr(obj, {"max_tool_calls", "max_tool_iterations", "maxToolCalls", "maxToolIterations"},
                               kReadDefaultMaxToolIterations);
    f.maxTurns = json::lenientIntegerOr(obj, {"max_turns", "maxTurns"}, 500);
    f.turnLimit = json::lenientIntegerOr(obj, {"turn_limit", "turnLimit"}, 0);
    f.topP = json::optionalReal(obj, "topP");
    f.topK = json::optionalInteger(obj, "topK");
    f.repeatPenalty = json::optionalReal(obj, "repeatPenalty");
    f.seed = json::optionalInteger(obj, "seed");
    f.maxToolOutputSize = json::integerOr(obj, "maxToolOutputSize", 2560000);
    f.tokenWarningThreshold = json::integerOr(obj, "tokenWarningThreshold", 1500000);
    f.timeoutSeconds = json::lenientIntegerOr(obj, {"timeoutSeconds", "timeout_seconds", "timeout"}, 600);
    f.isSlm = json::boolOr(obj, "isSlm", false);
    f.isMultiModal = json::boolOr(obj, "isMultiModal", true);
    f.thinking = json::boolOr(obj, "thinking", false);
    f.useNativeToolCall = json::boolOr(obj, "useNativeToolCall", true);
    f.useSafeToolCall = json::boolOr(obj, "useSafeToolCall", false);
    f.useStreaming = json::boolOr(obj, "useStreaming", false);
    return LlmConfig(std::move(f));
}

} // namespace mcp_core
