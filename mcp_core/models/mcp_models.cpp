#include "mcp_core/models/mcp_models.h"

#include "mcp_core/utils/uuid.h"

#include <utility>

namespace mcp_core {

namespace {

std::optional<Json> optionalObjectValue(const Json& obj, std::string_view key) {
    const Json* v = json::optionalObject(obj, key);
    if (!v) return std::nullopt;
    return *v;
}

void putOptText(Json& out, const char* key, const std::optional<QString>& v) {
    if (v) out[key] = json::text(*v);
}

} // namespace

// ---- MCPContent ----

MCPContent::MCPContent(QString type, std::optional<QString> text, std::optional<QString> data,
                       std::optional<QString> mimeType)
    : _type(std::move(type)), _text(std::move(text)), _data(std::move(data)), _mimeType(std::move(mimeType)) {}

MCPContent MCPContent::textBlock(const QString& text) { return MCPContent(QStringLiteral("text"), text); }

Json MCPContent::toJson() const {
    Json out = Json::object();
    out["type"] = json::text(_type);
    putOptText(out, "text", _text);
    putOptText(out, "data", _data);
    putOptText(out, "mimeType", _mimeType);
    return out;
}

MCPContent MCPContent::fromJson(const Json& j) {
    json::requireObject(j, "content block");
    return MCPContent(json::requiredText(j, "type"), json::optionalText(j, "text"), json::optionalText(j, "data"),
                      json::optionalText(j, "mimeType"));
}

// ---- MCPToolResult ----

MCPToolResult::MCPToolResult(std::vector<MCPContent> content, bool isError, bool requestStop,
                             std::optional<Json> metadata)
    : _content(std::move(content)), _isError(isError), _requestStop(requestStop), _metadata(std::move(metadata)) {}

MCPToolResult MCPToolResult::text(const QString& message, std::optional<Json> metadata) {
    return MCPToolResult({MCPContent::textBlock(message)}, false, false, std::move(metadata));
}

MCPToolResult MCPToolResult::error(const QString& message) {
    return MCPToolResult({MCPContent::textBlock(message)}, true, false, std::nullopt);
}

QString MCPToolResult::text() const {
    QStringList parts;
    for (const auto& block : _content) {
        if (block.text() && !block.text()->isEmpty()) parts.push_back(*block.text());
    }
    return parts.join(QLatin1Char('\n'));
}

Json MCPToolResult::toJson() const {
    Json out = Json::object();
    Json blocks = Json::array();
    for (const auto& block : _content) blocks.push_back(block.toJson());
    out["content"] = std::move(blocks);
    out["isError"] = _isError;
    if (_requestStop) out["requestStop"] = true;
    if (_metadata) out["metadata"] = *_metadata;
    return out;
}

MCPToolResult MCPToolResult::fromJson(const Json& j) {
    json::requireObject(j, "tool result");
    auto content =
        json::objectListOf<MCPContent>(j, "content", [](const Json& el) { return MCPContent::fromJson(el); });
    return MCPToolResult(std::move(content), json::boolOr(j, "isError", false), json::boolOr(j, "requestStop", false),
                         optionalObjectValue(j, "metadata"));
}

// ---- MCPTool ----

MCPTool::MCPTool(QString name, std::optional<QString> description, std::optional<Json> inputSchema)
    : _name(std::move(name)), _description(std::move(description)), _inputSchema(std::move(inputSchema)) {}

Json MCPTool::toJson() const {
    Json out = Json::object();
    out["name"] = json::text(_name);
    putOptText(out, "description", _description);
    if (_inputSchema) out["inputSchema"] = *_inputSchema;
    return out;
}

MCPTool MCPTool::fromJson(const Json& j) {
    json::requireObject(j, "tool");
    return MCPTool(json::requiredText(j, "name"), json::optionalText(j, "description"),
                   optionalObjectValue(j, "inputSchema"));
}

// ---- MCPResource ----

MCPResource::MCPResource(QString uri, QString name, std::optional<QString> description, std::optional<QString> mimeType)
    : _uri(std::move(uri)),
      _name(std::move(name)),
      _description(std::move(description)),
      _mimeType(std::move(mimeType)) {}

Json MCPResource::toJson() const {
    Json out = Json::object();
    out["uri"] = json::text(_uri);
    out["name"] = json::text(_name);
    putOptText(out, "description", _description);
    putOptText(out, "mimeType", _mimeType);
    return out;
}

MCPResource MCPResource::fromJson(const Json& j) {
    json::requireObject(j, "resource");
    return MCPResource(json::requiredText(j, "uri"), json::requiredText(j, "name"),
                       json::optionalText(j, "description"), json::optionalText(j, "mimeType"));
}

// ---- MCPRequest ----

MCPRequest::MCPRequest(QString id, QString method, std::optional<Json> params)
    : _id(std::move(id)), _method(std::move(method)), _params(std::move(params)) {}

MCPRequest MCPRequest::withNewId(const QString& method, std::optional<Json> params) {
    return MCPRequest(newUuidV4(), method, std::move(params));
}

Json MCPRequest::toJson() const {
    Json out = Json::object();
    out["jsonrpc"] = json::text(jsonrpc());
    out["id"] = json::text(_id);
    out["method"] = json::text(_method);
    if (_params) out["params"] = *_params;
    return out;
}

} // namespace mcp_core
