#include "mcp_ui_embedded/binding/inference.h"

namespace mcp_ui_embedded {

namespace {

mcp_core::Json paramSchema(const ToolParam& p) {
    mcp_core::Json s = mcp_core::Json::object();
    switch (p.kind) {
    case ToolParam::Kind::string: s["type"] = "string"; break;
    case ToolParam::Kind::integer: s["type"] = "integer"; break;
    case ToolParam::Kind::number: s["type"] = "number"; break;
    case ToolParam::Kind::boolean: s["type"] = "boolean"; break;
    case ToolParam::Kind::array:
        s["type"] = "array";
        s["items"] = p.item ? paramSchema(*p.item) : mcp_core::Json{{"type", "string"}};
        break;
    case ToolParam::Kind::enumeration: {
        s["type"] = "string";
        auto values = mcp_core::Json::array();
        for (const auto& v : p.enumValues) values.push_back(v.toStdString());
        s["enum"] = std::move(values);
        break;
    }
    }
    if (p.description) s["description"] = p.description->toStdString();
    return s;
}

} // namespace

mcp_core::Json toolParametersSchema(const std::vector<ToolParam>& params) {
    mcp_core::Json props = mcp_core::Json::object();
    mcp_core::Json required = mcp_core::Json::array();
    for (const auto& p : params) {
        props[p.name.toStdString()] = paramSchema(p);
        if (p.required) required.push_back(p.name.toStdString());
    }
    mcp_core::Json schema = {{"type", "object"}, {"properties", std::move(props)}};
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

QCoro::Task<void> EngineChat::complete(std::vector<EnginePart> userParts, GenerationSettings settings,
                                       std::vector<EngineTool> tools, PieceCallback onPiece,
                                       mcp_core::CancelToken cancel) {
    auto engine = _engine;
    if (!engine) throw std::runtime_error("Embedded model not loaded. Call initialize() first.");
    CompletionRequest request{_systemPrompt, _history, userParts, settings, std::move(tools)};
    auto completion = engine->complete(std::move(request), std::move(onPiece), std::move(cancel));
    EngineMessage reply = co_await std::move(completion);
    if (!userParts.empty()) _history.push_back(EngineMessage::withParts(EngineRole::user, std::move(userParts)));
    _history.push_back(std::move(reply));
}

} // namespace mcp_ui_embedded
