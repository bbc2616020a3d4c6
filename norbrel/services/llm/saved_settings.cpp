// The gateway's own memory of its last provider and model and of each
// provider's key, kept apart from the LLM settings service: a component can
// restore a ready gateway from it without going through the settings.
#include "norbrel/services/llm/llm_service.h"

#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"

#include "mcp_core/utils/error_text.h"

namespace norbrel {

using mcp_core::errorText;

namespace {

std::shared_ptr<PreferencesStore> prefs() { return PreferencesStore::instance(); }
std::shared_ptr<SecureStorage> secure() { return SecureStorage::instance(); }

// The restore and save operations must not fail; they end with a diagnostic
// line instead.
void printDiagnostic(const QString& line) { log.warning(line); }

// A text entry of the preferences store; a value of another type is ignored
// rather than failing the whole restore.
std::optional<QString> prefText(const QString& key) {
    const auto value = prefs()->value(key);
    if (!value || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

} // namespace

void LLMService::_applyStoredGenerationSettings(bool displayFlags) {
    const auto store = prefs();
    if (auto v = store->getDouble(QStringLiteral("llm_temperature"))) _temperature = *v;
    if (auto v = store->getInt(QStringLiteral("llm_max_tokens"))) _maxTokens = *v;
    if (auto v = store->getInt(QStringLiteral("llm_max_tool_output_chars"))) _maxToolOutputSize = *v;
    if (!displayFlags) return;
    if (auto v = store->getBool(QStringLiteral("llm_hide_think_blocks"))) _hideThinkBlocks = *v;
    if (auto v = store->getBool(QStringLiteral("llm_use_simplified_prompts"))) _useSimplifiedPrompts = *v;
}

QCoro::Task<std::optional<QString>> LLMService::_readProviderKey(QString name) {
    const auto storage = secure();
    auto stored = co_await storage->read(name);
    if (stored) co_return stored;
    // Keys of earlier installations sat in the plain preferences store: move
    // them where secrets belong.
    const auto store = prefs();
    const auto legacy = prefText(name);
    if (!legacy) co_return std::nullopt;
    co_await storage->write(name, *legacy);
    co_await store->remove(name);
    co_return legacy;
}

QCoro::Task<void> LLMService::loadSavedProviderAndModel() {
    const auto keepAlive = weak_from_this().lock();
    try {
        const auto store = prefs();
        if (auto v = store->getDouble(QStringLiteral("llm_temperature"))) _temperature = *v;
        if (auto v = store->getInt(QStringLiteral("llm_max_tokens"))) _maxTokens = *v;
        if (auto v = store->getInt(QStringLiteral("llm_token_warning_threshold"))) _tokenWarningThreshold = *v;
        if (auto v = store->getString(QStringLiteral("llm_service_tier")); v && !v->isEmpty()) _serviceTier = *v;
        if (auto v = store->getString(QStringLiteral("llm_reasoning_effort")); v && !v->isEmpty())
            _reasoningEffort = *v;

        const auto providerText = store->getString(QStringLiteral("llm_provider"));
        const auto modelText = store->getString(QStringLiteral("llm_model"));
        if (!providerText || !modelText) co_return;
        const QString model = *modelText;
        switch (llmProviderFromName(*providerText)) {
        case LLMProvider::gemini: {
            const auto key = co_await loadSavedApiKey();
            if (key) co_await initializeGemini(*key, model);
            break;
        }
        case LLMProvider::ollama: {
            const auto url = co_await loadSavedOllamaUrl();
            const auto ollamaModel = co_await loadSavedOllamaModel();
            const auto key = co_await loadSavedOllamaApiKey();
            const QString base = url.value_or(QString::fromLatin1(kDefaultOllamaUrl));
            co_await initializeOllama(base, ollamaModel.value_or(model), key);
            break;
        }
        case LLMProvider::openai: {
            const auto key = co_await _readProviderKey(QStringLiteral("openai_api_key"));
            if (key) co_await initializeOpenAI(*key, model);
            break;
        }
        case LLMProvider::openaiCompatible: {
            const auto url = co_await loadSavedOpenAICompatibleUrl();
            const auto key = co_await loadSavedOpenAICompatibleApiKey();
            const auto compatibleModel = co_await loadSavedOpenAICompatibleModel();
            if (url) co_await initializeOpenAICompatible(key, *url, compatibleModel.value_or(model));
            break;
        }
        case LLMProvider::claude: {
            const auto key = co_await _readProviderKey(QStringLiteral("claude_api_key"));
            if (key) co_await initializeClaude(*key, model);
            break;
        }
        case LLMProvider::embedded:
        case LLMProvider::none: break;
        }
    } catch (const std::exception& e) {
        printDiagnostic(QStringLiteral("Failed to load saved provider and model: ") + errorText(e));
    }
}

QCoro::Task<void> LLMService::_saveProviderAndModel(LLMProvider provider, QString model) {
    const auto keepAlive = weak_from_this().lock();
    try {
        std::vector<std::pair<QString, mcp_core::Json>> values;
        values.emplace_back(QStringLiteral("llm_provider"), mcp_core::Json(llmProviderName(provider).toStdString()));
        values.emplace_back(QStringLiteral("llm_model"), mcp_core::Json(model.toStdString()));
        co_await prefs()->setValues(std::move(values));
        tell();
    } catch (const std::exception& e) {
        printDiagnostic(QStringLiteral("Failed to save provider and model: ") + errorText(e));
    }
}

QCoro::Task<void> LLMService::_saveApiKey(QString key) {
    const auto keepAlive = weak_from_this().lock();
    try {
        co_await secure()->write(QStringLiteral("gemini_api_key"), key);
        tell();
    } catch (const std::exception& e) {
        printDiagnostic(QStringLiteral("Failed to save API key: ") + errorText(e));
    }
}

QCoro::Task<std::optional<QString>> LLMService::loadSavedApiKey() {
    const auto keepAlive = weak_from_this().lock();
    try {
        auto key = co_await _readProviderKey(QStringLiteral("gemini_api_key"));
        if (key) tell();
        co_return key;
    } catch (const std::exception& e) {
        printDiagnostic(QStringLiteral("Failed to load saved API key: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LLMService::loadSavedOllamaUrl() {
    const auto keepAlive = weak_from_this().lock();
    try {
        auto url = prefText(QStringLiteral("ollama_url"));
        if (url) tell();
        co_return url;
    } catch (const std::exception& e) {
        printDiagnostic(QStringLiteral("Failed to load saved Ollama URL: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LLMService::loadSavedOllamaModel() {
    const auto keepAlive = weak_from_this().lock();
    try {
        auto model = prefText(QStringLiteral("ollama_model"));
        if (model) tell();
        co_return model;
    } catch (const std::exception& e) {
        printDiagnostic(QStringLiteral("Failed to load saved Ollama model: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LLMService::loadSavedOllamaApiKey() {
    const auto keepAlive = weak_from_this().lock();
    try {
        auto key = co_await _readProviderKey(QStringLiteral("ollama_api_key"));
        if (key) tell();
        co_return key;
    } catch (const std::exception& e) {
        printDiagnostic(QStringLiteral("Failed to load saved Ollama API key: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LLMService::loadSavedOpenAICompatibleUrl() {
    const auto keepAlive = weak_from_this().lock();
    try {
        auto url = prefText(QStringLiteral("openai_compatible_url"));
        if (url) {
            _baseUrl = *url;
            tell();
        }
        co_return url;
    } catch (const std::exception& e) {
        printDiagnostic(QStringLiteral("Failed to load saved OpenAI Compatible URL: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LLMService::loadSavedOpenAICompatibleModel() {
    const auto keepAlive = weak_from_this().lock();
    try {
        auto model = prefText(QStringLiteral("openai_compatible_model"));
        if (model) {
            _openAICompatibleModel = *model;
            tell();
        }
        co_return model;
    } catch (const std::exception& e) {
        printDiagnostic(QStringLiteral("Failed to load saved OpenAI-compatible model: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LLMService::loadSavedOpenAICompatibleApiKey() {
    const auto keepAlive = weak_from_this().lock();
    try {
        auto key = co_await _readProviderKey(QStringLiteral("openai_compatible_api_key"));
        if (key) tell();
        co_return key;
    } catch (const std::exception& e) {
        printDiagnostic(QStringLiteral("Failed to load saved OpenAI Compatible API key: ") + errorText(e));
    }
    co_return std::nullopt;
}

} // namespace norbrel
