// Collecting the payload from the real local services and stores (keyring,
// preferences file, database file): what each section carries, the task
// secrets decrypted for the export, and the parts left out when unreadable.
#include "tests/norbrel/services/vault/vault_fixtures.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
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
#include "norbrel_api/models/secret_fields.h"
#include "tests/support/log_capture.h"

#include <functional>
#include <map>

using norbrel::VaultOptions;
using test_support::await;
using vault_test::Json;

namespace {

// Keeps the object's own key order, so the lists compared below check the order of the export as
// well as its keys.
QStringList keysOf(const Json& obj) {
    QStringList keys;
    for (const auto& [k, v] : obj.items()) keys << QString::fromStdString(k);
    return keys;
}

norbrel::SkillDef skill(const QString& id, const QString& name) {
    const auto now = mcp_core::DateTime::now();
    return norbrel::SkillDef(id, name, "goal", "desc", "# Skill", {"terminal"}, now, now);
}

class Vault_Payload : public vault_test::VaultFixture {};

// Puts a recognisable value into the local stores, has the script and session services forget what
// they hold, and then collects. Their values in the payload have thus made the way through
// storage; an expected value that was not put in is a default.
TEST_F(Vault_Payload, LocalSectionsCarryTheServicesValues) {
    auto keyring = norbrel::SecureStorage::instance();
    auto prefs = norbrel::PreferencesStore::instance();
    auto& llm = norbrel::LlmSettingsService::instance();
    await(llm.load());
    await(llm.save({.apiKey = "sk-main", .model = "gpt-x", .provider = norbrel::LlmProvider::openai}));
    await(llm.savePerProviderSecrets(Json::parse(R"({"claude": {"apiKey": "sk-claude", "baseUrl": ""}})")));
    await(norbrel::AppPreferencesService::instance().setDefaultOutputPath("/out"));
    auto& ext = norbrel::ExternalToolsSettingsService::instance();
    // The blanks are there on purpose: the export below expects the key without them.
    await(ext.saveSmitheryApiKey("  smithery-key "));
    await(ext.saveSelectedServers({norbrel_api::McpToolConfig("https://tools.example")}));
    // These go in under raw storage names, without a settings service, so the test also fixes the
    // names the export reads. server_api_key shows up twice in the payload: as serverApiKey and
    // inside server_connections.
    await(keyring->write("server_api_key", "srv-key"));
    await(keyring->write("server_connections", R"([{"name":"Home","url":"http://h","apiKey":"k1"}])"));
    await(prefs->setString("server_url", "http://h"));
    await(prefs->setString("active_server_connection_name", "Home"));
    await(norbrel::EmbeddedModelManager::instance().saveCustomModels({norbrel::EmbeddedGgufModel(
        {.id = "custom_1", .displayName = "Tiny", .filename = "tiny.gguf", .url = "https://m/tiny.gguf"})}));
    await(norbrel::LocalShellScriptService::instance().importFromJson({Json{{"id", "ls1"}, {"name", "backup"}}}));
    await(norbrel::PowershellScriptService::instance().importFromJson({Json{{"id", "ps1"}, {"name", "clean"}}}));
    await(norbrel::JsToolLibraryService::instance().importFromJson({Json{{"id", "js1"}, {"name", "sum"}}}));
    await(norbrel::ScriptLibraryService::instance().importFromJson(
        {Json{{"id", "ssh1"}, {"name", "uptime"}, {"content", "uptime"}}}));
    await(norbrel::PlaygroundSessionsService::instance().importFromJson({Json{{"id", "s1"}, {"name", "Chat"}}}));
    await(norbrel::FunctionHintDatabaseService::instance().save(
        norbrel::FunctionHint::create({.toolName = "read_file", .mcpType = "filesystem", .skillText = "Use it"})));
    await(norbrel::SkillDefDatabaseService::instance().saveSkill(skill("sk1", "Deploy")));
    // What the export reads must be on disk, not only in the memory of these instances.
    norbrel::LocalShellScriptService::resetInstance();
    norbrel::PowershellScriptService::resetInstance();
    norbrel::JsToolLibraryService::resetInstance();
    norbrel::ScriptLibraryService::resetInstance();
    norbrel::PlaygroundSessionsService::resetInstance();

    const Json p = await(vault()._collectPayload(VaultOptions{}, std::nullopt));

    EXPECT_EQ(p["serverApiKey"], "srv-key");
    const Json& l = p["llm"];
    EXPECT_EQ(keysOf(l),
              (QStringList{"provider", "model", "apiKey", "baseUrl", "temperature", "maxTokens", "maxToolOutputSize",
                           "tokenWarningThreshold", "perProvider", "llm2", "profiles", "selectedProfileId"}));
    EXPECT_EQ(l["provider"], "openai");
    EXPECT_EQ(l["apiKey"], "sk-main");
    EXPECT_TRUE(l["temperature"].is_number_float());
    // All seven providers have an entry, even those for which nothing was saved. mistral shows
    // what such an entry holds: an empty key and a default address.
    EXPECT_EQ(keysOf(l["perProvider"]),
              (QStringList{"gemini", "openai", "claude", "mistral", "ollama", "openai_compatible", "embedded"}));
    EXPECT_EQ(l["perProvider"]["claude"]["apiKey"], "sk-claude");
    EXPECT_EQ(l["perProvider"]["mistral"]["apiKey"], "");
    EXPECT_EQ(l["perProvider"]["mistral"]["baseUrl"], "https://api.mistral.ai/v1");
    EXPECT_EQ(keysOf(l["llm2"]), (QStringList{"provider", "model", "apiKey", "baseUrl", "temperature", "maxTokens"}));
    // This test saved no profile, yet one is expected and selected. The assertion stops the test
    // on an empty list, since the next line reads element 0.
    ASSERT_FALSE(l["profiles"].empty());
    EXPECT_EQ(l["selectedProfileId"], l["profiles"][0]["id"]);

    EXPECT_EQ(p["externalTools"]["smitheryApiKey"], "smithery-key");
    EXPECT_EQ(p["externalTools"]["selectedServers"][0]["server_url"], "https://tools.example");
    // Every value of the settings page's general card and its consent card, in the service's terms.
    EXPECT_EQ(p["appPreferences"], Json::parse(R"({"themeMode": "system", "locale": "de",
        "defaultOutputPath": "/out", "outputRetentionDays": 3, "uiStyle": "modern", "customThemeColor": "#ff00838f",
        "backgroundCheckIntervalMinutes": 10, "autoReduceImageSize": true, "maxImageDimension": 1280,
        "aiDataSharingConsent": false})"));
    EXPECT_EQ(keysOf(p["scripts"]), (QStringList{"ssh", "powershell", "local_shell", "js"}));
    EXPECT_EQ(p["scripts"]["ssh"][0]["name"], "uptime");
    EXPECT_EQ(p["scripts"]["powershell"][0]["id"], "ps1");
    EXPECT_EQ(p["scripts"]["local_shell"][0]["id"], "ls1");
    EXPECT_EQ(p["scripts"]["js"][0]["id"], "js1");
    EXPECT_EQ(p["playground_sessions"][0]["id"], "s1");
    // The two keys are easy to mix up: skills holds the function hints and skill_defs the skill
    // definitions, each from its own database service.
    EXPECT_EQ(p["skills"][0]["tool_name"], "read_file");
    EXPECT_EQ(p["skill_defs"][0]["id"], "sk1");
    EXPECT_EQ(p["embedded_models"][0]["id"], "custom_1");
    // The list was stored as JSON text and is exported as a parsed array, not as a string.
    EXPECT_EQ(p["server_connections"], Json::parse(R"({"connections": [{"name":"Home","url":"http://h","apiKey":"k1"}],
        "active_server_connection_name": "Home", "server_url": "http://h", "server_api_key": "srv-key"})"));
}

TEST_F(Vault_Payload, TaskToolServerSecretsAreExportedPlain) {
    // The fixture brings a weather server with an apiKey on the task itself; the agents are
    // replaced by one with an email password, so that both levels hold a secret to decrypt.
    Json stored = vault_test::taskFixture("t1", "Briefing");
    stored["agents"] = Json::array({Json{{"id", "a1"},
                                         {"name", "Writer"},
                                         {"prompt", "Write"},
                                         {"internal_mcps", Json::array({Json{{"id", "im-2"},
                                                                             {"mcp_type", "email"},
                                                                             {"label", "Mail"},
                                                                             {"init_params", {{"password", "mail-pw"}}},
                                                                             {"enabled", true}}})}}});
    await(norbrel::TaskDatabaseService::instance().saveTask(norbrel_api::WorkflowTask::fromJson(stored)));
    // At rest the parameters are encrypted ...
    const auto rows = await(norbrel::DuckDbService::instance().query("SELECT data FROM tasks WHERE id = ?", {"t1"}));
    ASSERT_EQ(rows.size(), 1u);
    const Json atRest = Json::parse(rows[0][0].text().toStdString());
    // These are ASSERTs because the checks further down would prove nothing about decryption if
    // the stored values were plain already.
    ASSERT_TRUE(atRest["internal_mcps"][0]["init_params"]["apiKey"].get<std::string>().starts_with("enc_v1:"));
    ASSERT_TRUE(
        atRest["agents"][0]["internal_mcps"][0]["init_params"]["password"].get<std::string>().starts_with("enc_v1:"));

    // ... and plain in the vault, on the task and on every agent.
    VaultOptions tasksOnly = VaultOptions::none();
    tasksOnly.tasks = true;
    const Json p = await(vault()._collectPayload(tasksOnly, std::nullopt));
    ASSERT_EQ(p["tasks"].size(), 1u);
    EXPECT_EQ(p["tasks"][0]["internal_mcps"][0]["init_params"]["apiKey"], "wk");
    EXPECT_EQ(p["tasks"][0]["agents"][0]["internal_mcps"][0]["init_params"]["password"], "mail-pw");
}

// The one list of secret fields names every field under which the vault
// exports a stored secret. An installation holds a distinct canary in each
// secret a user can give it; the fields are taken from the export itself:
// every key at which a canary shows.
TEST_F(Vault_Payload, TheListOfSecretFieldsNamesEverySecretTheVaultExports) {
    int n = 0;
    QStringList given;
    // Notes each value before handing it out, so no secret can be planted without being looked for
    // at the end. The running number keeps them apart, as in sk-test-CANARY-7731-1 and
    // sk-test-CANARY-7731-2, so a lost secret cannot be mistaken for an exported one.
    const auto canary = [&] {
        given << QStringLiteral("sk-test-CANARY-7731-") + QString::number(++n);
        return given.back();
    };
    const auto c = [&] { return canary().toStdString(); };

    auto& llm = norbrel::LlmSettingsService::instance();
    await(llm.load());
    await(llm.save({.apiKey = canary(), .model = "gpt-x", .provider = norbrel::LlmProvider::openai}));
    await(llm.save2({.apiKey = canary(), .model = "c-1", .provider = norbrel::LlmProvider::claude}));
    await(llm.savePerProviderSecrets(Json{{"mistral", {{"apiKey", c()}, {"baseUrl", ""}}}}));
    await(llm.saveProfile(norbrel::NamedLlmProfile::fromJson(
        Json{{"id", "p1"}, {"name", "Fast"}, {"provider", "openai"}, {"model", "m"}, {"api_key", c()}})));
    auto& ds = norbrel::DataSourcesSettingsService::instance();
    await(ds.load());
    // The arguments select IMAP but carry a Gmail secret as well; both are expected in the export,
    // whichever provider is in use.
    norbrel::EmailSaveArgs email;
    email.provider = norbrel::EmailProvider::imap;
    email.gmailClientSecret = canary();
    email.imapHost = "imap.example";
    email.imapPassword = canary();
    await(ds.saveEmail(email));
    await(ds.saveGmailOAuthTokens(canary(), {.refreshToken = canary()}));
    await(ds.saveWebSearch({.provider = norbrel::WebSearchProvider::serper, .enabled = true, .apiKey = canary()}));
    await(ds.saveSsh("h", 22, "u", canary(), canary()));
    await(ds.saveSlack(true, canary(), canary(), "#c"));
    await(ds.saveWhatsApp(true, "123", canary(), "+49", {.callMeBotApiKey = canary()}));
    await(ds.saveHomeAssistant("http://ha.example", canary()));
    auto& ext = norbrel::ExternalToolsSettingsService::instance();
    await(ext.saveSmitheryApiKey(canary()));
    norbrel_api::McpToolConfig::Options remote;
    remote.apiKey = canary();
    remote.apiPassword = canary();
    await(ext.saveSelectedServers({norbrel_api::McpToolConfig("https://tools.example", remote)}));
    auto keyring = norbrel::SecureStorage::instance();
    await(keyring->write("server_api_key", canary()));
    const Json connections = Json::array({Json{{"name", "Home"}, {"url", "http://h"}, {"apiKey", c()}}});
    await(keyring->write("server_connections", QString::fromStdString(connections.dump())));
    await(norbrel::ScriptLibraryService::instance().importFromJson(
        {Json{{"id", "ssh1"}, {"name", "uptime"}, {"sshHost", "h"}, {"sshPassword", c()}}}));

    // The fixture gets a secret at each place set below: model, tool servers, providers,
    // notifications and an agent. A new place for a secret in a task has to be added here, since
    // the test learns field names from the canaries it finds and from nothing else.
    Json task = vault_test::taskFixture("t1", "Everything");
    task["llm_config"]["api_key"] = c();
    task["mcp_tools"][0]["api_key"] = c();
    task["mcp_tools"][0]["api_password"] = c();
    // city is the one plain value among the parameters. Replacing the whole object also removes
    // the fixture's own apiKey, which is no canary.
    task["internal_mcps"][0]["init_params"] =
        Json{{"city", "Berlin"},   {"apiKey", c()}, {"password", c()}, {"privateKey", c()},
             {"accessToken", c()}, {"secret", c()}, {"token", c()},    {"haToken", c()}};
    task["providers"]["email"] = Json{
        {"type", "gmail"},
        {"auth_data", {{"client_id", "id"}, {"client_secret", c()}, {"access_token", c()}, {"refresh_token", c()}}}};
    task["providers"]["web_search"]["api_key"] = c();
    task["notification"]["upload"] =
        Json{{"google_drive", {{"api_key", c()}}},
             {"sftp", {{"url", "sftp://h"}, {"user", "u"}, {"password", c()}, {"private_key", c()}}}};
    task["agents"][0]["notification"]["sftp_output"]["password"] = c();
    task["agents"][0]["notification"]["sftp_output"]["private_key"] = c();
    // Goes through the task model and the database, so a secret in a field that WorkflowTask does
    // not carry over is missing from the export and is reported at the end.
    await(norbrel::TaskDatabaseService::instance().saveTask(norbrel_api::WorkflowTask::fromJson(task)));
    norbrel::ScriptLibraryService::resetInstance();

    const Json payload = await(vault()._collectPayload(VaultOptions{}, std::nullopt));

    // Every key whose value is (or is a map holding) a canary, with where it was.
    std::map<std::string, std::string> fields;
    // fields keeps one place for each key name, the first one met, because emplace does not
    // replace; exported collects every value found, which the check of given needs.
    QStringList exported;
    std::function<void(const Json&, const std::string&)> walk = [&](const Json& v, const std::string& at) {
        if (v.is_object()) {
            for (auto it = v.begin(); it != v.end(); ++it) {
                // Matches string values directly under a key. A canary that is an array element
                // has no key of its own and is not recorded, so it would fail the check of given
                // below.
                if (it.value().is_string() && it.value().get<std::string>().starts_with("sk-test-CANARY-7731")) {
                    fields.emplace(it.key(), at + "/" + it.key());
                    exported << QString::fromStdString(it.value().get<std::string>());
                }
                walk(it.value(), at + "/" + it.key());
            }
        } else if (v.is_array()) {
            for (const Json& e : v) walk(e, at + "/*");
        }
    };
    walk(payload, "");
    // Works in one direction: a canary under an unlisted name fails, while a listed name that no
    // canary reached goes unnoticed.
    for (const auto& [key, where] : fields) {
        EXPECT_TRUE(norbrel_api::isSecretField(key)) << where << " is exported with a secret and not in the list";
    }
    // The set-up is live: every secret given is exported somewhere, and each
    // section that holds one counts as holding one.
    for (const QString& value : given) {
        EXPECT_TRUE(exported.contains(value)) << value.toStdString();
    }
    // holdsStoredSecret is given each whole section, so it has to find secrets nested below the
    // top level, such as those inside the tasks array.
    for (const char* section : {"llm", "dataSources", "externalTools", "scripts", "tasks", "server_connections"}) {
        EXPECT_TRUE(norbrel_api::holdsStoredSecret(payload[section])) << section;
    }
}

TEST_F(Vault_Payload, DecryptingTaskParametersTouchesNothingElse) {
    const QString mine = norbrel::CredentialCipher::instance().encrypt("pw-here");
    // A second cipher object with another 32-byte key stands for a different installation; the
    // current one cannot decrypt its text.
    const QString foreign = norbrel::CredentialCipher(QByteArray(32, '\x07')).encrypt("pw-elsewhere");
    const auto entry = [](const QString& password) {
        return Json{{"id", "m"}, {"init_params", {{"password", password.toStdString()}, {"host", "h"}}}};
    };
    // The odd entries (a number in internal_mcps, a number among the agents, a string in place of
    // a list) must be passed over without an exception. They also shift the positions: after the
    // pushes the encrypted entries are at internal_mcps 1 and 2, and in the agent at position 2.
    Json task = Json::parse(R"({"id": "t", "name": "n", "llm_config": {"api_key": "sk-plain"},
                                "internal_mcps": [7], "agents": [1, {"id": "a", "internal_mcps": "none"}]})");
    task["internal_mcps"].push_back(entry(mine));
    task["internal_mcps"].push_back(entry(foreign));
    task["internal_mcps"].push_back(Json{{"id", "no-params"}});
    task["agents"].push_back(Json{{"id", "b"}, {"internal_mcps", Json::array({entry(mine)})}});

    const Json out = norbrel::SettingsVaultService::_decryptTaskInitParams(task);
    // Starting from a copy of the input makes the comparison total: apart from the places set
    // below, any change fails, one to sk-plain in llm_config included.
    Json expected = task;
    expected["internal_mcps"][1]["init_params"]["password"] = "pw-here";
    // Written under another installation's key: exported as the text it is.
    expected["internal_mcps"][2]["init_params"]["password"] = foreign.toStdString();
    expected["agents"][2]["internal_mcps"][0]["init_params"]["password"] = "pw-here";
    EXPECT_EQ(out, expected);
}

TEST_F(Vault_Payload, UncheckedSectionsAndUnreadablePartsAreLeftOut) {
    // With all options off just the three header keys remain; they are written whatever is chosen.
    const Json empty = await(vault()._collectPayload(VaultOptions::none(), std::nullopt));
    EXPECT_EQ(keysOf(empty), (QStringList{"_magic", "_exportedAt", "_sections"}));
    EXPECT_EQ(empty["_sections"], Json::array());

    // A stored connection list that is no JSON (cut off inside a key), and a
    // skill table that cannot be read.
    await(norbrel::SecureStorage::instance()->write("server_connections",
                                                    R"([{"name":"Home","apiKey":"sk-cut-off-secret)"));
    // A function hint that can be read: it shows that one failing part of the skills section does
    // not take the other with it.
    await(norbrel::FunctionHintDatabaseService::instance().save(
        norbrel::FunctionHint::create({.toolName = "t", .mcpType = "m", .skillText = "x"})));
    await(norbrel::DuckDbService::instance().execute("DROP TABLE skill_defs"));
    test_support::LogCapture logs;
    VaultOptions some = VaultOptions::none();
    some.skills = true;
    some.serverConnections = true;
    const Json p = await(vault()._collectPayload(some, std::nullopt));
    EXPECT_EQ(keysOf(p), (QStringList{"_magic", "_exportedAt", "_sections", "skills"}));
    // _sections names what was asked for, not what could be read: server_connections is listed
    // although its key is missing. A reader has to look for the key itself.
    EXPECT_EQ(p["_sections"], Json::parse(R"(["skills", "server_connections"])"));
    EXPECT_EQ(p["skills"].size(), 1u);
    EXPECT_TRUE(logs.contains("[SettingsVault] Could not fetch SkillDef entries for export: "));
    EXPECT_TRUE(logs.contains("[SettingsVault] Could not export server connections: "));
    // The message of a JSON parse error can quote the text it stopped at, here a key. The warning
    // has to name the failure without repeating stored text.
    EXPECT_FALSE(logs.contains("sk-cut-off-secret")) << logs.lines().join('\n').toStdString();
}

} // namespace
