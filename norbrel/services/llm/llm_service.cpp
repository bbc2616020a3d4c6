/*
 * Takes a chat turn from the caller to the client of the selected provider and brings the answer
 * back in one common form. A turn passes the consent check, attachment and prompt preparation, and
 * the choice of limits; _dispatch then picks the client and the streaming mode, and
 * _applyNoToolRule cleans up the reply. Remote and Ollama clients sit in _clients, indexed by the
 * provider value, while the on-device backend sits in one slot shared by all gateways. A client
 * has to be installed before its provider can answer. Changes to provider, model or limits are
 * announced through tell, which falls silent after dispose.
 */
#include "norbrel/services/llm/llm_service.h"

#include "norbrel/services/llm/on_device_usage.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/services/settings/llm_settings_service.h"

#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/error_text.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace norbrel {

using mcp_core::errorText;
using mcp_core::Json;
using norbrel_api::ChatRole;

// ---- provider enumeration ----

QString llmProviderName(LLMProvider provider) {
    // llmProviderFromName compares against these exact words, so changing one makes names kept
    // elsewhere in the old spelling read as none.
    switch (provider) {
    case LLMProvider::none: return QStringLiteral("none");
    case LLMProvider::gemini: return QStringLiteral("gemini");
    case LLMProvider::openai: return QStringLiteral("openai");
    case LLMProvider::claude: return QStringLiteral("claude");
    case LLMProvider::ollama: return QStringLiteral("ollama");
    case LLMProvider::openaiCompatible: return QStringLiteral("openaiCompatible");
    case LLMProvider::embedded: return QStringLiteral("embedded");
    }
    return QStringLiteral("none");
}

QString llmProviderText(LLMProvider provider) { return QStringLiteral("LLMProvider.") + llmProviderName(provider); }

// The comparison is exact: "gemini" is found, "Gemini" is not. Unknown text gives none, which
// generateChatCompletion refuses as not configured.
LLMProvider llmProviderFromName(const QString& name) {
    for (auto p : kAllLLMProviders)
        if (llmProviderName(p) == name) return p;
    return LLMProvider::none;
}

// These words are for people, as in "Gemini not initialized", and are not read back by
// llmProviderFromName.
QString llmProviderWord(LLMProvider provider) {
    switch (provider) {
    case LLMProvider::gemini: return QStringLiteral("Gemini");
    case LLMProvider::openai: return QStringLiteral("OpenAI");
    case LLMProvider::claude: return QStringLiteral("Claude");
    case LLMProvider::ollama: return QStringLiteral("Ollama");
    case LLMProvider::openaiCompatible: return QStringLiteral("OpenAI-compatible provider");
    case LLMProvider::embedded: return QStringLiteral("Embedded");
    case LLMProvider::none: break;
    }
    return {};
}

LlmProviderError::LlmProviderError(const QString& text, int status, QString code)
    : mcp_core::SelfDescribedError(text.toStdString()), _status(status), _code(std::move(code)) {}

namespace {

// One slot for the process, built at first use, so all gateways share the same on-device backend.
std::shared_ptr<LlmEmbeddedBackend>& embeddedSlot() {
    static std::shared_ptr<LlmEmbeddedBackend> slot;
    return slot;
}

// The numeric value of the provider is the index into _clients, so the container needs a place for
// every enumerator.
std::size_t slotOf(LLMProvider provider) { return static_cast<std::size_t>(provider); }

constexpr const char* kConsentMessage =
    ("AI data-sharing consent is required before sending prompts to remote AI providers. Open LLM Settings and enable "
     "\"Allow sending my prompts/data to AI providers\".");

} // namespace

// Returns a share of the backend, not a reference to the slot, so a turn keeps its backend alive
// even if setCurrent replaces it meanwhile.
std::shared_ptr<LlmEmbeddedBackend> LlmEmbeddedBackend::current() { return embeddedSlot(); }
void LlmEmbeddedBackend::setCurrent(std::shared_ptr<LlmEmbeddedBackend> backend) {
    embeddedSlot() = std::move(backend);
}

// ---- construction and accessors ----

LLMService::LLMService() = default;
// Covers a gateway that is dropped without dispose. After dispose the release runs a second time
// for the same gateway, so it has to accept that.
LLMService::~LLMService() { OnDeviceModelUsage::release(this); }

std::shared_ptr<LlmProviderPath> LLMService::providerPath(LLMProvider provider) const {
    return _clients[slotOf(provider)];
}

void LLMService::installProviderPath(LLMProvider provider, std::shared_ptr<LlmProviderPath> path,
                                     const QString& model) {
    _clients[slotOf(provider)] = std::move(path);
    // Moving to any other provider gives up this gateway's share of the on-device model;
    // installing the embedded one keeps it.
    if (provider != LLMProvider::embedded) OnDeviceModelUsage::release(this);
    _provider = provider;
    _model = model;
    tell();
}

// Decides in three steps: provider, size in the name, then known words in the name. The first step
// that says yes ends the search.
bool LLMService::isSlm() const {
    if (_provider == LLMProvider::embedded) {
        logBridge.info(QStringLiteral("[LLM Service] isSlm: on-device model"));
        return true;
    }
    const QString name = _model.toLower();
    // Reads a parameter count that follows the start or a separator: "llama3.1:8b-instruct" gives
    // 8 and "qwen2.5-0.5b" gives 0.5. In "mixtral-8x7b" the 7 follows an x, so nothing matches.
    static const QRegularExpression sizePattern(QStringLiteral(R"((?:^|[:\-_.])([0-9]+\.?[0-9]*)b(?:\b|-))"));
    const auto match = sizePattern.match(name);
    if (match.hasMatch()) {
        bool ok = false;
        const double size = match.captured(1).toDouble(&ok);
        // 14 itself still counts as small. A larger size does not settle the answer; the words
        // below are tried as well.
        if (ok && size <= 14) {
            logBridge.info(QStringLiteral("[LLM Service] isSlm: %1 has %2B parameters").arg(_model).arg(size));
            return true;
        }
    }
    // "mini" is listed with its separator because "gemini" contains it: "gpt-4o-mini" is small,
    // "gemini-3.8-pro" is not.
    for (const char* marker : {"phi", "tiny", "nano", ":mini", "-mini"}) {
        if (name.contains(QLatin1String(marker))) {
            logBridge.info(QStringLiteral("[LLM Service] isSlm: %1 names a small model").arg(_model));
            return true;
        }
    }
    logBridge.info(QStringLiteral("[LLM Service] isSlm: %1 is not a small model").arg(_model));
    return false;
}

QString LLMService::toolDeliveryStrategy() const { return LlmSettingsService::instance().toolDeliveryStrategy(); }

// An override of "llm1" is treated like no override, so the stored setting decides in both cases.
QString LLMService::toolFilteringLlmSource() const {
    if (!_toolFilteringLlmSourceOverride.isEmpty() && _toolFilteringLlmSourceOverride != QLatin1String("llm1"))
        return _toolFilteringLlmSourceOverride;
    return LlmSettingsService::instance().toolFilteringLlmSource();
}

// The override wins, then the stored choice. With neither, the second stage is on unless the
// settings service, not this gateway's own isSlm, reports a small model.
bool LLMService::enable2ndStageToolFiltering() const {
    if (_enable2ndStageToolFilteringOverride) return *_enable2ndStageToolFilteringOverride;
    const auto& settings = LlmSettingsService::instance();
    if (auto stored = settings.enable2ndStageToolFiltering()) return *stored;
    return !settings.isSlm();
}

void LLMService::setIsMultiModal(bool value) {
    _isMultiModal = value;
    logBridge.info(QStringLiteral("[LLM Service] isMultiModal=") + (value ? "true" : "false"));
}

void LLMService::setUseSimplifiedPrompts(bool value) {
    _useSimplifiedPrompts = value;
    tell();
}

void LLMService::setToolFilteringLlmSource(const QString& source) {
    _toolFilteringLlmSourceOverride = source;
    // The second service was made for the former source, so it is dropped to keep it from
    // answering for the new one.
    _llm2Service.reset();
    tell();
}

void LLMService::setEnable2ndStageToolFiltering(std::optional<bool> value) {
    _enable2ndStageToolFilteringOverride = value;
    tell();
}

void LLMService::applySessionLimits(std::optional<std::int64_t> maxTokens,
                                    std::optional<std::int64_t> maxToolOutputSize,
                                    std::optional<std::int64_t> tokenWarningThreshold) {
    // A value that is not given leaves the limit as it is; one out of range is pulled to the
    // nearest bound, so 5000000 becomes 2000000 and -1 becomes 0. _normalizeMaxTokens later reads
    // 0 as no limit.
    if (maxTokens) _maxTokens = std::clamp<std::int64_t>(*maxTokens, 0, 2000000);
    if (maxToolOutputSize) _maxToolOutputSize = std::clamp<std::int64_t>(*maxToolOutputSize, 0, 100000000);
    if (tokenWarningThreshold)
        _tokenWarningThreshold = std::clamp<std::int64_t>(*tokenWarningThreshold, 1000, 100000000);
    tell();
}

void LLMService::dispose() {
    // Set before the cancel, so that whatever the cancel sets off finds tell already silent.
    _disposed = true;
    _disposedCancel.cancel();
    OnDeviceModelUsage::release(this); // the gateway's share of the on-device model
}

void LLMService::tell() {
    // A disposed gateway no longer tells its listeners anything.
    if (!_disposed) notifyListeners();
}

// The provider configurations live with their paths (llm_*_path.cpp).

// ---- endpoint predicates ----

bool LLMService::_isServerLlmProxyBaseUrl() const {
    const QString url = _baseUrl.value_or(QString()).trimmed().toLower();
    return !url.isEmpty() && url.contains(QLatin1String("/api/v1/llm"));
}

bool LLMService::_isEmbeddedModelSelection() const {
    return _model.trimmed().toLower().endsWith(QLatin1String(".gguf"));
}

bool LLMService::_shouldAvoidOpenAICompatibleStreaming() const {
    // All three conditions must hold: a compatible provider, the server's proxy address and a
    // .gguf model. _dispatch then passes no callback, and the answer comes whole.
    return _provider == LLMProvider::openaiCompatible && _isServerLlmProxyBaseUrl() && _isEmbeddedModelSelection();
}

bool LLMService::_isLocalOpenAICompatibleEndpoint() const {
    const QString text = _baseUrl.value_or(QString()).trimmed();
    if (text.isEmpty()) return false;
    const QUrl url(text);
    // Text without a scheme, such as "localhost", has no host for QUrl, so the whole text is
    // compared instead. An empty address counts as not local.
    const QString host = (url.isValid() && !url.host().isEmpty()) ? url.host() : text;
    const QString h = host.toLower();
    return h == QLatin1String("localhost") || h == QLatin1String("127.0.0.1") || h == QLatin1String("::1");
}

bool LLMService::_isLoopbackAddress(const QString& address) {
    QString text = address.trimmed();
    if (text.isEmpty()) return false;
    if (!text.contains(QLatin1String("://"))) text = QStringLiteral("http://") + text;
    const QUrl url(text);
    if (!url.isValid()) return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost")) return true;
    // Apart from "localhost" only literal addresses are accepted; a name like "127.example.com" is
    // refused whatever it resolves to.
    return mcp_core::isIpLiteral(host) && mcp_core::isLoopbackHost(host);
}

// ---- one turn ----

std::optional<std::int64_t> LLMService::_normalizeMaxTokens(std::optional<std::int64_t> maxTokens) const {
    // A value given by the caller wins even when it is 0, which then means no limit and does not
    // fall back to _maxTokens.
    const std::int64_t value = maxTokens.value_or(_maxTokens);
    if (value < 1) return std::nullopt;
    return value;
}

bool LLMService::_requiresAiDataSharingConsent() const {
    switch (_provider) {
    case LLMProvider::gemini:
    case LLMProvider::openai:
    case LLMProvider::claude: return true;
    // A compatible provider may be a server on this machine or a hosted one, so the address
    // decides. Without an address consent is required.
    case LLMProvider::openaiCompatible: return !_isLocalOpenAICompatibleEndpoint();
    case LLMProvider::ollama: {
        // A remote Ollama server receives the prompts as much as any hosted
        // provider does. Without a client nothing is sent at all.
        const auto path = providerPath(LLMProvider::ollama);
        return path && !_isLoopbackAddress(path->endpoint());
    }
    case LLMProvider::none:
    case LLMProvider::embedded: return false;
    }
    return false;
}

// True also when the provider needs no consent, so it answers whether a turn may be sent, not
// whether the user has agreed.
bool LLMService::hasAiDataSharingConsent() const {
    return !_requiresAiDataSharingConsent() || AppPreferencesService::instance().aiDataSharingConsent();
}

void LLMService::_ensureAiDataSharingConsent() const {
    if (!_requiresAiDataSharingConsent()) return;
    if (AppPreferencesService::instance().aiDataSharingConsent()) return;
    throw std::runtime_error(kConsentMessage);
}

QCoro::Task<LLMResponse> LLMService::generateChatCompletion(std::vector<ChatMessage> messages,
                                                            ChatCompletionOptions options) {
    // A throw-away gateway may be dropped by its owner while the turn waits.
    const auto keepAlive = weak_from_this().lock();
    co_return co_await _generateChatCompletionInternal(std::move(messages), std::move(options));
}

QCoro::Task<LLMResponse> LLMService::_generateChatCompletionInternal(std::vector<ChatMessage> messages,
                                                                     ChatCompletionOptions options) {
    if (_provider == LLMProvider::none) throw std::runtime_error("LLM service not configured");
    // Stands before the attachments are prepared and before the dispatch, so without consent the
    // turn ends with no provider called.
    _ensureAiDataSharingConsent();

    std::vector<ChatMessage> prepared = co_await _preprocessAttachments(std::move(messages));
    if (LlmSettingsService::instance().injectToolCallingRules()) prepared = _ensureToolCallingRulesInMessages(prepared);

    double temperature = options.temperature.value_or(_temperature);
    const auto maxTokens = _normalizeMaxTokens(options.maxTokens);

    // The model name counts under any provider, the address only for compatible ones, where the
    // model may have a name that does not show its origin.
    const bool isMistral = _model.toLower().contains(QLatin1String("mistral")) ||
                           (_provider == LLMProvider::openaiCompatible &&
                            _baseUrl.value_or(QString()).toLower().contains(QLatin1String(kMistralDomain)));
    const bool hasTools = options.availableTools && !options.availableTools->empty();
    // With tools 0.7 becomes 0.2, while 0.3 stays as it is. The rule also overrides a temperature
    // given in the options.
    if (isMistral && hasTools && temperature > 0.3) {
        logBridge.info(QStringLiteral("[LLM Service] Mistral with tools: temperature %1 -> 0.2").arg(temperature));
        temperature = 0.2;
    }

    std::exception_ptr failure;
    std::optional<LLMResponse> response;
    try {
        response.emplace(co_await _dispatch(std::move(prepared), options, maxTokens, temperature));
    } catch (...) {
        failure = std::current_exception();
    }
    // The same exception is thrown on after logging, so callers still get its own type, such as
    // LlmProviderError with status and code.
    if (failure) {
        logBridge.info(QStringLiteral("Error generating chat completion: ") + errorText(failure));
        std::rethrow_exception(failure);
    }
    co_return _applyNoToolRule(std::move(*response));
}

QCoro::Task<LLMResponse> LLMService::_dispatch(std::vector<ChatMessage> messages, const ChatCompletionOptions& options,
                                               std::optional<std::int64_t> maxTokens, double temperature) {
    const auto& tools = options.availableTools;
    const auto& stream = options.onStreamChunk;

    // Moves the messages out, so it may be called once per dispatch; every branch below calls it
    // once and returns. passForce and passLimits choose what reaches the client, and values held
    // back keep the defaults of LlmTurn.
    auto turn = [&](bool passForce, bool passLimits, StreamChunkCallback callback) {
        LlmTurn t;
        t.messages = std::move(messages);
        t.tools = tools;
        t.forceNoToolCalls = passForce && options.forceNoToolCalls;
        if (passLimits) {
            t.maxTokens = maxTokens;
            t.temperature = temperature;
        }
        t.onStreamChunk = std::move(callback);
        t.cancel = options.cancel;
        return t;
    };

    // Values are settled before each co_await: g++ 12 destroys some
    // temporaries of a co_await full-expression twice.
    switch (_provider) {
    case LLMProvider::embedded: {
        std::optional<std::vector<MCPTool>> embeddedTools;
        // The backend has no switch for forbidding tool calls, so the tools themselves are
        // withheld.
        if (!options.forceNoToolCalls) embeddedTools = tools;
        const auto backend = LlmEmbeddedBackend::current();
        if (!backend || !backend->isLoaded())
            throw std::runtime_error(
                "Embedded model is not loaded. Please select and download a model in LLM Settings → Embedded.");
        // The turn's cancel reaches the engine, which stops decoding at its next token.
        co_return co_await backend->generateResponse(std::move(messages), std::move(embeddedTools),
                                                     maxTokens.value_or(1024), temperature, stream, options.cancel);
    }
    // Handled before the split into streamed and whole answers, because this client takes the
    // callback in either case and an empty one means no stream.
    case LLMProvider::ollama: co_return co_await _callPath(_provider, turn(false, true, stream));
    default: break;
    }
    if (stream) {
        switch (_provider) {
        case LLMProvider::openaiCompatible: {
            StreamChunkCallback callback;
            if (!_shouldAvoidOpenAICompatibleStreaming()) callback = stream;
            co_return co_await _callPath(_provider, turn(true, true, std::move(callback)));
        }
        case LLMProvider::openai: co_return co_await _callPath(_provider, turn(true, true, stream));
        // The limits are held back because the Gemini client reads maximum and temperature from
        // the service itself.
        case LLMProvider::gemini: co_return co_await _callPath(_provider, turn(true, false, stream));
        // Claude with a callback ends up here and is served by the second switch, which hands it
        // the stream as well.
        default: break;
        }
    }
    logBridge.info(QStringLiteral("[LLM Service] ") + llmProviderText(_provider) +
                   QStringLiteral(" uses text-based tool calling when the model returns no native calls"));
    // An empty callback is how a client is told to answer whole, as _generateWithGemini does when
    // onStreamChunk is empty.
    const StreamChunkCallback noStream;
    switch (_provider) {
    case LLMProvider::gemini: co_return co_await _callPath(_provider, turn(false, false, noStream));
    case LLMProvider::openai: co_return co_await _callPath(_provider, turn(false, true, noStream));
    case LLMProvider::claude: co_return co_await _callPath(_provider, turn(false, true, stream));
    case LLMProvider::openaiCompatible: co_return co_await _callPath(_provider, turn(true, true, noStream));
    default: break;
    }
    throw std::runtime_error("LLM service not configured");
}

QCoro::Task<LLMResponse> LLMService::_callPath(LLMProvider provider, LlmTurn turn) {
    // The local share keeps the client alive until the turn ends, even if its slot is refilled
    // while the turn waits.
    const auto path = providerPath(provider);
    if (!path) throw std::runtime_error((llmProviderWord(provider) + QStringLiteral(" not initialized")).toStdString());
    co_return co_await path->generate(*this, std::move(turn));
}

// A call of "no_tool" is the model's way to say that nothing fits. Its reason replaces the answer
// text: a call with reason "No weather tool" gives that as content and is removed, while calls of
// other tools stay.
LLMResponse LLMService::_applyNoToolRule(LLMResponse response) {
    const auto& calls = response.toolCalls();
    const auto first = std::find_if(calls.begin(), calls.end(),
                                    [](const LLMToolCall& c) { return c.name() == QLatin1String("no_tool"); });
    if (first == calls.end()) return response;
    QString content = QStringLiteral("No matching tool found.");
    // Searching is possible without a check because the LLMToolCall constructor turns arguments
    // that are no object into {}. A reason that is missing or not text leaves the standard
    // sentence.
    if (const auto reason = first->arguments().find("reason");
        reason != first->arguments().end() && reason->is_string())
        content = QString::fromStdString(reason->get<std::string>());
    std::vector<LLMToolCall> others;
    for (const auto& c : calls)
        if (c.name() != QLatin1String("no_tool")) others.push_back(c);
    return LLMResponse(content, std::move(others), response.usage(), response.finishReason());
}

// Goes straight to the on-device backend whatever provider is selected, without the consent check,
// the prompt preparation or the no_tool rule of a normal turn.
QCoro::Task<LLMResponse> LLMService::_generateWithEmbedded(std::optional<std::vector<MCPTool>> tools,
                                                           std::vector<ChatMessage> messages,
                                                           StreamChunkCallback onStreamChunk, std::int64_t maxTokens,
                                                           double temperature) {
    const auto backend = LlmEmbeddedBackend::current();
    if (!backend || !backend->isLoaded())
        throw std::runtime_error(
            "Embedded model is not loaded. Please select and download a model in LLM Settings → Embedded.");
    co_return co_await backend->generateResponse(std::move(messages), std::move(tools), maxTokens, temperature,
                                                 std::move(onStreamChunk));
}

// ---- records ----

LLMToolCall::LLMToolCall(QString name, Json arguments, std::optional<QString> id)
    : _id(std::move(id)),
      _name(std::move(name)),
      _arguments(arguments.is_object() ? std::move(arguments) : Json::object()) {}

LLMResponse::LLMResponse(QString content, std::vector<LLMToolCall> toolCalls, LLMUsage usage, QString finishReason)
    : _content(std::move(content)),
      _toolCalls(std::move(toolCalls)),
      _usage(usage),
      _finishReason(std::move(finishReason)) {}

} // namespace norbrel
