// Restoring a decrypted payload, section by section, through each service's
// own save and import operations; with a server client the configuration,
// scripts, tasks and skills go to the task server.
#include "norbrel/services/vault/settings_vault_service.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/services/storage/playground_sessions_service.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel_api/models/secret_fields.h"

#include <algorithm>

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::errorText;
using mcp_core::Json;
using norbrel_api::McpToolConfig;

namespace {

// The entries are copied, so the result no longer depends on the payload and can be moved into an
// import call. Elements that are not objects are dropped without a message, and the order of the
// rest is kept.
std::vector<Json> objectsOf(const Json& list) {
    std::vector<Json> out;
    for (const Json& e : list)
        if (e.is_object()) out.push_back(e);
    return out;
}

// The list under `key` when it is one; anything else counts as absent.
const Json* listAt(const Json& obj, const char* key) {
    // The pointer leads into `obj` and is valid only as long as that lives. An empty list is still
    // returned as a list, so callers that must not act on one test for it themselves.
    const Json* v = js::find(obj, key);
    return v && v->is_array() ? v : nullptr;
}

// A JSON text with at least one character (Json::empty() is false for every text).
bool isNonEmptyText(const Json* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

const char* boolText(bool b) { return b ? "true" : "false"; }

// ---- the three settings objects, read and checked in full before any save ----

struct LlmPlan {
    // The first model is saved in every case. Each optional below stands for one further save call
    // in _restoreSettings, and one left unset means that the call is not made and the stored value
    // stays.
    LlmSaveArgs llm1;
    std::optional<Json> perProvider;
    std::optional<LlmSave2Args> llm2;
    std::optional<std::vector<NamedLlmProfile>> profiles;
    std::optional<QString> selectProfile;
};

// Only reads: nothing is stored here, so an exception from a field of the wrong type leaves the
// settings as they were. A field missing from the first model takes its fallback and is saved with
// it, so a vault without `temperature` sets 0.2 and does not keep the current value.
LlmPlan readLlm(const Json& o) {
    LlmPlan p;
    p.llm1.provider = llmProviderFromConfigKey(js::optionalText(o, "provider"));
    p.llm1.model = js::textOr(o, "model");
    p.llm1.apiKey = js::textOr(o, "apiKey");
    p.llm1.baseUrl = js::textOr(o, "baseUrl");
    p.llm1.temperature = js::realOr(o, "temperature", 0.2);
    p.llm1.maxTokens = js::integerOr(o, "maxTokens", 16384);
    p.llm1.maxToolOutputSize = js::integerOr(o, "maxToolOutputSize", 2560000);
    p.llm1.tokenWarningThreshold = js::integerOr(o, "tokenWarningThreshold", 1500000);
    // Vaults built from the server's record have no `perProvider`, so its absence is normal. A
    // value that is not an object is passed over here.
    if (const Json* per = js::find(o, "perProvider"); per && per->is_object()) {
        Json entries = Json::object();
        // Entries that are not objects are dropped. Of one object and one text under two provider
        // keys only the object is kept, and if none is left the plan stays unset, so
        // savePerProviderSecrets is not called with an empty object.
        for (const auto& [key, value] : per->items())
            if (value.is_object()) entries[key] = value;
        if (!entries.empty()) p.perProvider = std::move(entries);
    }
    // Read with the same fallbacks as the first model. Without the object `p.llm2` stays unset,
    // and save2 is not called.
    if (const Json* l2 = js::optionalObject(o, "llm2")) {
        LlmSave2Args a;
        a.provider = llmProviderFromConfigKey(js::optionalText(*l2, "provider"));
        a.model = js::textOr(*l2, "model");
        a.apiKey = js::textOr(*l2, "apiKey");
        a.baseUrl = js::textOr(*l2, "baseUrl");
        a.temperature = js::realOr(*l2, "temperature", 0.2);
        a.maxTokens = js::integerOr(*l2, "maxTokens", 16384);
        p.llm2 = a;
    }
    // An empty list counts as absent, so a vault without profiles does not replace the stored ones
    // with nothing. The same holds for a list in which no element is an object.
    if (const Json* profiles = js::find(o, "profiles"); profiles && profiles->is_array() && !profiles->empty()) {
        std::vector<NamedLlmProfile> read;
        for (const Json& e : *profiles)
            if (e.is_object()) read.push_back(NamedLlmProfile::fromJson(e));
        if (!read.empty()) p.profiles = std::move(read);
    }
    const auto selected = js::optionalText(o, "selectedProfileId");
    // The id is taken only together with a list of profiles, because it names one of them. A vault
    // with an id but no profiles leaves the current selection alone.
    if (p.profiles && selected && !selected->isEmpty()) p.selectProfile = *selected;
    return p;
}

// Holds the arguments for the save calls of _restoreSettings. Plain fields are saved in every
// case, with the fallback where the vault had nothing; the three optionals, for tokens, location
// and the DuckDB limit, skip their call when unset.
struct DataSourcesPlan {
    EmailSaveArgs email;
    std::optional<std::pair<QString, GmailTokenOptions>> tokens;
    WebSearchSaveArgs web;
    bool googleDrive = false, oneDrive = false;
    QString oneDriveClientId, oneDriveTenantId;
    std::optional<std::pair<double, double>> location;
    QString sshHost, sshUsername, sshPassword, sshPrivateKey;
    std::int64_t sshPort = 22;
    bool slackEnabled = false;
    QString slackWebhookUrl, slackBotToken, slackDefaultChannel;
    bool whatsAppEnabled = false;
    QString whatsAppPhoneNumberId, whatsAppAccessToken, whatsAppDefaultRecipient;
    WhatsAppOptions whatsAppOptions;
    QString haBaseUrl, haToken;
    QString websiteUrls, websiteCron;
    std::int64_t websiteMaxPages = 100;
    QString documentRootPaths;
    DocumentIndexOptions documentOptions;
    std::optional<double> duckDbLimit;
};

// Stores nothing: it only gathers values from the flat vault object, and _restoreSettings starts
// saving once all sections have been read. A new field has to be read here and also passed on
// there.
DataSourcesPlan readDataSources(const Json& o) {
    DataSourcesPlan p;
    p.email.provider = emailProviderFromConfigKey(js::optionalText(o, "emailProvider"));
    p.email.enabled = js::boolOr(o, "emailEnabled", false);
    p.email.gmailClientId = js::textOr(o, "gmailClientId");
    p.email.gmailClientSecret = js::textOr(o, "gmailClientSecret");
    p.email.imapHost = js::textOr(o, "imapHost");
    p.email.imapPort = js::integerOr(o, "imapPort", 993);
    p.email.imapUsername = js::textOr(o, "imapUsername");
    p.email.imapPassword = js::textOr(o, "imapPassword");
    p.email.imapUseSsl = js::boolOr(o, "imapUseSsl", true);
    p.email.smtpHost = js::textOr(o, "smtpHost");
    p.email.smtpPort = js::integerOr(o, "smtpPort", 587);
    p.email.smtpSender = js::textOr(o, "smtpSender");
    p.email.notificationEmailEnabled = js::boolOr(o, "notificationEmailEnabled", false);
    const QString access = js::textOr(o, "gmailAccessToken");
    const QString refresh = js::textOr(o, "gmailRefreshToken");
    const QString account = js::textOr(o, "gmailAccountEmail");
    // The access token decides. Without it a refresh token or account address found in the vault
    // is not used, and the stored tokens are not touched; with it both are passed along, even when
    // they are empty.
    if (!access.isEmpty()) {
        GmailTokenOptions t;
        t.refreshToken = refresh;
        t.accountEmail = account;
        p.tokens = std::make_pair(access, t);
    }
    p.web.provider = webSearchProviderFromConfigKey(js::optionalText(o, "webSearchProvider"));
    p.web.enabled = js::boolOr(o, "webSearchEnabled", false);
    p.web.apiKey = js::textOr(o, "webSearchApiKey");
    p.web.maxResults = js::integerOr(o, "webSearchMaxResults", 5);
    p.web.customProviderName = js::textOr(o, "webSearchCustomProviderName");
    p.web.customEndpoint = js::textOr(o, "webSearchCustomEndpoint");
    p.googleDrive = js::boolOr(o, "googleDriveEnabled", false);
    p.oneDrive = js::boolOr(o, "oneDriveEnabled", false);
    p.oneDriveClientId = js::textOr(o, "oneDriveClientId");
    p.oneDriveTenantId = js::textOr(o, "oneDriveTenantId");
    const auto lat = js::optionalReal(o, "locationLat");
    const auto lng = js::optionalReal(o, "locationLng");
    // Half a position is dropped: a latitude of 48.1 without a longitude plans nothing. The test
    // asks whether the numbers are there, not what they are, so 0 and 0 is saved as a position.
    if (lat && lng) p.location = std::make_pair(*lat, *lng);
    p.sshHost = js::textOr(o, "sshHost");
    p.sshPort = js::integerOr(o, "sshPort", 22);
    p.sshUsername = js::textOr(o, "sshUsername");
    p.sshPassword = js::textOr(o, "sshPassword");
    p.sshPrivateKey = js::textOr(o, "sshPrivateKey");
    p.slackEnabled = js::boolOr(o, "slackEnabled", false);
    p.slackWebhookUrl = js::textOr(o, "slackWebhookUrl");
    p.slackBotToken = js::textOr(o, "slackBotToken");
    p.slackDefaultChannel = js::textOr(o, "slackDefaultChannel");
    p.whatsAppEnabled = js::boolOr(o, "whatsAppEnabled", false);
    // The mode and the CallMeBot key travel in the options object, the other WhatsApp fields as
    // separate arguments of saveWhatsApp.
    p.whatsAppOptions.mode = js::textOr(o, "whatsAppMode", QStringLiteral("meta"));
    p.whatsAppPhoneNumberId = js::textOr(o, "whatsAppPhoneNumberId");
    p.whatsAppAccessToken = js::textOr(o, "whatsAppAccessToken");
    p.whatsAppDefaultRecipient = js::textOr(o, "whatsAppDefaultRecipient");
    p.whatsAppOptions.callMeBotApiKey = js::textOr(o, "whatsAppCallMeBotApiKey");
    p.haBaseUrl = js::textOr(o, "homeAssistantBaseUrl");
    p.haToken = js::textOr(o, "homeAssistantToken");
    p.websiteUrls = js::textOr(o, "websiteIndexUrls");
    p.websiteMaxPages = js::integerOr(o, "websiteIndexMaxPages", 100);
    p.websiteCron = js::textOr(o, "websiteIndexCron");
    p.documentRootPaths = js::textOr(o, "documentRootPaths");
    p.documentOptions.fileTypes = js::textOr(o, "documentFileTypes", QStringLiteral("pdf,md,docx"));
    p.documentOptions.cron = js::textOr(o, "documentIndexCron");
    // An amount outside the range is moved to its nearer end: 0 becomes 0.1, 200 becomes 50, and
    // 1.0 stays. Without a number the plan stays unset and the current limit is kept.
    if (const auto limit = js::optionalReal(o, "duckDbIndexSizeLimitGb")) p.duckDbLimit = std::clamp(*limit, 0.1, 50.0);
    return p;
}

// The three parts are independent of each other; an unset one leaves its stored setting as it is.
struct ExternalToolsPlan {
    std::optional<QString> smitheryApiKey;
    std::optional<QString> catalogBaseUrl;
    std::optional<std::vector<McpToolConfig>> selectedServers;
};

ExternalToolsPlan readExternalTools(const Json& o) {
    ExternalToolsPlan p;
    // An empty text counts as absent, so a vault written without a key does not wipe the one
    // stored here. The same goes for the catalog address.
    if (const auto key = js::optionalText(o, "smitheryApiKey"); key && !key->isEmpty()) p.smitheryApiKey = *key;
    if (const auto url = js::optionalText(o, "catalogBaseUrl"); url && !url->isEmpty()) p.catalogBaseUrl = *url;
    // Here an empty list is a value of its own: it is passed to saveSelectedServers, in contrast
    // to the empty profile list in readLlm, which is ignored.
    if (const Json* servers = js::optionalList(o, "selectedServers")) {
        std::vector<McpToolConfig> read;
        for (const Json& e : *servers)
            if (e.is_object()) read.push_back(McpToolConfig::fromJson(e));
        p.selectedServers = std::move(read);
    }
    return p;
}

// The application preferences as a vault carries them; a missing or null key keeps the current value.
AppPreferencesService::VaultValues readAppPreferences(const Json& o) {
    AppPreferencesService::VaultValues v;
    // Any text other than "dark" and "light" gives the system theme, so an unknown mode does not
    // fail the restore. Only a missing key leaves the theme unset.
    if (const auto theme = js::optionalText(o, "themeMode"))
        v.themeMode = *theme == QLatin1String("dark")    ? ThemeMode::dark
                      : *theme == QLatin1String("light") ? ThemeMode::light
                                                         : ThemeMode::system;
    // A locale made up of blanks counts as missing, so the current language is kept.
    if (const auto locale = js::optionalText(o, "locale"); locale && !locale->trimmed().isEmpty()) v.locale = *locale;
    // From here on the optionals are mostly handed over as they are: unset stays unset and means
    // keep the current value, while an empty text or a 0 is passed on as a value.
    v.defaultOutputPath = js::optionalText(o, "defaultOutputPath");
    v.outputRetentionDays = js::optionalInteger(o, "outputRetentionDays");
    v.uiStyle = js::optionalText(o, "uiStyle");
    // QColor does not throw for a text it can't read; it gives an invalid colour.
    if (const auto color = js::optionalText(o, "customThemeColor")) v.customThemeColor = QColor(*color);
    v.backgroundCheckIntervalMinutes = js::optionalInteger(o, "backgroundCheckIntervalMinutes");
    v.autoReduceImageSize = js::optionalBool(o, "autoReduceImageSize");
    v.maxImageDimension = js::optionalInteger(o, "maxImageDimension");
    v.aiDataSharingConsent = js::optionalBool(o, "aiDataSharingConsent");
    return v;
}

// A missing value and one that is not a text both come back empty. For mergedIntoServerList that
// means no id or no name, so a numeric id never matches anything.
QString textAt(const Json& o, const char* key) {
    const Json* v = js::find(o, key);
    return v && v->is_string() ? js::asText(*v) : QString();
}

// The server's library with the vault's entries merged in as the local import
// merges them (the first entry with the same id or name replaced, else
// appended), so a restore adds to what the server holds instead of putting
// the vault's list in its place. The entries go as the vault holds them.
std::vector<Json> mergedIntoServerList(std::vector<Json> server, const Json& vaultList) {
    // Each entry is compared with the list as it stands by then, including entries appended before
    // it. With ids 1 and 2 on the server and 2 and 3 in the vault, and no names in common, the
    // result is the server's 1, the vault's 2 and the vault's 3. Two vault entries with the same
    // id end up as one, the later.
    for (const Json& entry : vaultList) {
        if (!entry.is_object()) continue;
        const QString id = textAt(entry, "id");
        const QString name = textAt(entry, "name");
        // Either the id or the name is enough. The tests for empty texts matter: without them, two
        // entries that both lack an id would count as the same, and one would overwrite the other.
        const auto same = [&](const Json& s) {
            if (!s.is_object()) return false;
            return (!id.isEmpty() && textAt(s, "id") == id) || (!name.isEmpty() && textAt(s, "name") == name);
        };
        const auto it = std::find_if(server.begin(), server.end(), same);
        // The entry is replaced whole and in its old position. Fields are not combined, so what
        // only the server's version had is gone.
        if (it != server.end()) *it = entry;
        else server.push_back(entry);
    }
    return server;
}

// Whether a restore with these choices sends stored secrets to the task
// server, by the client's own rule, so that a restore the client would refuse
// halfway is refused before its first step.
bool sendsSecrets(const Json& payload, const VaultOptions& options) {
    // Accepts the null pointer of a missing section or list, which holds no secret.
    const auto holds = [](const Json* v) { return v && norbrel_api::holdsStoredSecret(*v); };
    // These are the two sections that _pushVaultConfigurationToServer sends. If it comes to send
    // another, that one has to be tested here too, or the refusal could come after the first
    // steps.
    if (options.configuration && (holds(js::find(payload, "llm")) || holds(js::find(payload, "dataSources"))))
        return true;
    if (options.scripts) {
        // Only the two script lists that go to the server are looked at; the PowerShell and local
        // shell lists are not sent, so they have no bearing on the answer.
        if (const Json* scripts = js::find(payload, "scripts"); scripts && scripts->is_object()) {
            // The shell scripts go merged into the server's own list, whose passwords go back with them.
            if (listAt(*scripts, "ssh") || holds(listAt(*scripts, "js"))) return true;
        }
    }
    // The tasks count only when their restore was chosen, as with the sections above: a secret
    // that stays in the vault is no reason to refuse.
    return options.tasks && holds(listAt(payload, "tasks"));
}

} // namespace

// The local counterpart of _pushVaultConfigurationToServer, used when there is no client.
QCoro::Task<void> SettingsVaultService::_restoreSettings(Json payload) {
    std::optional<LlmPlan> llm;
    std::optional<DataSourcesPlan> ds;
    std::optional<ExternalToolsPlan> ext;
    // All three sections are read before the first save. If reading `externalTools` throws, the
    // LLM settings have not been touched yet; reading each section just before saving it would
    // lose that.
    if (const Json* o = js::optionalObject(payload, "llm")) llm = readLlm(*o);
    if (const Json* o = js::optionalObject(payload, "dataSources")) ds = readDataSources(*o);
    if (const Json* o = js::optionalObject(payload, "externalTools")) ext = readExternalTools(*o);

    if (llm) {
        LlmSettingsService& svc = LlmSettingsService::instance();
        co_await svc.save(llm->llm1);
        if (llm->perProvider) co_await svc.savePerProviderSecrets(*llm->perProvider);
        if (llm->llm2) co_await svc.save2(*llm->llm2);
        // The profiles are stored before one of them is selected, so the chosen id refers to the
        // restored list and not to the one it replaces.
        if (llm->profiles) co_await svc.saveAllProfiles(*llm->profiles);
        if (llm->selectProfile) co_await svc.selectProfile(*llm->selectProfile);
    }
    if (ds) {
        DataSourcesSettingsService& svc = DataSourcesSettingsService::instance();
        // The saves run one after another, each awaited. If one throws, those before it stay
        // stored and those after it are not made.
        co_await svc.saveEmail(ds->email);
        if (ds->tokens) co_await svc.saveGmailOAuthTokens(ds->tokens->first, ds->tokens->second);
        co_await svc.saveWebSearch(ds->web);
        co_await svc.saveCloudStorage(ds->googleDrive, ds->oneDrive, ds->oneDriveClientId, ds->oneDriveTenantId);
        if (ds->location) co_await svc.saveLocation(ds->location->first, ds->location->second);
        co_await svc.saveSsh(ds->sshHost, ds->sshPort, ds->sshUsername, ds->sshPassword, ds->sshPrivateKey);
        co_await svc.saveSlack(ds->slackEnabled, ds->slackWebhookUrl, ds->slackBotToken, ds->slackDefaultChannel);
        co_await svc.saveWhatsApp(ds->whatsAppEnabled, ds->whatsAppPhoneNumberId, ds->whatsAppAccessToken,
                                  ds->whatsAppDefaultRecipient, ds->whatsAppOptions);
        co_await svc.saveHomeAssistant(ds->haBaseUrl, ds->haToken);
        co_await svc.saveWebsiteIndex(ds->websiteCron, ds->websiteMaxPages, ds->websiteUrls);
        co_await svc.saveDocumentIndex(ds->documentRootPaths, ds->documentOptions);
        if (ds->duckDbLimit) co_await svc.saveDuckDbSettings(*ds->duckDbLimit);
    }
    if (ext) {
        ExternalToolsSettingsService& svc = ExternalToolsSettingsService::instance();
        if (ext->smitheryApiKey) co_await svc.saveSmitheryApiKey(*ext->smitheryApiKey);
        if (ext->catalogBaseUrl) co_await svc.saveCatalogBaseUrl(*ext->catalogBaseUrl);
        if (ext->selectedServers) co_await svc.saveSelectedServers(*ext->selectedServers);
    }
}

QCoro::Task<void> SettingsVaultService::restoreFromPayload(Json payload, VaultOptions options, OptionalClient client,
                                                           mcp_core::CancelToken cancel) {
    // The token is looked at only here, before anything has been changed. A cancel that comes
    // later has no effect, so it can't leave a restore half done.
    if (cancel.isCancelled()) throw VaultCancelled();
    co_await _restorePayload(std::move(payload), options, std::move(client));
}

// Runs the sections in a fixed order, each under its own option. A client means server mode, and
// no client means that everything goes to the services on this computer. A section whose key is
// missing from the payload is passed over.
QCoro::Task<void> SettingsVaultService::_restorePayload(Json payload, VaultOptions options, OptionalClient client) {
    js::requireObject(payload, "vault payload");

    // A server that may not receive the vault's secrets gets none of the
    // restore: refused before the first step, nothing is sent and nothing
    // here is changed, so the restore is not left half done.
    if (client && !client->secretsMayBeSent() && sendsSecrets(payload, options)) {
        log.warning(QStringLiteral("[SettingsVault] Restore refused: the task server is reached over plain http"));
        throw norbrel_api::SecretsRefusedError(client->baseUrl());
    }

    // 1. Configuration: the server key, then the settings.
    if (options.configuration) {
        // Read in full before anything is stored, as the other settings are.
        std::optional<AppPreferencesService::VaultValues> prefs;
        if (const Json* o = js::optionalObject(payload, "appPreferences")) prefs = readAppPreferences(*o);
        // Written only when there is text, so a vault without the key leaves the stored one in
        // place. Section 7 writes under the same storage key later on; when both are chosen and
        // both hold a key, the one from the server connections remains.
        if (const Json* key = js::find(payload, "serverApiKey"); isNonEmptyText(key)) {
            co_await SecureStorage::instance()->write(kServerApiKeyKey, js::asText(*key));
            log.info(QStringLiteral("[SettingsVault] Restored the server API key."));
        }
        // Payload and client are passed as copies, because the later sections still read from
        // both.
        if (client) co_await _pushVaultConfigurationToServer(payload, *client);
        else co_await _restoreSettings(payload);
        // The application preferences are this computer's in both modes, as the export took them.
        if (prefs) {
            // Comes after the other settings: if pushing or saving those throws, the preferences
            // are left as they are.
            co_await AppPreferencesService::instance().restoreVaultValues(std::move(*prefs));
            log.info(QStringLiteral("[SettingsVault] Restored the application preferences."));
        }
    }

    // 2. Scripts.
    if (options.scripts) {
        if (const Json* scripts = js::find(payload, "scripts"); scripts && scripts->is_object()) {
            const Json* ssh = listAt(*scripts, "ssh");
            const Json* jsTools = listAt(*scripts, "js");
            if (client) {
                // The sync replaces the server's whole library, so it gets the server's own list merged.
                if (ssh) {
                    // Fetch, merge and sync belong in this order. If the fetch throws, the sync is
                    // not reached, so the library isn't replaced by a list that lacks the server's
                    // own entries.
                    std::vector<Json> held = co_await client->getShellScripts();
                    std::vector<Json> merged = mergedIntoServerList(std::move(held), *ssh);
                    co_await client->syncShellScripts(std::move(merged));
                }
                // Handled like the shell scripts. These two lists are the only scripts that go to
                // the server; the PowerShell and local shell lists are read in the local branch
                // alone.
                if (jsTools) {
                    std::vector<Json> held = co_await client->getJsTools();
                    std::vector<Json> merged = mergedIntoServerList(std::move(held), *jsTools);
                    co_await client->syncJsTools(std::move(merged));
                }
            } else {
                if (ssh) {
                    // Each library is loaded before its import, so that the entries are merged
                    // into what is stored and not into a list still unread.
                    co_await ScriptLibraryService::instance().load();
                    co_await ScriptLibraryService::instance().importFromJson(objectsOf(*ssh));
                }
                if (jsTools) {
                    co_await JsToolLibraryService::instance().load();
                    co_await JsToolLibraryService::instance().importFromJson(objectsOf(*jsTools));
                }
                if (const Json* ps = listAt(*scripts, "powershell")) {
                    co_await PowershellScriptService::instance().load();
                    co_await PowershellScriptService::instance().importFromJson(objectsOf(*ps));
                }
                // Older vaults named the local shell library "python".
                const Json* local =
                    js::has(*scripts, "local_shell") ? js::find(*scripts, "local_shell") : js::find(*scripts, "python");
                // Once `local_shell` is present it is the one used, even if it is not a list; in
                // that case nothing is imported, and "python" is not tried as well.
                if (local && local->is_array()) {
                    co_await LocalShellScriptService::instance().load();
                    co_await LocalShellScriptService::instance().importFromJson(objectsOf(*local));
                }
            }
        }
    }

    // 3. Tasks.
    if (options.tasks) {
        if (const Json* tasks = listAt(payload, "tasks")) {
            // Elements that are not objects are gone by this point, so the number logged below is
            // the number sent, which may be lower than the length of the vault's list.
            std::vector<Json> entries = objectsOf(*tasks);
            if (client) {
                // Logged before the call, as the list is moved into syncTasks and its size can't
                // be relied on afterwards.
                log.info(QStringLiteral("[SettingsVault] Server mode — syncing ") + QString::number(entries.size()) +
                         QStringLiteral(" tasks to remote server."));
                co_await client->syncTasks(std::move(entries));
            } else {
                co_await TaskDatabaseService::instance().importTasks(std::move(entries));
            }
        }
    }

    // 4. Saved playground sessions (local only).
    if (options.playgroundSessions && !client) {
        if (const Json* sessions = listAt(payload, "playground_sessions")) {
            co_await PlaygroundSessionsService::instance().importFromJson(objectsOf(*sessions));
        }
    }

    // 5. Custom on-device models (part of the configuration, always local).
    if (options.configuration) {
        if (const Json* models = listAt(payload, "embedded_models")) {
            std::vector<EmbeddedGgufModel> read;
            for (const Json& e : *models)
                if (e.is_object()) read.push_back(EmbeddedGgufModel::fromJson(e));
            // If no entry could be used the save is skipped, so an empty list in the vault does
            // not clear the stored models.
            if (!read.empty()) {
                // Taken before the move; afterwards `read` no longer tells how many there were.
                const auto count = read.size();
                co_await EmbeddedModelManager::instance().saveCustomModels(std::move(read));
                log.info(QStringLiteral("[SettingsVault] Restored ") + QString::number(count) +
                         QStringLiteral(" embedded model entries."));
            }
        }
    }

    // 6. Tool hints, then skills.
    if (options.skills) {
        // The names mislead here: `skills` holds the tool hints, and the skills themselves are
        // under `skill_defs`. The hints go to the local database even when there is a client.
        if (const Json* hints = listAt(payload, "skills")) {
            std::vector<Json> entries = objectsOf(*hints);
            const auto count = entries.size();
            co_await FunctionHintDatabaseService::instance().importFromJson(std::move(entries));
            log.info(QStringLiteral("[SettingsVault] Restored ") + QString::number(count) +
                     QStringLiteral(" Tool Hints."));
        }
        if (const Json* skills = listAt(payload, "skill_defs")) {
            int restored = 0;
            // Each skill is restored on its own, so one bad entry costs only itself. With three
            // objects of which one fails, the other two are saved and the log reports 2.
            for (const Json& e : *skills) {
                if (!e.is_object()) continue;
                QString failure;
                try {
                    // Parsed inside the try, so an entry that can't be read is skipped just like
                    // one that can't be saved. The server gets the parsed skill written out again,
                    // not the vault's raw entry.
                    SkillDef skill = SkillDef::fromJson(e);
                    if (client) co_await client->saveSkillDef(skill.toJson());
                    else co_await SkillDefDatabaseService::instance().saveSkill(std::move(skill));
                    // Reached only when the save has returned without an exception, so failed
                    // entries are not counted.
                    ++restored;
                } catch (const std::exception& error) {
                    failure = errorText(error);
                }
                // The text was carried out of the handler in `failure`, which is declared inside
                // the loop and so starts empty for each entry.
                if (!failure.isEmpty()) log.info(QStringLiteral("[SettingsVault] Skipped SkillDef entry: ") + failure);
            }
            log.info(QStringLiteral("[SettingsVault] Restored ") + QString::number(restored) +
                     QStringLiteral(" SkillDef entries (") +
                     (client ? QStringLiteral("remote server") : QStringLiteral("local")) + QStringLiteral(")."));
        }
    }

    // 7. Server connections (always local).
    if (options.serverConnections) {
        // Unlike most sections above, a failure here is logged and not passed on, so the restore
        // still ends normally. Values written before the failure stay written.
        if (const Json* sc = js::find(payload, "server_connections"); sc && sc->is_object()) {
            QString failure;
            try {
                auto storage = SecureStorage::instance();
                auto prefs = PreferencesStore::instance();
                // Gives no value for a missing, empty or non-text entry, so each write below
                // happens only when the vault has something to put there. The pointer `sc` is
                // captured by copy and leads into the payload, which lives in the coroutine frame.
                const auto nonEmptyText = [sc](const char* key) -> std::optional<QString> {
                    const Json* v = js::find(*sc, key);
                    if (!isNonEmptyText(v)) return std::nullopt;
                    return js::asText(*v);
                };
                // The whole stored list is replaced by the vault's, as one JSON text; it is not
                // merged. An empty list is ignored, so it can't remove the connections stored
                // here.
                if (const Json* list = listAt(*sc, "connections"); list && !list->empty())
                    co_await storage->write(kServerConnectionsKey, js::dump(*list));
                // Written after the list: if storing the connections throws, the active name is
                // not changed to one that may not be among them. Name and address go to the
                // preferences, while the list and the API key go to the secure storage.
                if (const auto name = nonEmptyText(kActiveConnectionKey))
                    co_await prefs->setString(kActiveConnectionKey, *name);
                if (const auto url = nonEmptyText(kServerUrlKey)) co_await prefs->setString(kServerUrlKey, *url);
                // Runs after section 1, so this key replaces the one restored there from
                // `serverApiKey`.
                if (const auto key = nonEmptyText(kServerApiKeyKey)) co_await storage->write(kServerApiKeyKey, *key);
            } catch (const std::exception& e) {
                failure = errorText(e);
            }
            if (!failure.isEmpty())
                log.info(QStringLiteral("[SettingsVault] Failed to restore server connections: ") + failure);
        }
    }

    // Reports the options that were chosen, not what was found: `tasks=true` appears even when the
    // vault had no task list. Skipped skills and a failed connection section are logged above and
    // do not keep this line from appearing.
    log.info(QStringLiteral("[SettingsVault] Restore complete (config=") + boolText(options.configuration) +
             QStringLiteral(", scripts=") + boolText(options.scripts) + QStringLiteral(", tasks=") +
             boolText(options.tasks) + QStringLiteral(", sessions=") + boolText(options.playgroundSessions) +
             QStringLiteral(", skills=") + boolText(options.skills) + QStringLiteral(", serverConnections=") +
             boolText(options.serverConnections) + QStringLiteral(")."));
}

} // namespace norbrel
