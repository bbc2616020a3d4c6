#pragma once
// The application's Model Context Protocol records: a tool's description, the
// result of a tool call with its content blocks, a resource entry and a
// JSON-RPC request. They are separate types from the agent library's records
// of the same names; the adapters convert between them field by field.
//
// Readers are strict: a missing required text, a value of the wrong kind, a
// list item that is not an object or an embedding item that is not a number
// throws mcp_core::JsonReadError and no record is made. JSON null counts as an
// absent key.

#include "mcp_core/utils/json_read.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel_api {

using Json = mcp_core::Json;

// One content block of a tool result. "text" blocks carry `text`; other kinds
// carry a base64 payload in `data` with its `mimeType`.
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
    explicit MCPToolResult(std::vector<MCPContent> content, bool isError = false);

    const std::vector<MCPContent>& content() const { return _content; }
    bool isError() const { return _isError; }

    // {"content", "isError"}
    Json toJson() const;
    static MCPToolResult fromJson(const Json& json);

    bool operator==(const MCPToolResult&) const = default;

private:
    std::vector<MCPContent> _content;
    bool _isError = false;
};

// A tool offered by a server, with the vector the embedding-based tool
// preselection compares.
class MCPTool {
public:
    explicit MCPTool(QString name, std::optional<QString> description = std::nullopt,
                     std::optional<Json> inputSchema = std::nullopt,
                     std::optional<std::vector<double>> embedding = std::nullopt);
    // Copied, never moved: a moved-from tool would hold no schema to read,
    // and a copy only counts a reference up.
    MCPTool(const MCPTool&) = default;
    MCPTool& operator=(const MCPTool&) = default;

    const QString& name() const { return _name; }
    const std::optional<QString>& description() const { return _description; }
    // The JSON Schema of the arguments; an object when present.
    const std::optional<Json>& inputSchema() const { return *_inputSchema; }
    const std::optional<std::vector<double>>& embedding() const { return *_embedding; }

    MCPTool withEmbedding(std::optional<std::vector<double>> embedding) const;

    // {"name", "description"?, "inputSchema"?, "embedding"?}
    Json toJson() const;
    static MCPTool fromJson(const Json& json);

    bool operator==(const MCPTool& other) const;

private:
    QString _name;
    std::optional<QString> _description;
    // Tool lists are copied on every model turn (sorted, offered, kept with
    // each message); a tool never changes, so its schema and vector are
    // shared between the copies rather than copied node by node.
    std::shared_ptr<const std::optional<Json>> _inputSchema;
    std::shared_ptr<const std::optional<std::vector<double>>> _embedding;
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

} // namespace norbrel_api
