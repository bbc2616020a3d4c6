/*
 * Converts tool results, their content blocks, tools and resources to and from JSON, and writes
 * JSON-RPC requests. A tool result hands each block to MCPContent, so one bad block fails the
 * whole result. Optional values that are unset are left out of the output rather than written as
 * null. Tools hold their schema and vector behind shared pointers that sharedOptional keeps
 * non-null, and the getters and the comparison depend on that.
 */
#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/utils/uuid.h"

#include <utility>

namespace norbrel_api {

namespace json = mcp_core::json;

namespace {

// Copies the object out, so that the record can outlive the document it was read from.
std::optional<Json> optionalObjectValue(const Json& obj, std::string_view key) {
    const Json* v = json::optionalObject(obj, key);
    if (!v) return std::nullopt;
    return *v;
}

// An empty text is still written; nullopt alone drops the key.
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
    // C++ does not fix the order in which these arguments are evaluated, so when several fields
    // are bad, the one named in the exception may vary.
    return MCPContent(json::requiredText(j, "type"), json::optionalText(j, "text"), json::optionalText(j, "data"),
                      json::optionalText(j, "mimeType"));
}

// ---- MCPToolResult ----

MCPToolResult::MCPToolResult(std::vector<MCPContent> content, bool isError)
    : _content(std::move(content)), _isError(isError) {}

// Both keys are written even for an empty result, which gives {"content": [], "isError": false}.
Json MCPToolResult::toJson() const {
    Json out = Json::object();
    Json blocks = Json::array();
    for (const auto& block : _content) blocks.push_back(block.toJson());
    out["content"] = std::move(blocks);
    out["isError"] = _isError;
    return out;
}

MCPToolResult MCPToolResult::fromJson(const Json& j) {
    json::requireObject(j, "tool result");
    // An exception from one block leaves the function before a result exists, so there are no
    // partial results. A missing "isError" counts as false.
    auto content =
        json::objectListOf<MCPContent>(j, "content", [](const Json& el) { return MCPContent::fromJson(el); });
    return MCPToolResult(std::move(content), json::boolOr(j, "isError", false));
}

// ---- MCPTool ----

namespace {

// The one empty value all tools without a schema or vector point to.
template <class T>
std::shared_ptr<const std::optional<T>> sharedOptional(std::optional<T> value) {
    // Made once for each T, on first use. It points to an empty optional and is not itself null,
    // so callers can dereference without a check, and tools without the value need no allocation
    // for it.
    static const auto none = std::make_shared<const std::optional<T>>();
    if (!value) return none;
    return std::make_shared<const std::optional<T>>(std::move(value));
}

} // namespace

MCPTool::MCPTool(QString name, std::optional<QString> description, std::optional<Json> inputSchema,
                 std::optional<std::vector<double>> embedding)
    : _name(std::move(name)),
      _description(std::move(description)),
      _inputSchema(sharedOptional(std::move(inputSchema))),
      _embedding(sharedOptional(std::move(embedding))) {}

// The new tool shares the schema with this one and differs in the vector alone. Passing nullopt
// gives a tool without a vector.
MCPTool MCPTool::withEmbedding(std::optional<std::vector<double>> embedding) const {
    MCPTool copy = *this;
    // Replaces the pointer, not the vector behind it, because other copies of the tool may point
    // to the same vector.
    copy._embedding = sharedOptional(std::move(embedding));
    return copy;
}

// Compares the pointers first: copies of one tool share their values, so the costly comparison of
// schema and vector is skipped for them. Tools read separately have different pointers but still
// compare equal when their contents match.
bool MCPTool::operator==(const MCPTool& other) const {
    return _name == other._name && _description == other._description &&
           (_inputSchema == other._inputSchema || *_inputSchema == *other._inputSchema) &&
           (_embedding == other._embedding || *_embedding == *other._embedding);
}

Json MCPTool::toJson() const {
    Json out = Json::object();
    out["name"] = json::text(_name);
    putOptText(out, "description", _description);
    if (const auto& schema = inputSchema()) out["inputSchema"] = *schema;
    // A vector that is present but empty is written as [], and fromJson reads it back as present,
    // so it stays distinct from no vector.
    if (const auto& vector = embedding()) {
        Json list = Json::array();
        for (double v : *vector) list.push_back(v);
        out["embedding"] = std::move(list);
    }
    return out;
}

MCPTool MCPTool::fromJson(const Json& j) {
    json::requireObject(j, "tool");
    std::optional<std::vector<double>> embedding;
    if (const Json* list = json::optionalList(j, "embedding")) {
        std::vector<double> values;
        values.reserve(list->size());
        // An item that is not a number throws instead of being skipped, since skipping would move
        // the later components to wrong positions. An integer such as 1 is stored as 1.0.
        for (const auto& el : *list) values.push_back(json::asReal(el, "embedding element"));
        embedding = std::move(values);
    }
    return MCPTool(json::requiredText(j, "name"), json::optionalText(j, "description"),
                   optionalObjectValue(j, "inputSchema"), std::move(embedding));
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

// Both "uri" and "name" must be there; a resource without a description or MIME type is complete.
MCPResource MCPResource::fromJson(const Json& j) {
    json::requireObject(j, "resource");
    return MCPResource(json::requiredText(j, "uri"), json::requiredText(j, "name"),
                       json::optionalText(j, "description"), json::optionalText(j, "mimeType"));
}

// ---- MCPRequest ----

MCPRequest::MCPRequest(QString id, QString method, std::optional<Json> params)
    : _id(std::move(id)), _method(std::move(method)), _params(std::move(params)) {}

// Two calls with the same method and params give unequal requests, because the id takes part in
// the comparison.
MCPRequest MCPRequest::withNewId(const QString& method, std::optional<Json> params) {
    return MCPRequest(mcp_core::newUuidV4(), method, std::move(params));
}

Json MCPRequest::toJson() const {
    Json out = Json::object();
    out["jsonrpc"] = json::text(jsonrpc());
    out["id"] = json::text(_id);
    out["method"] = json::text(_method);
    // A set value is written whatever it holds, so an empty object still appears as "params": {}.
    if (_params) out["params"] = *_params;
    return out;
}

} // namespace norbrel_api
