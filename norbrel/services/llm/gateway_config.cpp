// Configuring a gateway from plain values (a provider word, a key, a base URL,
// a model), the on-device configuration, the second gateway of the "LLM 2"
// settings and the one-shot fast completion.
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/llm/on_device_usage.h"

#include "norbrel/services/settings/llm_settings_service.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"

#include <QDateTime>
#include <QFileInfo>

#include <stdexcept>

namespace norbrel {

using mcp_core::errorText;

namespace {

LLMService::GatewayFactory& llm2Factory() {
    static LLMService::GatewayFactory factory;
    return factory;
}

QString orDefault(const QString& model, const char* fallback) {
    return model.isEmpty() ? QString::fromLatin1(fallback) : model;
}

bool blank(const std::optional<QString>& text) { return !text || text->isEmpty(); }

} // namespace

// ---- the on-device engine's defaults ----

QCoro::Task<void> LlmEmbeddedBackend::initialize(QString, int, std::function<void(double)>, mcp_core::CancelToken) {
    co_return;
}

QCoro::Task<QString> LlmEmbeddedBackend::fullPathForFilename(QString fileName) { co_return fileName; }

QCoro::Task<void> LlmEmbeddedBackend::dispose() { co_return; }

// ---- provider words ----

QCoro::Task<void> LLMService::initializeFromParams(std::optional<QString> apiKey, std::optional<QString> baseUrl,
                                                   QString model, QString providerWord, bool useNativeToolCall) {
    const auto keepAlive = weak_from_this().lock();
    const QString word = providerWord.toLower();
    const QString key = apiKey.value_or(QString());

    if (word == QLatin1String("gemini") || word == QLatin1String("google")) {
        co_await initializeGemini(key, orDefault(model, "gemini-3.8-flash"));
    } else if (word == QLatin1String("openai")) {
        co_await initializeOpenAI(key, orDefault(model, "gpt-5-mini"));
    } else if (word == QLatin1String("claude") || word == QLatin1String("anthropic")) {
        co_await initializeClaude(key, orDefault(model, "claude-sonnet-4.5"));
    } else if (word == QLatin1String("ollama")) {
        const QString url = blank(baseUrl) ? QString::fromLatin1(kDefaultOllamaUrl) : *baseUrl;
        std::optional<QString> ollamaKey;
        if (!blank(apiKey)) ollamaKey = apiKey;
        co_await initializeOllama(url, orDefault(model, "llama3.1:latest"), ollamaKey, useNativeToolCall);
    } else if (word == QLatin1String("mistral")) {
        const QString url = blank(baseUrl) ? QString::fromLatin1(kMistralDefaultBaseUrl) : *baseUrl;
        co_await initializeOpenAICompatible(apiKey, url, orDefault(model, "mistral-medium-latest"));
    } else if (word == QLatin1String("openai_compatible") || word == QLatin1String("openaicompatible")) {
        const QString url = baseUrl.value_or(QString());
        co_await initializeOpenAICompatible(apiKey, url, orDefault(model, "local-model"));
    } else if (word == QLatin1String("embedded")) {
        QString path = model;
        if (const auto backend = LlmEmbeddedBackend::current()) path = co_await backend->fullPathForFilename(model);
        co_await initializeEmbedded(99, path);
    } else {
        logBridge.info(QStringLiteral("[LLM Service] Unknown provider word \"") + providerWord +
                       QStringLiteral("\"; configuration unchanged"));
    }
}

// ---- on-device model ----

QCoro::Task<void> LLMService::initializeEmbedded(int gpuLayers, QString modelPath,
                                                 std::function<void(double)> onProgress) {
    const auto keepAlive = weak_from_this().lock();
    // Set before loading: a failed load leaves the gateway on the on-device provider.
    logBridge.info(QStringLiteral("[LLM Service] On-device model: ") + modelPath);
    installProviderPath(LLMProvider::embedded, nullptr, modelPath);
    // A user from before the load: nobody unloads the model between its load and its use.
    OnDeviceModelUsage::hold(this, modelPath);

    const auto backend = LlmEmbeddedBackend::current();
    {
        // Never by unloading a model another user holds.
        auto waiting = OnDeviceModelUsage::awaitTurnToLoad(backend, modelPath, QFileInfo(modelPath).fileName(),
                                                           std::chrono::minutes(3), _disposedCancel);
        co_await waiting;
    }
    if (backend && (!backend->isLoaded() || backend->loadedModelPath() != modelPath)) {
        logBridge.info(QStringLiteral("[LLM Service] Loading on-device model ") + modelPath);
        auto loading = backend->initialize(modelPath, gpuLayers, std::move(onProgress), _disposedCancel);
        co_await loading;
        logBridge.info(QStringLiteral("[LLM Service] On-device model load ended for ") + modelPath);
    }
    if (!backend || !backend->isLoaded())
        throw std::runtime_error((QStringLiteral("Embedded model failed to load: ") + modelPath).toStdString());
}

// ---- second gateway ----

void LLMService::setLlm2FactoryForTesting(GatewayFactory factory) { llm2Factory() = std::move(factory); }

QCoro::Task<std::shared_ptr<LLMService>> LLMService::getLlm2Service() {
    const auto keepAlive = weak_from_this().lock();
    try {
        auto& settings = LlmSettingsService::instance();
        if (!settings.isLoaded()) co_await settings.load();
        if (!settings.isConfigured2()) co_return std::shared_ptr<LLMService>();
        if (_llm2Service && _llm2Service->provider() != LLMProvider::none) co_return _llm2Service;

        const auto& factory = llm2Factory();
        std::shared_ptr<LLMService> second = factory ? factory() : std::make_shared<LLMService>();
        const std::optional<QString> apiKey = settings.apiKey2();
        const std::optional<QString> baseUrl = settings.baseUrl2();
        const QString model = settings.model2();
        const QString word = configKey(settings.provider2());
        const bool native = settings.useNativeToolCall2();
        co_await second->initializeFromParams(apiKey, baseUrl, model, word, native);
        // An unconfigured result is not kept, so the next call tries again.
        if (second->provider() == LLMProvider::none) co_return std::shared_ptr<LLMService>();
        _llm2Service = second;
        co_return second;
    } catch (const std::exception& e) {
        logBridge.info(QStringLiteral("[LLM Service] Second model could not be set up: ") + errorText(e));
    }
    co_return std::shared_ptr<LLMService>();
}

// ---- fast completion ----

QCoro::Task<std::optional<QString>> LLMService::generateFastCompletion(QString prompt, QString source,
                                                                       mcp_core::CancelToken cancel) {
    const auto keepAlive = weak_from_this().lock();
    try {
        const auto now = mcp_core::DateTime::now();
        ChatMessage message(QStringLiteral("fast-") + QString::number(QDateTime::currentMSecsSinceEpoch()), prompt,
                            norbrel_api::ChatRole::user, now, norbrel_api::MessageType::text);

        std::shared_ptr<LLMService> gateway;
        if (source == QLatin1String("llm2")) gateway = co_await getLlm2Service();
        if (gateway) {
            logBridge.info(QStringLiteral("[LLM Service] Fast completion by the second model: ") +
                           llmProviderText(gateway->provider()) + QLatin1Char(' ') + gateway->model());
        } else {
            logBridge.info(QStringLiteral("[LLM Service] Fast completion by this gateway (") + source +
                           QStringLiteral("): ") + llmProviderText(_provider) + QLatin1Char(' ') + _model);
            gateway = keepAlive;
        }
        ChatCompletionOptions options;
        options.forceNoToolCalls = true;
        options.maxTokens = 512;
        options.temperature = 0.0;
        options.cancel = cancel;
        std::vector<ChatMessage> conversation{message};
        // A gateway that is not held by a shared_ptr still answers through itself.
        LLMService& target = gateway ? *gateway : *this;
        const LLMResponse response = co_await target.generateChatCompletion(std::move(conversation), options);
        co_return response.content();
    } catch (const std::exception& e) {
        logBridge.info(QStringLiteral("Failed to generate fast completion (") + source + QStringLiteral("): ") +
                       errorText(e));
    }
    co_return std::nullopt;
}

} // namespace norbrel
