#pragma once
// What both on-device adapters do to a conversation before and after the
// engine sees it: replaying the history into engine messages, shrinking tool
// results to text a small context can hold, converting tool descriptors and
// finding a tool call written as JSON in the answer. Written once over the two
// record families; each adapter supplies a small accessor for its records.

#include "mcp_ui_embedded/binding/inference.h"

#include "mcp_core/utils/json_read.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace mcp_ui_embedded {

// The base64 rule: at least 256 characters, no space, line feed or tab, and
// only A-Z, a-z, 0-9, "+", "/" and "=".
bool looksLikeBase64Blob(const QString& text);

// From `start` (an opening brace) through the brace that closes it; empty when
// the text ends first. A character after a backslash is skipped, quotes switch
// strings on and off.
QString extractBalancedJson(const QString& text, qsizetype start);

struct TextToolCall {
    QString name;
    mcp_core::Json arguments = mcp_core::Json::object();
    bool operator==(const TextToolCall&) const = default;
};

// A call written as "tool_call: {...}", a bare {...}, or {"tool_call": {...}}.
std::optional<TextToolCall> extractTextToolCall(const QString& text);

// A JSON object's "stdout", else its "output", "text", "result" or "content",
// trimmed; anything else unchanged.
QString extractTextualPayload(const QString& text);

// One content block of a tool result, whichever record it came from.
struct ToolResultBlock {
    QString type;
    std::optional<QString> text;
    std::optional<QString> data;
    std::optional<QString> mimeType;
};

// The text of a tool result: texts joined by line feeds, image and binary
// outputs replaced by a note; `fallback` (the message's text) without blocks.
QString extractToolResultText(const std::optional<std::vector<ToolResultBlock>>& blocks, const QString& fallback,
                              const std::function<bool(const QString&)>& isBase64Blob);

// A tool's input schema as engine parameters; fails on a schema of the wrong shape.
std::vector<ToolParam> schemaToParams(const std::optional<mcp_core::Json>& schema);

// The conversation as one copy's records present it.
enum class ReplayRole { user, assistant, system, tool };
struct ReplayMessage {
    ReplayRole role = ReplayRole::user;
    QString id;
    QString text;
    std::optional<QString> toolName;
    mcp_core::Json toolArguments = mcp_core::Json::object(); // library: the tool message's arguments
    QString payload;                                         // tool messages: the result text
};

// History replay: users as user text, an assistant with the tool messages that
// follow it as one assistant message of tool calls and one tool message per
// result, other tool messages alone. `library` selects the library's copy
// (arguments kept, a one-space assistant between a tool result and a user).
std::vector<EngineMessage> populateHistory(const std::vector<ReplayMessage>& history, bool library);

// The last element that passes `test`, or none.
template <class T, class Pred>
const T* lastWhereOrNull(const std::vector<T>& items, Pred test) {
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (test(*it)) return &*it;
    return nullptr;
}

} // namespace mcp_ui_embedded
