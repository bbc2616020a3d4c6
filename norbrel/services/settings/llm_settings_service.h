#pragma once
// The application-wide model settings: the named profiles with the selected
// one, the "LLM 1" set (the main model, always mirroring the selected
// profile), the "LLM 2" set (a secondary model for side calls), the tool
// options of the gateway and the conversation engine, and the last key, base
// URL and model used with each provider.
//
// Every value lives in secure storage as text under an "llm_"/"llm2_" key.
// Because a desktop keyring is not always reachable, the non-secret values
// also have fallback copies under "_llm_shadow_" in the plain preferences
// store; no key ever goes there. In server mode the service holds the task
// server's values (applyRemoteState) and leaves both local stores alone until
// the next load.

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/models/named_llm_profile.h"
#include "norbrel/utils/change_notifier.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace norbrel {

// The built-in ordered model ids of a provider; the first is its default
// model. Empty for ollama, openaiCompatible, embedded and none.
const QStringList& builtInProviderModels(LlmProvider provider);

// The root of Mistral's public API.
inline const char* const kMistralDefaultBaseUrl = "https://api.mistral.ai/v1";
// The two usual beginnings of a Mistral API key, for the key field's hint and
// a warning that is only a hint. Mistral documents no fixed beginning of its
// keys, so the list is empty, which turns the warning off.
inline const QStringList kMistralKeyPrefixes = {};

// One model set (LLM 1 or LLM 2).
struct LlmSet {
    LlmProvider provider = LlmProvider::none;
    QString model;
    QString apiKey;
    QString baseUrl;
    double temperature = 0.2;
    std::int64_t maxTokens = 0;
    std::int64_t maxToolOutputSize = 2560000;
    std::int64_t tokenWarningThreshold = 1500000;
    bool isSlm = false;
    bool isMultiModal = true;
    bool thinking = false;
    bool useNativeToolCall = true;
    bool useSafeToolCall = false;
    std::optional<std::int64_t> topK;
    std::optional<double> topP;
    std::optional<double> repeatPenalty;
    std::optional<std::int64_t> seed;
    bool operator==(const LlmSet&) const = default;
};

// The tool options, one set for the whole application.
struct LlmToolOptions {
    bool enableToolParameterAutoRecovery = true;
    bool injectToolCallingRules = true;
    std::optional<bool> enable2ndStageToolFiltering; // unset: the readers decide
    QString toolFilteringLlmSource = QStringLiteral("llm1");
    QString toolDeliveryStrategy = QStringLiteral("auto");
    bool operator==(const LlmToolOptions&) const = default;
};

// The named arguments of save().
struct LlmSaveArgs {
    QString apiKey;
    QString baseUrl;
    std::int64_t maxTokens = 0;
    std::int64_t maxToolOutputSize = 2560000;
    QString model;
    LlmProvider provider = LlmProvider::none;
    double temperature = 0.2;
    std::int64_t tokenWarningThreshold = 1500000;
};

// The named arguments of save2().
struct LlmSave2Args {
    QString apiKey;
    QString baseUrl;
    std::int64_t maxTokens = 0;
    QString model;
    LlmProvider provider = LlmProvider::none;
    double temperature = 0.2;
};

// The error of a profile operation on an id that names no profile.
class ProfileNotFoundError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
// The error of deleting the only profile.
class LastProfileError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class LlmSettingsService : public ChangeNotifier, public std::enable_shared_from_this<LlmSettingsService> {
public:
    // The process-wide service, made on first use.
    static LlmSettingsService& instance();
    // Tests: drops the process-wide service; the next instance() makes a new
    // one. Operations still under way keep the old one alive until they end.
    static void resetInstance();

    LlmSettingsService();

    // ---- LLM 1 ----
    const LlmSet& llm1() const { return _llm1; }
    LlmProvider provider() const { return _llm1.provider; }
    const QString& model() const { return _llm1.model; }
    const QString& apiKey() const { return _llm1.apiKey; }
    const QString& baseUrl() const { return _llm1.baseUrl; }
    double temperature() const { return _llm1.temperature; }
    std::int64_t maxTokens() const { return _llm1.maxTokens; }
    std::int64_t maxToolOutputSize() const { return _llm1.maxToolOutputSize; }
    std::int64_t tokenWarningThreshold() const { return _llm1.tokenWarningThreshold; }
    bool isSlm() const { return _llm1.isSlm; }
    bool isMultiModal() const { return _llm1.isMultiModal; }
    bool thinking() const { return _llm1.thinking; }
    bool useNativeToolCall() const { return _llm1.useNativeToolCall; }
    bool useSafeToolCall() const { return _llm1.useSafeToolCall; }
    std::optional<std::int64_t> topK() const { return _llm1.topK; }
    std::optional<double> topP() const { return _llm1.topP; }
    std::optional<double> repeatPenalty() const { return _llm1.repeatPenalty; }
    std::optional<std::int64_t> seed() const { return _llm1.seed; }

    // ---- LLM 2 ----
    const LlmSet& llm2() const { return _llm2; }
    LlmProvider provider2() const { return _llm2.provider; }
    const QString& model2() const { return _llm2.model; }
    const QString& apiKey2() const { return _llm2.apiKey; }
    const QString& baseUrl2() const { return _llm2.baseUrl; }
    double temperature2() const { return _llm2.temperature; }
    std::int64_t maxTokens2() const { return _llm2.maxTokens; }
    std::int64_t maxToolOutputSize2() const { return _llm2.maxToolOutputSize; }
    std::int64_t tokenWarningThreshold2() const { return _llm2.tokenWarningThreshold; }
    bool isSlm2() const { return _llm2.isSlm; }
    bool isMultiModal2() const { return _llm2.isMultiModal; }
    bool thinking2() const { return _llm2.thinking; }
    bool useNativeToolCall2() const { return _llm2.useNativeToolCall; }
    bool useSafeToolCall2() const { return _llm2.useSafeToolCall; }
    std::optional<std::int64_t> topK2() const { return _llm2.topK; }
    std::optional<double> topP2() const { return _llm2.topP; }
    std::optional<double> repeatPenalty2() const { return _llm2.repeatPenalty; }
    std::optional<std::int64_t> seed2() const { return _llm2.seed; }

    // ---- tool options ----
    const LlmToolOptions& toolOptions() const { return _tools; }
    bool enableToolParameterAutoRecovery() const { return _tools.enableToolParameterAutoRecovery; }
    bool injectToolCallingRules() const { return _tools.injectToolCallingRules; }
    std::optional<bool> enable2ndStageToolFiltering() const { return _tools.enable2ndStageToolFiltering; }
    const QString& toolFilteringLlmSource() const { return _tools.toolFilteringLlmSource; }
    const QString& toolDeliveryStrategy() const { return _tools.toolDeliveryStrategy; }

    // ---- profiles and memories ----
    const std::vector<NamedLlmProfile>& profiles() const { return _profiles; }
    const QString& selectedProfileId() const { return _selectedProfileId; }
    // Keyed by the provider's config key.
    const QMap<QString, QString>& perProviderApiKeys() const { return _perProviderApiKeys; }
    const QMap<QString, QString>& perProviderBaseUrls() const { return _perProviderBaseUrls; }
    const QMap<QString, QString>& perProviderModels() const { return _perProviderModels; }
    bool isLoaded() const { return _isLoaded; }
    bool keyringUnavailable() const { return _keyringUnavailable; }
    // True from applyRemoteState until the next load: the values are the task
    // server's, and nothing is written to the local stores.
    bool holdsRemoteState() const { return _holdsRemoteState; }

    // ---- questions ----
    bool isConfigured() const;
    bool isConfigured2() const;
    QString getApiKeyForProvider(LlmProvider provider) const;
    QString getBaseUrlForProvider(LlmProvider provider) const;
    QString getModelForProvider(LlmProvider provider) const;
    static bool detectDefaultMultiModal(LlmProvider provider, const QString& model);

    // ---- tool-option setters (never fail) ----
    QCoro::Task<void> setToolDeliveryStrategy(QString value);
    QCoro::Task<void> setToolFilteringLlmSource(QString value);
    QCoro::Task<void> setEnable2ndStageToolFiltering(bool value);
    QCoro::Task<void> setInjectToolCallingRules(bool value);

    // ---- storage (never fail) ----
    QCoro::Task<void> load();
    QCoro::Task<void> save(LlmSaveArgs args);
    QCoro::Task<void> save2(LlmSave2Args args);
    // A JSON object from a provider's config key to {"apiKey": text, "baseUrl": text}.
    QCoro::Task<void> savePerProviderSecrets(mcp_core::Json entries);

    // ---- profiles ----
    std::optional<NamedLlmProfile> selectedProfile() const;
    std::optional<NamedLlmProfile> getProfile(const QString& id) const;
    QCoro::Task<void> saveProfile(NamedLlmProfile profile);
    QCoro::Task<void> saveAllProfiles(std::vector<NamedLlmProfile> profiles);
    QCoro::Task<void> selectProfile(QString id);
    // Throws ProfileNotFoundError ("Profile with ID <id> not found").
    QCoro::Task<NamedLlmProfile> cloneProfile(QString id);
    // Throws LastProfileError ("Cannot delete the last remaining LLM profile").
    QCoro::Task<void> deleteProfile(QString id);

    // ---- server mode ----
    // Takes the task server's LLM settings record into memory; writes nothing.
    void applyRemoteState(const mcp_core::Json& record);

    // The secure-storage key of a provider's remembered value.
    static QString providerApiKeyStorageKey(LlmProvider provider);
    static QString providerBaseUrlStorageKey(LlmProvider provider);
    static QString providerModelStorageKey(LlmProvider provider);

private:
    QCoro::Task<void> loadProfilesFromStorage();
    QCoro::Task<void> persistProfiles();
    void syncFromProfile(const NamedLlmProfile& profile);
    QCoro::Task<void> writeShadowPrefs();
    void readShadowCopies(); // throws what the preferences store throws
    void loadFromShadowPrefs();
    void loadLlm2FromShadowPrefs();
    QCoro::Task<void> loadProviderScopedSecrets();
    QCoro::Task<void> migrateFromPlainPrefs();
    QCoro::Task<void> readSetFromSecure(LlmSet& set, const QString& prefix, bool withIdentity);
    QCoro::Task<void> writeToolOption(QString key, QString value);
    std::vector<NamedLlmProfile> defaultProfiles(bool llm2NeedsModel) const;
    void rememberForProvider(LlmProvider provider, const QString& model, const QString& apiKey, const QString& baseUrl);
    int selectedIndex() const;

    LlmSet _llm1;
    LlmSet _llm2;
    LlmToolOptions _tools;
    std::vector<NamedLlmProfile> _profiles;
    QString _selectedProfileId = QStringLiteral("llm1");
    QMap<QString, QString> _perProviderApiKeys;
    QMap<QString, QString> _perProviderBaseUrls;
    QMap<QString, QString> _perProviderModels;
    bool _isLoaded = false;
    bool _keyringUnavailable = false;
    bool _holdsRemoteState = false;
};

// A profile made from the values of a set, with the given id and name.
NamedLlmProfile profileFromSet(const QString& id, const QString& name, const LlmSet& set);

// The text form of a real number in secure storage: the shortest text that
// reads back to the same value, with ".0" on whole numbers ("0.2", "1.0").
QString storedRealText(double value);

} // namespace norbrel
