#pragma once
// The agent library's chat messages: one entry of a conversation with a model,
// with its tool-call fields, attachments and content parts. The chat session
// files store them in this JSON form (camelCase keys).
//
// File contents (attachment and image bytes) live in memory only; no JSON form
// ever carries them, so a message read back has attachments without bytes.
//
// Reading fails (mcp_core::JsonReadError) when "id" is missing or not a text,
// when an optional field holds a value of another kind, or when the tool
// result, an attachment or a part is not an object. Unknown role and type
// names fall back to `user` and `text`; a timestamp that does not parse gives
// the current local time.

#include "mcp_core/models/mcp_models.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace mcp_core {

enum class ChatRole { user, assistant, system, tool };

enum class MessageType {
    text,
    image,
    file,
    toolCall,     // an assistant message recording a call by toolName and toolArguments
    toolResponse, // the result of a tool call
    log,          // a system notice
};

// The member name ("user", "toolCall", ...): the JSON and transcript form.
QString chatRoleName(ChatRole role);
QString messageTypeName(MessageType type);
// Exact, case-sensitive match of the member name.
std::optional<ChatRole> chatRoleFromName(const QString& name);
std::optional<MessageType> messageTypeFromName(const QString& name);

// A file attached to a message.
class MessageAttachment {
public:
    explicit MessageAttachment(QString id, QString name = {}, QString path = {},
                               std::optional<QByteArray> bytes = std::nullopt,
                               QString mimeType = QStringLiteral("application/octet-stream"),
                               std::optional<std::int64_t> size = std::nullopt);

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    // Empty for pasted content.
    const QString& path() const { return _path; }
    const std::optional<QByteArray>& bytes() const { return _bytes; }
    const QString& mimeType() const { return _mimeType; }
    const std::optional<std::int64_t>& size() const { return _size; }

    // A copy with other content (after an image was shrunk, for instance).
    MessageAttachment copyWith(std::optional<QByteArray> bytes, std::optional<std::int64_t> size) const;

    // {"id", "name", "path", "mimeType", "size"?}; never the bytes.
    Json toJson() const;
    static MessageAttachment fromJson(const Json& json);

    bool operator==(const MessageAttachment&) const = default;

private:
    QString _id;
    QString _name;
    QString _path;
    std::optional<QByteArray> _bytes;
    QString _mimeType;
    std::optional<std::int64_t> _size;
};

// Content parts: each JSON form starts with "type" naming the kind.

class TextPart {
public:
    explicit TextPart(QString text = {}) : _text(std::move(text)) {}
    const QString& text() const { return _text; }
    Json toJson() const; // {"type": "text", "text"}
    static TextPart fromJson(const Json& json);
    bool operator==(const TextPart&) const = default;

private:
    QString _text;
};

class ImagePart {
public:
    explicit ImagePart(std::optional<QByteArray> bytes = std::nullopt, std::optional<QString> base64 = std::nullopt,
                       std::optional<QString> url = std::nullopt, QString mimeType = QStringLiteral("image/png"));
    const std::optional<QByteArray>& bytes() const { return _bytes; }
    const std::optional<QString>& base64() const { return _base64; }
    const std::optional<QString>& url() const { return _url; }
    const QString& mimeType() const { return _mimeType; }
    ImagePart copyWith(std::optional<QByteArray> bytes) const;
    Json toJson() const; // {"type": "image", "base64"?, "url"?, "mimeType"}; never the bytes
    static ImagePart fromJson(const Json& json);
    bool operator==(const ImagePart&) const = default;

private:
    std::optional<QByteArray> _bytes;
    std::optional<QString> _base64;
    std::optional<QString> _url;
    QString _mimeType;
};

class DocumentPart {
public:
    explicit DocumentPart(QString fileName = {}, QString mimeType = QStringLiteral("text/plain"),
                          std::optional<QString> textContent = std::nullopt);
    const QString& fileName() const { return _fileName; }
    const QString& mimeType() const { return _mimeType; }
    // The document's extracted text.
    const std::optional<QString>& textContent() const { return _textContent; }
    Json toJson() const; // {"type": "document", "fileName", "mimeType", "textContent"?}
    static DocumentPart fromJson(const Json& json);
    bool operator==(const DocumentPart&) const = default;

private:
    QString _fileName;
    QString _mimeType;
    std::optional<QString> _textContent;
};

class AudioPart {
public:
    explicit AudioPart(std::optional<QString> base64 = std::nullopt, QString mimeType = QStringLiteral("audio/mp3"));
    const std::optional<QString>& base64() const { return _base64; }
    const QString& mimeType() const { return _mimeType; }
    Json toJson() const; // {"type": "audio", "base64"?, "mimeType"}
    static AudioPart fromJson(const Json& json);
    bool operator==(const AudioPart&) const = default;

private:
    std::optional<QString> _base64;
    QString _mimeType;
};

// One content part of any kind, held by value.
class ChatContentPart {
public:
    using Value = std::variant<TextPart, ImagePart, DocumentPart, AudioPart>;
    enum class Kind { text, image, document, audio };

    ChatContentPart(TextPart p) : _value(std::move(p)) {}
    ChatContentPart(ImagePart p) : _value(std::move(p)) {}
    ChatContentPart(DocumentPart p) : _value(std::move(p)) {}
    ChatContentPart(AudioPart p) : _value(std::move(p)) {}

    Kind kind() const { return static_cast<Kind>(_value.index()); }
    const Value& value() const { return _value; }
    // The part as the given kind, or nullptr.
    template <class T>
    const T* as() const {
        return std::get_if<T>(&_value);
    }

    Json toJson() const;
    // "type" "image", "document" or "audio" give that kind; any other value, or
    // none, a text part.
    static ChatContentPart fromJson(const Json& json);

    bool operator==(const ChatContentPart&) const = default;

private:
    Value _value;
};

class ChatMessage {
public:
    ChatMessage(QString id, QString content, ChatRole role, DateTime timestamp, MessageType type = MessageType::text,
                std::optional<QString> toolName = std::nullopt, std::optional<Json> toolArguments = std::nullopt,
                std::optional<MCPToolResult> toolResult = std::nullopt,
                std::optional<std::vector<MessageAttachment>> attachments = std::nullopt,
                std::optional<std::vector<ChatContentPart>> parts = std::nullopt);

    // A user message with `text`, stamped now; its id is the current time in
    // microseconds since the epoch, kept unique within the process.
    static ChatMessage user(const QString& text);

    const QString& id() const { return _id; }
    const QString& content() const { return _content; }
    ChatRole role() const { return _role; }
    const DateTime& timestamp() const { return _timestamp; }
    MessageType type() const { return _type; }
    // The tool a tool-call or tool-result message belongs to.
    const std::optional<QString>& toolName() const { return _toolName; }
    // The arguments of a tool call; an object when present.
    const std::optional<Json>& toolArguments() const { return _toolArguments; }
    const std::optional<MCPToolResult>& toolResult() const { return _toolResult; }
    const std::optional<std::vector<MessageAttachment>>& attachments() const { return _attachments; }
    const std::optional<std::vector<ChatContentPart>>& parts() const { return _parts; }

    // Modified copies.
    ChatMessage withId(QString id) const;
    ChatMessage withContent(QString content) const;
    ChatMessage withRole(ChatRole role) const;
    ChatMessage withTimestamp(DateTime timestamp) const;
    ChatMessage withType(MessageType type) const;
    ChatMessage withToolName(std::optional<QString> toolName) const;
    ChatMessage withToolArguments(std::optional<Json> toolArguments) const;
    ChatMessage withToolResult(std::optional<MCPToolResult> toolResult) const;
    ChatMessage withAttachments(std::optional<std::vector<MessageAttachment>> attachments) const;
    ChatMessage withParts(std::optional<std::vector<ChatContentPart>> parts) const;

    // {"id", "content", "role", "timestamp", "type", then "toolName",
    // "toolArguments", "toolResult", "attachments", "parts" when present}
    Json toJson() const;
    static ChatMessage fromJson(const Json& json);

    bool operator==(const ChatMessage&) const = default;

private:
    QString _id;
    QString _content;
    ChatRole _role;
    DateTime _timestamp;
    MessageType _type;
    std::optional<QString> _toolName;
    std::optional<Json> _toolArguments;
    std::optional<MCPToolResult> _toolResult;
    std::optional<std::vector<MessageAttachment>> _attachments;
    std::optional<std::vector<ChatContentPart>> _parts;
};

} // namespace mcp_core
