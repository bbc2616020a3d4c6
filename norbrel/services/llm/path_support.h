#pragma once
// What the Claude, Ollama and Gemini paths of the gateway share: the hosted
// providers' public addresses, the HTTP client every provider client is built
// on, and the reading of tool messages the conversation engine wrote
// ("Called tool: <name>\nArguments: <json>").

#include "norbrel/services/llm/response.h"
#include "norbrel_api/models/chat_message.h"

#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_fwd.h"

#include <QSet>
#include <QString>

#include <optional>

namespace norbrel::llm_paths {

// Anthropic's API root ("https://api.anthropic.com"); requests go to /v1/messages.
QString anthropicApiBaseUrl();
// The Google AI endpoint ("https://generativelanguage.googleapis.com"); requests go to /v1beta/models/...
QString googleAiApiBaseUrl();
// Tests point the hosted providers at a loopback fake; none restores the public address.
void setAnthropicApiBaseUrlForTesting(std::optional<QString> url);
void setGoogleAiApiBaseUrlForTesting(std::optional<QString> url);

// A client with the providers' retry policy: at most 3 retries, waits growing
// from 1 s to at most 60 s with a jitter of 0.1.
mcp_core::HttpClient makeProviderHttpClient();
// Tests replace the wait between those retries (empty: a real timer).
void setProviderRetrySleepForTesting(mcp_core::SleepFunction sleep);

// The engine's progress notes ("Calling tools ...") that no provider is sent.
bool isProgressNote(const QString& text);

// The tool a tool message reports: its last called tool name, else the rest
// of the "Called tool:" line, else `fallback`; trimmed.
QString toolNameOfMessage(const norbrel_api::ChatMessage& message, const QString& fallback);

// The object after "Arguments:" in a tool message text (up to the last "}"),
// or the empty object when there is none or it is not a JSON object.
mcp_core::Json extractToolArgumentsJson(const QString& text);

// Hands out the ids a path makes up for the calls of one turn: an id already
// given in this turn gets "<sep>2", "<sep>3", ... appended, so two identical
// calls, or two made within one millisecond, never share an id.
class TurnCallIds {
public:
    explicit TurnCallIds(QString separator) : _separator(std::move(separator)) {}
    QString unique(const QString& id);

private:
    QString _separator;
    QSet<QString> _given;
};

// Text tool calls of an answer, kept only for tools offered in this turn.
std::vector<LLMToolCall> textToolCalls(const QString& answer,
                                       const std::optional<std::vector<norbrel_api::MCPTool>>& offered);

// "<word> generation failed: <error text>" for whatever was caught.
[[noreturn]] void throwGenerationFailed(const QString& word, const std::exception_ptr& error);

} // namespace norbrel::llm_paths
