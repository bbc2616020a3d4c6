#include "mcp_core/models/chat_message.h"

#include <atomic>
#include <utility>

namespace mcp_core {

namespace {

constexpr const char* kRoleNames[] = {"user", "assistant", "system", "tool"};
constexpr const char* kTypeNames[] = {"text", "image", "file", "toolCall", "toolResponse", "log"};

void putOptText(Json& out, const char* key, const std::optional<QString>& v) {
    if (v) out[key] = json::text(*v);
}

// A list of objects that may be absent as a whole: absent stays absent, an
// empty list stays an empty list.
template <class T, class F>
std::optional<std::vector<T>> optionalObjectList(const Json& obj, std::string_view key, F&& read) {
    if (!json::optionalList(obj, key)) return std::nullopt;
    return json::objectListOf<T>(obj, key, std::forward<F>(read));
}

template <class T>
Json listJson(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

// Ids made from the clock must still differ when two messages are made within
// one microsecond, so each id is at least one above the last one handed out.
std::int64_t nextMessageMicros(std::int64_t now) {
    static std::atomic<std::int64_t> last{0};
    std::int64_t prev = last.load(std::memory_order_relaxed);
    std::int64_t next;
    do {
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
    return next;
}

} // namespace

QString chatRoleName(ChatRole role) { return QString::fromLatin1(kRoleNames[static_cast<int>(role)]); }
QString messageTypeName(MessageType type) { return QString::fromLatin1(kTypeNames[static_cast<int>(type)]); }

std::optional<ChatRole> chatRoleFromName(const QString& name) {
    for (int i = 0; i < int(std::size(kRoleNames)); ++i)
        if (name == QLatin1String(kRoleNames[i])) return static_cast<ChatRole>(i);
    return std::nullopt;
}

std::optional<MessageType> messageTypeFromName(const QString& name) {
    for (int i = 0; i < int(std::size(kTypeNames)); ++i)
        if (name == QLatin1String(kTypeNames[i])) return static_cast<MessageType>(i);
    return std::nullopt;
}

// ---- MessageAttachment ----

MessageAttachment::MessageAttachment(QString id, QString name, QString path, std::optional<QByteArray> bytes,
                                     QString mimeType, std::optional<std::int64_t> size)
    : _id(std::move(id)),
      _name(std::move(name)),
      _path(std::move(path)),
      _bytes(std::move(bytes)),
      _mimeType(std::move(mimeType)),
      _size(size) {}

MessageAttachment MessageAttachment::copyWith(std::optional<QByteArray> bytes, std::optional<std::int64_t> size) const {
    MessageAttachment copy = *this;
    copy._bytes = std::move(bytes);
    copy._size = size;
    return copy;
}

Json MessageAttachment::toJson() const {
    Json out = Json::object();
    out["id"] = json::text(_id);
    out["name"] = json::text(_name);
    out["path"] = json::text(_path);
    out["mimeType"] = json::text(_mimeType);
    if (_size) out["size"] = *_size;
    return out;
}

MessageAttachment MessageAttachment::fromJson(const Json& j) {
    json::requireObject(j, "attachment");
    return MessageAttachment(json::requiredText(j, "id"), json::textOr(j, "name"), json::textOr(j, "path"),
                             std::nullopt, json::textOr(j, "mimeType", QStringLiteral("application/octet-stream")),
                             json::optionalInteger(j, "size"));
}

// ---- content parts ----

Json TextPart::toJson() const {
    Json out = Json::object();
    out["type"] = "text";
    out["text"] = json::text(_text);
    return out;
}

TextPart TextPart::fromJson(const Json& j) {
    json::requireObject(j, "part");
    return TextPart(json::textOr(j, "text"));
}

ImagePart::ImagePart(std::optional<QByteArray> bytes, std::optional<QString> base64, std::optional<QString> url,
                     QString mimeType)
    : _bytes(std::move(bytes)), _base64(std::move(base64)), _url(std::move(url)), _mimeType(std::move(mimeType)) {}

ImagePart ImagePart::copyWith(std::optional<QByteArray> bytes) const {
    ImagePart copy = *this;
    copy._bytes = std::move(bytes);
    return copy;
}

Json ImagePart::toJson() const {
    Json out = Json::object();
    out["type"] = "image";
    putOptText(out, "base64", _base64);
    putOptText(out, "url", _url);
    out["mimeType"] = json::text(_mimeType);
    return out;
}

ImagePart ImagePart::fromJson(const Json& j) {
    json::requireObject(j, "part");
    return ImagePart(std::nullopt, json::optionalText(j, "base64"), json::optionalText(j, "url"),
                     json::textOr(j, "mimeType", QStringLiteral("image/png")));
}

DocumentPart::DocumentPart(QString fileName, QString mimeType, std::optional<QString> textContent)
    : _fileName(std::move(fileName)), _mimeType(std::move(mimeType)), _textContent(std::move(textContent)) {}

Json DocumentPart::toJson() const {
    Json out = Json::object();
    out["type"] = "document";
    out["fileName"] = json::text(_fileName);
    out["mimeType"] = json::text(_mimeType);
    putOptText(out, "textContent", _textContent);
    return out;
}

DocumentPart DocumentPart::fromJson(const Json& j) {
    json::requireObject(j, "part");
    return DocumentPart(json::textOr(j, "fileName"), json::textOr(j, "mimeType", QStringLiteral("text/plain")),
                        json::optionalText(j, "textContent"));
}

AudioPart::AudioPart(std::optional<QString> base64, QString mimeType)
    : _base64(std::move(base64)), _mimeType(std::move(mimeType)) {}

Json AudioPart::toJson() const {
    Json out = Json::object();
    out["type"] = "audio";
    putOptText(out, "base64", _base64);
    out["mimeType"] = json::text(_mimeType);
    return out;
}

AudioPart AudioPart::fromJson(const Json& j) {
    json::requireObject(j, "part");
    return AudioPart(json::optionalText(j, "base64"), json::textOr(j, "mimeType", QStringLiteral("audio/mp3")));
}

Json ChatContentPart::toJson() const {
    return std::visit([](const auto& part) { return part.toJson(); }, _value);
}

ChatContentPart ChatContentPart::fromJson(const Json& j) {
    json::requireObject(j, "part");
    const Json* type = json::find(j, "type");
    if (type && type->is_string()) {
        const auto& name = type->get_ref<const std::string&>();
        if (name == "image") return ImagePart::fromJson(j);
        if (name == "document") return DocumentPart::fromJson(j);
        if (name == "audio") return AudioPart::fromJson(j);
    }
    return TextPart::fromJson(j);
}

// ---- ChatMessage ----

ChatMessage::ChatMessage(QString id, QString content, ChatRole role, DateTime timestamp, MessageType type,
                         std::optional<QString> toolName, std::optional<Json> toolArguments,
                         std::optional<MCPToolResult> toolResult,
                         std::optional<std::vector<MessageAttachment>> attachments,
                         std::optional<std::vector<ChatContentPart>> parts)
    : _id(std::move(id)),
      _content(std::move(content)),
      _role(role),
      _timestamp(timestamp),
      _type(type),
      _toolName(std::move(toolName)),
      _toolArguments(std::move(toolArguments)),
      _toolResult(std::move(toolResult)),
      _attachments(std::move(attachments)),
      _parts(std::move(parts)) {}

ChatMessage ChatMessage::user(const QString& text) {
    const DateTime now = DateTime::now();
    const QString id = QString::number(nextMessageMicros(now.microsSinceEpoch()));
    return ChatMessage(id, text, ChatRole::user, now, MessageType::text);
}

#define MCP_CORE_WITH(Name, field, Type)                \
    ChatMessage ChatMessage::with##Name(Type v) const { \
        ChatMessage copy = *this;                       \
        copy.field = std::move(v);                      \
        return copy;                                    \
    }
MCP_CORE_WITH(Id, _id, QString)
MCP_CORE_WITH(Content, _content, QString)
MCP_CORE_WITH(Role, _role, ChatRole)
MCP_CORE_WITH(Timestamp, _timestamp, DateTime)
MCP_CORE_WITH(Type, _type, MessageType)
MCP_CORE_WITH(ToolName, _toolName, std::optional<QString>)
MCP_CORE_WITH(ToolArguments, _toolArguments, std::optional<Json>)
MCP_CORE_WITH(ToolResult, _toolResult, std::optional<MCPToolResult>)
MCP_CORE_WITH(Attachments, _attachments, std::optional<std::vector<MessageAttachment>>)
MCP_CORE_WITH(Parts, _parts, std::optional<std::vector<ChatContentPart>>)
#undef MCP_CORE_WITH

Json ChatMessage::toJson() const {
    Json out = Json::object();
    out["id"] = json::text(_id);
    out["content"] = json::text(_content);
    out["role"] = json::text(chatRoleName(_role));
    out["timestamp"] = json::text(_timestamp.toIso8601());
    out["type"] = json::text(messageTypeName(_type));
    putOptText(out, "toolName", _toolName);
    if (_toolArguments) out["toolArguments"] = *_toolArguments;
    if (_toolResult) out["toolResult"] = _toolResult->toJson();
    if (_attachments) out["attachments"] = listJson(*_attachments);
    if (_parts) out["parts"] = listJson(*_parts);
    return out;
}

ChatMessage ChatMessage::fromJson(const Json& j) {
    json::requireObject(j, "message");
    QString id = json::requiredText(j, "id");
    QString content = json::textOr(j, "content");
    // Unknown names are not failures; a value of another kind is.
    ChatRole role = ChatRole::user;
    if (auto name = json::optionalText(j, "role")) role = chatRoleFromName(*name).value_or(ChatRole::user);
    MessageType type = MessageType::text;
    if (auto name = json::optionalText(j, "type")) type = messageTypeFromName(*name).value_or(MessageType::text);
    std::optional<DateTime> timestamp;
    if (auto text = json::optionalText(j, "timestamp")) timestamp = DateTime::parse(*text);

    std::optional<Json> toolArguments;
    if (const Json* args = json::optionalObject(j, "toolArguments")) toolArguments = *args;
    std::optional<MCPToolResult> toolResult;
    if (const Json* result = json::find(j, "toolResult")) {
        json::requireObject(*result, "toolResult");
        toolResult = MCPToolResult::fromJson(*result);
    }
    auto attachments = optionalObjectList<MessageAttachment>(
        j, "attachments", [](const Json& el) { return MessageAttachment::fromJson(el); });
    auto parts =
        optionalObjectList<ChatContentPart>(j, "parts", [](const Json& el) { return ChatContentPart::fromJson(el); });

    return ChatMessage(std::move(id), std::move(content), role, timestamp.value_or(DateTime::now()), type,
                       json::optionalText(j, "toolName"), std::move(toolArguments), std::move(toolResult),
                       std::move(attachments), std::move(parts));
}

} // namespace mcp_core
