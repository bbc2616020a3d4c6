#pragma once
// The gateway's Claude client: Anthropic's Messages API, answered whole or as
// a stream of server-sent events. LLMService::initializeClaude builds it; the
// frame hands it the turns while the provider is claude.

#include "norbrel/services/llm/llm_service.h"

#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace norbrel {

class ClaudePath : public LlmProviderPath {
public:
    static constexpr const char* kApiVersion = "2023-06-01";
    static constexpr std::int64_t kDefaultMaxTokens = 4096;

    // `baseUrl` is the API root; requests go to <baseUrl>/v1/messages.
    ClaudePath(QString apiKey, QString baseUrl);

    QString endpoint() const override { return _baseUrl; }
    QCoro::Task<LLMResponse> generate(LLMService& service, LlmTurn turn) override;

    // One turn: streamed when `onStreamChunk` is given, else answered whole.
    QCoro::Task<LLMResponse> _generateWithClaude(QString model, std::optional<std::vector<MCPTool>> tools,
                                                 std::optional<std::int64_t> maxTokens,
                                                 std::vector<ChatMessage> messages, StreamChunkCallback onStreamChunk,
                                                 double temperature, mcp_core::CancelToken cancel = {});

    // The conversation as Anthropic input messages (system messages left out).
    // Throws a FormatException for an image type Anthropic does not take.
    static mcp_core::Json _convertToAnthropicMessages(const std::vector<ChatMessage>& messages);
    // The first system message's text, the default prompt without one; none
    // when the chosen text is blank.
    static std::optional<QString> systemPrompt(const std::vector<ChatMessage>& messages);
    // The request body, members in the order Anthropic documents them.
    static mcp_core::Json buildRequest(const QString& model, const mcp_core::Json& messages,
                                       const std::optional<QString>& system,
                                       const std::optional<std::vector<MCPTool>>& tools,
                                       std::optional<std::int64_t> maxTokens, double temperature, bool stream);
    // "end_turn" -> "endTurn"; none -> "stop".
    static QString finishReasonOf(const std::optional<QString>& stopReason);

private:
    mcp_core::HttpRequest request(const mcp_core::Json& body) const;

    QString _apiKey;
    QString _baseUrl;
    mcp_core::HttpClient _client;
};

} // namespace norbrel
