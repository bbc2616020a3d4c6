// Collecting the vault payload from the local services and stores, or, with
// a server client, the configuration, tasks and skills from the task server.
#include "norbrel/services/vault/settings_vault_service.h"

#include "mcp_core/utils/date_time.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/services/storage/playground_sessions_service.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::errorText;
using mcp_core::Json;

namespace {

// An empty vector gives an empty array, not null, so the section still reads as a list.
Json jsonList(const std::vector<Json>& items) {
    Json list = Json::array();
    for (const Json& item : items) list.push_back(item);
    return list;
}

// Null keeps "not set" apart from 0.0, which is a real latitude or longitude.
Json optionalReal(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// The first set is written with full true and gains the two tool-output and token-warning fields;
// "llm2" is written with false and goes without them.
Json llmSetJson(const LlmSet& set, bool full) {
    Json o = Json::object();
    o["provider"] = js::text(configKey(set.provider));
    o["model"] = js::text(set.model);
    o["apiKey"] = js::text(set.apiKey);
    o["baseUrl"] = js::text(set.baseUrl);
    o["temperature"] = set.temperature;
    o["maxTokens"] = set.maxTokens;
    if (full) {
        o["maxToolOutputSize"] = set.maxToolOutputSize;
        o["tokenWarningThreshold"] = set.tokenWarningThreshold;
    }
    return o;
}

// The first set's fields lie at the top level of the object, with "perProvider", "llm2",
// "profiles" and "selectedProfileId" added beside them. API keys stand here in readable form; the
// encryption in _sealPayload covers the payload as a whole.
Json localLlm() {
    const LlmSettingsService& llm = LlmSettingsService::instance();
    Json o = llmSetJson(llm.llm1(), true);
    Json perProvider = Json::object();
    for (LlmProvider p : kAllLlmProviders) {
        // The placeholder value none stands for no provider and gets no entry; the others get one
        // even without a stored key.
        if (p == LlmProvider::none) continue;
        const QString key = configKey(p);
        Json entry = Json::object();
        entry["apiKey"] = js::text(llm.perProviderApiKeys().value(key));
        entry["baseUrl"] = js::text(llm.getBaseUrlForProvider(p));
        perProvider[mcp_core::toStd(key)] = std::move(entry);
    }
    o["perProvider"] = std::move(perProvider);
    o["llm2"] = llmSetJson(llm.llm2(), false);
    Json profiles = Json::array();
    for (const NamedLlmProfile& p : llm.profiles()) profiles.push_back(p.toJson());
    o["profiles"] = std::move(profiles);
    const auto selected = llm.selectedProfile();
    // Null says that no profile is selected, which an empty id would leave unclear.
    o["selectedProfileId"] = selected ? js::text(selected->id()) : Json(nullptr);
    return o;
}

// Copies the settings field by field, passwords and tokens included, in readable form. Neither
// this object nor the payload built from it should reach a log or a file before _sealPayload has
// encrypted it.
Json localDataSources() {
    const DataSourcesSettingsService& ds = DataSourcesSettingsService::instance();
    Json o = Json::object();
    o["emailProvider"] = js::text(configKey(ds.emailProvider()));
    o["emailEnabled"] = ds.emailEnabled();
    o["gmailClientId"] = js::text(ds.gmailClientId());
    o["gmailClientSecret"] = js::text(ds.gmailClientSecret());
    o["gmailAccessToken"] = js::text(ds.gmailAccessToken());
    o["gmailRefreshToken"] = js::text(ds.gmailRefreshToken());
    o["gmailAccountEmail"] = js::text(ds.gmailAccountEmail());
    o["imapHost"] = js::text(ds.imapHost());
    o["imapPort"] = ds.imapPort();
    o["imapUsername"] = js::text(ds.imapUsername());
    o["imapPassword"] = js::text(ds.imapPassword());
    o["imapUseSsl"] = ds.imapUseSsl();
    o["smtpHost"] = js::text(ds.smtpHost());
    o["smtpPort"] = ds.smtpPort();
    o["smtpSender"] = js::text(ds.smtpSender());
    o["notificationEmailEnabled"] = ds.notificationEmailEnabled();
    o["webSearchProvider"] = js::text(configKey(ds.webSearchProvider()));
    o["webSearchEnabled"] = ds.webSearchEnabled();
    o["webSearchApiKey"] = js::text(ds.webSearchApiKey());
    o["webSearchMaxResults"] = ds.webSearchMaxResults();
    o["webSearchCustomProviderName"] = js::text(ds.webSearchCustomProviderName());
    o["webSearchCustomEndpoint"] = js::text(ds.webSearchCustomEndpoint());
    o["googleDriveEnabled"] = ds.googleDriveEnabled();
    o["oneDriveEnabled"] = ds.oneDriveEnabled();
    o["oneDriveClientId"] = js::text(ds.oneDriveClientId());
    o["oneDriveTenantId"] = js::text(ds.oneDriveTenantId());
    // Both coordinates are optional and go through optionalReal, so an unset place becomes null
    // and is not mistaken for the point 0, 0.
    o["locationLat"] = optionalReal(ds.locationLat());
    o["locationLng"] = optionalReal(ds.locationLng());
    o["sshHost"] = js::text(ds.sshHost());
    o["sshPort"] = ds.sshPort();
    o["sshUsername"] = js::text(ds.sshUsername());
    o["sshPassword"] = js::text(ds.sshPassword());
    o["sshPrivateKey"] = js::text(ds.sshPrivateKey());
    o["slackEnabled"] = ds.slackEnabled();
    o["slackWebhookUrl"] = js::text(ds.slackWebhookUrl());
    o["slackBotToken"] = js::text(ds.slackBotToken());
    o["slackDefaultChannel"] = js::text(ds.slackDefaultChannel());
    o["whatsAppEnabled"] = ds.whatsAppEnabled();
    o["whatsAppMode"] = js::text(ds.whatsAppMode());
    o["whatsAppPhoneNumberId"] = js::text(ds.whatsAppPhoneNumberId());
    o["whatsAppAccessToken"] = js::text(ds.whatsAppAccessToken());
    o["whatsAppDefaultRecipient"] = js::text(ds.whatsAppDefaultRecipient());
    o["whatsAppCallMeBotApiKey"] = js::text(ds.whatsAppCallMeBotApiKey());
    // The vault's key and the getter differ in name here; the key is what ends up in the file, so
    // renaming the getter must leave it alone.
    o["homeAssistantBaseUrl"] = js::text(ds.haBaseUrl());
    o["homeAssistantToken"] = js::text(ds.haToken());
    o["websiteIndexUrls"] = js::text(ds.websiteIndexUrls());
    o["websiteIndexMaxPages"] = ds.websiteIndexMaxPages();
    o["websiteIndexCron"] = js::text(ds.websiteIndexCron());
    o["documentRootPaths"] = js::text(ds.documentRootPaths());
    o["documentFileTypes"] = js::text(ds.documentFileTypes());
    o["documentIndexCron"] = js::text(ds.documentIndexCron());
    o["duckDbIndexSizeLimitGb"] = ds.duckDbIndexSizeLimitGb();
    return o;
}

Json localExternalTools() {
    const ExternalToolsSettingsService& ext = ExternalToolsSettingsService::instance();
    Json o = Json::object();
    o["smitheryApiKey"] = js::text(ext.smitheryApiKey());
    o["catalogBaseUrl"] = js::text(ext.catalogBaseUrl());
    Json servers = Json::array();
    for (const auto& s : ext.selectedServers()) servers.push_back(s.toJson());
    o["selectedServers"] = std::move(servers);
    return o;
}

Json localAppPreferences() {
    const AppPreferencesService& prefs = AppPreferencesService::instance();
    Json o = Json::object();
    o["themeMode"] = js::text(AppPreferencesService::themeModeText(prefs.themeMode()));
    o["locale"] = js::text(prefs.locale());
    o["defaultOutputPath"] = js::text(prefs.defaultOutputPath());
    o["outputRetentionDays"] = prefs.outputRetentionDays();
    // The rest of what the settings page shows; readers of older vaults skip keys they do not know.
    o["uiStyle"] = js::text(prefs.uiStyle());
    // HexArgb keeps the alpha channel, which the default format drops: opaque red becomes
    // "#ffff0000".
    o["customThemeColor"] = js::text(prefs.customThemeColor().name(QColor::HexArgb));
    o["backgroundCheckIntervalMinutes"] = prefs.backgroundCheckIntervalMinutes();
    o["autoReduceImageSize"] = prefs.autoReduceImageSize();
    o["maxImageDimension"] = prefs.maxImageDimension();
    o["aiDataSharingConsent"] = prefs.aiDataSharingConsent();
    return o;
}

// The parameters of every built-in tool server entry of one list decrypted.
Json decryptInternalMcps(const Json& list) {
    Json out = Json::array();
    for (const Json& entry : list) {
        // An entry of another type is passed through untouched, so the result has the same length
        // and order as the input.
        if (!entry.is_object()) {
            out.push_back(entry);
            continue;
        }
        Json copy = entry;
        const Json* params = js::find(copy, "init_params");
        // Only an "init_params" that is an object is replaced. An entry without one stays as it
        // was and gains no empty object.
        if (params && params->is_object()) copy["init_params"] = CredentialCipher::instance().decryptParams(*params);
        out.push_back(std::move(copy));
    }
    return out;
}

// Stored tasks hold their tool parameters encrypted by CredentialCipher; they are decrypted one by
// one so that the vault password alone opens them later.
QCoro::Task<Json> localTasks() {
    const std::vector<Json> stored = co_await TaskDatabaseService::instance().exportTasks();
    Json list = Json::array();
    for (const Json& task : stored) list.push_back(SettingsVaultService::_decryptTaskInitParams(task));
    co_return list;
}

// The error that ends an export whose server part could not be read.
[[noreturn]] void failServerStep(const QString& what, const std::exception& e) {
    // Logged and thrown with the same cause. For "server tasks" the user reads "Could not read the
    // server tasks from the task server, so no vault was written: " and the reason. Stopping here
    // prevents a vault that silently lacks a part.
    const QString text = errorText(e);
    log.info(QStringLiteral("[SettingsVault] Could not fetch ") + what + QStringLiteral(" for export: ") + text);
    throw std::runtime_error(
        ("Could not read the " + what + " from the task server, so no vault was written: " + text).toStdString());
}

} // namespace

// Built-in tool entries sit at two levels, in the task's own "internal_mcps" and in that of each
// of its agents, and both are decrypted. The work is done on a copy, so the caller's task keeps
// its encrypted values, and a key that is absent or no array is neither added nor changed.
Json SettingsVaultService::_decryptTaskInitParams(const Json& task) {
    Json copy = task;
    if (const Json* mcps = js::find(copy, "internal_mcps"); mcps && mcps->is_array())
        copy["internal_mcps"] = decryptInternalMcps(*mcps);
    if (const Json* agents = js::find(copy, "agents"); agents && agents->is_array()) {
        // Built up apart and put back after the loop, because agents points into copy: replacing
        // the array while looping would pull the elements away from under the loop.
        Json out = Json::array();
        for (const Json& agent : *agents) {
            if (!agent.is_object()) {
                out.push_back(agent);
                continue;
            }
            Json a = agent;
            if (const Json* mcps = js::find(a, "internal_mcps"); mcps && mcps->is_array())
                a["internal_mcps"] = decryptInternalMcps(*mcps);
            out.push_back(std::move(a));
        }
        copy["agents"] = std::move(out);
    }
    return copy;
}

// A self-contained snapshot of the local settings, with a magic and a time of its own.
// _collectPayload takes only the four settings objects from it and writes those two entries
// itself.
Json SettingsVaultService::_collectSettings() const {
    Json o = Json::object();
    o["_magic"] = kPayloadMagic;
    o["_exportedAt"] = js::text(mcp_core::DateTime::now().toIso8601());
    o["llm"] = localLlm();
    o["dataSources"] = localDataSources();
    o["externalTools"] = localExternalTools();
    o["appPreferences"] = localAppPreferences();
    return o;
}

// Adds the chosen sections one after another to a single object and looks for a cancel between
// them. With a client, the settings, tasks and skill definitions come from the server, and a
// failure there ends the export; the remaining parts are local either way. Tasks and skills with a
// client give "_sections" ["tasks", "skills"] and the keys "tasks", "skills" and "skill_defs".
QCoro::Task<Json> SettingsVaultService::_collectPayload(VaultOptions options, OptionalClient client,
                                                        mcp_core::CancelToken cancel) {
    // The server's requests listen to the cancel themselves, so one under way
    // ends at once instead of at its time-out.
    if (client) client = client->cancelledBy(cancel);
    // Captures the token by reference, which holds across every co_await because the parameter
    // lives in the coroutine's frame as long as the lambda does.
    const auto stopIfCancelled = [&cancel] {
        if (cancel.isCancelled()) throw VaultCancelled();
    };
    Json payload = Json::object();
    // decryptPayload refuses a payload without this entry, even under the right password.
    payload["_magic"] = kPayloadMagic;
    payload["_exportedAt"] = js::text(mcp_core::DateTime::now().toIso8601());
    // Lists what was asked for, not what was found, and is written before anything is collected.
    // The names need not be payload keys: "configuration" is spread over "llm", "dataSources" and
    // others.
    payload["_sections"] = js::textList(options.sectionNames());

    if (options.configuration) {
        // Read from this machine's secure storage with or without a client. A key that was never
        // stored goes in as an empty text, so the entry is there whenever configuration is chosen.
        const auto key = co_await SecureStorage::instance()->read(kServerApiKeyKey);
        payload["serverApiKey"] = js::text(key.value_or(QString()));
        if (client) {
            try {
                // All three answers are fetched before the first is converted or stored, so one
                // failed request leaves none of these entries in the payload.
                const Json ds = co_await client->getDataSourcesSettings();
                const Json llm = co_await client->getLlmSettings();
                const Json ext = co_await client->getExternalToolsSettings();
                // The _buildVault functions turn the server's answers into the objects stored
                // below under the same three keys that the local branch fills.
                Json llmObject = _buildVaultLlmFromRemote(llm);
                Json dsObject = _buildVaultDataSourcesFromRemote(ds);
                Json extObject = _buildVaultExternalToolsFromRemote(ext);
                payload["llm"] = std::move(llmObject);
                payload["dataSources"] = std::move(dsObject);
                payload["externalTools"] = std::move(extObject);
                // Theme, language and the like are taken from this machine even when the other
                // settings come from the server.
                payload["appPreferences"] = localAppPreferences();
            } catch (const std::exception& e) {
                // A cancel makes the running request fail, so it arrives here as an ordinary
                // exception. Asking the token first reports it as a cancel and not as a server
                // error; the two server handlers further down do the same.
                stopIfCancelled();
                failServerStep(QStringLiteral("server settings"), e);
            }
        } else {
            Json settings = _collectSettings();
            // The snapshot's own "_magic" and "_exportedAt" are left behind, so the values set at
            // the top stay in force.
            for (const char* key : {"llm", "dataSources", "externalTools", "appPreferences"})
                payload[key] = std::move(settings[key]);
        }
    }

    // Runs even if the section before it was not chosen. A cancel during a local section takes
    // effect at the next such check, as local reads are not handed the token.
    stopIfCancelled();
    if (options.scripts) {
        ScriptLibraryService& ssh = ScriptLibraryService::instance();
        // Each library is loaded before its export, since nothing here assures that another part
        // of the program has done so. There is no catch, so a failing load ends the export.
        co_await ssh.load();
        co_await PowershellScriptService::instance().load();
        co_await LocalShellScriptService::instance().load();
        co_await JsToolLibraryService::instance().load();
        // The four libraries stay apart under keys of their own, so a script's kind can be told
        // from where it lies.
        Json scripts = Json::object();
        scripts["ssh"] = jsonList(ssh.exportToJson());
        scripts["powershell"] = jsonList(PowershellScriptService::instance().exportToJson());
        scripts["local_shell"] = jsonList(LocalShellScriptService::instance().exportToJson());
        scripts["js"] = jsonList(JsToolLibraryService::instance().exportToJson());
        payload["scripts"] = std::move(scripts);
    }

    stopIfCancelled();
    if (options.tasks) {
        if (client) {
            try {
                const auto tasks = co_await client->getAllTasks();
                Json list = Json::array();
                // Server tasks go through the same decryption as local ones, so both branches
                // write tasks in one form.
                for (const auto& task : tasks) list.push_back(_decryptTaskInitParams(task.toJson()));
                log.info(QStringLiteral("[SettingsVault] Exported ") + QString::number(list.size()) +
                         QStringLiteral(" tasks from server for vault."));
                payload["tasks"] = std::move(list);
            } catch (const std::exception& e) {
                stopIfCancelled();
                failServerStep(QStringLiteral("server tasks"), e);
            }
        } else {
            // There is no catch here: an error from the local task database reaches the caller,
            // and no vault is built without the tasks that were asked for.
            payload["tasks"] = co_await localTasks();
        }
    }

    stopIfCancelled();
    if (options.playgroundSessions) {
        PlaygroundSessionsService& sessions = PlaygroundSessionsService::instance();
        co_await sessions.load();
        payload["playground_sessions"] = jsonList(sessions.exportToJson());
    }

    stopIfCancelled();
    if (options.skills) {
        // The skills option fills two entries. "skills" comes from the local hint database even
        // with a client, while "skill_defs" comes from the server or, without a client, from the
        // local database.
        payload["skills"] = jsonList(co_await FunctionHintDatabaseService::instance().exportToJson());
        if (client) {
            try {
                const auto objects = co_await client->getAllSkillDefs();
                Json list = Json::array();
                // The trip through SkillDef gives the server's objects the same fields as the
                // local branch, which also writes SkillDef::toJson().
                for (const Json& o : objects) list.push_back(SkillDef::fromJson(o).toJson());
                log.info(QStringLiteral("[SettingsVault] Exported ") + QString::number(list.size()) +
                         QStringLiteral(" SkillDef entries from remote server."));
                payload["skill_defs"] = std::move(list);
            } catch (const std::exception& e) {
                stopIfCancelled();
                failServerStep(QStringLiteral("server skills"), e);
            }
        } else {
            // Unlike the server branch, a failure here is only logged: the export goes on, and the
            // payload then has "skills" but no "skill_defs".
            try {
                const auto all = co_await SkillDefDatabaseService::instance().getAllSkills();
                Json list = Json::array();
                for (const SkillDef& s : all) list.push_back(s.toJson());
                log.info(QStringLiteral("[SettingsVault] Exported ") + QString::number(list.size()) +
                         QStringLiteral(" SkillDef entries from local database."));
                // Stored only once the list is complete, so a failure halfway leaves the key out
                // and no partial list behind.
                payload["skill_defs"] = std::move(list);
            } catch (const std::exception& e) {
                log.info(QStringLiteral("[SettingsVault] Could not fetch SkillDef entries for export: ") +
                         errorText(e));
            }
        }
    }

    // The second part of the configuration section, and local in both cases: custom models are
    // read from this machine even when the settings came from the server. An error here is not
    // caught and ends the export.
    if (options.configuration) {
        Json models = Json::array();
        for (const auto& m : co_await EmbeddedModelManager::instance().loadCustomModels()) models.push_back(m.toJson());
        payload["embedded_models"] = std::move(models);
    }

    stopIfCancelled();
    if (options.serverConnections) {
        // Optional like the local skill definitions: any failure below is logged and leaves
        // "server_connections" out, while the rest of the vault is still written.
        try {
            auto storage = SecureStorage::instance();
            const auto stored = co_await storage->read(kServerConnectionsKey);
            const auto apiKey = co_await storage->read(kServerApiKeyKey);
            auto prefs = PreferencesStore::instance();
            Json connections = Json::array();
            // Nothing stored, or an empty text, is the normal state before any connection was
            // saved and gives an empty list. Text that is present but unreadable is an error and
            // drops the whole section.
            if (stored && !stored->isEmpty()) {
                // The list holds keys, and the parser's own error text quotes
                // what it last read: only a plain reason reaches the log.
                const std::optional<Json> decoded = js::tryParse(stored->toStdString());
                if (!decoded) throw mcp_core::JsonReadError("the stored connections are no valid JSON");
                // Valid JSON is not enough: an object such as {"a": 1} parses but is refused, so
                // "connections" is always an array in the vault.
                if (!decoded->is_array()) throw mcp_core::JsonReadError("the stored connections are not a list");
                connections = *decoded;
            }
            // Filled completely before it joins the payload, so the section is either whole or
            // absent.
            Json o = Json::object();
            o["connections"] = std::move(connections);
            // The active name and the URL come from the preferences, the connection list and the
            // API key from secure storage. A missing value becomes an empty text, so all four keys
            // are present.
            o["active_server_connection_name"] = js::text(prefs->getString(kActiveConnectionKey).value_or(QString()));
            o["server_url"] = js::text(prefs->getString(kServerUrlKey).value_or(QString()));
            // The same stored key also goes in as "serverApiKey" with the configuration; repeating
            // it here lets the connections be exported alone and still carry their key.
            o["server_api_key"] = js::text(apiKey.value_or(QString()));
            payload["server_connections"] = std::move(o);
        } catch (const std::exception& e) {
            log.info(QStringLiteral("[SettingsVault] Could not export server connections: ") + errorText(e));
        }
    }
    co_return payload;
}

} // namespace norbrel
