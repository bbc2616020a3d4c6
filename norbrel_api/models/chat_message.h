#pragma once
// The application's chat messages: one entry of a conversation that the
// conversation engine keeps and the application's model gateway turns into
// provider requests. Messages are values; the gateway builds modified copies
// (the with... methods) and never changes a caller's message.
//
// The JSON form is written only (for logs and transcripts); nothing reads it
// back. Attachment bytes live in memory only and are never written.

#include "mcp_core/utils/date_time.h"
#include "norbrel_api/models/mcp_models.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel_api {

enum class ChatRole { user, assistant, system, tool };

enum class MessageType {
    text,
    download, // a file download in progress: content "download_progress:" + file name
};

// The kind of an attached file.
enum class AttachmentType { image, document, text, audio, video, other };

// The member name ("user"): the JSON form.
QString chatRoleName(ChatRole role);
QString messageTypeName(MessageType type);
QString attachmentTypeName(AttachmentType type);
// The enumeration's name, a point and the member name ("ChatRole.user").
QString chatRoleText(ChatRole role);
QString messageTypeText(MessageType type);
QString attachmentTypeText(AttachmentType type);

// A file attached to a user message.
class MessageAttachment {
public:
    MessageAttachment(QString id, AttachmentType type, std::optional<QString> path, QString name, std::int64_t size,
                      QString mimeType, std::optional<QByteArray> bytes = std::nullopt);

    const QString& id() const { return _id; }
    AttachmentType type() const { return _type; }
    const std::optional<QString>& path() const { return _path; }
    // The file name shown, and the one a text decoder is chosen by.
    const QString& name() const { return _name; }
    std::int64_t size() const { return _size; }
    const QString& mimeType() const { return _mimeType; }
    // The file's content when loaded; never written to JSON.
    const std::optional<QByteArray>& bytes() const { return _bytes; }

    // {"id", "type", "path" (null when absent), "name", "size", "mimeType"}
    Json toJson() const;

    bool operator==(const MessageAttachment&) const = default;

private:
    QString _id;
    AttachmentType _type;
    std::optional<QString> _path;
    QString _name;
    std::int64_t _size;
    QString _mimeType;
    std::optional<QByteArray> _bytes;
};

class ChatMessage {
public:
    ChatMessage(QString id, QString content, ChatRole role, mcp_core::DateTime timestamp,
                MessageType type = MessageType::text, std::optional<std::vector<MCPTool>> availableTools = std::nullopt,
                std::optional<MCPToolResult> toolResult = std::nullopt,
                std::optional<std::vector<MessageAttachment>> attachments = std::nullopt,
                std::optional<QString> lastCalledToolName = std::nullopt,
                std::optional<QString> actionType = std::nullopt);

    const QString& id() const { return _id; }
    const QString& content() const { return _content; }
    ChatRole role() const { return _role; }
    // Local time, written as held.
    const mcp_core::DateTime& timestamp() const { return _timestamp; }
    // The tools offered to the model with this message.
    const std::optional<std::vector<MCPTool>>& availableTools() const;
    const std::optional<MCPToolResult>& toolResult() const { return _toolResult; }
    const std::optional<std::vector<MessageAttachment>>& attachments() const { return _attachments; }
    MessageType type() const { return _type; }
    // On a tool message, the name of the tool that ran.
    const std::optional<QString>& lastCalledToolName() const { return _lastCalledToolName; }
    // Multi-step processing is never asked for through a message.
    bool processAsMultiStep() const { return false; }
    // A marker for messages the engine adds itself ("internal_system_prompt",
    // "tool_calling_placeholder").
    const std::optional<QString>& actionType() const { return _actionType; }

    // Modified copies.
    ChatMessage withId(QString id) const;
    ChatMessage withContent(QString content) const;
    ChatMessage withRole(ChatRole role) const;
    ChatMessage withTimestamp(mcp_core::DateTime timestamp) const;
    ChatMessage withType(MessageType type) const;
    ChatMessage withAvailableTools(std::optional<std::vector<MCPTool>> tools) const;
    // The list as messages share it (null: none), and a copy that shares the
    // same one, so a conversation hands each turn's message the list it holds.
    using SharedTools = std::shared_ptr<const std::optional<std::vector<MCPTool>>>;
    const SharedTools& sharedAvailableTools() const { return _availableTools; }
    ChatMessage withSharedAvailableTools(SharedTools tools) const;
    ChatMessage withToolResult(std::optional<MCPToolResult> toolResult) const;
    ChatMessage withAttachments(std::optional<std::vector<MessageAttachment>> attachments) const;
    ChatMessage withLastCalledToolName(std::optional<QString> name) const;
    ChatMessage withActionType(std::optional<QString> actionType) const;

    // {"id", "content", "role", "timestamp", "type", "availableTools"?,
    // "toolResult"?, "attachments"?, "lastCalledToolName"?,
    // "processAsMultiStep" (false), "actionType"?}
    Json toJson() const;

    bool operator==(const ChatMessage& other) const;

private:
    QString _id;
    QString _content;
    ChatRole _role;
    mcp_core::DateTime _timestamp;
    MessageType _type;
    // Shared between copies (null: none): a conversation copies its messages
    // into every model turn, and each user message carries every tool schema
    // of its turn. The list is never changed in place.
    SharedTools _availableTools;
    std::optional<MCPToolResult> _toolResult;
    std::optional<std::vector<MessageAttachment>> _attachments;
    std::optional<QString> _lastCalledToolName;
    std::optional<QString> _actionType;
};

} // namespace norbrel_api
