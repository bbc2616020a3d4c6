// What the model sees of the conversation: attached text inlined, images only
// for models that read them, binary blobs in tool results replaced by a
// marker, and a long conversation compressed.
#include "mcp_ui_core/playground_controller.h"

#include "mcp_ui_core/utils/mime_utils.h"

#include "mcp_core/context/context_compressor.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace mcp_ui_core {

using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::Json;
using mcp_core::MessageAttachment;
using mcp_core::MessageType;

namespace {

const QString kBinaryMarker = QStringLiteral("[Binary/Image Data]");
// Up to 20 messages go to the model without compression; the 21st makes the compressor look at
// them.
constexpr int kCompressAbove = 20;
constexpr int kCompressionBudget = 4000;
constexpr int kKeptRecent = 4;

QString withoutWhitespace(const QString& text) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // A copy, because remove() changes the string in place.
    QString out = text;
    out.remove(whitespace);
    return out;
}

// A cheap test of the characters, not a decoder: "=" is accepted at any position. Empty text
// passes, so callers check the length themselves.
bool isBase64Alphabet(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                        u == '/' || u == '=';
        if (!ok) return false;
    }
    return true;
}

// A blob worth hiding: more than 100 characters without whitespace that look like base64.
bool isBlob(const QString& text) {
    const QString compact = withoutWhitespace(text.trimmed());
    // Stricter on length than _looksLikeBase64String, which is content with 50 characters or a
    // known beginning. Two lines of 60 base64 characters count as 120 and are a blob; exactly 100
    // are not.
    return compact.size() > 100 && PlaygroundController::_looksLikeBase64String(compact);
}

ChatMessage userMessageForModel(const ChatMessage& message, bool isMultiModal) {
    QString content = message.content();
    std::vector<MessageAttachment> images;
    // Dereferenced without a check: the caller passes only messages whose attachments are present
    // and not empty.
    for (const auto& attachment : *message.attachments()) {
        const bool text = isTextFile(attachment.mimeType().toLower(), attachment.name().toLower());
        if (!attachment.bytes()) continue;
        if (text) {
            // The text goes into the content itself, between markers with the file name, so models
            // that take no attachments can read it too.
            content += QStringLiteral("\n\n[Attached File: ") + attachment.name() + QStringLiteral("]\n") +
                       QStringLiteral("--- CONTENT START ---\n") + QString::fromUtf8(*attachment.bytes()) +
                       QStringLiteral("\n--- CONTENT END ---\n");
        } else if (attachment.mimeType().toLower().startsWith(QLatin1String("image/"))) {
            images.push_back(attachment);
        }
        // Anything else (a PDF, an archive) cannot be read by the model and is left out.
    }
    std::optional<std::vector<MessageAttachment>> attachments;
    std::optional<std::vector<mcp_core::ChatContentPart>> parts;
    // For a text-only model both stay empty, and the collected images are dropped.
    if (isMultiModal) {
        attachments = std::move(images);
        parts = message.parts();
    }
    // The id is kept. _preprocessMessagesForLlm compares ids to tell whether a stored summary
    // still fits.
    return ChatMessage(message.id(), content, message.role(), message.timestamp(), MessageType::text, std::nullopt,
                       std::nullopt, std::nullopt, std::move(attachments), std::move(parts));
}

ChatMessage toolMessageForModel(const ChatMessage& message) {
    return ChatMessage(message.id(), PlaygroundController::_stripBase64AndBinary(message.content()), message.role(),
                       message.timestamp(), MessageType::text, message.toolName(), std::nullopt, std::nullopt,
                       message.attachments(), message.parts());
}

QStringList idsOf(const std::vector<ChatMessage>& messages, int begin, int end) {
    QStringList ids;
    // The end is not included: begin 1 and end 4 give the ids of messages 1, 2 and 3.
    for (int i = begin; i < end; ++i) ids << messages[i].id();
    return ids;
}

} // namespace

bool PlaygroundController::_looksLikeBase64String(const QString& text) {
    // These beginnings are enough at any length; isBlob adds the minimum length itself.
    if (text.startsWith(QLatin1String("iVBORw0KGgo")) || text.startsWith(QLatin1String("data:"))) return true;
    const QString compact = withoutWhitespace(text);
    return compact.size() >= 50 && isBase64Alphabet(compact);
}

Json PlaygroundController::_cleanJsonBase64(const Json& value) {
    if (value.is_string()) {
        // Only the string is replaced, so keys and nesting survive and the model still sees the
        // shape of the result.
        if (isBlob(QString::fromStdString(value.get<std::string>()))) return kBinaryMarker.toStdString();
        return value;
    }
    if (value.is_object()) {
        Json cleaned = Json::object();
        // Goes down into nested objects and arrays, so a blob is found at any depth.
        for (const auto& [key, item] : value.items()) cleaned[key] = _cleanJsonBase64(item);
        return cleaned;
    }
    if (value.is_array()) {
        Json cleaned = Json::array();
        for (const auto& item : value) cleaned.push_back(_cleanJsonBase64(item));
        return cleaned;
    }
    // Numbers, booleans and null pass unchanged.
    return value;
}

QString PlaygroundController::_stripBase64AndBinary(const QString& text) {
    const QString trimmed = text.trimmed();
    if (isBlob(trimmed)) return kBinaryMarker;

    // With exceptions switched off, text that is not JSON gives a discarded value and moves on to
    // the patterns below.
    const Json parsed = Json::parse(trimmed.toStdString(), nullptr, false);
    if (!parsed.is_discarded()) {
        const Json cleaned = _cleanJsonBase64(parsed);
        if (cleaned.is_null()) return kBinaryMarker;
        // JSON is written out again with an indent of 2, so its layout may differ from the tool's
        // even when nothing was replaced.
        return QString::fromStdString(cleaned.dump(2));
    }

    // The second alternative needs 100 characters in a row without whitespace, so normal prose
    // does not match. The first allows whitespace because its beginning is specific enough.
    static const QRegularExpression blob(
        QStringLiteral("(iVBORw0KGgo[a-zA-Z0-9+/=\\s\\r\\n]{50,})|([A-Za-z0-9+/]{100,}[=]{0,2})"));
    // Catches data URLs whose payload is too short for the pattern above.
    static const QRegularExpression dataUrl(QStringLiteral("data:[^/]+/[^;]+;base64,[a-zA-Z0-9+/=\\s\\r\\n]+"));
    QString out = text;
    out.replace(blob, kBinaryMarker);
    out.replace(dataUrl, kBinaryMarker);
    return out.trimmed();
}

QCoro::Task<std::vector<ChatMessage>> PlaygroundController::_preprocessMessagesForLlm(std::vector<ChatMessage> messages,
                                                                                      bool isMultiModal) {
    std::vector<ChatMessage> prepared;
    prepared.reserve(messages.size());
    // One message out for each one in, in the same order, so positions in prepared match those in
    // messages.
    for (const auto& message : messages) {
        if (message.role() == ChatRole::user && message.attachments() && !message.attachments()->empty())
            prepared.push_back(userMessageForModel(message, isMultiModal));
        else if (message.role() == ChatRole::tool) prepared.push_back(toolMessageForModel(message));
        else prepared.push_back(message);
    }
    // The count is tested first, so a short conversation never needs a compressor.
    if (static_cast<int>(prepared.size()) <= kCompressAbove) co_return prepared;

    mcp_core::ContextCompressor compressor(episodicMemoryStorePtr(), kCompressionBudget, kKeptRecent);
    if (!compressor.shouldCompress(prepared)) co_return prepared;

    // The same messages to summarise as last time: the summary stands, no new
    // request and no second archive entry of them.
    const auto cut = compressor.split(prepared);
    if (cut.unchanged) co_return prepared;
    // Serves as the key of the stored summary: as long as the same messages are due for archiving,
    // the summary can be used again.
    const QStringList archivedIds = idsOf(prepared, cut.archivedBegin, cut.archivedEnd);
    if (_lastCompression && _lastCompression->archivedIds == archivedIds) {
        std::vector<ChatMessage> reused{_lastCompression->summary};
        if (cut.keepsHead) reused.push_back(prepared.front());
        // Rebuilds the list as summary, first message if kept, then everything from archivedEnd
        // on. With 30 messages, archivedEnd 26 and the head kept, that is 1 + 1 + 4 = 6 messages.
        reused.insert(reused.end(), prepared.begin() + cut.archivedEnd, prepared.end());
        co_return reused;
    }

    const LifePtr life = _life;
    auto compressing = compressor.compress(effectiveLlmConfig(), prepared);
    mcp_core::CompressionResult result = co_await std::move(compressing);
    // The front message is stored as the summary, so an empty result must not be remembered. A
    // disposed controller is not written to, but the caller still gets the messages.
    if (!life->disposed && !result.messages.empty())
        _lastCompression = LastCompression{archivedIds, result.messages.front()};
    co_return std::move(result.messages);
}

} // namespace mcp_ui_core
