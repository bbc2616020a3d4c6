#pragma once
// The application's model gateway. One object holds the configuration of one
// model (provider, model name, limits, one client per provider) and turns a
// conversation into one model turn with generateChatCompletion. A turn keeps
// no state in the gateway; the conversation engine runs one turn at a time.
//
// A turn, in order: configuration check, data-sharing consent, attachments
// turned into text or smaller images, tool-calling rules added to system
// messages, temperature and output limit settled (with the Mistral rule),
// the provider's path (an LlmProviderPath installed by the provider's
// configuration), and finally the "no_tool" rule on the answer.
//
// Owners keep the gateway in a std::shared_ptr (or otherwise alive) until a
// turn they started has ended.

#include "norbrel/services/llm/provider_path.h"
#include "norbrel/services/llm/response.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/change_notifier.h"
#include "norbrel_api/models/chat_message.h"
#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

using ChatMessage = norbrel_api::ChatMessage;
using MCPTool = norbrel_api::MCPTool;
using MCPToolResult = norbrel_api::MCPToolResult;
using MessageAttachment = norbrel_api::MessageAttachment;

// The named arguments of generateChatCompletion.
struct ChatCompletionOptions {
    std::optional<std::vector<MCPTool>> availableTools; // none or empty: no tools
    bool forceNoToolCalls = false;                      // ask for an answer without tools
    std::optional<std::int64_t> maxTokens;              // overrides the service default
    std::optional<double> temperature;                  // overrides the service default
    StreamChunkCallback onStreamChunk;                  // each non-empty text delta
    mcp_core::CancelToken cancel;                       // aborts the provider request under way
};

// The task server's model proxy values of an OpenAI-compatible set-up.
struct OpenAICompatibleTargets {
    std::optional<QString> targetApiKey;
    std::optional<QString> targetBaseUrl;
    std::optional<QString> targetProvider;
};

// The base address of a local Ollama server (loopback, port 11434, path /api).
inline const char* const kDefaultOllamaUrl = "http://127.0.0.1:11434/api";
// The domain that marks a Mistral endpoint.
inline const char* const kMistralDomain = "mistral.ai";

// Cleans a tool's input schema for the Ollama path; see the source for the
// rules. No schema gives {"type": "string"}.
mcp_core::Json _sanitizeToolSchema(const std::optional<mcp_core::Json>& schema);

class LLMService : public ChangeNotifier, public ServiceLogging, public std::enable_shared_from_this<LLMService> {
public:
    LLMService();
    ~LLMService() override;

    // ---- one turn ----
    QCoro::Task<LLMResponse> generateChatCompletion(std::vector<ChatMessage> messages,
                                                    ChatCompletionOptions options = {});

    // ---- accessors ----
    bool isConfigured() const { return _provider != LLMProvider::none; }
    bool isSlm() const;
    QString toolDeliveryStrategy() const;
    QString toolFilteringLlmSource() const;
    bool enable2ndStageToolFiltering() const;
    std::int64_t tokenWarningThreshold() const { return _tokenWarningThreshold; }

    LLMProvider provider() const { return _provider; }
    const QString& model() const { return _model; }
    const std::optional<QString>& baseUrl() const { return _baseUrl; }
    const std::optional<QString>& openAICompatibleModel() const { return _openAICompatibleModel; }
    bool useNativeToolCall() const { return _useNativeToolCall; }
    double temperature() const { return _temperature; }
    std::int64_t maxTokens() const { return _maxTokens; }
    std::int64_t maxToolOutputSize() const { return _maxToolOutputSize; }
    bool hideThinkBlocks() const { return _hideThinkBlocks; }
    bool useSimplifiedPrompts() const { return _useSimplifiedPrompts; }
    const std::optional<QString>& serviceTier() const { return _serviceTier; }
    const std::optional<QString>& reasoningEffort() const { return _reasoningEffort; }
    std::optional<bool> enable2ndStageToolFilteringOverride() const { return _enable2ndStageToolFilteringOverride; }
    const std::shared_ptr<LLMService>& llm2Service() const { return _llm2Service; }
    bool isMultiModal() const { return _isMultiModal; }
    // False when a turn would be refused for want of the user's consent to
    // send data to this provider (a local model never needs it).
    bool hasAiDataSharingConsent() const;
    bool pdfEngineReady() const { return _pdfEngineReady; }

    // The client (path object) of a provider, nullptr when none was set up.
    std::shared_ptr<LlmProviderPath> providerPath(LLMProvider provider) const;

    // ---- small setters ----
    void setIsMultiModal(bool value); // listeners are not told
    void setUseSimplifiedPrompts(bool value);
    void setToolFilteringLlmSource(const QString& source); // also drops llm2Service
    void setEnable2ndStageToolFiltering(std::optional<bool> value);
    // Each given value is clamped: output limit 0..2,000,000, tool output
    // 0..100,000,000, warning threshold 1,000..100,000,000. Tells listeners.
    void applySessionLimits(std::optional<std::int64_t> maxTokens, std::optional<std::int64_t> maxToolOutputSize,
                            std::optional<std::int64_t> tokenWarningThreshold);
    void dispose();

    // The common end of every configuration: `path` becomes the provider's
    // client (replacing an earlier one), `provider` and `model` are set and
    // listeners are told. Clients of other providers stay in place.
    void installProviderPath(LLMProvider provider, std::shared_ptr<LlmProviderPath> path, const QString& model);

    // ---- provider configurations ----
    // Each configures the gateway for its provider by building that provider's
    // client and installing it; each lives with its provider's path
    // (llm_gemini_path.cpp, llm_openai_path.cpp, ...).
    virtual QCoro::Task<void> initializeGemini(QString apiKey, QString model);
    virtual QCoro::Task<void> initializeOpenAI(QString apiKey, QString model);
    virtual QCoro::Task<void> initializeClaude(QString apiKey, QString model);
    virtual QCoro::Task<void> initializeOllama(QString baseUrl, QString model, std::optional<QString> apiKey,
                                               bool useNativeToolCall = true);
    virtual QCoro::Task<void> initializeOpenAICompatible(std::optional<QString> apiKey, QString baseUrl, QString model,
                                                         OpenAICompatibleTargets targets = {});

    // ---- configuration from plain values, on-device model, second model ----
    // Configures the provider named by `providerWord` (case-insensitive:
    // "gemini"/"google", "openai", "claude"/"anthropic", "ollama", "mistral",
    // "openai_compatible"/"openaicompatible", "embedded"); an empty model takes
    // the provider's default. Any other word leaves the gateway as it was. The
    // configuration's errors reach the caller.
    QCoro::Task<void> initializeFromParams(std::optional<QString> apiKey, std::optional<QString> baseUrl, QString model,
                                           QString providerWord, bool useNativeToolCall);
    // Sets the provider to embedded (before loading) and makes the on-device
    // engine hold `modelPath`; fails with "Embedded model failed to load: <path>".
    virtual QCoro::Task<void> initializeEmbedded(int gpuLayers, QString modelPath,
                                                 std::function<void(double)> onProgress = {});
    // The gateway of the "LLM 2" settings, built once and kept; none when the
    // second model is not configured or cannot be set up. Never fails.
    QCoro::Task<std::shared_ptr<LLMService>> getLlm2Service();
    // One prompt answered without tools (512 tokens, temperature 0) by this
    // gateway, or by the second one when `source` is "llm2" and it is
    // configured. None on any failure; never fails.
    // `cancel` aborts the request (which then gives none).
    QCoro::Task<std::optional<QString>> generateFastCompletion(QString prompt, QString source,
                                                               mcp_core::CancelToken cancel = {});
    // Makes the second gateways built by getLlm2Service; tests replace it.
    using GatewayFactory = std::function<std::shared_ptr<LLMService>()>;
    static void setLlm2FactoryForTesting(GatewayFactory factory); // empty: a plain LLMService

    // Saved values of the Ollama set-up; never fail (an error is printed).
    // An absent or empty key removes the stored one.
    QCoro::Task<void> _saveOllamaUrl(QString url);
    QCoro::Task<void> _saveOllamaModel(QString model);
    QCoro::Task<void> _saveOllamaApiKey(std::optional<QString> key);

    // ---- saved provider settings ----
    // Restores the numeric defaults and the last provider and model; never fails.
    QCoro::Task<void> loadSavedProviderAndModel();
    // Writes "llm_provider" (member name) and "llm_model"; never fails.
    QCoro::Task<void> _saveProviderAndModel(LLMProvider provider, QString model);
    // The Gemini key under "gemini_api_key"; never fail.
    QCoro::Task<void> _saveApiKey(QString key);
    QCoro::Task<std::optional<QString>> loadSavedApiKey();
    // A provider key from secure storage; one left in the preferences store
    // under the same name is moved into secure storage. Throws what the stores throw.
    static QCoro::Task<std::optional<QString>> _readProviderKey(QString name);

    // Saved values of the Ollama and OpenAI-compatible set-ups; never fail
    // (an error is printed and gives none).
    QCoro::Task<std::optional<QString>> loadSavedOllamaUrl();
    QCoro::Task<std::optional<QString>> loadSavedOllamaModel();
    QCoro::Task<std::optional<QString>> loadSavedOllamaApiKey();
    QCoro::Task<std::optional<QString>> loadSavedOpenAICompatibleUrl();   // also sets baseUrl
    QCoro::Task<std::optional<QString>> loadSavedOpenAICompatibleModel(); // also sets openAICompatibleModel
    QCoro::Task<std::optional<QString>> loadSavedOpenAICompatibleApiKey();
    // A non-empty key is written to secure storage, none or an empty one
    // removes the stored key; never fails.
    QCoro::Task<void> _saveOpenAICompatibleApiKey(std::optional<QString> key);

    // ---- endpoint predicates ----
    bool _shouldAvoidOpenAICompatibleStreaming() const;
    bool _isServerLlmProxyBaseUrl() const;
    bool _isEmbeddedModelSelection() const;
    bool _isLocalOpenAICompatibleEndpoint() const;
    // localhost, 127.0.0.0/8 or ::1; an address without a scheme is read as http.
    static bool _isLoopbackAddress(const QString& address);

    // ---- turn steps ----
    std::optional<std::int64_t> _normalizeMaxTokens(std::optional<std::int64_t> maxTokens) const;
    bool _requiresAiDataSharingConsent() const;
    void _ensureAiDataSharingConsent() const; // throws the consent message
    QCoro::Task<LLMResponse> _generateWithEmbedded(std::optional<std::vector<MCPTool>> tools,
                                                   std::vector<ChatMessage> messages, StreamChunkCallback onStreamChunk,
                                                   std::int64_t maxTokens, double temperature);

    // ---- attachments ----
    QCoro::Task<std::vector<ChatMessage>> _preprocessAttachments(std::vector<ChatMessage> messages);
    QCoro::Task<QString> _extractTextFromAttachment(MessageAttachment attachment);
    QCoro::Task<void> _ensurePdfEngine();

    // ---- prompt shaping ----
    static QString toolCallingRulesText();
    static std::vector<ChatMessage> _ensureToolCallingRulesInMessages(const std::vector<ChatMessage>& messages);
    static std::optional<QString> _extractSystemMessage(const std::vector<ChatMessage>& messages);
    static QString _buildSimplifiedPrompt(const std::vector<ChatMessage>& messages,
                                          const std::optional<std::vector<MCPTool>>& tools);

    // ---- overload retry ----
    // The wait between tries; tests replace it to run without real time.
    using RetryWait = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;
    static void setRetryWaitForTesting(RetryWait wait); // empty: a real timer
    // The provider reported overload or a rate limit: its HTTP status or its
    // own error code holds one of the overload markers. Message texts alone
    // never count.
    static bool _isOverloadError(const std::exception_ptr& error);
    template <class T>
    QCoro::Task<T> _generateWithRetry(std::function<QCoro::Task<T>()> operation);

    // ---- tool calls written into the answer text ----
    // Every recognised call in text order; never fails. Names are not checked
    // here: the paths keep only calls to offered tools (_keepOfferedToolCalls).
    static std::vector<LLMToolCall> _extractToolCalls(const QString& answer);
    static std::vector<LLMToolCall> _extractPlainTextToolCalls(const QString& text);
    static std::vector<LLMToolCall> _extractArgsBracketToolCalls(const QString& text);
    static std::vector<LLMToolCall> _extractFunctionSyntaxToolCalls(const QString& text);
    static QString _convertJsObjectToJson(const QString& text);
    static mcp_core::Json _parseLooseKeyValueArgs(const QString& text);
    static mcp_core::Json _parseLooseArgValue(const QString& text);
    // The leading balanced JSON object of `text` (which must begin with "{"),
    // or empty text.
    static QString _extractBalancedJson(const QString& text);
    static QString _extractBalancedJson(QStringView text);
    // The calls whose names were offered in this turn, in order; none when no
    // tools were offered. A model must not reach a tool it was not given by
    // writing its name into the text.
    static std::vector<LLMToolCall> _keepOfferedToolCalls(std::vector<LLMToolCall> calls,
                                                          const std::optional<std::vector<MCPTool>>& tools);

    // ---- tool-result shrinking ----
    static QString _truncateLargeToolResults(const ChatMessage& message);
    static std::optional<QString> _tryBuildCompactFileListSummary(const MCPToolResult& result);
    static std::optional<QString> _extractCalledToolName(const QString& text);
    static bool _looksLikeBase64Blob(const QString& text);

protected:
    QCoro::Task<LLMResponse> _generateChatCompletionInternal(std::vector<ChatMessage> messages,
                                                             ChatCompletionOptions options);
    QCoro::Task<LLMResponse> _dispatch(std::vector<ChatMessage> messages, const ChatCompletionOptions& options,
                                       std::optional<std::int64_t> maxTokens, double temperature);
    QCoro::Task<LLMResponse> _callPath(LLMProvider provider, LlmTurn turn);
    static LLMResponse _applyNoToolRule(LLMResponse response);

    // Reads "llm_temperature", "llm_max_tokens", "llm_max_tool_output_chars"
    // and, with `displayFlags`, "llm_hide_think_blocks" and
    // "llm_use_simplified_prompts" from the preferences store; each present
    // value replaces its field. Throws what the store throws.
    void _applyStoredGenerationSettings(bool displayFlags);
    static QCoro::Task<void> _waitBeforeRetry(std::chrono::milliseconds delay);
    // Tells the listeners unless the gateway was disposed.
    void tell();

    // State, in the order the gateway declares it. The clients are the path
    // objects, one slot per provider.
    std::array<std::shared_ptr<LlmProviderPath>, kAllLLMProviders.size()> _clients;
    LLMProvider _provider = LLMProvider::none;
    std::optional<QString> _baseUrl;
    std::optional<QString> _openAICompatibleModel;
    QString _model;
    bool _useNativeToolCall = true;
    double _temperature = 0.2;
    std::int64_t _maxTokens = 0;
    std::int64_t _maxToolOutputSize = 2560000;
    bool _hideThinkBlocks = true;
    bool _useSimplifiedPrompts = false;
    std::int64_t _tokenWarningThreshold = 150000;
    std::optional<QString> _serviceTier;
    std::optional<QString> _reasoningEffort;
    std::optional<bool> _enable2ndStageToolFilteringOverride;
    QString _toolFilteringLlmSourceOverride = QStringLiteral("llm1");
    std::shared_ptr<LLMService> _llm2Service;
    bool _isMultiModal = true;
    bool _pdfEngineReady = false;
    bool _disposed = false;
    // Cancelled by dispose: a model load still waiting for its turn is dropped.
    mcp_core::CancelToken _disposedCancel;
};

template <class T>
QCoro::Task<T> LLMService::_generateWithRetry(std::function<QCoro::Task<T>()> operation) {
    constexpr int kMaxRetries = 4;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            co_return co_await operation();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!_isOverloadError(failure)) std::rethrow_exception(failure);
        if (attempt > kMaxRetries) {
            logBridge.info(QStringLiteral("[LLM Service] Gemini still overloaded after %1 retries").arg(kMaxRetries));
            throw std::runtime_error(
                "Gemini API is overloaded. Already retried 5 times automatically. Please wait a few minutes and try "
                "again.");
        }
        const auto delay = std::chrono::milliseconds(3000 * attempt);
        logBridge.info(QStringLiteral("[LLM Service] Provider overloaded, retry %1 in %2 s")
                           .arg(attempt)
                           .arg(delay.count() / 1000));
        co_await _waitBeforeRetry(delay);
    }
}

} // namespace norbrel
