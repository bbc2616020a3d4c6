/*
 * Loads and saves the playground's state in the preferences store, hands skills on to the skill
 * store and builds model configurations from the LLM settings. JSON lists share one path: a
 * ListFormat names the key, the element reader and, where needed, the walker that finds secrets,
 * and loadList and saveList decrypt, encrypt and validate around it. Enabled-tool calls depend on
 * a process-wide disabled set, which has to be loaded before they filter or change anything. The
 * two settings-dialog operations write the store first, then update that set, then the controller.
 */
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/services/storage/stored_list_guard.h"
#include "norbrel/utils/app_logger.h"

#include <algorithm>
#include <functional>

namespace norbrel {

using mcp_core::Json;
using mcp_core::LlmConfig;
using mcp_core::McpServerConfig;
using mcp_core::MCPTool;
using mcp_core::SavedPlaygroundSetup;
using mcp_ui_core::PlaygroundWorkflow;
using Delegate = NorbrelDatabaseStorageDelegate;

namespace {

const QString kTag = QStringLiteral("[NorbrelStorage]");

QString key(const char* k) { return QString::fromLatin1(k); }

// Gives a shared pointer, so a coroutine that keeps it in a local, or in the expression it awaits,
// keeps the store alive while it is suspended.
std::shared_ptr<PreferencesStore> prefs() { return PreferencesStore::instance(); }

// ---- the process-wide set of explicitly disabled tools ----

struct DisabledTools {
    QSet<QString> names;
    // Tells "read, and nothing is disabled" apart from "not read yet", which an empty `names`
    // cannot do.
    bool loaded = false;
};

// One object for the process, built on first use and handed out by reference, so every delegate
// and the static operations see the same set.
DisabledTools& disabledTools() {
    static DisabledTools state;
    return state;
}

// Synchronous, so the enabled-tool operations can finish their work on a
// caller's set before they first suspend. Throws what the store throws.
void ensureDisabledToolsLoadedNow() {
    DisabledTools& state = disabledTools();
    if (state.loaded) return;
    if (const auto stored = prefs()->getStringList(key(Delegate::kDisabledToolsKey)))
        for (const QString& name : *stored) state.names.insert(name);
    // Set only after the read has succeeded: when the store throws, the flag stays false and the
    // next call tries again. An absent key also counts as loaded, with no disabled names.
    state.loaded = true;
}

// The iteration order of a QSet is unspecified, so sorting makes equal sets give the same stored
// list.
QStringList sortedNames(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

Json sortedList(const QSet<QString>& set) { return mcp_core::json::textList(sortedNames(set)); }

// ---- secrets inside stored JSON ----

using TextTransform = std::function<QString(const QString&)>;

// Changes the member in place. A missing member, a non-string or an empty string is left as it is,
// so "no key set" stays an empty string rather than becoming an encrypted one.
void transformText(Json& obj, const char* name, const TextTransform& transform) {
    if (!obj.is_object()) return;
    const auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) return;
    const QString value = mcp_core::toQ(it->get<std::string>());
    if (!value.isEmpty()) *it = mcp_core::json::text(transform(value));
}

// A server entry: its key, its password and every environment value.
void transformServerSecrets(Json& server, const TextTransform& transform) {
    transformText(server, "apiKey", transform);
    transformText(server, "apiPassword", transform);
    if (!server.is_object()) return;
    const auto env = server.find("localEnvVars");
    if (env == server.end() || !env->is_object()) return;
    // `value` refers into the server entry, so assigning to it changes that entry. With {"A": "x",
    // "B": 3, "C": ""} only A goes through the transform; B is not a string and C is empty.
    for (auto& [name, value] : env->items()) {
        if (!value.is_string()) continue;
        const QString text = mcp_core::toQ(value.get<std::string>());
        if (!text.isEmpty()) value = mcp_core::json::text(transform(text));
    }
}

// A workflow: the key of its own model, under the written and the older key.
void transformWorkflowSecrets(Json& workflow, const TextTransform& transform) {
    if (!workflow.is_object()) return;
    // Both spellings are visited without stopping at the first, so an entry that carries both has
    // both keys transformed.
    for (const char* name : {"custom_llm_config", "customLlmConfig"}) {
        const auto it = workflow.find(name);
        if (it != workflow.end()) transformText(*it, "apiKey", transform);
    }
}

using SecretWalker = void (*)(Json&, const TextTransform&);

// Uses the walker as a search: the callback hands every value back unchanged and only notes
// whether one was plain. This way the search looks at exactly the fields that withSecrets
// transforms.
bool holdsPlainSecret(const Json& list, SecretWalker walk) {
    bool plain = false;
    const TextTransform spot = [&plain](const QString& v) {
        if (isPlainSecret(v)) plain = true;
        return v;
    };
    // Walkers take a mutable element, so they run on a copy and the caller's list stays const.
    Json copy = list;
    for (Json& el : copy) walk(el, spot);
    return plain;
}

// Takes the list by value and returns the changed one, so a caller that passes an lvalue, as
// loadList does with `raw`, still has the stored form afterwards.
Json withSecrets(Json list, SecretWalker walk, bool encrypt) {
    const CredentialCipher& cipher = CredentialCipher::instance();
    const TextTransform transform = encrypt ? TextTransform([&cipher](const QString& v) { return cipher.encrypt(v); })
                                            : TextTransform([&cipher](const QString& v) { return cipher.decrypt(v); });
    for (Json& el : list) walk(el, transform);
    return list;
}

// ---- JSON lists under one key ----

template <class T>
struct ListFormat {
    // The complete preferences key; for cached tools it already includes the server id.
    QString key;
    // Turns one element into a T and throws to reject it, which makes the whole list count as
    // unreadable.
    std::function<T(const Json&)> read;
    SecretWalker secrets = nullptr; // none: the list holds no secrets
};

// Throws on bad JSON, a value that is not a list, or an element that is not an
// object or that its reader rejects.
template <class T>
std::vector<T> decodeList(const ListFormat<T>& format, const Json& list) {
    // Also serves saveList as a pure validity check, where the result is dropped and only the
    // exception matters.
    std::vector<T> out;
    out.reserve(list.size());
    for (const Json& el : list) {
        mcp_core::json::requireObject(el, "list element");
        out.push_back(format.read(el));
    }
    return out;
}

// The format is taken by value so that the coroutine frame owns its key and reader across the
// suspension below.
template <class T>
QCoro::Task<std::vector<T>> loadList(ListFormat<T> format) {
    const auto store = prefs();
    // Holds the list as stored, secrets untouched, because the check for plain secrets further
    // down must see the stored values and not the decrypted ones.
    Json raw;
    std::vector<T> out;
    try {
        const std::optional<QString> text = store->getString(format.key);
        // An absent key is an ordinary empty list and logs nothing.
        if (!text) co_return out;
        raw = parseJsonArray(*text);
        // All or nothing: if the second of three servers is rejected, the caller gets no servers,
        // not two. The stored text is not changed by that.
        out = decodeList(format, format.secrets ? withSecrets(raw, format.secrets, false) : raw);
    } catch (const std::exception& e) {
        log.warning(kTag + QStringLiteral(" Could not read ") + format.key + QStringLiteral(", using an empty list: ") +
                    mcp_core::messageOf(e));
        co_return std::vector<T>{};
    }
    // Reached only when the whole list was decoded, so unreadable text is never rewritten here.
    // Without a cipher key the list is left as it is.
    if (format.secrets && CredentialCipher::instance().hasKey() && holdsPlainSecret(raw, format.secrets)) {
        try {
            co_await store->setString(format.key, mcp_core::json::dump(withSecrets(raw, format.secrets, true)));
        } catch (const std::exception& e) {
            // A failed rewrite is only logged, since `out` is already complete. The plain value is
            // still stored, so a later load finds it and tries again.
            log.warning(kTag + QStringLiteral(" Could not store the secrets of ") + format.key +
                        QStringLiteral(" encrypted: ") + mcp_core::messageOf(e));
        }
    }
    co_return out;
}

template <class T>
QCoro::Task<void> saveList(ListFormat<T> format, Json list) {
    const auto store = prefs();
    // Encrypted before the batch is built, so the new value enters it with its secrets already
    // transformed.
    if (format.secrets) list = withSecrets(std::move(list), format.secrets, true);
    // The callback decodes the text now stored under the key; an exception from it marks that text
    // as unreadable. The returned batch takes the new value as a further entry, so a backup and
    // the replacement go to the store in the same setValues call.
    PreferenceBatch batch = backupIfUnreadable(
        *store, format.key, [&format](const QString& text) { decodeList(format, parseJsonArray(text)); }, kTag);
    batch.emplace_back(format.key, mcp_core::json::text(mcp_core::json::dump(list)));
    co_await store->setValues(std::move(batch));
}

ListFormat<McpServerConfig> serverFormat() {
    return {key(Delegate::kServersKey), [](const Json& j) { return McpServerConfig::fromJson(j); },
            &transformServerSecrets};
}

ListFormat<PlaygroundWorkflow> workflowFormat() {
    return {key(Delegate::kWorkflowsKey), [](const Json& j) { return PlaygroundWorkflow::fromJson(j); },
            &transformWorkflowSecrets};
}

// No secret walker, as for cached tools: both directions skip the cipher and the elements are
// stored just as toJson gives them.
ListFormat<SavedPlaygroundSetup> setupFormat() {
    return {key(Delegate::kSetupsKey), [](const Json& j) { return SavedPlaygroundSetup::fromJson(j); }};
}

// Each server has its own key: id "abc" gives "mcp_cached_tools_abc", so saving one server's tools
// leaves the others' lists alone.
ListFormat<MCPTool> cachedToolsFormat(const QString& serverId) {
    return {key(Delegate::kCachedToolsPrefix) + serverId, [](const Json& j) { return MCPTool::fromJson(j); }};
}

template <class T>
Json toJsonList(const std::vector<T>& items) {
    // Starts as an explicit array so that an empty vector is stored as [] and not as null, which
    // would not read back as a list.
    Json list = Json::array();
    for (const auto& item : items) list.push_back(item.toJson());
    return list;
}

// Removes the keys that are stored (writing nothing when none is). Keys are
// passed one by one: GCC 12 mishandles braced lists inside co_await.
QCoro::Task<void> removePresent(QString first, QString second = {}) {
    const auto store = prefs();
    // An empty name stands for "no second key" and is skipped. When both keys are stored, they go
    // in one remove call.
    QStringList present;
    for (const QString& k : {first, second})
        if (!k.isEmpty() && store->containsKey(k)) present << k;
    if (!present.isEmpty()) co_await store->remove(present);
}

// The one place where an LlmConfig is built, for named profiles and for the LLM 1 set alike. A
// setting added to LlmSet reaches the playground only when it is copied here, and for profiles
// also in fromNamedProfile.
LlmConfig configFromValues(const std::optional<QString>& id, const std::optional<QString>& name, const LlmSet& set) {
    LlmConfig::Fields f;
    f.id = id;
    f.name = name;
    f.provider = Delegate::fromNorbrelProvider(set.provider);
    f.model = set.model;
    f.apiKey = set.apiKey;
    f.baseUrl = set.baseUrl;
    f.temperature = set.temperature;
    f.maxTokens = set.maxTokens;
    // This limit, the two after it, the timeout and the streaming switch are fixed here and not
    // read from `set`, so no profile can change them.
    f.maxToolIterations = 100;
    f.maxTurns = 500;
    f.turnLimit = 0;
    f.topP = set.topP;
    f.topK = set.topK;
    f.repeatPenalty = set.repeatPenalty;
    f.seed = set.seed;
    f.maxToolOutputSize = set.maxToolOutputSize;
    f.tokenWarningThreshold = set.tokenWarningThreshold;
    f.timeoutSeconds = 600;
    f.isSlm = set.isSlm;
    f.isMultiModal = set.isMultiModal;
    f.thinking = set.thinking;
    f.useNativeToolCall = set.useNativeToolCall;
    f.useSafeToolCall = set.useSafeToolCall;
    f.useStreaming = false;
    return LlmConfig(std::move(f));
}

} // namespace

// The pointer is kept without taking ownership, so a store passed in must outlive the delegate and
// its running tasks. Null is kept as null and resolved in each skill call.
NorbrelDatabaseStorageDelegate::NorbrelDatabaseStorageDelegate(SkillDefDatabaseService* skills) : _skills(skills) {}

// ---- servers, tools, clients ----

QCoro::Task<std::vector<McpServerConfig>> Delegate::loadServers() { co_return co_await loadList(serverFormat()); }

QCoro::Task<void> Delegate::saveServers(std::vector<McpServerConfig> servers) {
    co_await saveList(serverFormat(), toJsonList(servers));
}

QCoro::Task<QSet<QString>> Delegate::loadEnabledTools() {
    ensureDisabledToolsLoadedNow();
    // Filters only the result: with a, b and c stored and b disabled the caller gets a and c,
    // while the stored list keeps b until the next save. An absent key gives an empty set.
    QSet<QString> out;
    if (const auto stored = prefs()->getStringList(key(kEnabledToolsKey)))
        for (const QString& name : *stored)
            if (!disabledTools().names.contains(name)) out.insert(name);
    co_return out;
}

QCoro::Task<void> Delegate::saveEnabledTools(QSet<QString>& tools) {
    ensureDisabledToolsLoadedNow();
    // Happens before the write, so the caller's set has lost the disabled names even if storing it
    // then fails.
    tools.subtract(disabledTools().names);
    QStringList list = sortedNames(tools); // the caller's set is not touched after this point
    co_await prefs()->setStringList(key(kEnabledToolsKey), std::move(list));
}

QCoro::Task<QSet<QString>> Delegate::loadInitializedClients() {
    QSet<QString> out;
    if (const auto stored = prefs()->getStringList(key(kInitializedClientsKey)))
        for (const QString& id : *stored) out.insert(id);
    co_return out;
}

QCoro::Task<void> Delegate::saveInitializedClients(QSet<QString> clientIds) {
    co_await prefs()->setStringList(key(kInitializedClientsKey), sortedNames(clientIds));
}

QCoro::Task<std::vector<MCPTool>> Delegate::loadCachedServerTools(QString serverId) {
    co_return co_await loadList(cachedToolsFormat(serverId));
}

QCoro::Task<void> Delegate::saveCachedServerTools(QString serverId, std::vector<MCPTool> tools) {
    co_await saveList(cachedToolsFormat(serverId), toJsonList(tools));
}

// ---- model configurations ----

QCoro::Task<std::optional<LlmConfig>> Delegate::loadLlmConfig() {
    // Awaited first, so an exception from the removal reaches the caller in place of a
    // configuration.
    co_await removePresent(key(kLegacyLlmConfigKey));
    co_return getNorbrelLlmConfig();
}

QCoro::Task<void> Delegate::saveLlmConfig(LlmConfig config) {
    co_await removePresent(key(kLegacyLlmConfigKey));
    // Logs the provider and the model only; the API key must stay out of the log.
    log.info(kTag + QStringLiteral(" Applied session-only LLM config (") + mcp_core::memberName(config.provider()) +
             QStringLiteral(" / ") + config.model() + QStringLiteral(")"));
}

QCoro::Task<std::optional<mcp_ui_core::PlaygroundLlmConfigs>> Delegate::loadLlmConfigs() {
    co_await removePresent(key(kLegacyLlmProfilesKey), key(kLegacySelectedLlmIdKey));
    const LlmSettingsService& settings = LlmSettingsService::instance();
    const std::vector<NamedLlmProfile> profiles = settings.profiles();
    if (profiles.empty()) co_return std::nullopt;
    mcp_ui_core::PlaygroundLlmConfigs out;
    for (const auto& p : profiles) out.configs.push_back(fromNamedProfile(p));
    const std::optional<NamedLlmProfile> selected = settings.selectedProfile();
    // The selected profile goes through the same conversion as the list entries, so its id is
    // formed the same way and can be matched against them. With no selection the first entry is
    // taken, which exists because an empty profile list has already returned.
    out.selectedId = selected ? fromNamedProfile(*selected).profileId() : out.configs.front().profileId();
    co_return out;
}

QCoro::Task<void> Delegate::saveLlmConfigs() {
    co_await removePresent(key(kLegacyLlmProfilesKey), key(kLegacySelectedLlmIdKey));
}

std::optional<LlmConfig> Delegate::getNorbrelLlmConfig() const {
    const LlmSettingsService& settings = LlmSettingsService::instance();
    const std::optional<NamedLlmProfile> selected = settings.selectedProfile();
    if (selected && selected->isConfigured()) return fromNamedProfile(*selected);
    if (!settings.isConfigured()) return std::nullopt;
    return configFromValues(selected ? std::optional(selected->id()) : std::nullopt,
                            selected ? std::optional(selected->name()) : std::nullopt, settings.llm1());
}

LlmConfig Delegate::fromNamedProfile(const NamedLlmProfile& profile) {
    const auto& p = profile.fields();
    // An intermediate LlmSet lets a profile share configFromValues with the LLM 1 set. A field not
    // copied below keeps the default of LlmSet.
    LlmSet set;
    set.provider = p.provider;
    set.model = p.model;
    set.apiKey = p.apiKey;
    set.baseUrl = p.baseUrl;
    set.temperature = p.temperature;
    set.maxTokens = p.maxTokens;
    set.maxToolOutputSize = p.maxToolOutputSize;
    set.tokenWarningThreshold = p.tokenWarningThreshold;
    set.isSlm = p.isSlm;
    set.isMultiModal = p.isMultiModal;
    set.thinking = p.thinking;
    set.useNativeToolCall = p.useNativeToolCall;
    set.useSafeToolCall = p.useSafeToolCall;
    set.topK = p.topK;
    set.topP = p.topP;
    set.repeatPenalty = p.repeatPenalty;
    set.seed = p.seed;
    return configFromValues(p.id, p.name, set);
}

mcp_core::LlmProvider Delegate::fromNorbrelProvider(LlmProvider provider) {
    // Without a default label, a compiler with switch warnings on can point out an enumerator that
    // was added but not mapped.
    switch (provider) {
    case LlmProvider::none: return mcp_core::LlmProvider::none;
    case LlmProvider::gemini: return mcp_core::LlmProvider::gemini;
    case LlmProvider::openai: return mcp_core::LlmProvider::openai;
    case LlmProvider::claude: return mcp_core::LlmProvider::claude;
    case LlmProvider::mistral: return mcp_core::LlmProvider::mistral;
    case LlmProvider::ollama: return mcp_core::LlmProvider::ollama;
    case LlmProvider::openaiCompatible: return mcp_core::LlmProvider::openaiCompatible;
    case LlmProvider::embedded: return mcp_core::LlmProvider::embedded;
    }
    // Reached only by a value that is none of the enumerators above, such as one cast from an
    // integer.
    return mcp_core::LlmProvider::none;
}

LlmProvider Delegate::toNorbrelProvider(mcp_core::LlmProvider provider) {
    switch (provider) {
    case mcp_core::LlmProvider::none: return LlmProvider::none;
    case mcp_core::LlmProvider::gemini: return LlmProvider::gemini;
    case mcp_core::LlmProvider::openai: return LlmProvider::openai;
    case mcp_core::LlmProvider::claude: return LlmProvider::claude;
    case mcp_core::LlmProvider::mistral: return LlmProvider::mistral;
    case mcp_core::LlmProvider::ollama: return LlmProvider::ollama;
    case mcp_core::LlmProvider::openaiCompatible: return LlmProvider::openaiCompatible;
    case mcp_core::LlmProvider::embedded: return LlmProvider::embedded;
    }
    return LlmProvider::none;
}

QCoro::Task<std::optional<mcp_ui_core::PlaygroundToolStrategy>> Delegate::loadToolStrategy() {
    const auto store = prefs();
    const std::optional<QString> filter = store->getString(key(kToolFilteringLlmSourceKey));
    const std::optional<bool> inject = store->getBool(key(kInjectToolCallingRulesKey));
    const std::optional<QString> strategy = store->getString(key(kToolDeliveryStrategyKey));
    // Tests whether the values are present, not what they are: a stored `false` for the rules
    // switch alone is enough to give a strategy, here "llm1", false, "auto".
    if (!filter && !inject && !strategy) co_return std::nullopt;
    co_return mcp_ui_core::PlaygroundToolStrategy{filter.value_or(QStringLiteral("llm1")), inject.value_or(true),
                                                  strategy.value_or(QStringLiteral("auto"))};
}

// ---- workflows, set-ups, skills ----

QCoro::Task<std::vector<PlaygroundWorkflow>> Delegate::loadWorkflows() {
    co_return co_await loadList(workflowFormat());
}

QCoro::Task<void> Delegate::saveWorkflows(std::vector<PlaygroundWorkflow> workflows) {
    co_await saveList(workflowFormat(), toJsonList(workflows));
}

QCoro::Task<std::vector<SavedPlaygroundSetup>> Delegate::loadSetups() { co_return co_await loadList(setupFormat()); }

// The skill store raises when it cannot read; here that failure ends as an
// empty list on purpose. The controller loads skills in the middle of its
// start: an error would end its loading before workflows, enabled tools and
// clients are read, and its next save of those lists would then replace them
// with nothing. An empty skill list loses nothing, since saveSkills only adds
// or replaces by id and never deletes what the list leaves out.
QCoro::Task<std::vector<mcp_ui_core::SkillDef>> Delegate::loadSkills() {
    std::vector<mcp_ui_core::SkillDef> out;
    try {
        // Inside the try, so a failure to obtain the shared store also ends as an empty list.
        SkillDefDatabaseService& skills = _skills ? *_skills : SkillDefDatabaseService::instance();
        auto reading = skills.getAllSkills();
        const std::vector<SkillDef> stored = co_await std::move(reading);
        for (const SkillDef& s : stored)
            out.emplace_back(s.id(), s.name(), s.goal(), s.description(), s.skillDef(), s.toolNames(), s.createdAt(),
                             s.updatedAt());
    } catch (const std::exception& e) {
        log.warning(kTag + QStringLiteral(" Could not load skills: ") + mcp_core::errorText(e));
        // A fresh list, because `out` may be partly filled if a conversion threw.
        co_return std::vector<mcp_ui_core::SkillDef>{};
    }
    co_return out;
}

QCoro::Task<void> Delegate::saveSkills(std::vector<mcp_ui_core::SkillDef> skills) {
    SkillDefDatabaseService& store = _skills ? *_skills : SkillDefDatabaseService::instance();
    // `skills` is a by-value parameter held in the coroutine frame, so the reference `s` stays
    // valid while a save is suspended.
    for (const auto& s : skills) {
        // A named record and a named task: GCC 12 mishandles temporaries inside co_await.
        SkillDef record(s.id(), s.name(), s.goal(), s.description(), s.skillDef(), s.toolNames(), s.createdAt(),
                        s.updatedAt());
        auto saving = store.saveSkill(std::move(record));
        // Awaited one at a time, with no transaction around the loop: if the third of five fails,
        // the first two stay stored and the last two are not tried.
        co_await std::move(saving);
    }
}

QCoro::Task<void> Delegate::deleteSkill(QString id) {
    SkillDefDatabaseService& store = _skills ? *_skills : SkillDefDatabaseService::instance();
    auto deleting = store.deleteSkill(std::move(id));
    co_await std::move(deleting);
}

// ---- server catalogue ----

QCoro::Task<std::optional<QString>> Delegate::loadServerCatalog() {
    co_return prefs()->getString(key(kServerCatalogKey));
}

// The catalogue and its timestamp are separate keys written by separate calls, so one can be
// stored without the other.
QCoro::Task<void> Delegate::saveServerCatalog(QString catalog) {
    co_await prefs()->setString(key(kServerCatalogKey), std::move(catalog));
}

QCoro::Task<std::optional<std::int64_t>> Delegate::loadServerCatalogTimestamp() {
    co_return prefs()->getInt(key(kServerCatalogTimestampKey));
}

QCoro::Task<void> Delegate::saveServerCatalogTimestamp(std::int64_t millis) {
    co_await prefs()->setInt(key(kServerCatalogTimestampKey), millis);
}

// ---- the settings dialog's switches ----

QCoro::Task<void> Delegate::_ensureDisabledToolsLoaded() {
    ensureDisabledToolsLoadedNow();
    co_return;
}

// A reference to the live set, not a snapshot: later switches show through it. It does not load
// anything, so before the first load it is empty.
const QSet<QString>& Delegate::_explicitlyDisabledTools() { return disabledTools().names; }

// Resets the flag along with the names; clearing the names alone would leave the set marked as
// loaded and empty.
void Delegate::_resetDisabledToolsForTests() { disabledTools() = DisabledTools{}; }

QCoro::Task<void> Delegate::setToolsEnabled(mcp_ui_core::PlaygroundEnabledToolsHost& controller, QStringList names,
                                            bool enabled, std::function<bool()> controllerAlive) {
    ensureDisabledToolsLoadedNow();
    // Both sets are copies, so if the write below throws, the disabled set in memory and the
    // controller's set are unchanged.
    QSet<QString> disabled = disabledTools().names;
    QSet<QString> live = controller.enabledTools();
    for (const QString& n : names) {
        if (enabled) {
            disabled.remove(n);
            live.insert(n);
        } else {
            disabled.insert(n);
            live.remove(n);
        }
    }
    // Example: with b and c disabled and a and c live, enabling b leaves only c disabled. The live
    // set grows to a, b and c, and c is then taken out, so a and b are stored.
    live.subtract(disabled); // what the controller's own save stores
    PreferenceBatch batch;
    batch.emplace_back(key(kDisabledToolsKey), sortedList(disabled));
    batch.emplace_back(key(kEnabledToolsKey), sortedList(live));
    co_await prefs()->setValues(std::move(batch));
    // Fetched again and changed name by name, because another call may have altered the set during
    // the suspension and assigning the earlier copy would undo that. It must precede the
    // controller's update: saveEnabledTools subtracts this set and would drop the newly enabled
    // names if they were still in it.
    QSet<QString>& disabledNow = disabledTools().names;
    for (const QString& n : names) {
        if (enabled) disabledNow.remove(n);
        else disabledNow.insert(n);
    }
    // Checked after the suspension, when the controller may be gone, but after the disabled set
    // was updated, so memory follows the store either way. Without a callback the caller must keep
    // the controller alive until the task ends.
    if (controllerAlive && !controllerAlive()) co_return;
    if (enabled) {
        // The controller stores its enlarged set itself, which is what was just written.
        controller.toggleToolsEnabled(names);
    } else {
        // Takes the controller's set as it is now, not the `live` copy from before the write, so
        // changes made in the meantime survive.
        QSet<QString>& current = controller.enabledTools();
        for (const QString& n : names) current.remove(n);
        controller.notifyListeners();
    }
}

QCoro::Task<void> Delegate::replaceEnabledTools(mcp_ui_core::PlaygroundEnabledToolsHost& controller,
                                                QSet<QString> enabled, QSet<QString> all,
                                                std::function<bool()> controllerAlive) {
    ensureDisabledToolsLoadedNow();
    QSet<QString> disabled = disabledTools().names;
    // Example: with a and x disabled before, `enabled` holding a and b, and `all` holding a, b and
    // c, the result is x and c. The name x stays disabled although `all` does not list it.
    disabled.subtract(enabled);
    for (const QString& n : all)
        if (!enabled.contains(n)) disabled.insert(n);
    PreferenceBatch batch;
    batch.emplace_back(key(kDisabledToolsKey), sortedList(disabled));
    // Needs no subtraction as in setToolsEnabled: `disabled` has just lost all names of `enabled`
    // and gained only names outside it, so the two lists cannot overlap.
    batch.emplace_back(key(kEnabledToolsKey), sortedList(enabled));
    co_await prefs()->setValues(std::move(batch));
    disabledTools().names = disabled;
    if (controllerAlive && !controllerAlive()) co_return;
    if (enabled.isEmpty()) {
        // enabledTools() gives a reference, so this empties the controller's own set; listeners
        // are then told explicitly.
        controller.enabledTools().clear();
        controller.notifyListeners();
    } else {
        controller.updateEnabledTools(enabled);
    }
}

} // namespace norbrel
