#include "norbrel/screens/assistant_settings/assistant_model_state.h"

#include "mcp_ui_core/playground_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"

#include <QLocale>

#include <cmath>

namespace norbrel {

namespace {

using mcp_core::LlmConfig;
using Provider = mcp_core::LlmProvider;
using Delegate = NorbrelDatabaseStorageDelegate;

std::optional<double> decimalOf(const QString& text) {
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::int64_t> integerOf(const QString& text) {
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

template <typename T>
QString textOf(const std::optional<T>& value) {
    if (!value) return {};
    if constexpr (std::is_floating_point_v<T>) return storedRealText(*value);
    else return QString::number(*value);
}

} // namespace

AssistantModelState::AssistantModelState() = default;

Provider AssistantModelState::_providerKeyToLlmProvider(const QString& key) {
    // By name: the library's member order is not the application's.
    if (key == QLatin1String("gemini")) return Provider::gemini;
    if (key == QLatin1String("openai")) return Provider::openai;
    if (key == QLatin1String("claude")) return Provider::claude;
    if (key == QLatin1String("mistral")) return Provider::mistral;
    if (key == QLatin1String("ollama")) return Provider::ollama;
    if (key == QLatin1String("openai_compatible")) return Provider::openaiCompatible;
    if (key == QLatin1String("embedded")) return Provider::embedded;
    return Provider::none;
}

QString AssistantModelState::_llmProviderToKey(Provider provider) {
    return configKey(Delegate::toNorbrelProvider(provider));
}

bool AssistantModelState::_matchesProfile(const LlmConfig& config, const NamedLlmProfile& profile) {
    const QString id = config.id().value_or(QString());
    if (id == QLatin1String(kSessionCustomId)) return false;
    if (!id.isEmpty() && id == profile.id()) return true;
    return config.provider() == Delegate::fromNorbrelProvider(profile.provider()) &&
           config.model() == profile.model() && (profile.baseUrl().isEmpty() || profile.baseUrl() == config.baseUrl());
}

LlmConfig AssistantModelState::profileToLlmConfig(const NamedLlmProfile& profile) {
    return Delegate::fromNamedProfile(profile);
}

QString AssistantModelState::defaultOllamaBaseUrl() { return QStringLiteral("http://127.0.0.1:11434/api"); }

LlmConfig AssistantModelState::_buildCustomLlmConfigFromFields() const {
    LlmConfig::Fields f;
    f.id = QString::fromLatin1(kSessionCustomId);
    f.name = QStringLiteral("Session (") + mcp_core::displayName(customProvider) + QLatin1Char(')');
    f.provider = customProvider;
    f.model = model.text().trimmed();
    f.apiKey = apiKey.text().trimmed();
    f.baseUrl = baseUrl.text().trimmed();
    f.temperature = decimalOf(temperature.text()).value_or(0.2);
    f.maxTokens = integerOf(maxTokens.text()).value_or(0);
    f.maxToolOutputSize = integerOf(maxToolOutputSize.text()).value_or(2560000);
    f.tokenWarningThreshold = integerOf(tokenWarningThreshold.text()).value_or(1500000);
    f.maxToolIterations = 100;
    f.maxTurns = 500;
    f.turnLimit = 0;
    f.timeoutSeconds = 600;
    f.topK = integerOf(topK.text());
    f.topP = decimalOf(topP.text());
    f.repeatPenalty = decimalOf(repeatPenalty.text());
    f.seed = integerOf(seed.text());
    f.isSlm = isSlm;
    f.isMultiModal = isMultiModal;
    f.thinking = thinking;
    f.useNativeToolCall = useNativeToolCall;
    f.useSafeToolCall = useSafeToolCall;
    f.useStreaming = useStreaming;
    return LlmConfig(std::move(f));
}

bool AssistantModelState::pendingIsConfigured() const {
    if (!useCustomModel || customProvider == Provider::none) return false;
    const LlmConfig config = _buildCustomLlmConfigFromFields();
    return config.isConfigured() && !config.model().trimmed().isEmpty();
}

bool AssistantModelState::hasUnappliedEdits() const {
    if (!useCustomModel || customProvider == Provider::none) return false;
    return !_applied || *_applied != _buildCustomLlmConfigFromFields();
}

QString AssistantModelState::rangeNote(Range range, const QString& raw) {
    const QString text = raw.trimmed();
    if (text.isEmpty()) return {};
    const L& l = L::of();
    switch (range) {
    case Range::temperature: {
        const auto v = decimalOf(text);
        return v && *v >= 0.0 && *v <= 2.0 ? QString() : l.asdRangeTemperature();
    }
    case Range::topP: {
        const auto v = decimalOf(text);
        return v && *v >= 0.0 && *v <= 1.0 ? QString() : l.asdRangeTopP();
    }
    case Range::repeatPenalty: {
        const auto v = decimalOf(text);
        return v && *v >= 0.5 && *v <= 2.0 ? QString() : l.asdRangeRepeatPenalty();
    }
    case Range::wholeNumber: return integerOf(text) ? QString() : l.asdRangeWholeNumber();
    case Range::nonNegativeWholeNumber: {
        const auto v = integerOf(text);
        return v && *v >= 0 ? QString() : l.asdRangeNonNegative();
    }
    }
    return {};
}

void AssistantModelState::fillFromConfig(const LlmConfig& c) {
    customProvider = c.provider();
    selectedProviderKey = _llmProviderToKey(c.provider());
    model.setText(c.model());
    apiKey.setText(c.apiKey());
    baseUrl.setText(c.baseUrl());
    temperature.setText(storedRealText(c.temperature()));
    maxTokens.setText(QString::number(c.maxTokens()));
    maxToolOutputSize.setText(QString::number(c.maxToolOutputSize()));
    tokenWarningThreshold.setText(QString::number(c.tokenWarningThreshold()));
    topK.setText(textOf(c.topK()));
    topP.setText(textOf(c.topP()));
    repeatPenalty.setText(textOf(c.repeatPenalty()));
    seed.setText(textOf(c.seed()));
    isSlm = c.isSlm();
    isMultiModal = c.isMultiModal();
    thinking = c.thinking();
    useNativeToolCall = c.useNativeToolCall();
    useSafeToolCall = c.useSafeToolCall();
    useStreaming = c.useStreaming();
}

void AssistantModelState::markApplied() { _applied = _buildCustomLlmConfigFromFields(); }

std::optional<NamedLlmProfile> AssistantModelState::_syncFromCurrentLlm(
    const mcp_ui_core::PlaygroundController& controller, const LlmSettingsService& settings) {
    const bool hasOverride = controller.customLlmConfig().has_value();
    const LlmConfig current = hasOverride ? *controller.customLlmConfig() : controller.llmConfig();
    const QString id = current.id().value_or(QString());
    const std::vector<NamedLlmProfile>& profiles = settings.profiles();

    std::optional<NamedLlmProfile> found;
    if (id != QLatin1String(kSessionCustomId) && !hasOverride) {
        if (!id.isEmpty()) {
            for (const auto& p : profiles)
                if (p.id() == id) {
                    found = p;
                    break;
                }
        }
        if (!found) {
            const auto selected = settings.selectedProfile();
            if (selected && _matchesProfile(current, *selected)) found = selected;
        }
        if (!found) {
            for (const auto& p : profiles)
                if (_matchesProfile(current, p)) {
                    found = p;
                    break;
                }
        }
    }
    std::optional<NamedLlmProfile> push;
    if (!found && !hasOverride) {
        found = settings.selectedProfile();
        push = found;
    }
    if (found) {
        selectedProfileId = found->id();
        useCustomModel = false;
        _applied.reset();
        return push;
    }
    useCustomModel = true;
    selectedProfileId.reset();
    fillFromConfig(current);
    markApplied();
    return std::nullopt;
}

void AssistantModelState::_switchCustomProvider(Provider provider, const LlmSettingsService& settings) {
    if (useCustomModel) fieldCache[customProvider] = {model.text(), apiKey.text(), baseUrl.text()};
    if (const auto it = fieldCache.find(provider); it != fieldCache.end()) {
        model.setText(it->second.model);
        apiKey.setText(it->second.apiKey);
        baseUrl.setText(it->second.baseUrl);
    } else {
        const LlmProvider app = Delegate::toNorbrelProvider(provider);
        const bool onDevice = provider == Provider::embedded;
        model.setText(settings.getModelForProvider(app));
        apiKey.setText(onDevice ? QString() : settings.getApiKeyForProvider(app));
        QString base = onDevice ? QString() : settings.getBaseUrlForProvider(app);
        if (provider == Provider::ollama && base.trimmed().isEmpty()) base = defaultOllamaBaseUrl();
        baseUrl.setText(base);
    }
    useCustomModel = true;
    selectedProfileId.reset();
    customProvider = provider;
    selectedProviderKey = _llmProviderToKey(provider);
}

QCoro::Task<void> AssistantModelState::_saveCustomLlmSettings(mcp_ui_core::PlaygroundController& controller) {
    const LlmConfig config = _buildCustomLlmConfigFromFields();
    _applied = config;
    controller.setCustomLlmConfig(config);
    QCoro::Task<void> update = controller.updateLlmConfig(config);
    co_await std::move(update);
}

QCoro::Task<bool> AssistantModelState::_applyPendingCustomLlmIfConfigured(
    mcp_ui_core::PlaygroundController& controller) {
    if (!pendingIsConfigured()) co_return false;
    co_await _saveCustomLlmSettings(controller);
    co_return true;
}

QCoro::Task<std::optional<bool>> AssistantModelState::_applySelectedProfile(
    QString id, mcp_ui_core::PlaygroundController& controller, const LlmSettingsService& settings) {
    const std::optional<NamedLlmProfile> profile = settings.getProfile(id);
    if (!profile) co_return std::nullopt;
    const std::optional<NamedLlmProfile> selected = settings.selectedProfile();
    const bool differs = !selected || selected->id() != profile->id();
    // The dialog's own state first: the caller may be gone after the awaits.
    selectedProfileId = profile->id();
    useCustomModel = false;
    _applied.reset();
    controller.setCustomLlmConfig(std::nullopt);
    const LlmConfig config = profileToLlmConfig(*profile);
    // Both operations change the controller before their first suspension;
    // only their stores are awaited, so nothing here touches the controller
    // after a resume (the page may have ended it meanwhile).
    QCoro::Task<void> update = controller.updateLlmConfig(config);
    std::optional<QCoro::Task<void>> select;
    for (const auto& c : controller.llmConfigs()) {
        if (c.id() == profile->id() || c.profileId() == profile->id()) {
            select.emplace(controller.selectLlm(c.profileId() == profile->id() ? c.profileId() : *c.id()));
            break;
        }
    }
    co_await std::move(update);
    if (select) {
        QCoro::Task<void> pending = std::move(*select);
        co_await std::move(pending);
    }
    co_return differs;
}

} // namespace norbrel
