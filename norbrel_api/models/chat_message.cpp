/*
 * Holds the value types of a conversation: attachments and messages, their enum names, their JSON
 * form and the copying setters. A message keeps its tool list behind a shared pointer to a
 * constant list, so copying a message copies the pointer and not the schemas. The pointer is
 * either null or points to an engaged optional; the constructor and both tool setters keep that
 * rule, and reading, comparing and writing rely on it.
 */
#include "norbrel_api/models/chat_message.h"

#include <utility>

namespace norbrel_api {

namespace json = mcp_core::json;

namespace {

// The enum value is the index into these tables, so their order must follow the declarations in
// the header: ChatRole::tool is 3 and gives "tool". A new enum member needs its name at the same
// position, or the lookup reads a wrong name or past the end.
constexpr const char* kRoleNames[] = {"user", "assistant", "system", "tool"};
constexpr const char* kTypeNames[] = {"text", "download"};
constexpr const char* kAttachmentTypeNames[] = {"image", "document", "text", "audio", "video", "other"};

template <class T>
Json listJson(const std::vector<T>& items) {
    // An empty list gives an empty array, which keeps it distinct from an absent one, whose key is
    // not written at all.
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.toJson());
    return out;
}

std::shared_ptr<const std::optional<std::vector<MCPTool>>> shareTools(std::optional<std::vector<MCPTool>> tools) {
    // Absent tools become a null pointer, never a pointer to an empty optional. An engaged list
    // with no entries is still shared, since "no tools" and "not given" are different values.
    if (!tools) return nullptr;
    return std::make_shared<const std::optional<std::vector<MCPTool>>>(std::move(tools));
}

} // namespace

QString chatRoleName(ChatRole role) { return QString::fromLatin1(kRoleNames[static_cast<int>(role)]); }
QString messageTypeName(MessageType type) { return QString::fromLatin1(kTypeNames[static_cast<int>(type)]); }
QString attachmentTypeName(AttachmentType type) {
    return QString::fromLatin1(kAttachmentTypeNames[static_cast<int>(type)]);
}
QString chatRoleText(ChatRole role) { return QStringLiteral("ChatRole.") + chatRoleName(role); }
QString messageTypeText(MessageType type) { return QStringLiteral("MessageType.") + messageTypeName(type); }
QString attachmentTypeText(AttachmentType type) { return QStringLiteral("AttachmentType.") + attachmentTypeName(type); }

// ---- MessageAttachment ----

MessageAttachment::MessageAttachment(QString id, AttachmentType type, std::optional<QString> path, QString name,
                                     std::int64_t size, QString mimeType, std::optional<QByteArray> bytes)
    : _id(std::move(id)),
      _type(type),
      _path(std::move(path)),
      _name(std::move(name)),
      _size(size),
      _mimeType(std::move(mimeType)),
      _bytes(std::move(bytes)) {}

// The path key is present even without a path, then with null. Two attachments that differ only in
// their loaded bytes give the same JSON, though they do not compare equal.
Json MessageAttachment::toJson() const {
    Json out = Json::object();
    out["id"] = json::text(_id);
    out["type"] = json::text(attachmentTypeName(_type));
    out["path"] = json::optText(_path);
    out["name"] = json::text(_name);
    out["size"] = _size;
    out["mimeType"] = json::text(_mimeType);
    return out;
}

// ---- ChatMessage ----

ChatMessage::ChatMessage(QString id, QString content, ChatRole role, mcp_core::DateTime timestamp, MessageType type,
                         std::optional<std::vector<MCPTool>> availableTools, std::optional<MCPToolResult> toolResult,
                         std::optional<std::vector<MessageAttachment>> attachments,
                         std::optional<QString> lastCalledToolName, std::optional<QString> actionType)
    : _id(std::move(id)),
      _content(std::move(content)),
      _role(role),
      _timestamp(timestamp),
      _type(type),
      _availableTools(shareTools(std::move(availableTools))),
      _toolResult(std::move(toolResult)),
      _attachments(std::move(attachments)),
      _lastCalledToolName(std::move(lastCalledToolName)),
      _actionType(std::move(actionType)) {}

// Generates one copying setter per line below. The argument is taken by value and moved into the
// copy, so the message it is called on keeps its old field. It fits only members whose type is
// that of the argument; the tool list is stored as a pointer and has its own two setters.
#define NORBREL_WITH(Name, field, Type)                 \
    ChatMessage ChatMessage::with##Name(Type v) const { \
        ChatMessage copy = *this;                       \
        copy.field = std::move(v);                      \
        return copy;                                    \
    }
NORBREL_WITH(Id, _id, QString)
NORBREL_WITH(Content, _content, QString)
NORBREL_WITH(Role, _role, ChatRole)
NORBREL_WITH(Timestamp, _timestamp, mcp_core::DateTime)
NORBREL_WITH(Type, _type, MessageType)
NORBREL_WITH(ToolResult, _toolResult, std::optional<MCPToolResult>)
NORBREL_WITH(Attachments, _attachments, std::optional<std::vector<MessageAttachment>>)
NORBREL_WITH(LastCalledToolName, _lastCalledToolName, std::optional<QString>)
NORBREL_WITH(ActionType, _actionType, std::optional<QString>)
#undef NORBREL_WITH

ChatMessage ChatMessage::withAvailableTools(std::optional<std::vector<MCPTool>> tools) const {
    ChatMessage copy = *this;
    // Only the copy's pointer is replaced; the original and other messages sharing the old list
    // still see it.
    copy._availableTools = shareTools(std::move(tools));
    return copy;
}

ChatMessage ChatMessage::withSharedAvailableTools(SharedTools tools) const {
    ChatMessage copy = *this;
    // An empty pointer and a shared "none" read the same.
    copy._availableTools = tools && *tools ? std::move(tools) : nullptr;
    return copy;
}

const std::optional<std::vector<MCPTool>>& ChatMessage::availableTools() const {
    // The method returns a reference, so the "none" case needs an object that outlives the call;
    // one static empty optional serves all messages.
    static const std::optional<std::vector<MCPTool>> none;
    return _availableTools ? *_availableTools : none;
}

bool ChatMessage::operator==(const ChatMessage& other) const {
    // Equal pointers settle the tool comparison without walking the lists. Separately built lists
    // with equal contents still compare equal through the second test, and null against an empty
    // list does not.
    return _id == other._id && _content == other._content && _role == other._role && _timestamp == other._timestamp &&
           _type == other._type &&
           (_availableTools == other._availableTools || availableTools() == other.availableTools()) &&
           _toolResult == other._toolResult && _attachments == other._attachments &&
           _lastCalledToolName == other._lastCalledToolName && _actionType == other._actionType;
}

Json ChatMessage::toJson() const {
    Json out = Json::object();
    out["id"] = json::text(_id);
    out["content"] = json::text(_content);
    out["role"] = json::text(chatRoleName(_role));
    out["timestamp"] = json::text(_timestamp.toIso8601());
    out["type"] = json::text(messageTypeName(_type));
    // The first dereference reaches the shared optional, the second its list. The second is valid
    // only because a non-null pointer always holds an engaged optional.
    if (_availableTools) out["availableTools"] = listJson(**_availableTools);
    if (_toolResult) out["toolResult"] = _toolResult->toJson();
    if (_attachments) out["attachments"] = listJson(*_attachments);
    if (_lastCalledToolName) out["lastCalledToolName"] = json::text(*_lastCalledToolName);
    out["processAsMultiStep"] = false;
    if (_actionType) out["actionType"] = json::text(*_actionType);
    return out;
}

} // namespace norbrel_api
