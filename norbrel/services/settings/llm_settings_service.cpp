/*
 * Holds the language model settings in memory (two model sets, tool options, named profiles and
 * values remembered per provider) and keeps them in secure storage, with key-free copies in the
 * plain preferences as a fallback. load fills the first set, then copies the selected profile over
 * it, so that set and that profile have to change together. Saving methods change memory first,
 * then write the stores, then notify listeners. applyRemoteState takes over a server's record and
 * raises _holdsRemoteState, which keeps save, save2 and persistProfiles out of the local stores
 * until load clears it.
 */
#include "norbrel/services/settings/llm_settings_service.h"

#include "norbrel/services/settings/second_model_saves.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/utils/app_logger.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <tuple>
#include <utility>

namespace norbrel {

using mcp_core::Json;

namespace {

// Prefix of the fallback copies in the plain preferences. It also goes in front of the secure
// storage names of the profile list and the selection, so the list's copy is kept under
// "_llm_shadow_llm_profiles".
const QString kShadow = QStringLiteral("_llm_shadow_");
const QString kProfilesKey = QStringLiteral("llm_profiles");
const QString kSelectedKey = QStringLiteral("llm_selected_profile_id");
// Marks the move of the plain keys into secure storage as done. It is written as the last step
// there, so an interrupted move is tried again at the next load.
const QString kMigratedKey = QStringLiteral("llm_migrated_to_secure");
// Read by load only to learn whether secure storage answers at all; the value read is not looked
// at.
const QString kPing = QStringLiteral("ping");
// Secure storage holds text, so flags are kept as these two words. They are compared exactly, so
// "True" equals neither of them.
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

// The plain keys older versions kept LLM 1 under (besides the temperature and maximum tokens).
const QStringList kOlderTextKeys = {"llm_provider", "llm_model", "llm_api_key", "llm_base_url"};

// Built from the list above, which has to stay above it: objects at namespace scope are
// initialized from top to bottom within a file.
const QStringList kOlderKeys = kOlderTextKeys + QStringList{"llm_temperature", "llm_max_tokens"};

const QString kMistralDefault = QString::fromLatin1(kMistralDefaultBaseUrl);

void logLine(const QString& line) { log.info(line); }

// ---- secure storage ----

std::shared_ptr<SecureStorage> secure() { return SecureStorage::instance(); }

// ---- plain preferences store (the fallback copies and the pre-keyring keys) ----

std::shared_ptr<PreferencesStore> prefs() { return PreferencesStore::instance(); }

// ---- reading the stored texts ----

std::optional<double> parseReal(const std::optional<QString>& text) {
    // A missing text and an unreadable one both give nullopt, so the caller's value_or default
    // covers both cases. Space around the number is accepted.
    if (!text) return std::nullopt;
    bool ok = false;
    const double v = text->trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

// Whole numbers only: " 42 " gives 42, while "42.0", an empty text or a number beyond 64 bits
// gives nullopt and with it the caller's default.
std::optional<std::int64_t> parseWhole(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const qlonglong v = text->trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// For flags that are off by default: a missing text, an empty one or any other word counts as
// false.
bool trueOnlyFor(const std::optional<QString>& text) { return text && *text == kTrue; }
// The counterpart for flags that are on by default. Only the exact text "false" gives false here;
// a missing or unknown text gives true, so a setting that was never stored stays switched on.
bool falseOnlyFor(const std::optional<QString>& text) { return !(text && *text == kFalse); }

QString flagText(bool v) { return v ? kTrue : kFalse; }

// Providers whose set load treats as incomplete while the API key is empty.
bool needsKey(LlmProvider p) {
    return p == LlmProvider::gemini || p == LlmProvider::openai || p == LlmProvider::claude ||
           p == LlmProvider::mistral;
}

// Providers whose set load treats as incomplete while the base URL is empty. Mistral is in both
// lists and so needs both values.
bool needsBaseUrl(LlmProvider p) {
    return p == LlmProvider::ollama || p == LlmProvider::openaiCompatible || p == LlmProvider::mistral;
}

// The profile list as its fallback copy: the same array without any key.
QString profilesShadowText(const std::vector<NamedLlmProfile>& profiles) {
    Json list = Json::array();
    for (const NamedLlmProfile& p : profiles) {
        Json obj = p.toJson();
        // This text goes into the plain preferences, so the key has to be taken out of each object
        // before it is added. Profiles restored from this copy therefore come back without their
        // keys.
        obj.erase("api_key");
        list.push_back(std::move(obj));
    }
    return mcp_core::json::dump(list);
}

// The full list including the API keys, meant for secure storage only; the plain preferences get
// profilesShadowText instead.
QString profilesText(const std::vector<NamedLlmProfile>& profiles) {
    Json list = Json::array();
    for (const NamedLlmProfile& p : profiles) list.push_back(p.toJson());
    return mcp_core::json::dump(list);
}

// Values of the task server's record: another JSON type counts as missing.
std::optional<QString> recText(const Json& r, const char* key) {
    const auto it = r.find(key);
    if (it == r.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}
// Only JSON integers count, so 2.0 is treated as missing. The unsigned case is checked first
// because a value above INT64_MAX would turn negative in the conversion to a signed type; such a
// value counts as missing too.
std::optional<std::int64_t> recWhole(const Json& r, const char* key) {
    const auto it = r.find(key);
    if (it == r.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return it->get<std::int64_t>();
}
// Integers are accepted as well, so a temperature sent as 1 is read as 1.0.
std::optional<double> recReal(const Json& r, const char* key) {
    const auto it = r.find(key);
    if (it == r.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}
// Only JSON true and false count; 1 or "true" is treated as missing, and the caller's default
// applies.
std::optional<bool> recFlag(const Json& r, const char* key) {
    const auto it = r.find(key);
    if (it == r.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Profile objects of a list, each read on its own; `onError` hears of the
// ones that cannot be read.
std::vector<NamedLlmProfile> readProfileElements(const Json& list,
                                                 const std::function<void(qsizetype, const QString&)>& onError) {
    std::vector<NamedLlmProfile> out;
    qsizetype index = 0;
    for (const Json& el : list) {
        // Elements that are no objects are passed over without telling onError. For a list of a
        // number, a broken profile and a good one, onError hears of index 1 and the result holds
        // one profile.
        if (el.is_object()) {
            try {
                out.push_back(NamedLlmProfile::fromJson(el));
            } catch (const std::exception& e) {
                if (onError) onError(index, mcp_core::messageOf(e));
            }
        }
        // Counted for skipped elements too, so the index reported is the position in the stored
        // list and not in the result.
        ++index;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Free helpers

const QStringList& builtInProviderModels(LlmProvider provider) {
    // The lists are static because the function returns a reference to them. Their order matters:
    // getModelForProvider offers the first entry as the default model of a provider.
    static const QStringList gemini = {"gemini-3.8-flash", "gemini-3.8-flash-lite", "gemini-3.8-pro",
                                       "gemini-3.1-flash", "gemini-3.1-flash-lite", "gemini-3.1-pro"};
    static const QStringList openai = {"gpt-5", "gpt-5-mini", "o3", "o3-mini"};
    static const QStringList claude = {"claude-sonnet-4.5", "claude-haiku-4.5", "claude-opus-4.5", "claude-3-7-sonnet",
                                       "claude-3-5-sonnet"};
    static const QStringList mistral = {"mistral-large-latest", "mistral-medium-latest", "mistral-small-latest"};
    // Returned for providers without a fixed list, so callers must expect an empty result before
    // they take the first entry.
    static const QStringList none;
    switch (provider) {
    case LlmProvider::gemini: return gemini;
    case LlmProvider::openai: return openai;
    case LlmProvider::claude: return claude;
    case LlmProvider::mistral: return mistral;
    default: return none;
    }
}

// Writes a number as the text secure storage keeps, in the shortest form that reads back as the
// same double. std::to_chars ignores the locale, so the decimal separator is a point on every
// system.
QString storedRealText(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    char buf[64];
    const double mag = std::fabs(value);
    // Ordinary magnitudes are written without an exponent: 0.2 becomes "0.2", while 1e21 becomes
    // "1e+21" and 5e-7 becomes "5e-07". The upper bound also limits the fixed form to 21 digits
    // before the point, which keeps it within the 64 characters of buf.
    const bool plain = mag == 0.0 || (mag >= 1e-6 && mag < 1e21);
    const auto res =
        std::to_chars(buf, buf + sizeof buf, value, plain ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    // The shortest fixed form of 1.0 is "1"; the added ".0" makes it "1.0", so that the text still
    // shows a real number.
    if (plain && !text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// Turns a model set into a profile under the given id and name. Designated initializers must
// follow the order in which the fields are declared, so a new field has to be placed accordingly.
NamedLlmProfile profileFromSet(const QString& id, const QString& name, const LlmSet& s) {
    return NamedLlmProfile(NamedLlmProfile::Fields{.id = id,
                                                   .name = name,
                                                   .provider = s.provider,
                                                   .model = s.model,
                                                   .apiKey = s.apiKey,
                                                   .baseUrl = s.baseUrl,
                                                   .temperature = s.temperature,
                                                   .maxTokens = s.maxTokens,
                                                   .maxToolOutputSize = s.maxToolOutputSize,
                                                   .tokenWarningThreshold = s.tokenWarningThreshold,
                                                   .isSlm = s.isSlm,
                                                   .isMultiModal = s.isMultiModal,
                                                   .thinking = s.thinking,
                                                   .useNativeToolCall = s.useNativeToolCall,
                                                   .useSafeToolCall = s.useSafeToolCall,
                                                   .topK = s.topK,
                                                   .topP = s.topP,
                                                   .repeatPenalty = s.repeatPenalty,
                                                   .seed = s.seed});
}

// ---------------------------------------------------------------------------
// Instance

namespace {
// The slot is a function-local static, created at its first use, so it does not depend on the
// initialization order of other files.
std::shared_ptr<LlmSettingsService>& instanceSlot() {
    static std::shared_ptr<LlmSettingsService> slot;
    return slot;
}
} // namespace

// The service is created through make_shared because its coroutines call weak_from_this to keep it
// alive. Creating it does not load anything; until load has run, the sets hold their initial
// values.
LlmSettingsService& LlmSettingsService::instance() {
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_shared<LlmSettingsService>();
    return *slot;
}

// Gives up only the slot's share. A coroutine still running holds its own share and finishes on
// the old object, while the next instance() call creates a new one that is not loaded. References
// taken from instance() earlier must not be used afterwards.
void LlmSettingsService::resetInstance() { instanceSlot().reset(); }

LlmSettingsService::LlmSettingsService() = default;

// ---------------------------------------------------------------------------
// Questions

bool LlmSettingsService::isConfigured() const {
    // A provider and a model are needed in every case. Beyond that the embedded provider needs
    // nothing, ollama and openaiCompatible need a base URL, and the remaining ones need an API
    // key.
    const LlmSet& s = _llm1;
    if (s.provider == LlmProvider::none || s.model.isEmpty()) return false;
    if (s.provider == LlmProvider::embedded) return true;
    if (s.provider == LlmProvider::ollama || s.provider == LlmProvider::openaiCompatible) return !s.baseUrl.isEmpty();
    return !s.apiKey.isEmpty();
}

// Asks the same of the second set, except that embedded has no case of its own and is judged by
// the API key like the remaining providers.
bool LlmSettingsService::isConfigured2() const {
    const LlmSet& s = _llm2;
    if (s.provider == LlmProvider::none || s.model.isEmpty()) return false;
    if (s.provider == LlmProvider::ollama || s.provider == LlmProvider::openaiCompatible) return !s.baseUrl.isEmpty();
    return !s.apiKey.isEmpty();
}

// The remembered key comes first, even for the active provider; the active set is asked only when
// nothing is remembered. load relies on this order when it fills in the first set. An empty result
// means that no key is known.
QString LlmSettingsService::getApiKeyForProvider(LlmProvider provider) const {
    const QString remembered = _perProviderApiKeys.value(configKey(provider));
    if (!remembered.isEmpty()) return remembered;
    if (provider == _llm1.provider) return _llm1.apiKey;
    return {};
}

QString LlmSettingsService::getBaseUrlForProvider(LlmProvider provider) const {
    // Same order as for the key: the remembered URL first, then that of the active set if it
    // belongs to this provider.
    QString candidate = _perProviderBaseUrls.value(configKey(provider));
    if (candidate.isEmpty() && provider == _llm1.provider) candidate = _llm1.baseUrl;
    if (provider == LlmProvider::mistral) {
        // A Mistral set never points at another provider's service or at this machine.
        if (candidate.isEmpty() || candidate.contains(QLatin1String("deepinfra")) ||
            candidate.contains(QLatin1String("openai.com")) || candidate.contains(QLatin1String("localhost")))
            return kMistralDefault;
    }
    return candidate;
}

// Here the active set comes first, unlike for keys and URLs, and its model is returned even when
// it is empty. Other providers get their remembered model, then the first built-in one, then an
// empty string.
QString LlmSettingsService::getModelForProvider(LlmProvider provider) const {
    if (provider == _llm1.provider) return _llm1.model;
    const QString remembered = _perProviderModels.value(configKey(provider));
    if (!remembered.isEmpty()) return remembered;
    const QStringList& builtIn = builtInProviderModels(provider);
    return builtIn.isEmpty() ? QString() : builtIn.first();
}

// The listed providers count as able to take images whatever the model is. For the others the
// model name decides without regard to case: "LLaVA-7b" contains "llava" and gives true,
// "mistral-7b" gives false.
bool LlmSettingsService::detectDefaultMultiModal(LlmProvider provider, const QString& model) {
    switch (provider) {
    case LlmProvider::gemini:
    case LlmProvider::openai:
    case LlmProvider::claude:
    case LlmProvider::mistral:
    case LlmProvider::openaiCompatible: return true;
    default: break;
    }
    const QString m = model.toLower();
    return m.contains(QLatin1String("vision")) || m.contains(QLatin1String("llava")) ||
           m.contains(QLatin1String("minicpm")) || m.contains(QLatin1String("paligemma"));
}

// Each provider has its own entries beside the general ones such as "llm_api_key", so switching
// providers does not lose the key, URL or model entered for another. The names depend on
// configKey, and changing its result would orphan the stored entries.
QString LlmSettingsService::providerApiKeyStorageKey(LlmProvider p) {
    return QStringLiteral("llm_api_key_") + configKey(p);
}
QString LlmSettingsService::providerBaseUrlStorageKey(LlmProvider p) {
    return QStringLiteral("llm_base_url_") + configKey(p);
}
QString LlmSettingsService::providerModelStorageKey(LlmProvider p) {
    return QStringLiteral("llm_model_") + configKey(p);
}

// Updates memory only; writing the per-provider entries is left to the caller. An empty argument
// replaces the value remembered before, and the lookups above treat an empty value as not
// remembered. The provider none has no entry.
void LlmSettingsService::rememberForProvider(LlmProvider provider, const QString& model, const QString& apiKey,
                                             const QString& baseUrl) {
    if (provider == LlmProvider::none) return;
    const QString ck = configKey(provider);
    _perProviderModels.insert(ck, model);
    _perProviderApiKeys.insert(ck, apiKey);
    _perProviderBaseUrls.insert(ck, baseUrl);
}

// ---------------------------------------------------------------------------
// Tool options

QCoro::Task<void> LlmSettingsService::writeToolOption(QString key, QString value) {
    // Keeps the service alive while the coroutine is suspended, even if resetInstance is called
    // meanwhile. lock gives null instead of throwing when no shared_ptr owns the object, so the
    // method still runs then.
    auto keep = weak_from_this().lock();
    if (_holdsRemoteState) co_return; // the task server's values stay out of the local stores
    try {
        co_await secure()->write(key, value);
    } catch (const std::exception&) {
        // The value stays in memory and in the fallback copies.
    }
    // The copies are built from _tools and not from the value argument, so each setter has to
    // change its member before it calls this method.
    co_await writeShadowPrefs();
}

// Space and case are evened out before storing, and load lowers the case again when it reads the
// value. Listeners are told after the writes, although the member has its new value at once.
QCoro::Task<void> LlmSettingsService::setToolDeliveryStrategy(QString value) {
    auto keep = weak_from_this().lock();
    _tools.toolDeliveryStrategy = value.trimmed().toLower();
    co_await writeToolOption(QStringLiteral("llm_tool_delivery_strategy"), _tools.toolDeliveryStrategy);
    notifyListeners();
}

// The text is kept exactly as given, without trimming or lowering the case.
QCoro::Task<void> LlmSettingsService::setToolFilteringLlmSource(QString value) {
    auto keep = weak_from_this().lock();
    _tools.toolFilteringLlmSource = value;
    co_await writeToolOption(QStringLiteral("llm_tool_filtering_llm_source"), value);
    notifyListeners();
}

// Storing a value ends the unset state of this option. It is unset again after a save of the whole
// first set, which removes the stored entry.
QCoro::Task<void> LlmSettingsService::setEnable2ndStageToolFiltering(bool value) {
    auto keep = weak_from_this().lock();
    _tools.enable2ndStageToolFiltering = value;
    co_await writeToolOption(QStringLiteral("llm_enable_2nd_stage_tool_filtering"), flagText(value));
    notifyListeners();
}

QCoro::Task<void> LlmSettingsService::setInjectToolCallingRules(bool value) {
    auto keep = weak_from_this().lock();
    _tools.injectToolCallingRules = value;
    co_await writeToolOption(QStringLiteral("llm_inject_tool_calling_rules"), flagText(value));
    notifyListeners();
}

// ---------------------------------------------------------------------------
// Loading

QCoro::Task<void> LlmSettingsService::readSetFromSecure(LlmSet& s, const QString& prefix, bool withIdentity) {
    // Reads one set under a prefix, so "llm2_" and "top_k" give "llm2_top_k". The set and the
    // prefix are references that have to outlive each suspension: the caller must co_await the
    // call in the expression that makes it, because a temporary prefix lives only that long.
    auto store = secure();
    auto key = [&](const char* name) { return prefix + QLatin1String(name); };
    // load passes false for the first set, whose provider, model, key and URL it works out itself
    // with the help of the per-provider entries. Reading them here would undo that choice.
    if (withIdentity) {
        s.provider = llmProviderFromConfigKey(co_await store->read(key("provider")));
        s.model = (co_await store->read(key("model"))).value_or(QString());
        s.apiKey = (co_await store->read(key("api_key"))).value_or(QString());
        s.baseUrl = (co_await store->read(key("base_url"))).value_or(QString());
    }
    // A missing or unreadable number gets a default here, so a set that was stored only in part is
    // still usable. A read that throws leaves the fields after it unchanged.
    s.temperature = parseReal(co_await store->read(key("temperature"))).value_or(0.2);
    s.maxTokens = parseWhole(co_await store->read(key("max_tokens"))).value_or(0);
    s.maxToolOutputSize = parseWhole(co_await store->read(key("max_tool_output_size"))).value_or(2560000);
    s.tokenWarningThreshold = parseWhole(co_await store->read(key("token_warning_threshold"))).value_or(1500000);
    // The two flag readers differ in their default: with nothing stored, isSlm, thinking and
    // useSafeToolCall are off, while isMultiModal and useNativeToolCall are on.
    s.isSlm = trueOnlyFor(co_await store->read(key("is_slm")));
    s.isMultiModal = falseOnlyFor(co_await store->read(key("is_multi_modal")));
    s.thinking = trueOnlyFor(co_await store->read(key("thinking")));
    s.useNativeToolCall = falseOnlyFor(co_await store->read(key("use_native_tool_call")));
    s.useSafeToolCall = trueOnlyFor(co_await store->read(key("use_safe_tool_call")));
    // The sampling values have no default. Absent means unset, which is a different state from 0,
    // so the optional is stored as it is.
    s.topK = parseWhole(co_await store->read(key("top_k")));
    s.topP = parseReal(co_await store->read(key("top_p")));
    s.repeatPenalty = parseReal(co_await store->read(key("repeat_penalty")));
    s.seed = parseWhole(co_await store->read(key("seed")));
}

// Moves the plain keys into secure storage once. Errors are logged and swallowed, so load goes on
// with whatever secure storage holds.
QCoro::Task<void> LlmSettingsService::migrateFromPlainPrefs() {
    auto store = secure();
    auto plain = prefs();
    try {
        const std::optional<QString> migrated = co_await store->read(kMigratedKey);
        if (migrated.value_or(QString()) == kTrue) co_return;
        // Only keys that exist are copied, so an absent plain key does not replace a secure entry
        // with an empty text.
        for (const QString& key : kOlderTextKeys)
            if (auto v = plain->getString(key)) co_await store->write(key, *v);
        if (auto v = plain->getDouble(QStringLiteral("llm_temperature")))
            co_await store->write(QStringLiteral("llm_temperature"), storedRealText(*v));
        if (auto v = plain->getInt(QStringLiteral("llm_max_tokens")))
            co_await store->write(QStringLiteral("llm_max_tokens"), QString::number(*v));
        // Removed only after all the copies are written. If a write above throws, the plain values
        // are still there, the mark is missing, and the next load repeats the move from the
        // beginning.
        co_await plain->remove(kOlderKeys);
        // If this write fails after the removal, the next run finds no plain values to copy and
        // only has to write the mark.
        co_await store->write(kMigratedKey, kTrue);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[LLM Settings] Migration failed (non-fatal): ") + mcp_core::messageOf(e));
    }
}

QCoro::Task<void> LlmSettingsService::loadProviderScopedSecrets() {
    auto store = secure();
    // Cleared first, because an entry that is no longer stored would otherwise live on from an
    // earlier load.
    _perProviderApiKeys.clear();
    _perProviderBaseUrls.clear();
    _perProviderModels.clear();
    for (LlmProvider p : kAllLlmProviders) {
        if (p == LlmProvider::none) continue;
        const QString ck = configKey(p);
        // Empty texts are not entered into the maps, so a stored empty value and a missing one
        // look the same to the lookups. A read that throws ends the loop and reaches the catch in
        // load, which turns to the fallback copies.
        const QString key = (co_await store->read(providerApiKeyStorageKey(p))).value_or(QString());
        if (!key.isEmpty()) _perProviderApiKeys.insert(ck, key);
        const QString url = (co_await store->read(providerBaseUrlStorageKey(p))).value_or(QString());
        if (!url.isEmpty()) _perProviderBaseUrls.insert(ck, url);
        const QString model = (co_await store->read(providerModelStorageKey(p))).value_or(QString());
        if (!model.isEmpty()) _perProviderModels.insert(ck, model);
    }
}

QCoro::Task<void> LlmSettingsService::load() {
    auto keep = weak_from_this().lock();
    // The local stores count again from here on. This has to come before anything below writes,
    // since writeShadowPrefs and persistProfiles do nothing while the flag is set.
    _holdsRemoteState = false;
    auto store = secure();
    // Once the storage has been found missing, later loads of this object go straight to the
    // fallback copies and do not ask again.
    if (!_keyringUnavailable) {
        // Without a keyring this read fails at every start: its failure is a value, not a throw.
        try {
            auto pinging = store->tryRead(kPing);
            _keyringUnavailable = (co_await pinging).failed();
        } catch (const std::exception&) {
            _keyringUnavailable = true;
        }
    }
    // Without secure storage the sets and the profiles come from the plain copies alone, which
    // hold no API keys. The service still counts as loaded, and listeners are told as on the other
    // paths.
    if (_keyringUnavailable) {
        loadFromShadowPrefs();
        co_await loadProfilesFromStorage();
        _isLoaded = true;
        notifyListeners();
        co_return;
    }

    // Holds the error text beyond the catch block, because C++ does not allow co_await inside a
    // handler and the recovery below has to await. The successful path leaves with co_return
    // before it gets there.
    QString failure;
    try {
        // Has to run before the first read, so that values moved over from the plain preferences
        // are seen in this same load.
        co_await migrateFromPlainPrefs();
        _llm1.provider = llmProviderFromConfigKey(co_await store->read(QStringLiteral("llm_provider")));
        _llm1.model = (co_await store->read(QStringLiteral("llm_model"))).value_or(QString());
        // Fills the maps that getApiKeyForProvider and getBaseUrlForProvider look into. Moved
        // below those calls, it would leave them with the maps of an earlier load.
        co_await loadProviderScopedSecrets();
        const QString ck = configKey(_llm1.provider);
        if (_llm1.model.isEmpty() && !_perProviderModels.value(ck).isEmpty())
            _llm1.model = _perProviderModels.value(ck);
        // The entry of the provider is preferred to the general "llm_api_key", which is read
        // further down only if this gives nothing. _llm1.provider must already be set, since both
        // lookups compare against it.
        _llm1.apiKey = getApiKeyForProvider(_llm1.provider);
        _llm1.baseUrl = getBaseUrlForProvider(_llm1.provider);
        if (_llm1.apiKey.isEmpty())
            _llm1.apiKey = (co_await store->read(QStringLiteral("llm_api_key"))).value_or(QString());
        if (_llm1.baseUrl.isEmpty())
            _llm1.baseUrl = (co_await store->read(QStringLiteral("llm_base_url"))).value_or(QString());
        // Reads only the remaining fields under the "llm_" prefix; the provider, model, key and
        // URL worked out above stay.
        co_await readSetFromSecure(_llm1, QStringLiteral("llm_"), false);

        _tools.enableToolParameterAutoRecovery =
            falseOnlyFor(co_await store->read(QStringLiteral("llm_enable_tool_parameter_auto_recovery")));
        _tools.injectToolCallingRules =
            falseOnlyFor(co_await store->read(QStringLiteral("llm_inject_tool_calling_rules")));
        const auto filtering = co_await store->read(QStringLiteral("llm_enable_2nd_stage_tool_filtering"));
        // Three states are kept apart: no entry gives unset, "true" gives true, and any other text
        // gives false.
        _tools.enable2ndStageToolFiltering = filtering ? std::optional<bool>(*filtering == kTrue) : std::nullopt;
        _tools.toolFilteringLlmSource =
            (co_await store->read(QStringLiteral("llm_tool_filtering_llm_source"))).value_or(QStringLiteral("llm1"));
        const auto strategy = co_await store->read(QStringLiteral("llm_tool_delivery_strategy"));
        // With nothing stored, or only an empty text, the value the member already has stays.
        if (strategy && !strategy->isEmpty()) _tools.toolDeliveryStrategy = strategy->toLower();

        // A try of its own, so an error while reading the second set does not send the first set,
        // already read, into the fallback path.
        try {
            co_await readSetFromSecure(_llm2, QStringLiteral("llm2_"), true);
            if (_llm2.provider == LlmProvider::mistral && _llm2.baseUrl.isEmpty()) _llm2.baseUrl = kMistralDefault;
        } catch (const std::exception&) {
            // The second set is optional; what was read so far stays.
        }
        // Only a set without a provider is looked up in the copies. A second set that was read
        // from secure storage is not mixed with them.
        if (_llm2.provider == LlmProvider::none) loadLlm2FromShadowPrefs();

        // Complete means that a provider is chosen and has what it needs: an openai set without a
        // key is incomplete, an ollama set without a key is not.
        const bool incomplete = _llm1.provider == LlmProvider::none ||
                                (needsKey(_llm1.provider) && _llm1.apiKey.isEmpty()) ||
                                (needsBaseUrl(_llm1.provider) && _llm1.baseUrl.isEmpty());
        // The copies are refreshed only from a complete set. Writing them from an incomplete one
        // would overwrite the values that this very branch wants to recover.
        if (incomplete) loadFromShadowPrefs();
        else co_await writeShadowPrefs();

        // Comes last because it copies the selected profile over _llm1, so the profile wins over
        // the single values read above. It also creates the default profiles from both sets when
        // none are stored, and needs those sets filled by then.
        co_await loadProfilesFromStorage();
        _isLoaded = true;
        logLine(QStringLiteral("[LLM Settings] Loaded – provider=") + configKey(_llm1.provider) +
                QStringLiteral(", model=") + _llm1.model + QStringLiteral(" (shadow=") +
                (_llm1.provider != LlmProvider::none ? kTrue : kFalse) + QStringLiteral(")"));
        notifyListeners();
        co_return;
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }

    logLine(QStringLiteral("[LLM Settings] Failed to load: ") + failure);
    // Calls readShadowCopies directly and not loadFromShadowPrefs, so that an error arrives here
    // and the log tells a recovery from a second failure.
    try {
        readShadowCopies();
        logLine(QStringLiteral("[LLM Settings] Recovered from keyring error via shadow prefs – provider=") +
                configKey(_llm1.provider));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[LLM Settings] Shadow fallback also failed: ") + mcp_core::messageOf(e));
    }
    // Profiles are loaded even after both sources have failed, and the service is marked loaded,
    // so callers that wait for it are not left waiting.
    co_await loadProfilesFromStorage();
    _isLoaded = true;
    notifyListeners();
}

// ---------------------------------------------------------------------------
// Fallback copies

QCoro::Task<void> LlmSettingsService::writeShadowPrefs() {
    auto keep = weak_from_this().lock();
    // A server's values must not replace the local copies, which are what a later load falls back
    // on.
    if (_holdsRemoteState) co_return;
    // One batch, one rewrite of the preferences file. No key is ever among them.
    std::vector<std::pair<QString, Json>> v;
    // Values keep their JSON type, since the fallback read asks for them by type with getString,
    // getDouble, getInt and getBool. The field names have to match the ones read in
    // readShadowCopies and readLlm2Copies.
    auto put = [&v](const char* field, Json value) {
        v.emplace_back(kShadow + QLatin1String(field), std::move(value));
    };
    auto text = [](const QString& s) { return mcp_core::json::text(s); };
    const LlmSet& a = _llm1;
    put("provider", text(configKey(a.provider)));
    put("model", text(a.model));
    put("baseUrl", text(a.baseUrl));
    put("temperature", a.temperature);
    put("maxTokens", a.maxTokens);
    put("maxToolOutputSize", a.maxToolOutputSize);
    put("tokenWarningThreshold", a.tokenWarningThreshold);
    put("isSlm", a.isSlm);
    put("isMultiModal", a.isMultiModal);
    put("thinking", a.thinking);
    put("useNativeToolCall", a.useNativeToolCall);
    put("useSafeToolCall", a.useSafeToolCall);
    // An optional can be dereferenced only when it holds a value, so an unset sampling value adds
    // nothing to the batch.
    if (a.topK) put("topK", *a.topK);
    if (a.seed) put("seed", *a.seed);
    if (a.topP) put("topP", *a.topP);
    if (a.repeatPenalty) put("repeatPenalty", *a.repeatPenalty);

    const LlmToolOptions& t = _tools;
    put("enableToolParameterAutoRecovery", t.enableToolParameterAutoRecovery);
    put("injectToolCallingRules", t.injectToolCallingRules);
    if (t.enable2ndStageToolFiltering) put("enable2ndStageToolFiltering", *t.enable2ndStageToolFiltering);
    put("toolFilteringLlmSource", text(t.toolFilteringLlmSource));
    put("toolDeliveryStrategy", text(t.toolDeliveryStrategy));

    const LlmSet& b = _llm2;
    // Without a second provider its fields are left out of the batch, so copies written earlier
    // are not replaced by an empty set.
    if (b.provider != LlmProvider::none) {
        put("provider2", text(configKey(b.provider)));
        put("model2", text(b.model));
        put("baseUrl2", text(b.baseUrl));
        put("temperature2", b.temperature);
        put("maxTokens2", b.maxTokens);
        put("maxToolOutputSize2", b.maxToolOutputSize);
        put("tokenWarningThreshold2", b.tokenWarningThreshold);
        put("isSlm2", b.isSlm);
        put("isMultiModal2", b.isMultiModal);
        put("thinking2", b.thinking);
        put("useNativeToolCall2", b.useNativeToolCall);
        put("useSafeToolCall2", b.useSafeToolCall);
    }
    // Decided before the first co_await, so it belongs to the same state as the values collected
    // in v, even if _tools changes while the write is suspended.
    const bool dropFiltering = !t.enable2ndStageToolFiltering;
    try {
        auto plain = prefs();
        co_await plain->setValues(std::move(v));
        // An unset option cannot be expressed by a value in the batch. Its copy has to go, because
        // the fallback read takes a missing copy as unset and an old true or false would come
        // back.
        if (dropFiltering) co_await plain->remove(kShadow + QStringLiteral("enable2ndStageToolFiltering"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[LLM Settings] Shadow write failed (non-fatal): ") + mcp_core::messageOf(e));
    }
}

namespace {

// Step 6 of the fallback read: the LLM 2 copies over `s`. Gives false when
// there is no provider copy.
bool readLlm2Copies(PreferencesStore& plain, LlmSet& s, bool withThinking) {
    auto key = [](const char* field) { return kShadow + QLatin1String(field); };
    const QString provider = plain.getString(key("provider2")).value_or(QString());
    // Returns before anything is changed, so the caller's set stays whole when there are no
    // copies.
    if (provider.isEmpty() || provider == u"none") return false;
    s.provider = llmProviderFromConfigKey(provider);
    // Each copy replaces its field only if it exists; the other fields keep what the set held
    // before.
    if (auto v = plain.getString(key("model2"))) s.model = *v;
    if (auto v = plain.getString(key("baseUrl2"))) s.baseUrl = *v;
    if (auto v = plain.getDouble(key("temperature2"))) s.temperature = *v;
    if (auto v = plain.getInt(key("maxTokens2"))) s.maxTokens = *v;
    if (auto v = plain.getInt(key("maxToolOutputSize2"))) s.maxToolOutputSize = *v;
    if (auto v = plain.getInt(key("tokenWarningThreshold2"))) s.tokenWarningThreshold = *v;
    if (auto v = plain.getBool(key("isSlm2"))) s.isSlm = *v;
    if (auto v = plain.getBool(key("isMultiModal2"))) s.isMultiModal = *v;
    // The full fallback read asks for this flag. The recovery of the second set alone does not,
    // and leaves the thinking value read from secure storage in place.
    if (withThinking)
        if (auto v = plain.getBool(key("thinking2"))) s.thinking = *v;
    if (auto v = plain.getBool(key("useNativeToolCall2"))) s.useNativeToolCall = *v;
    if (auto v = plain.getBool(key("useSafeToolCall2"))) s.useSafeToolCall = *v;
    // Runs after the URL copy was taken over, so the default only fills a gap and does not replace
    // a stored address.
    if (s.provider == LlmProvider::mistral && s.baseUrl.isEmpty()) s.baseUrl = kMistralDefault;
    return true;
}

} // namespace

// Lays the plain copies over both sets and the tool options. Errors of the store are not caught
// here; load and loadFromShadowPrefs each handle them in their own way.
void LlmSettingsService::readShadowCopies() {
    // Reading the profile list, the last step of the fallback read, is left
    // to the callers: every path of load reads it right afterwards.
    auto key = [](const char* field) { return kShadow + QLatin1String(field); };
    {
        auto plain = prefs();
        const QString provider = plain->getString(key("provider")).value_or(QString());
        // Without a provider copy nothing at all is taken over: the tool options and the second
        // set keep their values too, although copies of them may exist.
        if (provider.isEmpty() || provider == u"none") return;
        LlmSet& a = _llm1;
        a.provider = llmProviderFromConfigKey(provider);
        if (auto v = plain->getString(key("model"))) a.model = *v;
        if (auto v = plain->getString(key("baseUrl"))) a.baseUrl = *v;
        if (auto v = plain->getDouble(key("temperature"))) a.temperature = *v;
        if (auto v = plain->getInt(key("maxTokens"))) a.maxTokens = *v;
        if (auto v = plain->getInt(key("maxToolOutputSize"))) a.maxToolOutputSize = *v;
        if (auto v = plain->getInt(key("tokenWarningThreshold"))) a.tokenWarningThreshold = *v;
        if (auto v = plain->getBool(key("isSlm"))) a.isSlm = *v;
        if (auto v = plain->getBool(key("isMultiModal"))) a.isMultiModal = *v;
        if (auto v = plain->getBool(key("thinking"))) a.thinking = *v;
        if (auto v = plain->getBool(key("useNativeToolCall"))) a.useNativeToolCall = *v;
        if (auto v = plain->getBool(key("useSafeToolCall"))) a.useSafeToolCall = *v;
        LlmToolOptions& t = _tools;
        if (auto v = plain->getBool(key("enableToolParameterAutoRecovery"))) t.enableToolParameterAutoRecovery = *v;
        if (auto v = plain->getBool(key("injectToolCallingRules"))) t.injectToolCallingRules = *v;
        if (auto v = plain->getString(key("toolFilteringLlmSource"))) t.toolFilteringLlmSource = *v;
        if (auto v = plain->getString(key("toolDeliveryStrategy"))) t.toolDeliveryStrategy = *v;
        // Assigned without a check, unlike its neighbours: a missing copy means unset here and has
        // to clear the value. This matches the removal in writeShadowPrefs.
        t.enable2ndStageToolFiltering = plain->getBool(key("enable2ndStageToolFiltering"));

        const QString ck = configKey(a.provider);
        // The copies hold no key, so this is the key the set had before the fallback read, if it
        // had one. Empty values are not entered, so they cannot hide what is already remembered.
        if (!a.apiKey.isEmpty()) _perProviderApiKeys.insert(ck, a.apiKey);
        if (!a.baseUrl.isEmpty()) _perProviderBaseUrls.insert(ck, a.baseUrl);
        if (!a.model.isEmpty()) _perProviderModels.insert(ck, a.model);
        // Placed after the insert above, so the default address is not recorded there as one that
        // was stored for the provider.
        if (a.provider == LlmProvider::mistral && a.baseUrl.isEmpty()) a.baseUrl = kMistralDefault;

        if (auto v = plain->getInt(key("topK"))) a.topK = *v;
        if (auto v = plain->getDouble(key("topP"))) a.topP = *v;
        if (auto v = plain->getDouble(key("repeatPenalty"))) a.repeatPenalty = *v;
        if (auto v = plain->getInt(key("seed"))) a.seed = *v;

        readLlm2Copies(*plain, _llm2, true);
        logLine(QStringLiteral("[LLM Settings] Loaded from shadow prefs – provider=") + ck);
    }
}

// For callers that go on in any case: an error is logged, and the fields read before it keep their
// new values.
void LlmSettingsService::loadFromShadowPrefs() {
    try {
        readShadowCopies();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[LLM Settings] Shadow read failed (non-fatal): ") + mcp_core::messageOf(e));
    }
}

// Used when the first set came from secure storage but the second one has no provider there. It
// touches _llm2 only, so the first set and the tool options stay as they were loaded.
void LlmSettingsService::loadLlm2FromShadowPrefs() {
    try {
        if (readLlm2Copies(*prefs(), _llm2, false))
            logLine(QStringLiteral("[LLM Settings] LLM2 recovered from shadow – provider2=") +
                    configKey(_llm2.provider));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[LLM Settings] LLM2 shadow read failed (non-fatal): ") + mcp_core::messageOf(e));
    }
}

// ---------------------------------------------------------------------------
// Saving whole sets

QCoro::Task<void> LlmSettingsService::save(LlmSaveArgs args) {
    auto keep = weak_from_this().lock();
    LlmSet& a = _llm1;
    a.provider = args.provider;
    // The texts are trimmed before they are stored, so a key pasted with a space or line break
    // around it is kept without it.
    a.model = args.model.trimmed();
    a.apiKey = args.apiKey.trimmed();
    a.baseUrl = args.baseUrl.trimmed();
    if (a.provider == LlmProvider::mistral && a.baseUrl.isEmpty()) a.baseUrl = kMistralDefault;
    // Values outside the range are moved to its nearest end and not rejected: a temperature of 3.5
    // becomes 2.0 and a negative token count becomes 0.
    a.temperature = std::clamp(args.temperature, 0.0, 2.0);
    a.maxTokens = std::clamp<std::int64_t>(args.maxTokens, 0, 2000000);
    a.maxToolOutputSize = std::clamp<std::int64_t>(args.maxToolOutputSize, 0, 10000000);
    // The lowest threshold is 1000, so 0 does not survive here as a special value but becomes
    // 1000.
    a.tokenWarningThreshold = std::clamp<std::int64_t>(args.tokenWarningThreshold, 1000, 10000000);
    // These fields are not taken from args. Saving the whole set puts them back to fixed values
    // and clears the sampling values, whatever was set before.
    a.isMultiModal = true;
    a.isSlm = false;
    a.thinking = false;
    a.useSafeToolCall = false;
    a.useNativeToolCall = true;
    a.topK.reset();
    a.topP.reset();
    a.repeatPenalty.reset();
    a.seed.reset();
    _tools.enableToolParameterAutoRecovery = true;
    _tools.injectToolCallingRules = true;
    _tools.enable2ndStageToolFiltering.reset();

    // The selected profile follows at once, whatever becomes of the writes
    // below: otherwise the next selection or start would bring back the old set.
    const int sel = selectedIndex();
    // selectedIndex falls back to the first profile when the selected id is unknown, so this is
    // negative only while there are no profiles.
    if (sel >= 0) {
        _profiles[sel] =
            _profiles[sel].copyWith(NamedLlmProfile::Changes{.provider = a.provider,
                                                             .model = a.model,
                                                             .apiKey = a.apiKey,
                                                             .baseUrl = a.baseUrl,
                                                             .temperature = a.temperature,
                                                             .maxTokens = a.maxTokens,
                                                             .maxToolOutputSize = a.maxToolOutputSize,
                                                             .tokenWarningThreshold = a.tokenWarningThreshold,
                                                             .isSlm = false,
                                                             .isMultiModal = true,
                                                             .thinking = false,
                                                             .useNativeToolCall = true,
                                                             .useSafeToolCall = false});
    }

    // The change is kept in memory, including the values remembered for the provider, but nothing
    // is written locally.
    if (_holdsRemoteState) {
        rememberForProvider(a.provider, a.model, a.apiKey, a.baseUrl);
        notifyListeners();
        co_return;
    }
    // Secure storage is known to be missing, so no write to it is tried. The profile list and the
    // set go into the plain copies, without their keys.
    if (_keyringUnavailable) {
        if (!_profiles.empty()) co_await persistProfiles();
        co_await writeShadowPrefs();
        notifyListeners();
        co_return;
    }

    auto store = secure();
    // a refers to the live _llm1, while p is a copy. The per-provider entry names below therefore
    // stay those of the saved provider even if the set changes while a write is suspended.
    const LlmProvider p = a.provider;
    QString failure;
    try {
        co_await store->write(QStringLiteral("llm_provider"), configKey(p));
        co_await store->write(QStringLiteral("llm_model"), a.model);
        // The general entry says which model is active; this one keeps it for the provider after a
        // switch to another. none has no entry of its own.
        if (p != LlmProvider::none) co_await store->write(providerModelStorageKey(p), a.model);
        co_await store->write(QStringLiteral("llm_api_key"), a.apiKey);
        co_await store->write(QStringLiteral("llm_base_url"), a.baseUrl);
        if (p != LlmProvider::none) {
            co_await store->write(providerApiKeyStorageKey(p), a.apiKey);
            co_await store->write(providerBaseUrlStorageKey(p), a.baseUrl);
        }
        // Done once the provider's own entries are written. If one of those writes fails, the step
        // after the catch makes up for it, so memory knows the new values either way.
        rememberForProvider(p, a.model, a.apiKey, a.baseUrl);
        // Numbers and flags are stored in the forms that readSetFromSecure parses; a new field
        // needs a write here and a read there under the same name.
        co_await store->write(QStringLiteral("llm_temperature"), storedRealText(a.temperature));
        co_await store->write(QStringLiteral("llm_max_tokens"), QString::number(a.maxTokens));
        co_await store->write(QStringLiteral("llm_max_tool_output_size"), QString::number(a.maxToolOutputSize));
        co_await store->write(QStringLiteral("llm_token_warning_threshold"), QString::number(a.tokenWarningThreshold));
        co_await store->write(QStringLiteral("llm_is_slm"), flagText(a.isSlm));
        co_await store->write(QStringLiteral("llm_is_multi_modal"), flagText(a.isMultiModal));
        // The sampling values are unset after a save of the whole set.
        co_await store->remove(QStringLiteral("llm_top_k"));
        co_await store->remove(QStringLiteral("llm_top_p"));
        co_await store->remove(QStringLiteral("llm_repeat_penalty"));
        co_await store->remove(QStringLiteral("llm_seed"));
        co_await store->write(QStringLiteral("llm_thinking"), flagText(a.thinking));
        co_await store->write(QStringLiteral("llm_use_native_tool_call"), flagText(a.useNativeToolCall));
        co_await store->write(QStringLiteral("llm_use_safe_tool_call"), flagText(a.useSafeToolCall));
        co_await store->write(QStringLiteral("llm_enable_tool_parameter_auto_recovery"),
                              flagText(_tools.enableToolParameterAutoRecovery));
        co_await store->write(QStringLiteral("llm_inject_tool_calling_rules"), flagText(_tools.injectToolCallingRules));
        // load reads a missing entry as unset, which is the state given to this option above.
        // Writing "false" would store a decision instead.
        co_await store->remove(QStringLiteral("llm_enable_2nd_stage_tool_filtering"));
        co_await store->write(QStringLiteral("llm_tool_filtering_llm_source"), _tools.toolFilteringLlmSource);
        logLine(QStringLiteral("[LLM Settings] Saved – provider=") + configKey(p) + QStringLiteral(", model=") +
                a.model);
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    // The string stays null unless the catch ran. The writes stop at the first error, so the
    // entries after it keep their stored values; the copies below then carry the set.
    if (!failure.isNull()) {
        logLine(QStringLiteral("[LLM Settings] Keyring unavailable on Linux, using shadow prefs: ") + failure);
        rememberForProvider(p, a.model, a.apiKey, a.baseUrl);
    }
    // The changed profile must reach the stored list as well, because load copies the selected
    // profile over the single values written above.
    if (!_profiles.empty()) co_await persistProfiles();
    co_await writeShadowPrefs();
    notifyListeners();
}

namespace {
// One slot for the whole program, not one per service object, so the hook survives resetInstance.
std::function<void()>& secondModelHook() {
    static std::function<void()> hook;
    return hook;
}
void tellSecondModelSaved() {
    // An empty std::function tests as false, so nothing is called as long as no hook is set.
    if (const auto& hook = secondModelHook()) hook();
}
} // namespace

// Replaces the hook set before, since there is room for one only. An empty function switches the
// notice off.
void setOnSecondModelSaved(std::function<void()> hook) { secondModelHook() = std::move(hook); }

QCoro::Task<void> LlmSettingsService::save2(LlmSave2Args args) {
    auto keep = weak_from_this().lock();
    LlmSet& b = _llm2;
    // The fields that make up a change of the second model. save2 gives the others fixed values,
    // so they are left out of the comparison.
    const auto secondModelOf = [](const LlmSet& set) {
        return std::make_tuple(set.provider, set.model, set.apiKey, set.baseUrl, set.temperature, set.maxTokens);
    };
    // Copied by value before b is touched. b refers to the live set, so taking this later would
    // compare the new set with itself and the hook would never be called.
    const auto before = secondModelOf(b);
    // Told once the save is done, when the second model changed.
    const auto tell = [&] {
        notifyListeners();
        if (secondModelOf(_llm2) != before) tellSecondModelSaved();
    };
    b.provider = args.provider;
    b.model = args.model.trimmed();
    b.apiKey = args.apiKey.trimmed();
    b.baseUrl = args.baseUrl.trimmed();
    if (b.provider == LlmProvider::mistral && b.baseUrl.isEmpty()) b.baseUrl = kMistralDefault;
    b.temperature = std::clamp(args.temperature, 0.0, 2.0);
    b.maxTokens = std::clamp<std::int64_t>(args.maxTokens, 0, 2000000);
    // The same values readSetFromSecure uses when nothing is stored; args does not carry them for
    // the second set.
    b.maxToolOutputSize = 2560000;
    b.tokenWarningThreshold = 1500000;
    b.isMultiModal = true;
    b.isSlm = false;
    b.thinking = false;
    b.useSafeToolCall = false;
    b.useNativeToolCall = true;
    b.topK.reset();
    b.topP.reset();
    b.repeatPenalty.reset();
    b.seed.reset();

    // The "llm2" profile follows at once (see save).
    bool profilesChanged = false;
    // Needs no selection: the profile belonging to the second set is the one with the id "llm2",
    // whether or not it is selected.
    auto it =
        std::find_if(_profiles.begin(), _profiles.end(), [](const NamedLlmProfile& p) { return p.id() == u"llm2"; });
    if (it != _profiles.end()) {
        *it = it->copyWith(NamedLlmProfile::Changes{.provider = b.provider,
                                                    .model = b.model,
                                                    .apiKey = b.apiKey,
                                                    .baseUrl = b.baseUrl,
                                                    .temperature = b.temperature,
                                                    .maxTokens = b.maxTokens,
                                                    .maxToolOutputSize = b.maxToolOutputSize,
                                                    .tokenWarningThreshold = b.tokenWarningThreshold,
                                                    .isSlm = b.isSlm,
                                                    .isMultiModal = b.isMultiModal,
                                                    .thinking = b.thinking,
                                                    .useNativeToolCall = b.useNativeToolCall,
                                                    .useSafeToolCall = b.useSafeToolCall});
        profilesChanged = true;
    } else if (b.provider != LlmProvider::none) {
        // The profile is created at the first save that names a provider. With the provider none
        // and no such profile, the list stays as it is and is not written.
        _profiles.push_back(profileFromSet(QStringLiteral("llm2"), QStringLiteral("LLM 2"), b));
        profilesChanged = true;
    }

    if (_holdsRemoteState) {
        // On each of the three ways out, tell is the last step, so listeners and the hook find the
        // writes of this save finished.
        tell();
        co_return;
    }
    if (_keyringUnavailable) {
        if (profilesChanged) co_await persistProfiles();
        co_await writeShadowPrefs();
        tell();
        co_return;
    }

    auto store = secure();
    QString failure;
    try {
        co_await store->write(QStringLiteral("llm2_provider"), configKey(b.provider));
        co_await store->write(QStringLiteral("llm2_model"), b.model);
        co_await store->write(QStringLiteral("llm2_api_key"), b.apiKey);
        co_await store->write(QStringLiteral("llm2_base_url"), b.baseUrl);
        co_await store->write(QStringLiteral("llm2_temperature"), storedRealText(b.temperature));
        co_await store->write(QStringLiteral("llm2_max_tokens"), QString::number(b.maxTokens));
        co_await store->write(QStringLiteral("llm2_max_tool_output_size"), QString::number(b.maxToolOutputSize));
        co_await store->write(QStringLiteral("llm2_token_warning_threshold"), QString::number(b.tokenWarningThreshold));
        co_await store->write(QStringLiteral("llm2_is_slm"), flagText(b.isSlm));
        co_await store->write(QStringLiteral("llm2_is_multi_modal"), flagText(b.isMultiModal));
        co_await store->remove(QStringLiteral("llm2_top_k"));
        co_await store->remove(QStringLiteral("llm2_top_p"));
        co_await store->remove(QStringLiteral("llm2_repeat_penalty"));
        co_await store->remove(QStringLiteral("llm2_seed"));
        co_await store->write(QStringLiteral("llm2_thinking"), flagText(b.thinking));
        co_await store->write(QStringLiteral("llm2_use_native_tool_call"), flagText(b.useNativeToolCall));
        co_await store->write(QStringLiteral("llm2_use_safe_tool_call"), flagText(b.useSafeToolCall));
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    if (!failure.isNull())
        logLine(QStringLiteral("[LLM Settings] Keyring unavailable on Linux, LLM2 using shadow prefs: ") + failure);
    co_await writeShadowPrefs();
    // Writes the new profile list to both stores. It also runs after an error above, since
    // persistProfiles has its own error handling and at least refreshes the plain copies.
    if (profilesChanged) co_await persistProfiles();
    if (failure.isNull())
        logLine(QStringLiteral("[LLM Settings] Saved LLM2 – provider=") + configKey(b.provider) +
                QStringLiteral(", model=") + b.model);
    tell();
}

QCoro::Task<void> LlmSettingsService::savePerProviderSecrets(Json entries) {
    auto keep = weak_from_this().lock();
    if (!entries.is_object()) co_return;
    auto store = secure();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QString ck = QString::fromStdString(it.key());
        const LlmProvider p = llmProviderFromConfigKey(ck);
        // Names that do not map to a provider are skipped. So is the active provider, whose key
        // and URL are saved with the first set by save.
        if (p == LlmProvider::none || p == _llm1.provider) continue;
        auto textOf = [&](const char* name) {
            // An entry that is no object, a missing field or a field that is no string gives an
            // empty text, which means below that nothing is to be stored.
            if (!it.value().is_object()) return QString();
            const auto v = it.value().find(name);
            if (v == it.value().end() || !v->is_string()) return QString();
            return QString::fromStdString(v->get<std::string>()).trimmed();
        };
        const QString key = textOf("apiKey");
        const QString url = textOf("baseUrl");
        QString failure;
        // The try is inside the loop, so an error for one provider is logged and the next one is
        // still handled.
        try {
            // Empty means unchanged: this method can add or replace a key or URL, but not remove
            // one.
            if (!key.isEmpty()) {
                co_await store->write(providerApiKeyStorageKey(p), key);
                // Memory follows only after the write, so if the write throws, the value
                // remembered before stays. The URL of that provider is then not tried either.
                _perProviderApiKeys.insert(configKey(p), key);
            }
            if (!url.isEmpty()) {
                co_await store->write(providerBaseUrlStorageKey(p), url);
                _perProviderBaseUrls.insert(configKey(p), url);
            }
        } catch (const std::exception& e) {
            failure = mcp_core::messageOf(e);
        }
        if (!failure.isNull())
            logLine(QStringLiteral("[LLM Settings] savePerProviderSecrets: failed for ") + configKey(p) +
                    QStringLiteral(": ") + failure);
    }
}

// ---------------------------------------------------------------------------
// Profiles

int LlmSettingsService::selectedIndex() const {
    if (_profiles.empty()) return -1;
    // The first match counts if two profiles share an id. With the ids "a" and "b" and the
    // selection "b" this gives 1; with the selection "x" the loop finds nothing and the first
    // profile, 0, stands in.
    for (size_t i = 0; i < _profiles.size(); ++i)
        if (_profiles[i].id() == _selectedProfileId) return static_cast<int>(i);
    return 0;
}

// Gives a copy, so later changes of the list do not affect it. It is empty only when there are no
// profiles.
std::optional<NamedLlmProfile> LlmSettingsService::selectedProfile() const {
    const int i = selectedIndex();
    if (i < 0) return std::nullopt;
    return _profiles[i];
}

std::optional<NamedLlmProfile> LlmSettingsService::getProfile(const QString& id) const {
    for (const NamedLlmProfile& p : _profiles)
        if (p.id() == id) return p;
    return std::nullopt;
}

// Makes a profile the active first set and remembers its values for the provider. The optional
// sampling values are copied as they are, so one that is unset in the profile is cleared in the
// set. The tool options and the second set are not part of a profile and stay.
void LlmSettingsService::syncFromProfile(const NamedLlmProfile& p) {
    LlmSet& a = _llm1;
    a.provider = p.provider();
    a.model = p.model();
    a.apiKey = p.apiKey();
    a.baseUrl = p.baseUrl();
    a.temperature = p.temperature();
    a.maxTokens = p.maxTokens();
    a.maxToolOutputSize = p.maxToolOutputSize();
    a.tokenWarningThreshold = p.tokenWarningThreshold();
    a.isSlm = p.isSlm();
    a.isMultiModal = p.isMultiModal();
    a.thinking = p.thinking();
    a.useNativeToolCall = p.useNativeToolCall();
    a.useSafeToolCall = p.useSafeToolCall();
    a.topK = p.topK();
    a.topP = p.topP();
    a.repeatPenalty = p.repeatPenalty();
    a.seed = p.seed();
    rememberForProvider(p.provider(), p.model(), p.apiKey(), p.baseUrl());
}

// Builds profiles from the two sets for when there is no list. The first set is included even if
// it is empty, so the result has at least one profile, which the callers rely on when they take
// the selected one.
std::vector<NamedLlmProfile> LlmSettingsService::defaultProfiles(bool llm2NeedsModel) const {
    std::vector<NamedLlmProfile> out{profileFromSet(QStringLiteral("llm1"), QStringLiteral("LLM 1"), _llm1)};
    const LlmSet& b = _llm2;
    // While loading, a second set with any of model, key or URL is enough; for a server's record
    // it needs a model. A set with a provider and a URL but no model becomes a profile in the
    // first case only.
    const bool withLlm2 =
        b.provider != LlmProvider::none &&
        (llm2NeedsModel ? !b.model.isEmpty() : (!b.model.isEmpty() || !b.apiKey.isEmpty() || !b.baseUrl.isEmpty()));
    if (withLlm2) out.push_back(profileFromSet(QStringLiteral("llm2"), QStringLiteral("LLM 2"), b));
    return out;
}

QCoro::Task<void> LlmSettingsService::loadProfilesFromStorage() {
    auto keep = weak_from_this().lock();
    // Set when a stored list exists but could not be read: the defaults built
    // below then live in memory only, so the stored list is not overwritten.
    bool storedListUnreadable = false;
    try {
        std::optional<QString> listText;
        std::optional<QString> selectedText;
        // Skipping the read leaves both texts empty, so the copies below are used.
        if (!_keyringUnavailable) {
            auto store = secure();
            listText = co_await store->read(kProfilesKey);
            selectedText = co_await store->read(kSelectedKey);
        }
        // The list and the selection fall back separately: a list found in secure storage is kept
        // together with its keys even if only the selection has to come from the copies.
        if (!listText || listText->isEmpty() || !selectedText || selectedText->isEmpty()) {
            auto plain = prefs();
            if (!listText || listText->isEmpty()) listText = plain->getString(kShadow + kProfilesKey);
            if (!selectedText || selectedText->isEmpty()) selectedText = plain->getString(kShadow + kSelectedKey);
        }
        // With no stored selection the id already held stays; the check further down replaces it
        // if no profile has it.
        if (selectedText && !selectedText->isEmpty()) _selectedProfileId = *selectedText;
        if (listText && !listText->isEmpty()) {
            // The text holds keys: an error text of the JSON parser quotes what
            // it last read, so only the position is logged.
            const std::optional<Json> decoded = mcp_core::json::tryParse(listText->toStdString());
            if (!decoded) {
                storedListUnreadable = true;
                // Ends up in the catch below, which logs it, so a broken text and a failing store
                // take the same way.
                throw std::runtime_error("the stored list is no valid JSON");
            }
            if (decoded->is_array()) {
                // One unreadable profile is skipped; the others and their keys stay.
                std::vector<NamedLlmProfile> read =
                    readProfileElements(*decoded, [](qsizetype index, const QString& error) {
                        logLine(QStringLiteral("[LLM Settings] Failed to parse profiles: element ") +
                                QString::number(index) + QStringLiteral(": ") + error);
                    });
                // A stored list with elements, none of them readable, counts as unreadable. An
                // empty array does not: it is replaced by the defaults, and those are written
                // back.
                if (read.empty() && !decoded->empty()) storedListUnreadable = true;
                _profiles = std::move(read);
            } else {
                // Valid JSON of another type is kept in the store as well, and the profiles in
                // memory are not touched.
                storedListUnreadable = true;
            }
        }
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[LLM Settings] Failed to parse profiles: ") + mcp_core::messageOf(e));
        storedListUnreadable = true;
    }

    // Profiles of an earlier load stay in memory after an error above, so the defaults are built
    // only when there is nothing at all.
    if (_profiles.empty()) {
        _profiles = defaultProfiles(false);
        if (!storedListUnreadable) co_await persistProfiles();
    }
    // An id without a profile would make the stored selection and the one in use differ, so it is
    // replaced by the first profile's id. The list cannot be empty here.
    if (_selectedProfileId.isEmpty() || !getProfile(_selectedProfileId)) _selectedProfileId = _profiles.front().id();
    syncFromProfile(*selectedProfile());
}

QCoro::Task<void> LlmSettingsService::persistProfiles() {
    auto keep = weak_from_this().lock();
    if (_holdsRemoteState) co_return; // the server's profiles never replace the local ones
    // Both texts are made before the first co_await, so the list and the selection written to
    // secure storage belong to the same moment.
    const QString listText = profilesText(_profiles);
    const QString selected = _selectedProfileId;
    if (!_keyringUnavailable) {
        auto store = secure();
        // A copy, because _llm1 may change while a write is suspended and the entries below should
        // describe one set. Callers bring _llm1 in line with the selected profile first, since its
        // values are written beside the list.
        const LlmSet a = _llm1;
        QString failure;
        try {
            // The list carries the keys of all profiles and is written first; the single entries
            // after it repeat the active set. An error skips the remaining writes but not the
            // plain copies below.
            co_await store->write(kProfilesKey, listText);
            co_await store->write(kSelectedKey, selected);
            co_await store->write(QStringLiteral("llm_provider"), configKey(a.provider));
            co_await store->write(QStringLiteral("llm_model"), a.model);
            co_await store->write(QStringLiteral("llm_api_key"), a.apiKey);
            co_await store->write(QStringLiteral("llm_base_url"), a.baseUrl);
            co_await store->write(QStringLiteral("llm_temperature"), storedRealText(a.temperature));
            co_await store->write(QStringLiteral("llm_max_tokens"), QString::number(a.maxTokens));
            co_await store->write(QStringLiteral("llm_max_tool_output_size"), QString::number(a.maxToolOutputSize));
            co_await store->write(QStringLiteral("llm_token_warning_threshold"),
                                  QString::number(a.tokenWarningThreshold));
            co_await store->write(QStringLiteral("llm_is_slm"), flagText(a.isSlm));
            co_await store->write(QStringLiteral("llm_is_multi_modal"), flagText(a.isMultiModal));
            co_await store->write(QStringLiteral("llm_thinking"), flagText(a.thinking));
            co_await store->write(QStringLiteral("llm_use_native_tool_call"), flagText(a.useNativeToolCall));
            co_await store->write(QStringLiteral("llm_use_safe_tool_call"), flagText(a.useSafeToolCall));
        } catch (const std::exception& e) {
            failure = mcp_core::messageOf(e);
        }
        if (!failure.isNull())
            logLine(QStringLiteral("[LLM Settings] Failed to write profiles to secure storage: ") + failure);
    }
    std::vector<std::pair<QString, Json>> copies;
    // Written whether or not secure storage took the list, and without the keys.
    copies.emplace_back(kShadow + kProfilesKey, mcp_core::json::text(profilesShadowText(_profiles)));
    copies.emplace_back(kShadow + kSelectedKey, mcp_core::json::text(selected));
    try {
        co_await prefs()->setValues(std::move(copies));
    } catch (const std::exception&) {
        // The copies are a fallback; the next persist writes them again.
    }
    // Runs on both ways, so the copies of the single values match the active set that goes with
    // the list.
    co_await writeShadowPrefs();
}

QCoro::Task<void> LlmSettingsService::saveProfile(NamedLlmProfile profile) {
    auto keep = weak_from_this().lock();
    auto it = std::find_if(_profiles.begin(), _profiles.end(),
                           [&](const NamedLlmProfile& p) { return p.id() == profile.id(); });
    // A known id is replaced in its place, so the order of the list stays; a new id goes to the
    // end.
    if (it != _profiles.end()) *it = profile;
    else _profiles.push_back(profile);
    // Saving the selected profile has to reach the active set too. A profile that is the only one
    // becomes the selected one, whatever id was selected before.
    if (profile.id() == _selectedProfileId || _profiles.size() == 1) {
        _selectedProfileId = profile.id();
        syncFromProfile(profile);
    }
    co_await persistProfiles();
    notifyListeners();
}

QCoro::Task<void> LlmSettingsService::saveAllProfiles(std::vector<NamedLlmProfile> profiles) {
    auto keep = weak_from_this().lock();
    _profiles = std::move(profiles);
    // An empty list is accepted: the active set and the selected id stay as they are, and the next
    // load builds the defaults.
    if (!_profiles.empty()) {
        const NamedLlmProfile selected = *selectedProfile();
        // The id held before may not exist in the new list. selectedProfile then gives the first
        // profile, and its id has to be taken over so that both agree.
        _selectedProfileId = selected.id();
        syncFromProfile(selected);
    }
    co_await persistProfiles();
    notifyListeners();
}

QCoro::Task<void> LlmSettingsService::selectProfile(QString id) {
    auto keep = weak_from_this().lock();
    const auto profile = getProfile(id);
    // An unknown id changes nothing, writes nothing and tells no listener.
    if (!profile) co_return;
    // The selection and the active set change together before the first co_await, so no other code
    // sees one without the other.
    _selectedProfileId = id;
    syncFromProfile(*profile);
    co_await persistProfiles();
    notifyListeners();
}

QCoro::Task<NamedLlmProfile> LlmSettingsService::cloneProfile(QString id) {
    auto keep = weak_from_this().lock();
    const auto profile = getProfile(id);
    // As this is a coroutine, the error is stored in the task and reaches the caller when it
    // awaits the result.
    if (!profile) throw ProfileNotFoundError(("Profile with ID " + id + " not found").toStdString());
    const NamedLlmProfile copy = profile->clone();
    // The copy is added at the end but not selected, so the active set does not change.
    _profiles.push_back(copy);
    co_await persistProfiles();
    notifyListeners();
    co_return copy;
}

QCoro::Task<void> LlmSettingsService::deleteProfile(QString id) {
    auto keep = weak_from_this().lock();
    // Counts what would be left before anything is removed, so a refused deletion leaves the list
    // untouched. An id that no profile has passes the check, removes nothing and still writes the
    // list.
    const auto remaining =
        std::count_if(_profiles.begin(), _profiles.end(), [&](const NamedLlmProfile& p) { return p.id() != id; });
    // Two profiles sharing the id would otherwise leave an empty list.
    if (_profiles.size() < 2 || remaining == 0) throw LastProfileError("Cannot delete the last remaining LLM profile");
    std::erase_if(_profiles, [&](const NamedLlmProfile& p) { return p.id() == id; });
    // Only the loss of the selected profile moves the selection. The first remaining one takes
    // over, and the check above guarantees that there is one.
    if (_selectedProfileId == id) {
        _selectedProfileId = _profiles.front().id();
        syncFromProfile(_profiles.front());
    }
    co_await persistProfiles();
    notifyListeners();
}

// ---------------------------------------------------------------------------
// Server mode

void LlmSettingsService::applyRemoteState(const Json& r) {
    // Anything but an object is ignored completely: the state stays local and listeners are not
    // told.
    if (!r.is_object()) return;
    LlmSet& a = _llm1;
    a.provider = llmProviderFromConfigKey(recText(r, "provider"));
    a.model = recText(r, "model").value_or(QString());
    a.apiKey = recText(r, "api_key").value_or(QString());
    a.baseUrl = recText(r, "base_url").value_or(QString());
    // Most fields get a default when the record lacks them, so a value from the local settings
    // does not show through as the server's.
    a.temperature = recReal(r, "temperature").value_or(0.2);
    a.maxTokens = recWhole(r, "max_tokens").value_or(0);
    // The two size limits are different: a missing one keeps the value already in the set.
    if (auto v = recWhole(r, "max_tool_output_size")) a.maxToolOutputSize = *v;
    if (auto v = recWhole(r, "token_warning_threshold")) a.tokenWarningThreshold = *v;
    a.isSlm = recFlag(r, "is_slm").value_or(false);
    a.isMultiModal = recFlag(r, "is_multi_modal").value_or(true);
    a.thinking = recFlag(r, "thinking").value_or(false);
    a.useNativeToolCall = recFlag(r, "use_native_tool_call").value_or(true);
    a.useSafeToolCall = recFlag(r, "use_safe_tool_call").value_or(false);
    _tools.enableToolParameterAutoRecovery = recFlag(r, "enable_tool_parameter_auto_recovery").value_or(true);
    _tools.injectToolCallingRules = recFlag(r, "inject_tool_calling_rules").value_or(true);
    // Stored as the optional it comes as, so a record without this flag makes the option unset.
    _tools.enable2ndStageToolFiltering = recFlag(r, "enable_2nd_stage_tool_filtering");
    _tools.toolFilteringLlmSource = recText(r, "tool_filtering_llm_source").value_or(QStringLiteral("llm1"));
    // An explicit null stands for "auto", while a missing field or one of another type keeps the
    // present value.
    if (const auto it = r.find("tool_delivery_strategy"); it != r.end()) {
        if (it->is_null()) _tools.toolDeliveryStrategy = QStringLiteral("auto");
        else if (it->is_string())
            _tools.toolDeliveryStrategy = QString::fromStdString(it->get<std::string>()).toLower();
    }
    if (auto v = recWhole(r, "top_k")) a.topK = *v;
    if (auto v = recReal(r, "top_p")) a.topP = *v;
    if (auto v = recReal(r, "repeat_penalty")) a.repeatPenalty = *v;
    if (auto v = recWhole(r, "seed")) a.seed = *v;
    rememberForProvider(a.provider, a.model, a.apiKey, a.baseUrl);

    LlmSet& b = _llm2;
    b.provider = llmProviderFromConfigKey(recText(r, "provider2"));
    b.model = recText(r, "model2").value_or(QString());
    b.apiKey = recText(r, "api_key2").value_or(QString());
    b.baseUrl = recText(r, "base_url2").value_or(QString());
    b.temperature = recReal(r, "temperature2").value_or(0.2);
    b.maxTokens = recWhole(r, "max_tokens2").value_or(0);
    if (auto v = recWhole(r, "max_tool_output_size2")) b.maxToolOutputSize = *v;
    if (auto v = recWhole(r, "token_warning_threshold2")) b.tokenWarningThreshold = *v;
    b.isSlm = recFlag(r, "is_slm2").value_or(false);
    b.thinking = recFlag(r, "thinking2").value_or(false);
    b.useSafeToolCall = recFlag(r, "use_safe_tool_call2").value_or(false);
    b.isMultiModal = recFlag(r, "is_multi_modal2").value_or(true);
    b.useNativeToolCall = recFlag(r, "use_native_tool_call2").value_or(true);
    if (auto v = recWhole(r, "top_k2")) b.topK = *v;
    if (auto v = recWhole(r, "seed2")) b.seed = *v;
    if (auto v = recReal(r, "top_p2")) b.topP = *v;
    if (auto v = recReal(r, "repeat_penalty2")) b.repeatPenalty = *v;

    const auto list = r.find("profiles");
    if (list != r.end() && list->is_array()) {
        // Without an error handler unreadable profiles are dropped silently. If none remains, the
        // list is empty and the active set stays as filled from the record's single fields.
        _profiles = readProfileElements(*list, nullptr);
        if (auto id = recText(r, "selected_profile_id"); id && !id->isEmpty()) _selectedProfileId = *id;
        if (!_profiles.empty()) {
            // The selected profile is copied over the single fields read above, so it wins where
            // the two differ, as in load.
            const NamedLlmProfile selected = *selectedProfile();
            _selectedProfileId = selected.id();
            syncFromProfile(selected);
        }
    } else {
        // A record without a profile list gets one built from the two sets just filled in.
        _profiles = defaultProfiles(true);
    }
    // Set before listeners are told, so a save started by one of them already keeps out of the
    // local stores. There is no co_await in this method, so the record is taken over in one go.
    _holdsRemoteState = true;
    _isLoaded = true;
    notifyListeners();
}

} // namespace norbrel
