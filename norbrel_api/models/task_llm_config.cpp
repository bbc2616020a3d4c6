/*
 * Holds the model choice of a task or agent and carries it through JSON, where provider and model
 * are required and the other settings fall back to defaults.
 */
#include "norbrel_api/models/task_llm_config.h"

#include "norbrel_api/models/json_support.h"

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::Json;

TaskLlmConfig::TaskLlmConfig(QString provider, QString model, Options options)
    : _provider(std::move(provider)), _model(std::move(model)), _o(std::move(options)) {
    // Anything but an object is replaced by an empty one, so useNativeToolCall can look up its key
    // and toJson writes an object.
    if (!_o.extraParams.is_object()) _o.extraParams = Json::object();
}

bool TaskLlmConfig::useNativeToolCall() const { return json::boolOr(_o.extraParams, "use_native_tool_call", true); }

Json TaskLlmConfig::toJson() const {
    Json j = Json::object();
    j["provider"] = json::text(_provider);
    j["base_url"] = json::optText(_o.baseUrl);
    // Written as held; holdsStoredSecret recognises a non-empty text under this name.
    j["api_key"] = json::optText(_o.apiKey);
    j["model"] = json::text(_model);
    j["temperature"] = _o.temperature;
    j["max_tokens"] = _o.maxTokens;
    j["extra_params"] = _o.extraParams;
    return j;
}

TaskLlmConfig TaskLlmConfig::fromJson(const Json& j) {
    detail::requireRecord(j, "llm_config");
    Options o;
    o.baseUrl = json::optionalText(j, "base_url");
    o.apiKey = json::optionalText(j, "api_key");
    o.temperature = json::realOr(j, "temperature", 0.7);
    o.maxTokens = json::integerOr(j, "max_tokens", 0);
    o.extraParams = detail::objectOrEmpty(j, "extra_params");
    // The order in which the two arguments are read is unspecified, so with both missing either
    // may be the one reported.
    return TaskLlmConfig(json::requiredText(j, "provider"), json::requiredText(j, "model"), std::move(o));
}

} // namespace norbrel_api
