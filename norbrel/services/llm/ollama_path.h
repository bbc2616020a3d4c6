#pragma once
// The gateway's Ollama client: the chat API of a local or remote Ollama
// server, always streamed as NDJSON. LLMService::initializeOllama builds it;
// the frame hands it the turns while the provider is ollama.

#include "norbrel/services/llm/llm_service.h"

#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace norbrel {

// The address of a local Ollama server once cleaned.
inline const char* const kLocalOllamaAddress = "http://127.0.0.1:11434";

class OllamaPath : public LlmProviderPath {
public:
    // `baseUrl` is a cleaned address (cleanBaseUrl); chat requests go to
    // <baseUrl>/api/chat. A non-empty key is sent as a Bearer token.
    OllamaPath(QString baseUrl, std::optional<QString> apiKey);

    // The cleaned address; the consent check reads it.
    QString endpoint() const override { return _baseUrl; }
    QCoro::Task<LLMResponse> generate(LLMService& service, LlmTurn turn) override;

    // The names of the server's models (GET /api/tags); fails when the server
    // cannot be reached or answers with an error.
    QCoro::Task<QStringList> listModels();

    // Trimmed, trailing slashes removed, a final "/api" cut; empty gives the
    // local server's address.
    static QString cleanBaseUrl(const QString& address);
    static mcp_core::Json _convertToOllamaMessages(const std::vector<ChatMessage>& messages);
    static mcp_core::Json convertTool(const MCPTool& tool);
    // The body of one chat request; `tools` is left out when empty.
    static mcp_core::Json buildRequest(const QString& model, const mcp_core::Json& messages,
                                       const mcp_core::Json& tools, std::optional<std::int64_t> maxTokens,
                                       double temperature);
    // "call_<name>_<hex hash of the arguments' JSON text>".
    static QString nativeCallId(const QString& name, const mcp_core::Json& arguments);

private:
    QCoro::Task<LLMResponse> runOllamaRequest(mcp_core::Json body, StreamChunkCallback onStreamChunk,
                                              std::optional<std::vector<MCPTool>> offered,
                                              mcp_core::CancelToken cancel = {});
    mcp_core::HttpRequest withAuth(mcp_core::HttpRequest request) const;

    QString _baseUrl;
    mcp_core::HttpHeaders _headers;
    mcp_core::HttpClient _client;
};

} // namespace norbrel
