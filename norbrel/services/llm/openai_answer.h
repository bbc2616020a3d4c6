#pragma once
// Reading chat-completion answers, whole or streamed, into the gateway's
// records: shared by the OpenAI and the OpenAI-compatible paths.

#include "norbrel/services/llm/provider_path.h"
#include "norbrel/services/llm/response.h"

#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace norbrel::openai_answer {

// A message's "content": a text as it is, the texts of a list of parts
// joined, anything else (null included) the empty text.
QString contentText(const mcp_core::Json* content);

// The argument map of a call: a JSON object as it is, a text decoded (an
// empty text is the empty map); none when it is not a JSON object.
std::optional<mcp_core::Json> decodeArguments(const mcp_core::Json* arguments);

// The first choice's message of a whole answer.
struct SingleAnswer {
    QString content;
    // None when the message carries no tool calls; calls whose arguments are
    // not a JSON object are logged and left out.
    std::optional<std::vector<LLMToolCall>> nativeCalls;
    LLMUsage usage;
    QString finishReason; // the client's name; "stop" when the choice has none
};
// Throws when the answer has no choices.
SingleAnswer readSingle(const mcp_core::Json& completion);

// Collects the text and the tool-call fragments of a stream.
class StreamAssembler {
public:
    // Takes one chunk; the text delta goes to `onText` when not empty.
    // Returns the client's name of the finish reason the chunk carries.
    std::optional<QString> absorb(const mcp_core::Json& chunk, const StreamChunkCallback& onText);

    const QString& text() const { return _text; }
    bool hasFragments() const { return !_entries.empty(); }
    // In order of first appearance; entries without a name, and those whose
    // arguments are not a JSON object (logged), are left out.
    std::vector<LLMToolCall> toolCalls() const;

private:
    struct Entry {
        std::int64_t index;
        QString id;
        QString name;
        QString arguments;
    };
    QString _text;
    std::vector<Entry> _entries;
};

} // namespace norbrel::openai_answer
