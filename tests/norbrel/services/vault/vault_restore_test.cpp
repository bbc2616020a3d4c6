// Restoring payloads into the real local services and stores: tasks moving to
// another installation's key, the merge rules of each store, defaults and type
// errors of the settings, and sections that are not chosen.
#include "tests/norbrel/services/vault/vault_fixtures.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/services/runner/llm_task_resync_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/second_model_saves.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/services/storage/playground_sessions_service.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "tests/support/log_capture.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QTest>

using norbrel::VaultOptions;
using test_support::await;
using vault_test::Json;

namespace {

// Builds the smallest payload these tests restore: the magic text and an export time, with the
// keys of `rest` laid beside them at the top level. The keys are copied last, so a `rest` that
// holds "_magic" itself would replace the one set here. header({{"llm", x}}) gives an object of
// three keys.
Json header(const Json& rest = Json::object()) {
    Json p = {{"_magic", "norbrel_settings_v1"}, {"_exportedAt", "2026-01-02T03:04:05.000"}};
    for (const auto& [k, v] : rest.items()) p[k] = v;
    return p;
}

// Starts from no section at all and switches on the one flag the member pointer names, so a test
// can tell that whatever was written came through that flag. only(&VaultOptions::scripts) is
// logged later as scripts=true and everything else false, whereas a plain VaultOptions{} has the
// sections switched on.
VaultOptions only(bool VaultOptions::*flag) {
    VaultOptions o = VaultOptions::none();
    o.*flag = true;
    return o;
}

// Reads the secure storage directly and past the settings services, so a check sees what was
// stored and not what a service holds in memory. A key that is not there gives nullopt.
std::optional<QString> secure(const QString& key) { return await(norbrel::SecureStorage::instance()->read(key)); }

// Reads the raw JSON column past TaskDatabaseService, so secrets appear in their stored, encrypted
// form. An unknown id gives a null Json; taking a string out of it then throws, so a missing task
// fails the test instead of passing as an empty text.
Json storedTaskData(const QString& id) {
    const auto rows = await(norbrel::DuckDbService::instance().query("SELECT data FROM tasks WHERE id = ?", {id}));
    return rows.empty() ? Json() : Json::parse(rows[0][0].text().toStdString());
}

// Joins each record to "id:name" in list order, so that one comparison checks ids, names, order
// and count together. A record without either text throws.
QStringList names(const std::vector<Json>& list) {
    QStringList out;
    for (const Json& j : list)
        out << QString::fromStdString(j["id"].get<std::string>() + ":" + j["name"].get<std::string>());
    return out;
}

class Vault_Restore : public vault_test::VaultFixture {};

// Saves a task with a secret, exports it, switches to a new installation key and restores. The
// stored secret has to end up encrypted again under the new key while its plain value stays the
// same.
TEST_F(Vault_Restore, TaskSecretsMoveToTheNewInstallationsKey) {
    await(norbrel::TaskDatabaseService::instance().saveTask(
        norbrel_api::WorkflowTask::fromJson(vault_test::taskFixture("t1", "Briefing"))));
    // Kept from before the switch, because it is needed twice: to show that the new key cannot
    // read it, and to show that the restored row does not simply carry it over.
    const QString oldCipherText =
        QString::fromStdString(storedTaskData("t1")["internal_mcps"][0]["init_params"]["apiKey"].get<std::string>());
    const QByteArray file = await(vault().buildVaultBytes("move-me-over", only(&VaultOptions::tasks)));

    newInstallation();
    // The old installation's text means nothing under the new key.
    EXPECT_EQ(norbrel::CredentialCipher::instance().decrypt(oldCipherText), oldCipherText);
    // The file opens with its password alone, so it can still be read after the installation's key
    // has changed. The secrets inside must therefore not depend on that key.
    const Json payload = await(vault().decryptPayload(file, "move-me-over"));
    await(vault().restoreFromPayload(payload, VaultOptions{}));

    const QString newCipherText =
        QString::fromStdString(storedTaskData("t1")["internal_mcps"][0]["init_params"]["apiKey"].get<std::string>());
    EXPECT_TRUE(newCipherText.startsWith("enc_v1:"));
    EXPECT_NE(newCipherText, oldCipherText);
    // The check that proves the move. decrypt() hands back a text it cannot read unchanged and
    // raises no error, so a prefix and a different text alone would not show that the new key
    // fits.
    EXPECT_EQ(norbrel::CredentialCipher::instance().decrypt(newCipherText), "wk");
    const auto task = await(norbrel::TaskDatabaseService::instance().getTask("t1"));
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->name(), "Briefing");
}

// Restores one payload that holds data for every section twice: first with the scripts alone
// chosen, when every other store must stay untouched, then with the defaults, when the settings
// arrive. The second pass proves that the first left the values out by choice and not because they
// were unreadable.
TEST_F(Vault_Restore, OnlyTheChosenSectionsAreWritten) {
    const Json payload = header({
        {"_sections", {"configuration", "scripts", "tasks", "playground_sessions", "skills", "server_connections"}},
        {"serverApiKey", "srv"},
        {"llm", {{"provider", "openai"}, {"model", "gpt-vault"}}},
        {"appPreferences", {{"themeMode", "dark"}, {"locale", "en"}}},
        {"scripts", {{"ssh", {{{"id", "ssh1"}, {"name", "up"}}}}, {"js", {{{"id", "js1"}, {"name", "sum"}}}}}},
        {"tasks", {vault_test::taskFixture("t1", "Briefing")}},
        {"playground_sessions", {{{"id", "s1"}, {"name", "Chat"}}}},
        {"skills", {norbrel::FunctionHint::create({.toolName = "t", .mcpType = "m", .skillText = "x"}).toJson()}},
        {"embedded_models", {{{"id", "m1"}, {"displayName", "M"}, {"filename", "m.gguf"}, {"url", ""}}}},
        {"server_connections", {{"connections", {{{"name", "A"}, {"url", "http://a"}, {"apiKey", "ka"}}}}}},
    });
    // Capturing starts right before the restore, so that its closing log line is among the
    // captured ones.
    test_support::LogCapture logs;
    await(vault().restoreFromPayload(payload, only(&VaultOptions::scripts)));

    EXPECT_EQ(norbrel::ScriptLibraryService::instance().exportToJson().size(), 1u);
    EXPECT_EQ(norbrel::JsToolLibraryService::instance().exportToJson().size(), 1u);
    EXPECT_EQ(secure("server_api_key"), std::nullopt);
    EXPECT_EQ(secure("server_connections"), std::nullopt);
    // Compared with NE because the test does not fix which model a new installation starts with;
    // what matters is that the payload's model did not arrive.
    EXPECT_NE(norbrel::LlmSettingsService::instance().model(), "gpt-vault");
    EXPECT_TRUE(await(norbrel::TaskDatabaseService::instance().getAllTasks()).empty());
    // The sessions are loaded from the store first; an empty list in a service that had not loaded
    // would prove nothing.
    await(norbrel::PlaygroundSessionsService::instance().load());
    EXPECT_TRUE(norbrel::PlaygroundSessionsService::instance().sessions().empty());
    EXPECT_TRUE(await(norbrel::FunctionHintDatabaseService::instance().exportToJson()).empty());
    EXPECT_TRUE(await(norbrel::EmbeddedModelManager::instance().loadCustomModels()).empty());
    EXPECT_TRUE(
        logs.contains("[SettingsVault] Restore complete (config=false, scripts=true, tasks=false, "
                      "sessions=false, skills=false, serverConnections=false)."));

    // With the configuration chosen the application preferences come back too.
    await(vault().restoreFromPayload(payload, VaultOptions{}));
    EXPECT_EQ(norbrel::AppPreferencesService::instance().themeMode(), norbrel::ThemeMode::dark);
    EXPECT_EQ(norbrel::AppPreferencesService::instance().locale(), "en");
    EXPECT_EQ(norbrel::LlmSettingsService::instance().model(), "gpt-vault");
}

// ---- the round trip of every carried setting ----

// Another value of the same kind that the services accept for the setting at `key`.
Json changed(const std::string& key, const Json& v) {
    // Two accepted values for each setting that takes a fixed choice or a strict format. The first
    // is used unless the setting already has it, then the second, so the result differs from the
    // present value: "dark" becomes "light", and anything else becomes "dark".
    static const std::map<std::string, std::pair<std::string, std::string>> choices = {
        {"provider", {"claude", "mistral"}},
        {"emailProvider", {"imap", "gmail"}},
        {"webSearchProvider", {"serper", "serpapi"}},
        {"whatsAppMode", {"callmebot", "meta"}},
        {"themeMode", {"dark", "light"}},
        {"locale", {"en", "de"}},
        {"websiteIndexCron", {"0 4 * * *", "0 5 * * *"}},
        {"documentIndexCron", {"0 4 * * *", "0 5 * * *"}},
        {"uiStyle", {"classic", "fluent"}},
        {"customThemeColor", {"#ff112233", "#80445566"}},
    };
    // Settings that take only some numbers.
    static const std::map<std::string, std::pair<int, int>> numbers = {
        {"backgroundCheckIntervalMinutes", {5, 15}},
        {"maxImageDimension", {768, 2048}},
    };
    // The lookups by name come before the rules by kind. Otherwise "dark" would become "dark-2"
    // and an interval of 15 would become 16, values the setter would leave aside, and the setting
    // would seem not to be restored.
    if (const auto c = choices.find(key); c != choices.end())
        return v == Json(c->second.first) ? Json(c->second.second) : Json(c->second.first);
    if (const auto n = numbers.find(key); n != numbers.end())
        return v == Json(n->second.first) ? Json(n->second.second) : Json(n->second.first);
    if (v.is_boolean()) return !v.get<bool>();
    // Whole numbers are told from fractions so that each keeps its kind: 5 becomes 6 and 0.5
    // becomes 1.0. Adding a half to a whole number would make it a value that a reader of integers
    // refuses.
    if (v.is_number_integer()) return v.get<std::int64_t>() + 1;
    if (v.is_number_float()) return v.get<double>() + 0.5;
    // A null says nothing of the kind it stands for. The 12.5 fits settings that are an optional
    // number, so a new nullable setting of another kind needs its own entry above.
    if (v.is_null()) return 12.5;
    // Addresses are handled before plain texts, since "-2" at the end may not leave a usable
    // address. Both values have a scheme and no slash at the end, because the catalog address is
    // brought into that form when saved and would otherwise come back different from what was
    // sent.
    if (key.find("Url") != std::string::npos || key == "baseUrl" || key == "webSearchCustomEndpoint") {
        const std::string text = v.get<std::string>();
        return text == "http://one.example" ? "http://two.example" : "http://one.example";
    }
    if (v.is_string()) {
        const std::string text = v.get<std::string>();
        // An empty text takes the name of its key, so "" under "imapHost" becomes "v-imapHost" and
        // a value that lands in the wrong setting can be recognised. "pw" becomes "pw-2".
        return text.empty() ? "v-" + key : text + "-2";
    }
    // Lists and objects come back unchanged. leaves() does not hand them out, and the round-trip
    // test stops if a value did not change.
    return v;
}

// Every setting leaf of the configuration: "section/key" or "section/key/inner".
void leaves(const Json& o, const std::string& at, std::vector<std::string>& out) {
    // Walks the object depth first and writes each path as a JSON pointer, so {"model": ..,
    // "llm2": {"model": ..}} under "/llm" gives "/llm/model" and "/llm/llm2/model". The keys are
    // not escaped, so they must not contain "/" or "~".
    for (const auto& [k, v] : o.items()) {
        const std::string path = at + "/" + k;
        // Lists (profiles, selected servers) and the id that points into one are whole records, not settings.
        if (v.is_array() || k == "selectedProfileId") continue;
        // A null counts as a leaf and is listed, while an empty object adds nothing.
        if (v.is_object()) leaves(v, path, out);
        else out.push_back(path);
    }
}

// Takes the payload by value and returns the edited copy, so the caller's base stays as it was.
// Besides the value at `path` it changes the other places that hold the same setting, because a
// restore reads all of them and they must agree.
Json withChanged(Json payload, const std::string& path) {
    const Json::json_pointer at(path);
    // The last part of the path decides how the value is changed: "/llm/perProvider/claude/apiKey"
    // gives "apiKey".
    const std::string key = path.substr(path.rfind('/') + 1);
    payload[at] = changed(key, payload[at]);
    // The first model's settings are those of the selected profile, as the
    // settings keep them: the profile changes with them, or a restore of the
    // profiles would put the old values back.
    static const std::map<std::string, std::string> inProfile = {
        {"provider", "provider"},
        {"model", "model"},
        {"apiKey", "api_key"},
        {"baseUrl", "base_url"},
        {"temperature", "temperature"},
        {"maxTokens", "max_tokens"},
        {"maxToolOutputSize", "max_tool_output_size"},
        {"tokenWarningThreshold", "token_warning_threshold"},
    };
    // The key and address kept for the selected profile's provider are the profile's too.
    const std::string current = "/llm/perProvider/" + payload["llm"].value("provider", std::string()) + "/";
    // With "claude" as provider, a change at "/llm/perProvider/claude/apiKey" is copied to
    // "/llm/apiKey" as well. The same key of another provider does not match `current` and stays a
    // change of its own.
    if ((key == "apiKey" || key == "baseUrl") && path == current + key) payload["llm"][key] = payload[at];
    const auto mirrored = inProfile.find(key);
    // The whole path is compared and not just the key, because "/llm/llm2/model" also ends in
    // "model" but belongs to the second model and must not reach a profile.
    if ((path == "/llm/" + key || path == current + key) && mirrored != inProfile.end() &&
        payload["llm"]["profiles"].is_array()) {
        Json& profiles = payload["llm"]["profiles"];
        const Json& selected = payload["llm"]["selectedProfileId"];
        // Finds the profile by the selected id; when no id is selected, the first profile counts
        // as the selected one. The profile spells its keys differently, so "maxTokens" is written
        // to "max_tokens".
        for (Json& profile : profiles)
            if (profile["id"] == selected || (!selected.is_string() && &profile == &profiles.front()))
                profile[mirrored->second] = payload[at];
    }
    return payload;
}

// Changes each setting by itself, restores it, then restores the exported value, and compares the
// complete export after every return. That finds both a setting that is not carried and a restore
// that disturbs a neighbour.
TEST_F(Vault_Restore, EveryCarriedSettingComesBackAndNothingElseChanges) {
    auto& prefs = norbrel::AppPreferencesService::instance();
    await(prefs.load());
    await(norbrel::LlmSettingsService::instance().load());
    await(norbrel::DataSourcesSettingsService::instance().load());
    await(norbrel::ExternalToolsSettingsService::instance().load());
    const VaultOptions configuration = only(&VaultOptions::configuration);
    // Collects the present settings anew on each call and puts a header around the four sections,
    // so the result serves both as a snapshot to compare and as a payload to restore.
    auto exported = [&] {
        Json all = vault()._collectSettings();
        Json p = header();
        for (const char* section : {"llm", "dataSources", "externalTools", "appPreferences"}) p[section] = all[section];
        return p;
    };

    // Every setting away from its default first, so each one has a value to lose.
    Json seed = exported();
    std::vector<std::string> paths;
    for (const char* section : {"llm", "dataSources", "externalTools", "appPreferences"})
        leaves(seed[section], std::string("/") + section, paths);
    // Guards the loops below: with an empty or much shortened list they would pass without having
    // tested anything.
    ASSERT_GT(paths.size(), 60u);
    // The changes add up in one payload, so each path works on the result of the ones before it.
    // Once the provider has changed, for example, the entry under perProvider that counts as
    // current is that of the new provider.
    for (const std::string& path : paths) seed = withChanged(std::move(seed), path);
    await(vault().restoreFromPayload(seed, configuration));

    // What the vault does not carry (it is no setting of the settings page) is
    // set apart, to see that no restore touches it.
    await(prefs.setAllowPrivateNetworkFetch(true));

    // Taken from the services after the restore and not from `seed`, so that whatever form a
    // service gives a value when saving is the same on both sides of the later comparisons.
    const Json base = exported();
    // Each step restores the section that holds the changed setting and
    // compares the whole export: a whole configuration is some fifty keyring
    // writes, and two of them for every setting took six minutes.
    const auto sectionOf = [](const Json& payload, const std::string& path) {
        // Cuts out the first part of the path: in "/llm/llm2/model" the second slash is at 4, so
        // three characters from position 1 give "llm".
        const std::string section = path.substr(1, path.find('/', 1) - 1);
        return header({{section, payload[section]}});
    };
    for (const std::string& path : paths) {
        // Names the setting in every failure below; the assertions are the same for all paths and
        // would not tell which one failed.
        SCOPED_TRACE(path);
        const Json::json_pointer at(path);
        const Json edited = withChanged(base, path);
        // A value that did not change would let the next two checks pass without a restore having
        // done anything, so the test ends here instead.
        ASSERT_NE(edited[at], base[at]);
        await(vault().restoreFromPayload(sectionOf(edited, path), configuration));
        // Compares just the changed value, since an edit may rightly move others with it: a new
        // model also changes the selected profile.
        EXPECT_EQ(exported()[at], edited[at]) << "the changed value is taken";
        await(vault().restoreFromPayload(sectionOf(base, path), configuration));
        const Json back = exported();
        EXPECT_EQ(back[at], base[at]) << "the exported value is back";
        // The whole export is compared once the base is back. This also makes sure that the next
        // path starts from the same state, so a failure does not carry over unnoticed.
        EXPECT_EQ(back, base);
    }
    // The whole configuration at once changes nothing either.
    await(vault().restoreFromPayload(base, configuration));
    EXPECT_EQ(exported(), base);
    EXPECT_TRUE(prefs.allowPrivateNetworkFetch());
    // And as stored, not only as held.
    norbrel::AppPreferencesService fresh;
    await(fresh.load());
    EXPECT_EQ(fresh.outputRetentionDays(), prefs.outputRetentionDays());
    EXPECT_EQ(fresh.uiStyle(), prefs.uiStyle());
    EXPECT_EQ(fresh.backgroundCheckIntervalMinutes(), prefs.backgroundCheckIntervalMinutes());
    EXPECT_EQ(fresh.autoReduceImageSize(), prefs.autoReduceImageSize());
    EXPECT_EQ(fresh.customThemeColor(), prefs.customThemeColor());
}

// A vault written before the application preferences carried more than four
// values restores those four and leaves the others as they are; a value a
// setter would not take is left as it is, and a value of the wrong kind ends
// the restore before any setting changed.
TEST_F(Vault_Restore, AnOlderVaultRestoresWhatItHoldsAndLeavesTheRestAsItIs) {
    auto& prefs = norbrel::AppPreferencesService::instance();
    await(prefs.load());
    // Six preferences get known values before the restore, so that a restore which put a default
    // in place of a missing key would show.
    await(prefs.setUiStyle("fluent"));
    await(prefs.setCustomThemeColor(QColor::fromRgba(0xFF123456u)));
    await(prefs.setBackgroundCheckInterval(5));
    await(prefs.setAutoReduceImageSize(false));
    await(prefs.setMaxImageDimension(2048));
    await(prefs.setAiDataSharingConsent(true));
    const VaultOptions configuration = only(&VaultOptions::configuration);
    // Takes the service as a parameter so the same checks run on the live instance and on one
    // newly loaded from the store.
    const auto unchangedSix = [](const norbrel::AppPreferencesService& p) {
        EXPECT_EQ(p.uiStyle(), "fluent");
        EXPECT_EQ(p.customThemeColor(), QColor::fromRgba(0xFF123456u));
        EXPECT_EQ(p.backgroundCheckIntervalMinutes(), 5);
        EXPECT_FALSE(p.autoReduceImageSize());
        EXPECT_EQ(p.maxImageDimension(), 2048);
        EXPECT_TRUE(p.aiDataSharingConsent());
    };

    await(vault().restoreFromPayload(
        header(
            {{"appPreferences",
              {{"themeMode", "dark"}, {"locale", "en"}, {"defaultOutputPath", "/older"}, {"outputRetentionDays", 9}}}}),
        configuration));
    EXPECT_EQ(prefs.themeMode(), norbrel::ThemeMode::dark);
    EXPECT_EQ(prefs.locale(), "en");
    EXPECT_EQ(prefs.defaultOutputPath(), "/older");
    EXPECT_EQ(prefs.outputRetentionDays(), 9);
    unchangedSix(prefs);
    // A second instance reads the store, which shows that the restored value and the six untouched
    // ones are saved and not merely held in memory.
    norbrel::AppPreferencesService stored;
    await(stored.load());
    EXPECT_EQ(stored.outputRetentionDays(), 9);
    unchangedSix(stored);

    // Values no setter takes.
    await(vault().restoreFromPayload(header({{"appPreferences",
                                              {{"uiStyle", "neon"},
                                               {"customThemeColor", "not a colour"},
                                               {"backgroundCheckIntervalMinutes", 7},
                                               {"maxImageDimension", 999}}}}),
                                     configuration));
    // None of the four values raises an error: each has the right kind but is not among the
    // accepted ones. The interval stays 5 instead of 7, and the image size stays 2048 instead of
    // 999.
    unchangedSix(prefs);

    // A text where a number belongs: refused before the model settings change.
    const QString modelBefore = norbrel::LlmSettingsService::instance().model();
    // "768" would be accepted as a number but comes as a text. The model stands in another section
    // and is valid itself, so its staying unchanged shows that the preferences are read before the
    // model settings are saved.
    EXPECT_THROW(await(vault().restoreFromPayload(
                     header({{"llm", {{"model", "m-after"}}}, {"appPreferences", {{"maxImageDimension", "768"}}}}),
                     configuration)),
                 std::exception);
    EXPECT_EQ(norbrel::LlmSettingsService::instance().model(), modelBefore);
    unchangedSix(prefs);
}

// With every section chosen but none in the payload, the restore must skip each one silently; any
// further vault line would be noise about something that was never there.
TEST_F(Vault_Restore, HeaderOnlyPayloadLogsOnlyTheCompletion) {
    test_support::LogCapture logs;
    await(vault().restoreFromPayload(header({{"_sections", Json::array()}}), VaultOptions{}));
    QStringList vaultLines;
    // Other parts may log during the restore, so the vault's own lines are picked out before
    // counting.
    for (const QString& l : logs.lines())
        if (l.contains("[SettingsVault]")) vaultLines << l;
    ASSERT_EQ(vaultLines.size(), 1);
    // The flags tell what was chosen and not what was found: config=true is logged although the
    // payload holds no configuration.
    EXPECT_TRUE(vaultLines[0].contains("Restore complete (config=true, scripts=true"));
}

TEST_F(Vault_Restore, LlmDefaultsAndTypeErrors) {
    auto& llm = norbrel::LlmSettingsService::instance();
    await(llm.load());
    // A key stored beforehand, so that the later restore with an unreadable perProvider entry has
    // something it could wrongly erase.
    await(llm.savePerProviderSecrets(Json::parse(R"({"claude": {"apiKey": "keep-me", "baseUrl": ""}})")));
    const VaultOptions config = only(&VaultOptions::configuration);

    // A wrong kind stops the restore after the server key and before any model setting.
    await(llm.save({.model = "before", .provider = norbrel::LlmProvider::openai}));
    // 100.5 is a number but not a whole one, which is enough to refuse it. The model beside it is
    // valid and still must not be saved.
    EXPECT_THROW(await(vault().restoreFromPayload(
                     header({{"serverApiKey", "srv-1"}, {"llm", {{"model", "after"}, {"maxTokens", 100.5}}}}), config)),
                 mcp_core::JsonReadError);
    EXPECT_EQ(secure("server_api_key"), "srv-1");
    EXPECT_EQ(llm.model(), "before");

    // A missing maxTokens is 16384; perProvider with no object entry leaves the stored keys alone;
    // a selection without profiles is not applied.
    const QString selectedBefore = llm.selectedProfileId();
    await(vault().restoreFromPayload(header({{"llm",
                                              {{"provider", "mistral"},
                                               {"model", "m-1"},
                                               {"perProvider", {{"claude", "not an object"}}},
                                               {"selectedProfileId", "p-none"}}}}),
                                     config));
    EXPECT_EQ(llm.provider(), norbrel::LlmProvider::mistral);
    EXPECT_EQ(llm.maxTokens(), 16384);
    EXPECT_EQ(llm.getApiKeyForProvider(norbrel::LlmProvider::claude), "keep-me");
    EXPECT_EQ(llm.selectedProfileId(), selectedBefore);

    // With profiles, the whole list is replaced and the selection applied.
    const Json profiles = Json::array(
        {Json{{"id", "p1"}, {"name", "One"}, {"provider", "openai"}, {"model", "o1"}},
         Json{{"id", "p2"}, {"name", "Two"}, {"provider", "claude"}, {"model", "c2"}, {"api_key", "sk-2"}}});
    await(vault().restoreFromPayload(
        header({{"llm", {{"provider", "openai"}, {"profiles", profiles}, {"selectedProfileId", "p2"}}}}), config));
    ASSERT_EQ(llm.profiles().size(), 2u);
    EXPECT_EQ(llm.selectedProfileId(), "p2");
    // The selected profile wins over the fields beside it: the payload says "openai" at the top of
    // the section, but choosing p2 makes the provider claude.
    EXPECT_EQ(llm.provider(), norbrel::LlmProvider::claude);
    // The key comes from the profile p2 and no longer from the "keep-me" stored for the same
    // provider above.
    EXPECT_EQ(llm.apiKey(), "sk-2");
}

// Two tasks are stored, t2 following the second model and t1 with its own. A restore that changes
// the second model must update t2 and leave t1 alone, and repeating that restore must not
// overwrite a later edit of t2.
TEST_F(Vault_Restore, ARestoredSecondModelReachesTheTasksThatUseItOnce) {
    auto& llm = norbrel::LlmSettingsService::instance();
    await(llm.load());
    auto& tasks = norbrel::TaskDatabaseService::instance();
    // The provider text "llm2" is what ties a task to the second model; the model name beside it
    // is the value the resync is expected to replace.
    const auto onLlm2 = [](const QString& id, const QString& model) {
        return norbrel_api::WorkflowTask::fromJson(vault_test::taskFixture(id, id))
            .copyWith({.llmConfig = norbrel_api::TaskLlmConfig(QStringLiteral("llm2"), model)});
    };
    await(tasks.saveTask(onLlm2("t2", "old-second")));
    await(tasks.saveTask(norbrel_api::WorkflowTask::fromJson(vault_test::taskFixture("t1", "own model"))));
    // Reads the task from the database on every call, so it can be polled while the resync is
    // still writing. A missing task or one without a model configuration gives an empty text.
    const auto modelOf = [&](const QString& id) {
        const auto t = await(tasks.getTask(id));
        return t && t->llmConfig() ? t->llmConfig()->model() : QString();
    };
    // Noted before the hook is installed, as the value t1 must still have at the end.
    const QString ownModel = modelOf("t1");
    // As the start-up installs it: the restore's save of the second model resyncs its tasks.
    norbrel::LlmTaskResyncService::resyncAfterSecondModelSaves();
    const Json second = {{"provider", "ollama"},
                         {"model", "restored-second"},
                         {"baseUrl", "http://127.0.0.1:11434/api"},
                         {"temperature", 0.5},
                         {"maxTokens", 900}};
    await(vault().restoreFromPayload(header({{"llm", {{"provider", "ollama"}, {"model", "m1"}, {"llm2", second}}}}),
                                     only(&VaultOptions::configuration)));
    // The resync may finish after the restore has returned, so the test keeps the event loop
    // running until the new model shows up, for at most 30 seconds. On failure the message shows
    // the model found.
    ASSERT_TRUE(QTest::qWaitFor([&] { return modelOf("t2") == "restored-second"; }, 30000))
        << modelOf("t2").toStdString();
    const auto restored = await(tasks.getTask("t2"))->llmConfig();
    // The resync replaces model, address, temperature and token limit but keeps the provider
    // "llm2", so the task goes on following the second model.
    EXPECT_EQ(restored->provider(), "llm2");
    EXPECT_EQ(restored->baseUrl(), "http://127.0.0.1:11434/api");
    EXPECT_EQ(restored->temperature(), 0.5);
    EXPECT_EQ(restored->maxTokens(), 900);
    EXPECT_EQ(modelOf("t1"), ownModel) << "a task on its own model is left alone";

    // The same vault again changes nothing of the second model: a task edited since keeps its model.
    await(tasks.saveTask(onLlm2("t2", "edited by hand")));
    await(vault().restoreFromPayload(header({{"llm", {{"provider", "ollama"}, {"model", "m1"}, {"llm2", second}}}}),
                                     only(&VaultOptions::configuration)));
    // There is no result to wait for when nothing should happen. Twenty rounds of the event loop
    // give a resync that was started by mistake the chance to run and be seen.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(modelOf("t2"), "edited by hand");
    // The hook is shared by the whole process; without this, a later test that saves a second
    // model would start a resync of its tasks.
    norbrel::setOnSecondModelSaved(nullptr);
}

// Covers how single values are treated on the way in: fields that are missing, empty, out of range
// or written in another form. The results are read through new service instances, so the checks
// are about what was stored.
TEST_F(Vault_Restore, DataSourcesAndRemoteToolServers) {
    auto& ext = norbrel::ExternalToolsSettingsService::instance();
    // A key and a server are installed first because their empty counterparts in the payload act
    // differently: the empty key leaves the installed one, the empty list clears the servers.
    await(ext.saveSmitheryApiKey("installed-key"));
    await(ext.saveSelectedServers({norbrel_api::McpToolConfig("https://old.example")}));
    // The ports and the document file types are left out on purpose, to see the defaults. The
    // longitude is a whole number, the size limit of 80 is too high, and the catalog address has
    // no scheme and a slash at its end.
    const Json payload = header({
        {"dataSources",
         {{"emailProvider", "imap"},
          {"imapHost", "imap.mail.example"},
          {"imapPassword", "pw"},
          {"gmailAccessToken", "at-1"},
          {"gmailRefreshToken", "rt-1"},
          {"gmailAccountEmail", "me@example"},
          {"locationLat", 52.5},
          {"locationLng", 13},
          {"sshHost", "ssh.example"},
          {"whatsAppMode", "callmebot"},
          {"duckDbIndexSizeLimitGb", 80}}},
        {"externalTools",
         {{"smitheryApiKey", ""}, {"catalogBaseUrl", "catalog.example/"}, {"selectedServers", Json::array()}}},
    });
    await(vault().restoreFromPayload(payload, only(&VaultOptions::configuration)));

    // Dropping the instance forces load() to read the stores again. The reference is taken after
    // the reset, since one from before would belong to the dropped instance.
    norbrel::DataSourcesSettingsService::resetInstance();
    auto& ds = norbrel::DataSourcesSettingsService::instance();
    await(ds.load());
    EXPECT_EQ(ds.emailProvider(), norbrel::EmailProvider::imap);
    EXPECT_EQ(ds.imapPassword(), "pw");
    // Not in the payload, so the default applies; the same goes for the ssh port and the document
    // file types below.
    EXPECT_EQ(ds.imapPort(), 993);
    EXPECT_EQ(ds.gmailAccessToken(), "at-1");
    EXPECT_EQ(ds.gmailRefreshToken(), "rt-1");
    EXPECT_EQ(ds.locationLat(), 52.5);
    // The payload holds the whole number 13, which is accepted where a fraction is expected.
    EXPECT_EQ(ds.locationLng(), 13.0);
    EXPECT_EQ(ds.sshPort(), 22);
    EXPECT_EQ(ds.whatsAppMode(), "callmebot");
    // The 80 of the payload is cut to the upper limit of 50 and not refused.
    EXPECT_EQ(ds.duckDbIndexSizeLimitGb(), 50.0);
    EXPECT_EQ(ds.documentFileTypes(), "pdf,md,docx");

    norbrel::ExternalToolsSettingsService::resetInstance();
    auto& reloaded = norbrel::ExternalToolsSettingsService::instance();
    await(reloaded.load());
    // An empty key in the payload does not erase the installed one.
    EXPECT_EQ(reloaded.smitheryApiKey(), "installed-key");
    // "catalog.example/" gains the scheme and loses the slash at its end.
    EXPECT_EQ(reloaded.catalogBaseUrl(), "https://catalog.example");
    EXPECT_TRUE(reloaded.selectedServers().empty());

    // A value of the wrong kind ends the restore before the first data-source save.
    EXPECT_THROW(await(vault().restoreFromPayload(header({{"dataSources", {{"sshHost", "x"}, {"sshPort", "22"}}}}),
                                                  only(&VaultOptions::configuration))),
                 mcp_core::JsonReadError);
    // The host "x" was valid and stood before the wrong port, yet it was not saved: the whole
    // section is read before its first value is written.
    EXPECT_EQ(ds.sshHost(), "ssh.example");
}

// Restores into libraries that already hold scripts and follows each entry: replaced by id,
// replaced by name, added or skipped.
TEST_F(Vault_Restore, ScriptImportsMergeByIdThenByName) {
    await(norbrel::LocalShellScriptService::instance().importFromJson(
        {Json{{"id", "a"}, {"name", "backup"}, {"content", "old"}}, Json{{"id", "b"}, {"name", "clean"}}}));
    await(norbrel::ScriptLibraryService::instance().importFromJson({Json{{"id", "s1"}, {"name", "uptime"}}}));
    // The restore now meets services that have loaded nothing. Since "s1" must survive although
    // the payload does not name it, the stored list has to be read before merging; otherwise the
    // save would drop it.
    norbrel::LocalShellScriptService::resetInstance();
    norbrel::ScriptLibraryService::resetInstance();

    // An older vault: the local shell list under "python".
    const Json payload = header({{"scripts",
                                  {{"python",
                                    {{{"id", "z"}, {"name", "backup"}, {"content", "new"}}, // same name, other id
                                     {{"id", "b"}, {"name", "clean v2"}},                   // same id
                                     {{"id", "c"}, {"name", "fresh"}},                      // new
                                     "not an object",
                                     {{"id", "bad"}, {"name", 5}}}}, // unreadable
                                   {"ssh", {{{"id", "s2"}, {"name", "df"}}}}}}});
    await(vault().restoreFromPayload(payload, only(&VaultOptions::scripts)));

    norbrel::LocalShellScriptService::resetInstance();
    await(norbrel::LocalShellScriptService::instance().load());
    // "z" has no matching id but shares the name "backup", so it takes the place of "a" at the
    // front. "b" is found by its id and renamed in place, "c" is added at the end, and the two
    // unreadable entries are skipped without stopping the rest.
    EXPECT_EQ(names(norbrel::LocalShellScriptService::instance().exportToJson()),
              (QStringList{"z:backup", "b:clean v2", "c:fresh"}));
    // The match by name replaces the content too, not just the id.
    EXPECT_EQ(norbrel::LocalShellScriptService::instance().records()[0].content(), "new");
    norbrel::ScriptLibraryService::resetInstance();
    await(norbrel::ScriptLibraryService::instance().load());
    EXPECT_EQ(names(norbrel::ScriptLibraryService::instance().exportToJson()), (QStringList{"s1:uptime", "s2:df"}));
}

// Each store is given something to keep before one restore of all sections, because their rules
// differ: sessions keep the local record, models are replaced as a whole list, skills are read one
// by one, and empty connection values leave the stored ones.
TEST_F(Vault_Restore, SessionsModelsSkillsAndConnections) {
    await(norbrel::PlaygroundSessionsService::instance().importFromJson({Json{{"id", "s1"}, {"name", "Kept"}}}));
    const Json model = {{"id", "m1"}, {"displayName", "M"}, {"filename", "m.gguf"}, {"url", ""}};
    await(norbrel::EmbeddedModelManager::instance().saveCustomModels({norbrel::EmbeddedGgufModel::fromJson(model)}));
    await(norbrel::SecureStorage::instance()->write("server_connections", R"([{"name":"Old"}])"));
    const auto now = mcp_core::DateTime::now();
    // Made by toJson() so that it is certain to be readable; the broken entry beside it in the
    // payload has an id and nothing else.
    const Json goodSkill = norbrel::SkillDef("sk1", "Deploy", "g", "d", "# S", {}, now, now).toJson();

    test_support::LogCapture logs;
    // The server key appears twice with different values, once as a setting and once among the
    // connections, to show which one is written last.
    await(vault().restoreFromPayload(
        header({{"serverApiKey", "from-config"},
                {"playground_sessions", {{{"id", "s1"}, {"name", "Again"}}, {{"id", "s2"}, {"name", "New"}}}},
                {"embedded_models", {"no object"}},
                {"skill_defs", {goodSkill, {{"id", "broken"}}}},
                {"server_connections",
                 {{"connections", Json::array()},
                  {"server_url", "http://srv"},
                  {"active_server_connection_name", ""},
                  {"server_api_key", "from-connections"}}}}),
        VaultOptions{}));

    await(norbrel::PlaygroundSessionsService::instance().load());
    QStringList sessions;
    for (const auto& s : norbrel::PlaygroundSessionsService::instance().sessions()) sessions << s.name();
    // For an id that exists already the local session stays, unlike the scripts, where the
    // restored entry wins. "Again" is therefore dropped and "New" is added.
    EXPECT_EQ(sessions, (QStringList{"Kept", "New"}));
    // The list in the payload has no readable entry, so the installed model stays instead of being
    // replaced by an empty list.
    EXPECT_EQ(await(norbrel::EmbeddedModelManager::instance().loadCustomModels()).size(), 1u);
    // The connections are restored after the configuration, so their key replaces "from-config".
    // Swapping the two steps would change which key remains.
    EXPECT_EQ(secure("server_api_key"), "from-connections");
    // An empty connection list does not overwrite the stored one, which is still the exact text
    // written above.
    EXPECT_EQ(secure("server_connections"), R"([{"name":"Old"}])");
    EXPECT_EQ(norbrel::PreferencesStore::instance()->getString("server_url"), "http://srv");
    // An empty name for the active connection leaves no entry at all, and not an entry with an
    // empty text.
    EXPECT_FALSE(norbrel::PreferencesStore::instance()->containsKey("active_server_connection_name"));
    const auto skills = await(norbrel::SkillDefDatabaseService::instance().getAllSkills());
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_EQ(skills[0].name(), "Deploy");
    EXPECT_TRUE(logs.contains("[SettingsVault] Skipped SkillDef entry: "));
    EXPECT_TRUE(logs.contains("[SettingsVault] Restored 1 SkillDef entries (local)."));
    // The restored key must not turn up in any log line, whether of the successful or of the
    // skipped entries.
    EXPECT_FALSE(logs.contains("from-connections"));

    // One readable model entry replaces the whole list; one without a required text stops the restore.
    const Json other = {{"id", "m2"}, {"displayName", "N"}, {"filename", "n.gguf"}, {"url", "https://n"}};
    // The models have no option of their own: they come in with the configuration flag.
    await(vault().restoreFromPayload(header({{"embedded_models", {other}}}), only(&VaultOptions::configuration)));
    const auto models = await(norbrel::EmbeddedModelManager::instance().loadCustomModels());
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].id(), "m2");
    // An entry that is no object is skipped, as above, but an object that lacks a required text is
    // an error. Whoever changes the reader has to keep the two cases apart.
    EXPECT_THROW(await(vault().restoreFromPayload(header({{"embedded_models", {{{"id", "m3"}}}}}),
                                                  only(&VaultOptions::configuration))),
                 mcp_core::JsonReadError);
}

} // namespace
