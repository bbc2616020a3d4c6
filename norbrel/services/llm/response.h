#pragma once
// What one model turn of the application's gateway (LLMService) gives back:
// the answer text, the tool calls the model asked for, token usage and why it
// stopped. These are the application's own records, separate from the agent
// library's records of the same names; nothing converts between the two.

#include "mcp_core/utils/json_read.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace norbrel {

class LLMUsage {
public:
    constexpr LLMUsage() = default;
    constexpr LLMUsage(std::int64_t promptTokens, std::int64_t completionTokens, std::int64_t totalTokens)
        : _promptTokens(promptTokens), _completionTokens(completionTokens), _totalTokens(totalTokens) {}

    // All three counts 0: providers that report nothing and streamed turns.
    static constexpr LLMUsage zero() { return {}; }

    std::int64_t promptTokens() const { return _promptTokens; }
    std::int64_t completionTokens() const { return _completionTokens; }
    // As the provider reported it; never recomputed from the other two.
    std::int64_t totalTokens() const { return _totalTokens; }

    bool operator==(const LLMUsage&) const = default;

private:
    std::int64_t _promptTokens = 0;
    std::int64_t _completionTokens = 0;
    std::int64_t _totalTokens = 0;
};

class LLMToolCall {
public:
    // `arguments` must be a JSON object (the decoded argument map); anything
    // else is taken as an empty object.
    LLMToolCall(QString name, mcp_core::Json arguments, std::optional<QString> id = std::nullopt);

    // The provider's call id; some paths give an empty text when the provider
    // sent none, others none at all. Consumers run the call either way.
    const std::optional<QString>& id() const { return _id; }
    const QString& name() const { return _name; }
    const mcp_core::Json& arguments() const { return _arguments; }

    bool operator==(const LLMToolCall&) const = default;

private:
    std::optional<QString> _id;
    QString _name;
    mcp_core::Json _arguments;
};

class LLMResponse {
public:
    LLMResponse(QString content, std::vector<LLMToolCall> toolCalls, LLMUsage usage, QString finishReason);

    // Empty when the model only called tools or said nothing.
    const QString& content() const { return _content; }
    // In the order the model gave them.
    const std::vector<LLMToolCall>& toolCalls() const { return _toolCalls; }
    const LLMUsage& usage() const { return _usage; }
    // For logging only: "stop" when a path has nothing better.
    const QString& finishReason() const { return _finishReason; }

    bool operator==(const LLMResponse&) const = default;

private:
    QString _content;
    std::vector<LLMToolCall> _toolCalls;
    LLMUsage _usage;
    QString _finishReason;
};

} // namespace norbrel
