#pragma once
// The gateway's Gemini client: Google AI content generation (API v1beta),
// answered whole or as a stream of server-sent events. The key travels in the
// "x-goog-api-key" header, never in the address, so no error text, log line
// or run record can carry it. LLMService::initializeGemini probes the model
// and builds the client; the frame hands it the turns while the provider is
// gemini.

#include "norbrel/services/llm/llm_service.h"

#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace norbrel {

// The prefix every Google AI API key carries.
inline const char* const kGeminiKeyPrefix = "AIza";
// Tried in this order when the requested model answers the probe with nothing.
inline const std::array<const char*, 3> kGeminiFallbackModels = {"gemini-3.8-flash", "gemini-3.8-flash-lite",
                                                                 "gemini-3.1-flash"};

class GeminiPath : public LlmProviderPath {
public:
    // `baseUrl` is the Google AI endpoint; requests go to <baseUrl>/v1beta/models/<model>:...
    GeminiPath(QString apiKey, QString baseUrl);

    QString endpoint() const override { return _baseUrl; }
    QCoro::Task<LLMResponse> generate(LLMService& service, LlmTurn turn) override;

    // One turn with the service's own model, temperature and output limit.
    QCoro::Task<LLMResponse> _generateWithGemini(LLMService& service, std::optional<std::vector<MCPTool>> tools,
                                                 std::vector<ChatMessage> messages, StreamChunkCallback onStreamChunk,
                                                 bool forceNoToolCalls = false, mcp_core::CancelToken cancel = {});

    // One content-generation call answered whole; a zero time-out means none.
    QCoro::Task<mcp_core::Json> generateContent(QString model, mcp_core::Json request,
                                                std::chrono::milliseconds timeout = {});

    static mcp_core::Json _convertToGeminiMessages(const std::vector<ChatMessage>& messages);
    // The Gemini form of an MCP input schema; none for an absent schema.
    static std::optional<mcp_core::Json> _mcpSchemaToGemini(const std::optional<mcp_core::Json>& schema);
    static QString _mapGeminiFinishReason(const std::optional<QString>& reason);
    // The request of one turn, members in the order the API documents them.
    static mcp_core::Json buildRequest(const mcp_core::Json& contents, const std::optional<std::vector<MCPTool>>& tools,
                                       bool forceNoToolCalls, const std::optional<QString>& systemInstruction,
                                       std::int64_t maxTokens, double temperature);
    // The non-thought text parts of all candidates, joined.
    static QString answerText(const mcp_core::Json& response);

    // The longest wait for the probe of a model (10 s); tests shorten it.
    static std::chrono::milliseconds probeTimeout();
    static void setProbeTimeoutForTesting(std::optional<std::chrono::milliseconds> timeout);

private:
    mcp_core::HttpRequest request(const QString& model, const QString& method, const mcp_core::Json& body) const;
    QCoro::Task<LLMResponse> recoverFromUnexpectedToolCall(QString model, std::vector<ChatMessage> messages,
                                                           std::optional<std::vector<MCPTool>> tools,
                                                           std::optional<std::vector<MCPTool>> offered);

    QString _apiKey;
    QString _baseUrl;
    mcp_core::HttpClient _client;
};

// A schema's "properties" as a map with text keys: none or anything that is
// not a map gives the empty map.
mcp_core::Json _safePropsMap(const mcp_core::Json& value);

} // namespace norbrel
