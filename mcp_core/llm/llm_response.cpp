/*
 * Writes a model turn as JSON: a response nests its tool calls and token counts through their own
 * toJson, in the order they are held.
 */
#include "mcp_core/llm/llm_response.h"

namespace mcp_core {

Json LLMUsage::toJson() const {
    Json j = Json::object();
    j["promptTokens"] = _prompt;
    j["completionTokens"] = _completion;
    j["totalTokens"] = _total;
    return j;
}

LLMToolCall::LLMToolCall(QString id, QString name, Json arguments)
    : _id(std::move(id)),
      _name(std::move(name)),
      _arguments(arguments.is_object() ? std::move(arguments) : Json::object()) {}

Json LLMToolCall::toJson() const {
    Json j = Json::object();
    j["id"] = toStd(_id);
    j["name"] = toStd(_name);
    j["arguments"] = _arguments;
    return j;
}

Json LLMResponse::toJson() const {
    Json j = Json::object();
    j["content"] = toStd(_content);
    Json calls = Json::array();
    for (const auto& c : _toolCalls) calls.push_back(c.toJson());
    j["toolCalls"] = std::move(calls);
    // The key is left out when the response carries no counts, so a reader can tell unknown from a
    // reported zero.
    if (_usage) j["usage"] = _usage->toJson();
    return j;
}

} // namespace mcp_core
