#pragma once
// The Model Context Protocol records of the agent library: a tool's
// description, the result of a tool call with its content blocks, a resource
// entry and a JSON-RPC request. Keys are the protocol's camelCase names.
//
// Readers are strict: a missing required text, a value of the wrong kind or a
// list item that is not an object throws mcp_core::JsonReadError and no record
// is made. JSON null counts as an absent key.

#include "mcp_core/utils/json_read.h"

#include <QString>

#include <optional>
#include <vector>

namespace mcp_core {

// One content block of a tool result. "text" blocks carry `text`; other kinds
// (an image, for example) carry a base64 payload in `data` with its `mimeType`.
class MCPContent {
public:
    explicit MCPContent(QString type, std::optional<QString> text = std::nullopt,
                        std::optional<QString> data = std::nullopt, std::optional<QString> mimeType = std::nullopt);

    // A block of type "text".
    static MCPContent textBlock(const QString& text);

    const QString& type() const { return _type; }
    const std::optional<QString>& text() const { return _text; }
    const std::optional<QString>& data() const { return _data; }
    const std::optional<QString>& mimeType() const { return _mimeType; }

    // {"type", "text"?, "data"?, "mimeType"?}
    Json toJson() const;
    static MCPContent fromJson(const Json& json);

    bool operator==(const MCPContent&) const = default;

private:
    QString _type;
    std::optional<QString> _text;
    std::optional<QString> _data;
    std::optional<QString> _mimeType;
};

// The result of one tool call.
class MCPToolResult {
public:
    MCPToolResult() = default;
    explicit MCPToolResult(std::vector<MCPContent> content, bool isError = false, bool requestStop = false,
                           std::optional<Json> metadata = std::nullopt);

    // One "text" block holding `message`; not an error, no stop request.
    static MCPToolResult text(const QString& message, std::optional<Json> metadata = std::nullopt);
    // One "text" block holding `message`, flagged as an error; no metadata.
    static MCPToolResult error(const QString& message);

    const std::vector<MCPContent>& content() const { return _content; }
    bool isError() const { return _isError; }
    // Asks the agent loop to end its step after this result.
    bool requestStop() const { return _requestStop; }
    // Structured details beside the text; an object when present.
    const std::optional<Json>& metadata() const { return _metadata; }

    // The texts of the blocks in order, joined with "\n"; blocks without text
    // and empty texts are left out.
    QString text() const;

    // {"content", "isError", "requestStop" (only when true), "metadata"?}
    Json toJson() const;
    static MCPToolResult fromJson(const Json& json);

    bool operator==(const MCPToolResult&) const = default;

private:
    std::vector<MCPContent> _content;
    bool _isError = false;
    bool _requestStop = false;
    std::optional<Json> _metadata;
};

// A tool as a server advertises it to a model.
class MCPTool {
public:
    explicit MCPTool(QString name, std::optional<QString> description = std::nullopt,
                     std::optional<Json> inputSchema = std::nullopt);

    const QString& name() const { return _name; }
    const std::optional<QString>& description() const { return _description; }
    // The JSON Schema of the arguments; an object when present.
    const std::optional<Json>& inputSchema() const { return _inputSchema; }

    // {"name", "description"?, "inputSchema"?}
    Json toJson() const;
    // Keys it does not know (an "embedding", for instance) are ignored.
    static MCPTool fromJson(const Json& json);

    bool operator==(const MCPTool&) const = default;

private:
    QString _name;
    std::optional<QString> _description;
    std::optional<Json> _inputSchema;
};

// One entry of a "resources/list" answer.
class MCPResource {
public:
    MCPResource(QString uri, QString name, std::optional<QString> description = std::nullopt,
                std::optional<QString> mimeType = std::nullopt);

    const QString& uri() const { return _uri; }
    const QString& name() const { return _name; }
    const std::optional<QString>& description() const { return _description; }
    const std::optional<QString>& mimeType() const { return _mimeType; }

    // {"uri", "name", "description"?, "mimeType"?}
    Json toJson() const;
    static MCPResource fromJson(const Json& json);

    bool operator==(const MCPResource&) const = default;

private:
    QString _uri;
    QString _name;
    std::optional<QString> _description;
    std::optional<QString> _mimeType;
};

// The base of JSON-RPC messages: the protocol version is always "2.0".
class MCPMessage {
public:
    QString jsonrpc() const { return QStringLiteral("2.0"); }
    bool operator==(const MCPMessage&) const = default;

protected:
    MCPMessage() = default;
};

// One JSON-RPC 2.0 request. Requests are only ever written.
class MCPRequest : public MCPMessage {
public:
    MCPRequest(QString id, QString method, std::optional<Json> params = std::nullopt);

    // A request with a fresh random UUID as its id.
    static MCPRequest withNewId(const QString& method, std::optional<Json> params = std::nullopt);

    const QString& id() const { return _id; }
    const QString& method() const { return _method; }
    const std::optional<Json>& params() const { return _params; }

    // {"jsonrpc": "2.0", "id", "method", "params"?}
    Json toJson() const;

    bool operator==(const MCPRequest&) const = default;

private:
    QString _id;
    QString _method;
    std::optional<Json> _params;
};

} // namespace mcp_core
