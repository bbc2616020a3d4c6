#pragma once
// The agent library's model gateway: static operations only, each taking the
// whole model configuration first and answering one model turn, whole
// (generate) or streamed (generateStream). It keeps no per-caller state; the
// only process-wide state is the cache of provider clients (one per
// configuration key, never pruned, shared by the one-shot and streamed calls),
// the two slots through which the playground plugs in an on-device model, and
// the data-sharing consent hook.
//
// A prompt leaves the machine only with the user's consent: OpenAI, Anthropic,
// Gemini and Mistral always need it, an OpenAI-compatible server or an Ollama
// server unless it is on the loopback host. The application installs
// `aiDataSharingConsent`; until it does, consent counts as not given.
//
// Streams: a LLMStream is lazy (nothing is sent until it is first iterated) and
// single-pass. Every provider stream yields one event per text fragment and then
// exactly one last event with the whole response (tool calls only there). To
// cancel, destroy the stream (between two events) or cancel the CancelToken given
// to generateStream (also while it waits): the HTTP transfer is aborted and no
// last event follows; a cancelled stream simply ends.

#include "mcp_core/llm/llm_response.h"
#include "mcp_core/models/chat_message.h"
#include "mcp_core/models/llm_config.h"
#include "mcp_core/models/mcp_models.h"
#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace mcp_core {

class OpenAiChatClient;
class GeminiClient;
class AnthropicClient;
class OllamaClient;

using LLMStream = QCoro::AsyncGenerator<LLMStreamChunk>;

class LLMService {
public:
    LLMService() = delete;

    // The on-device model's slots; arguments (config, messages, tools, systemPrompt, cancel). The
    // caller's cancel reaches the local model, which stops between two tokens: ending it loses
    // nothing on any server.
    using EmbeddedHandler = std::function<QCoro::Task<LLMResponse>(
        LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
        std::optional<QString> systemPrompt, CancelToken cancel)>;
    using EmbeddedStreamHandler =
        std::function<LLMStream(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                std::optional<QString> systemPrompt, CancelToken cancel)>;
    static EmbeddedHandler embeddedHandler;
    static EmbeddedStreamHandler embeddedStreamHandler;

    // Whether the user allowed prompts to go to remote AI providers. Empty: not given.
    static std::function<bool()> aiDataSharingConsent;

    // How long an OpenAI-style stream may stay quiet, and how long its one-shot fall-back
    // may take (40 s and 45 s; tests shorten them).
    static std::chrono::milliseconds streamIdleTimeout;
    static std::chrono::milliseconds streamFallbackTimeout;

    // One model turn. Errors of the provider path reach the caller unchanged.
    static QCoro::Task<LLMResponse> generate(LlmConfig config, std::vector<ChatMessage> messages,
                                             std::vector<MCPTool> tools,
                                             std::optional<QString> systemPrompt = std::nullopt,
                                             CancelToken cancel = {});
    // The streamed twin; failures of the set-up (provider none, no handler, no consent)
    // are thrown when the stream is first iterated.
    static LLMStream generateStream(LlmConfig config, std::vector<ChatMessage> messages, QString systemPrompt,
                                    std::vector<MCPTool> tools, CancelToken cancel = {});

    // A tool's input schema for the OpenAI-style, Anthropic and Ollama-stream requests.
    static Json sanitizeSchemaForLlm(const std::optional<Json>& schema);
    // The same schema as Gemini's typed schema, in its wire form. Throws
    // std::invalid_argument for a "description", "properties" or "required" of the wrong kind.
    static Json _sanitizeGeminiSchema(const std::optional<Json>& schema);

    // The client cached under `key`, made by `create` when the key is new. A failed
    // factory leaves nothing behind.
    template <class T>
    static std::shared_ptr<T> _getOrCreateClient(const QString& key, const std::function<std::shared_ptr<T>()>& create);
    // For tests and diagnostics: the cached keys (they hold API keys: never log them), and
    // how often a factory ran in this process.
    static QStringList _clientCacheKeys();
    static int _clientFactoryRuns();

    static const QString kConsentRequiredMessage;
    static bool _requiresAiDataSharingConsent(const LlmConfig& config);

    // OpenAI, OpenAI-compatible and Mistral.
    static QString _openAiBaseUrl(const LlmConfig& config);
    static QString _mistralBaseUrl(const LlmConfig& config);
    static std::shared_ptr<OpenAiChatClient> _openAiClient(const LlmConfig& config);
    static std::shared_ptr<OpenAiChatClient> _mistralClient(const LlmConfig& config);
    static QCoro::Task<LLMResponse> _generateOpenAI(LlmConfig config, std::vector<ChatMessage> messages,
                                                    std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                                    CancelToken cancel = {});
    static QCoro::Task<LLMResponse> _generateMistral(LlmConfig config, std::vector<ChatMessage> messages,
                                                     std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                                     CancelToken cancel = {});
    static QCoro::Task<LLMResponse> _generateOpenAIWithClient(std::shared_ptr<OpenAiChatClient> client,
                                                              LlmConfig config, std::vector<ChatMessage> messages,
                                                              std::vector<MCPTool> tools,
                                                              std::optional<QString> systemPrompt,
                                                              CancelToken cancel = {});
    static Json _buildOpenAiChatMessages(const std::vector<ChatMessage>& messages,
                                         const std::optional<QString>& systemPrompt);
    // The chat-completion request body (without "stream"); the stream's tools carry "strict".
    static Json _openAiRequestBody(const LlmConfig& config, const std::vector<ChatMessage>& messages,
                                   const std::vector<MCPTool>& tools, const std::optional<QString>& systemPrompt,
                                   bool forStream);
    static LLMStream _streamOpenAI(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                   std::optional<QString> systemPrompt, CancelToken cancel = {});
    static LLMStream _streamMistral(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                    std::optional<QString> systemPrompt, CancelToken cancel = {});
    static LLMStream _streamOpenAIWithClient(std::shared_ptr<OpenAiChatClient> client, LlmConfig config,
                                             std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                             std::optional<QString> systemPrompt, CancelToken cancel = {});

    // Gemini and Anthropic. Both send the system prompt and then the conversation's system
    // messages, in order, as the provider's system instruction.
    static std::shared_ptr<GeminiClient> _geminiClient(const LlmConfig& config);
    static std::shared_ptr<AnthropicClient> _anthropicClient(const LlmConfig& config);
    static Json _geminiRequestBody(const LlmConfig& config, const std::vector<ChatMessage>& messages,
                                   const std::vector<MCPTool>& tools, const std::optional<QString>& systemPrompt);
    // Throws std::invalid_argument for a tool schema Anthropic cannot take.
    static Json _anthropicRequestBody(const LlmConfig& config, const std::vector<ChatMessage>& messages,
                                      const std::vector<MCPTool>& tools, const std::optional<QString>& systemPrompt);
    static QCoro::Task<LLMResponse> _generateGemini(LlmConfig config, std::vector<ChatMessage> messages,
                                                    std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                                    CancelToken cancel = {});
    static QCoro::Task<LLMResponse> _generateAnthropic(LlmConfig config, std::vector<ChatMessage> messages,
                                                       std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                                       CancelToken cancel = {});
    static LLMStream _streamGemini(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                   std::optional<QString> systemPrompt, CancelToken cancel = {});
    static LLMStream _streamAnthropic(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                      std::optional<QString> systemPrompt, CancelToken cancel = {});

    // Ollama.
    static QString _ollamaBaseUrl(const LlmConfig& config);
    static std::shared_ptr<OllamaClient> _ollamaClient(const LlmConfig& config);
    static Json _buildOllamaChatMessages(const std::vector<ChatMessage>& messages,
                                         const std::optional<QString>& systemPrompt);
    // The one-shot request sends each tool's schema as it is; the stream sanitises it.
    static Json _ollamaRequestBody(const LlmConfig& config, const std::vector<ChatMessage>& messages,
                                   const std::vector<MCPTool>& tools, const std::optional<QString>& systemPrompt,
                                   bool stream);
    static QCoro::Task<LLMResponse> _generateOllama(LlmConfig config, std::vector<ChatMessage> messages,
                                                    std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                                    CancelToken cancel = {});
    static LLMStream _streamOllama(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                   std::optional<QString> systemPrompt, CancelToken cancel = {});

private:
    static std::map<QString, std::any>& _clientCache();
    static void _noteFactoryRun();
    static LLMStream _selectStream(const LlmConfig& config, const std::vector<ChatMessage>& messages,
                                   const std::optional<QString>& systemPrompt, const std::vector<MCPTool>& tools,
                                   const CancelToken& cancel);
};

// The time-out of a configuration in whole seconds as cache keys write it: timeoutSeconds
// when 1 or more, else 600.
QString timeoutKeySeconds(const LlmConfig& config);

// The system prompt when not blank, then every non-empty system message, joined by a blank line.
QString systemInstructionText(const std::vector<ChatMessage>& messages, const std::optional<QString>& systemPrompt);

// A made-up tool-call id: "call_" + name + "_" + a new UUID v4.
QString madeUpToolCallId(const QString& name);

template <class T>
std::shared_ptr<T> LLMService::_getOrCreateClient(const QString& key,
                                                  const std::function<std::shared_ptr<T>()>& create) {
    auto& cache = _clientCache();
    if (auto it = cache.find(key); it != cache.end()) return std::any_cast<std::shared_ptr<T>>(it->second);
    _noteFactoryRun();
    std::shared_ptr<T> client = create();
    cache.emplace(key, client);
    return client;
}

} // namespace mcp_core
