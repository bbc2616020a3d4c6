#pragma once
// What one model turn of the library gateway gives back: the text, the tool
// calls the model asked for and, when the provider reported them, the token
// counts; and the events of a streamed turn. Plain values, never changed after
// a provider path made them.

#include "mcp_core/utils/json_read.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace mcp_core {

class LLMUsage {
public:
    LLMUsage(std::int64_t promptTokens = 0, std::int64_t completionTokens = 0, std::int64_t totalTokens = 0)
        : _prompt(promptTokens), _completion(completionTokens), _total(totalTokens) {}

    std::int64_t promptTokens() const { return _prompt; }
    std::int64_t completionTokens() const { return _completion; }
    std::int64_t totalTokens() const { return _total; }

    // {"promptTokens", "completionTokens", "totalTokens"}
    Json toJson() const;

    bool operator==(const LLMUsage&) const = default;

private:
    std::int64_t _prompt;
    std::int64_t _completion;
    std::int64_t _total;
};

class LLMToolCall {
public:
    // Arguments that are not a JSON object are taken as an empty object.
    LLMToolCall(QString id, QString name, Json arguments = Json::object());

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    // Always a JSON object.
    const Json& arguments() const { return _arguments; }

    // {"id", "name", "arguments"}
    Json toJson() const;

    bool operator==(const LLMToolCall&) const = default;

private:
    QString _id;
    QString _name;
    Json _arguments;
};

class LLMResponse {
public:
    explicit LLMResponse(QString content = {}, std::vector<LLMToolCall> toolCalls = {},
                         std::optional<LLMUsage> usage = std::nullopt)
        : _content(std::move(content)), _toolCalls(std::move(toolCalls)), _usage(std::move(usage)) {}

    // Empty when the model sent no text.
    const QString& content() const { return _content; }
    // In the order the provider gave them.
    const std::vector<LLMToolCall>& toolCalls() const { return _toolCalls; }
    const std::optional<LLMUsage>& usage() const { return _usage; }

    // {"content", "toolCalls", "usage"?}
    Json toJson() const;

    bool operator==(const LLMResponse&) const = default;

private:
    QString _content;
    std::vector<LLMToolCall> _toolCalls;
    std::optional<LLMUsage> _usage;
};

// One event of a streamed turn: a text fragment, or the last event with the whole
// turn. A last event may carry an error text: the stream was cut off (idle limit,
// broken connection) after some of the answer had arrived, so the response holds
// only what came before the cut and must not be taken as complete.
class LLMStreamChunk {
public:
    static LLMStreamChunk fragment(QString text) {
        return LLMStreamChunk(std::move(text), false, std::nullopt, std::nullopt);
    }
    static LLMStreamChunk done(LLMResponse response, std::optional<QString> error = std::nullopt) {
        return LLMStreamChunk(QString(), true, std::move(response), std::move(error));
    }

    LLMStreamChunk(QString content, bool isDone, std::optional<LLMResponse> response,
                   std::optional<QString> error = std::nullopt)
        : _content(std::move(content)), _isDone(isDone), _response(std::move(response)), _error(std::move(error)) {}

    // The fragment; empty on the last event.
    const QString& content() const { return _content; }
    bool isDone() const { return _isDone; }
    // Present on the last event only.
    const std::optional<LLMResponse>& response() const { return _response; }
    // On a last event: why the turn ended before the provider finished it.
    const std::optional<QString>& error() const { return _error; }

    bool operator==(const LLMStreamChunk&) const = default;

private:
    QString _content;
    bool _isDone;
    std::optional<LLMResponse> _response;
    std::optional<QString> _error;
};

} // namespace mcp_core
