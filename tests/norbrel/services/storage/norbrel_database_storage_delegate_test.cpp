// The playground's storage over a real preferences file, the real cipher
// (keyed from the test keyring), a real DuckDB skill table and the LLM
// settings service.
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"

#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include "mcp_core/utils/paths.h"

#include <QDir>
#include <QFile>

#include <functional>

using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::LlmConfig;
using mcp_core::McpServerConfig;
using mcp_core::MCPTool;
using mcp_ui_core::PlaygroundToolStrategy;
using norbrel::CredentialCipher;
using norbrel::LlmProvider;
using norbrel::LlmSettingsService;
using norbrel::NamedLlmProfile;
using norbrel::NorbrelDatabaseStorageDelegate;
using norbrel::PreferencesStore;
using test_support::await;

namespace {

// Distinctive texts that can be searched for in the raw bytes of the preferences file; finding one
// there means that the secret was written unencrypted.
const char* const kApiKey = "sk-play-91c7-PLAIN";
const char* const kPassword = "pw-play-5e2b-PLAIN";
const char* const kEnvSecret = "env-play-0d4f-PLAIN";

// Stands in for the playground controller: its live set and the three
// operations the switches use, done the way the controller does them.
class ControllerStandIn : public mcp_ui_core::PlaygroundEnabledToolsHost {
public:
    explicit ControllerStandIn(NorbrelDatabaseStorageDelegate& delegate) : _delegate(delegate) {}
    // Hands out the live set itself, so the delegate can take names out of it without passing
    // through the counted operations below.
    QSet<QString>& enabledTools() override { return set; }
    void toggleToolsEnabled(const QStringList& names) override {
        for (const auto& n : names) set.insert(n);
        saveUnawaited();
        ++resyncs;
        ++notifications;
    }
    // Replaces the whole set, where `toggleToolsEnabled` only adds to it; both save,
    // re-synchronise and notify once.
    void updateEnabledTools(const QSet<QString>& names) override {
        set = names;
        saveUnawaited();
        ++resyncs;
        ++notifications;
    }
    void notifyListeners() override { ++notifications; }

    QSet<QString> set;
    // Counted apart from the notifications, because switching a tool off has to notify the
    // listeners without re-synchronising the servers.
    int resyncs = 0;
    int notifications = 0;

private:
    // The save takes the set by reference and strips the disabled names from it. Nobody waits for
    // the result, and the tests look at `set` straight afterwards, so the stripping must be done
    // by the time this call returns.
    void saveUnawaited() { auto started = _delegate.saveEnabledTools(set); }
    NorbrelDatabaseStorageDelegate& _delegate;
};

// Each test gets its own home, preferences store, database and delegate. The keyring session, the
// cipher and the shared store instance belong to the whole process and are prepared before the
// test body runs.
class StorageDelegateTest : public ::testing::Test {
protected:
    // The cipher takes its key from the keyring, so the session must exist before the first
    // `init`; one is enough for the suite.
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }

    void SetUp() override {
        // This test's store becomes the shared instance before anything else is set up, so later
        // users of the instance work on the file that the tests inspect.
        PreferencesStore::setInstance(store);
        await(CredentialCipher::instance().init());
        // Stops the test early when no key is available, since the encryption checks would mean
        // nothing without one.
        ASSERT_TRUE(CredentialCipher::instance().hasKey());
    }
    // Closes the database while the temporary home still exists; the members are destroyed only
    // after this.
    void TearDown() override { await(db.close()); }

    // Reads the file and not the store, because only the bytes on disk show whether a secret was
    // encrypted.
    QByteArray fileBytes() const {
        QFile f(store->filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The marker keeps a missing key apart from a stored empty list; several checks expect exactly
    // the latter.
    QStringList storedList(const char* key) const {
        return store->getStringList(key).value_or(QStringList{"<absent>"});
    }
    // Opens a second store on the same path, so a backup is found only if it has reached the file.
    // The part of the name after "_unreadable_" is not fixed, hence the search by prefix.
    QStringList backupKeysOf(const QString& key) const {
        QStringList out;
        for (const auto& k : PreferencesStore(store->filePath()).keys())
            if (k.startsWith(key + "_unreadable_")) out << k;
        return out;
    }

    // The home must come first: the next initialiser already asks for the default file path. Each
    // later member builds on one before it, the skills on the database and the delegate on the
    // skills, and destruction runs the other way round.
    test_support::TempHome home;
    std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(PreferencesStore::defaultFilePath());
    norbrel::DuckDbService db;
    norbrel::SkillDefDatabaseService skills{db};
    NorbrelDatabaseStorageDelegate delegate{&skills};
};

// Secrets sit in three places: the key, the password and a value in the environment list. The
// empty "MODE" value has to survive the round trip as well.
McpServerConfig server(const QString& id) {
    return McpServerConfig(
        McpServerConfig::Fields{.id = id,
                                .name = "srv " + id,
                                .url = "http://127.0.0.1:9",
                                .apiKey = QString(kApiKey),
                                .apiPassword = QString(kPassword),
                                .isLocal = true,
                                .localEnvVars = mcp_core::EnvVarList{{"TOKEN", kEnvSecret}, {"MODE", ""}}});
}

// The key lies inside the nested model configuration, so encrypting only top-level fields would
// leave it readable.
mcp_ui_core::PlaygroundWorkflow workflow(const QString& id) {
    return mcp_ui_core::PlaygroundWorkflow(
        {.id = id,
         .name = "wf",
         .useCustomLlm = true,
         .customLlmConfig = LlmConfig(mcp_core::LlmProvider::openai, "gpt", kApiKey, ""),
         .createdAt = DateTime::fromMillisSinceEpoch(1700000000000),
         .updatedAt = DateTime::fromMillisSinceEpoch(1700000000000)});
}

// `topP` is left unset on purpose; a test checks that it is still absent after the conversion and
// not filled with a default.
NamedLlmProfile profile(const QString& id, LlmProvider provider, const QString& model, const QString& key = {}) {
    return NamedLlmProfile(NamedLlmProfile::Fields{.id = id,
                                                   .name = "Profile " + id,
                                                   .provider = provider,
                                                   .model = model,
                                                   .apiKey = key,
                                                   .temperature = 0.7,
                                                   .maxTokens = 4096,
                                                   .topK = 40,
                                                   .seed = 7});
}

// The LLM settings as the task server would hand them over: nothing is written anywhere.
void useLlmSettings(const std::vector<NamedLlmProfile>& profiles, const QString& selected, Json llm1 = Json::object()) {
    // The list and the selected id are written into `llm1` last, so they replace entries of the
    // same name passed by the caller.
    Json list = Json::array();
    for (const auto& p : profiles) list.push_back(p.toJson());
    llm1["profiles"] = list;
    llm1["selected_profile_id"] = selected.toStdString();
    LlmSettingsService::instance().applyRemoteState(llm1);
}

} // namespace

using Storage_PlaygroundStorage = StorageDelegateTest;

TEST_F(Storage_PlaygroundStorage, ToolStrategyDefaults) {
    // With none of the keys stored the result is empty, which lets the caller tell "never set"
    // from a strategy equal to the defaults.
    EXPECT_EQ(await(delegate.loadToolStrategy()), std::nullopt) << "nothing stored";
    struct Case {
        std::vector<std::pair<QString, Json>> stored;
        PlaygroundToolStrategy expected;
    };
    // One stored key is enough to get a strategy, and the others take their defaults: "llm1", true
    // and "auto". Storing only false for the rules gives {"llm1", false, "auto"}.
    const std::vector<Case> cases = {
        {{{"mcp_playground_inject_tool_calling_rules", false}}, {"llm1", false, "auto"}},
        {{{"mcp_playground_tool_delivery_strategy", "progressive"}}, {"llm1", true, "progressive"}},
        {{{"mcp_playground_tool_filtering_llm_source", "llm2"},
          {"mcp_playground_inject_tool_calling_rules", true},
          {"mcp_playground_tool_delivery_strategy", "all"}},
         {"llm2", true, "all"}},
    };
    for (const auto& c : cases) {
        // Clears all three keys, as a value left by the previous case would hide a wrong default.
        await(store->remove(QStringList{"mcp_playground_inject_tool_calling_rules",
                                        "mcp_playground_tool_delivery_strategy",
                                        "mcp_playground_tool_filtering_llm_source"}));
        await(store->setValues(c.stored));
        EXPECT_EQ(await(delegate.loadToolStrategy()), c.expected) << c.stored.front().first.toStdString();
    }
}

TEST_F(Storage_PlaygroundStorage, AToolSwitchedOffStaysOffWhenTheControllerEnablesAllAgain) {
    ControllerStandIn controller(delegate);
    controller.set = {"a", "b", "c"};
    // The name leaves the live set directly, followed by a single notification. Both lists are
    // stored, because the disabled one is what later holds the tool back.
    await(NorbrelDatabaseStorageDelegate::setToolsEnabled(controller, {"b"}, false));
    EXPECT_EQ(controller.set, (QSet<QString>{"a", "c"}));
    EXPECT_EQ(controller.notifications, 1);
    EXPECT_EQ(controller.resyncs, 0) << "switching off does not re-synchronise the servers";
    EXPECT_EQ(storedList("mcp_playground_disabled_tools"), QStringList{"b"});
    EXPECT_EQ(storedList("mcp_playground_enabled_tools"), (QStringList{"a", "c"}));

    // "Enable all" of the server: the controller adds every tool and saves its set.
    controller.toggleToolsEnabled({"a", "b", "c", "d"});
    // {a, c} grows to {a, b, c, d}, and the save then strips "b" because it is still on the
    // disabled list, leaving {a, c, d}.
    EXPECT_EQ(controller.set, (QSet<QString>{"a", "c", "d"})) << "the delegate changed the controller's own set";
    EXPECT_EQ(storedList("mcp_playground_enabled_tools"), (QStringList{"a", "c", "d"}));

    // A list stored by something else still loads without the disabled name,
    // also in a later process that reads the disabled list afresh.
    await(store->setStringList("mcp_playground_enabled_tools", {"a", "b"}));
    // Drops the copy of the disabled list held in memory, so the next load has to take it from the
    // preferences as a new process would.
    NorbrelDatabaseStorageDelegate::_resetDisabledToolsForTests();
    EXPECT_EQ(await(delegate.loadEnabledTools()), QSet<QString>{"a"});
    // A named variable is needed because the save changes its argument: "b" is disabled and
    // disappears, "x" stays.
    QSet<QString> given{"b", "x"};
    await(delegate.saveEnabledTools(given));
    EXPECT_EQ(given, QSet<QString>{"x"}) << "the given set itself loses the disabled names";

    await(NorbrelDatabaseStorageDelegate::setToolsEnabled(controller, {"b"}, true));
    EXPECT_TRUE(controller.set.contains("b"));
    // One from "enable all" above and one from switching "b" on. The switch must clear the
    // disabled entry before the set is saved, or the save would strip "b" again.
    EXPECT_EQ(controller.resyncs, 2);
    EXPECT_EQ(storedList("mcp_playground_disabled_tools"), QStringList{});
    // The controller saved its whole set here, replacing the {"x"} stored by the direct save
    // above.
    EXPECT_EQ(await(delegate.loadEnabledTools()), (QSet<QString>{"a", "b", "c", "d"}));
}

TEST_F(Storage_PlaygroundStorage, ReplacingTheEnabledTools) {
    ControllerStandIn controller(delegate);
    controller.set = {"a", "b"};
    // "old" is not among the known names passed below, so both replacements have to leave it on
    // the list. "a" is wanted, so it comes off, while "b" and "c" are known but unwanted and go
    // on.
    await(store->setStringList("mcp_playground_disabled_tools", {"old", "a"}));
    await(NorbrelDatabaseStorageDelegate::replaceEnabledTools(controller, {"a"}, {"a", "b", "c"}));
    EXPECT_EQ(storedList("mcp_playground_disabled_tools"), (QStringList{"b", "c", "old"}));
    EXPECT_EQ(controller.set, QSet<QString>{"a"});
    EXPECT_EQ(controller.resyncs, 1);

    await(NorbrelDatabaseStorageDelegate::replaceEnabledTools(controller, {}, {"a", "b", "c"}));
    EXPECT_EQ(storedList("mcp_playground_disabled_tools"), (QStringList{"a", "b", "c", "old"}));
    // An empty wanted set clears the live set, stores an empty list and notifies, without going
    // through `updateEnabledTools`; hence two notifications but still one re-synchronisation.
    EXPECT_TRUE(controller.set.isEmpty());
    EXPECT_EQ(storedList("mcp_playground_enabled_tools"), QStringList{});
    EXPECT_EQ(controller.resyncs, 1) << "an empty set does not re-synchronise";
    EXPECT_EQ(controller.notifications, 2);
}

TEST_F(Storage_PlaygroundStorage, ServerSecretsAreEncryptedAtRestAndPlainOnesAreReStoredEncrypted) {
    const std::vector<McpServerConfig> servers = {server("s1"), server("")};
    await(delegate.saveServers(servers));
    QByteArray bytes = fileBytes();
    for (const char* secret : {kApiKey, kPassword, kEnvSecret}) EXPECT_FALSE(bytes.contains(secret)) << secret;
    // Compares whole configurations, so the unencrypted fields and the empty environment value are
    // covered along with the secrets.
    EXPECT_EQ(await(delegate.loadServers()), servers) << "decrypted, and a stored empty id stays empty";

    // An entry written in plain by an older version.
    Json plain = Json::array({server("old").toJson()});
    // Written past the delegate, which would encrypt it; the next check confirms that the secret
    // really is readable in the file before the load.
    await(store->setString("mcp_playground_servers", mcp_core::json::dump(plain)));
    ASSERT_TRUE(fileBytes().contains(kApiKey));
    // Loading does two things here: it returns the plain values and writes the entry back
    // encrypted, so no explicit save is needed for the change.
    const auto loaded = await(delegate.loadServers());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].apiKey(), kApiKey);
    EXPECT_EQ(loaded[0].localEnvVars()->front().second, kEnvSecret);
    bytes = fileBytes();
    for (const char* secret : {kApiKey, kPassword, kEnvSecret})
        EXPECT_FALSE(bytes.contains(secret)) << "the preferences file holds no plain " << secret;
    // This second load reads the rewritten entry, so it proves that the re-stored text can be
    // decrypted to the same values.
    EXPECT_EQ(await(delegate.loadServers()), loaded);
}

TEST_F(Storage_PlaygroundStorage, AnUnreadableListGivesAnEmptyListAndIsKeptAsideBeforeASave) {
    struct Case {
        const char* key;
        const char* stored;
        std::function<std::size_t()> load;
        std::function<void()> save;
    };
    // Three kinds of damage: an object where a list belongs, a field of the wrong type, and a
    // stray text after a good element. In the last case "ok" is not returned either, as one bad
    // element makes the whole list unreadable.
    const std::vector<Case> cases = {
        {"mcp_playground_servers", R"({"not": "a list"})", [&] { return await(delegate.loadServers()).size(); },
         [&] { await(delegate.saveServers({server("s")})); }},
        {"mcp_playground_workflows_list", R"([{"id": "w", "name": 3}])",
         [&] { return await(delegate.loadWorkflows()).size(); },
         [&] { await(delegate.saveWorkflows({workflow("w")})); }},
        {"mcp_cached_tools_s1", R"([{"name": "ok"}, "stray"])",
         [&] { return await(delegate.loadCachedServerTools("s1")).size(); },
         [&] { await(delegate.saveCachedServerTools("s1", {MCPTool("t")})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        await(store->setString(c.key, c.stored));
        test_support::LogCapture logs;
        EXPECT_EQ(c.load(), 0u);
        EXPECT_TRUE(logs.contains(QString("[NorbrelStorage] Could not read ") + c.key))
            << logs.lines().join("\n").toStdString();
        // The backup is made by the save, not by the load, so merely looking at a damaged list
        // adds no keys.
        EXPECT_EQ(store->getString(c.key), c.stored) << "reading leaves the text alone";
        // The save would overwrite the only copy of the damaged text, so that text has to be moved
        // to a backup key first. Afterwards there is exactly one backup, equal to the old text,
        // and the list loads again with one element.
        c.save();
        const QStringList backups = backupKeysOf(c.key);
        ASSERT_EQ(backups.size(), 1);
        EXPECT_EQ(store->getString(backups[0]), c.stored);
        EXPECT_EQ(c.load(), 1u);
    }
    // The key holds a number where text is expected; the load has to give an empty list and not
    // throw.
    await(store->setInt("mcp_playground_saved_setups", 5));
    EXPECT_TRUE(await(delegate.loadSetups()).empty()) << "a value of another type reads as nothing";
}

TEST_F(Storage_PlaygroundStorage, WorkflowsSetupsAndCachedToolsRoundTrip) {
    await(delegate.saveWorkflows({workflow("w1")}));
    // Checks the workflow path separately, since its key is nested in the model configuration.
    EXPECT_FALSE(fileBytes().contains(kApiKey));
    const auto workflows = await(delegate.loadWorkflows());
    ASSERT_EQ(workflows.size(), 1u);
    EXPECT_EQ(workflows[0].customLlmConfig()->apiKey(), kApiKey);

    const Json setup = {{"id", "u1"}, {"name", "Setup"}, {"createdAt", "2025-01-01T00:00:00.000"}};
    // Puts the JSON straight into the store, so only the reading side is exercised.
    await(store->setString("mcp_playground_saved_setups", mcp_core::json::dump(Json::array({setup}))));
    const auto setups = await(delegate.loadSetups());
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].name(), "Setup");

    // An id holding "/" is used as it is, as one flat key.
    const std::vector<MCPTool> tools = {MCPTool("search", QString("finds"), Json{{"type", "object"}}), MCPTool("get")};
    await(delegate.saveCachedServerTools("team/search", tools));
    EXPECT_EQ(await(delegate.loadCachedServerTools("team/search")), tools);
    // "team" is just the beginning of the stored id; it finds nothing because the slash creates no
    // level of its own.
    EXPECT_TRUE(await(delegate.loadCachedServerTools("team")).empty());
    // Parses the file to see the key at the top level, and the next check has a fresh store read
    // the same key back.
    const Json file = Json::parse(fileBytes().toStdString());
    EXPECT_TRUE(file.contains("mcp_cached_tools_team/search")) << file.dump();
    EXPECT_TRUE(PreferencesStore(store->filePath()).containsKey("mcp_cached_tools_team/search"));

    await(delegate.saveInitializedClients({"c2", "c1"}));
    EXPECT_EQ(await(delegate.loadInitializedClients()), (QSet<QString>{"c1", "c2"}));
    await(delegate.saveServerCatalog(R"({"servers": []})"));
    // This number does not fit into 32 bits, so it must stay a 64-bit value all the way.
    await(delegate.saveServerCatalogTimestamp(1712345678901));
    EXPECT_EQ(await(delegate.loadServerCatalog()), R"({"servers": []})");
    EXPECT_EQ(await(delegate.loadServerCatalogTimestamp()), 1712345678901);
}

TEST_F(Storage_PlaygroundStorage, ModelConfigurationsComeFromTheLlmSettings) {
    for (const char* legacy :
         {"mcp_playground_llm_config", "mcp_playground_llm_profiles", "mcp_playground_selected_llm_id"})
        await(store->setString(legacy, "{}"));
    // Even with no profiles, this call removes the two old list keys. The single-configuration key
    // is left for `loadLlmConfig`, which removes it below and still returns nothing.
    EXPECT_EQ(await(delegate.loadLlmConfigs()), std::nullopt) << "no profiles: the controller falls back";
    EXPECT_FALSE(store->containsKey("mcp_playground_llm_profiles"));
    EXPECT_FALSE(store->containsKey("mcp_playground_selected_llm_id"));
    EXPECT_TRUE(store->containsKey("mcp_playground_llm_config"));
    EXPECT_EQ(await(delegate.loadLlmConfig()), std::nullopt);
    EXPECT_FALSE(store->containsKey("mcp_playground_llm_config"));

    // The selected profile is the second one, so picking the first by mistake would be noticed.
    useLlmSettings({profile("p1", LlmProvider::claude, "c-3", "k1"), profile("p2", LlmProvider::gemini, "g-2", "k2")},
                   "p2");
    const auto listed = await(delegate.loadLlmConfigs());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->configs.size(), 2u);
    EXPECT_EQ(listed->selectedId, "p2");
    const LlmConfig& second = listed->configs[1];
    EXPECT_EQ(second.provider(), mcp_core::LlmProvider::gemini);
    EXPECT_EQ(second.name(), "Profile p2");
    EXPECT_EQ(second.apiKey(), "k2");
    EXPECT_EQ(second.temperature(), 0.7);
    EXPECT_EQ(second.maxTokens(), 4096);
    EXPECT_EQ(second.topK(), 40);
    EXPECT_EQ(second.seed(), 7);
    EXPECT_FALSE(second.topP().has_value());
    // The profile carries none of the next four values, so they are supplied by the conversion and
    // not copied.
    EXPECT_EQ(second.maxToolIterations(), 100);
    EXPECT_EQ(second.maxTurns(), 500);
    EXPECT_EQ(second.timeoutSeconds(), 600);
    EXPECT_FALSE(second.useStreaming());
    // The getter for a single configuration must agree in every field with the listed entry of the
    // selected profile.
    EXPECT_EQ(delegate.getNorbrelLlmConfig(), second);

    // The selected profile is not configured (a blank model) while the LLM 1 set,
    // which keeps the model text as given, is.
    useLlmSettings({profile("p3", LlmProvider::openai, "   ", "k3")}, "p3");
    ASSERT_TRUE(LlmSettingsService::instance().isConfigured());
    // The configuration comes from the LLM 1 settings, but id and name are still those of the
    // selected profile.
    const auto fallback = delegate.getNorbrelLlmConfig();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->id(), "p3");
    EXPECT_EQ(fallback->name(), "Profile p3");
    EXPECT_EQ(fallback->apiKey(), "k3");
    EXPECT_EQ(fallback->provider(), mcp_core::LlmProvider::openai);

    test_support::LogCapture logs;
    // Only the log line is checked: it names the provider and the model of the configuration that
    // was applied.
    await(delegate.saveLlmConfig(LlmConfig(mcp_core::LlmProvider::openaiCompatible, "local-7b", "", "http://h")));
    EXPECT_TRUE(logs.contains("[NorbrelStorage] Applied session-only LLM config (openaiCompatible / local-7b)"));
}

TEST_F(Storage_PlaygroundStorage, ProvidersMapByMeaning) {
    using mcp_core::LlmProvider;
    // These are two separate enums that share their enumerator names. The pairs are matched by
    // name, so a plain numeric cast would not be a valid replacement if their orders differ.
    // Inside this test the unqualified `LlmProvider` is the library's.
    const std::vector<std::pair<norbrel::LlmProvider, LlmProvider>> pairs = {
        {norbrel::LlmProvider::none, LlmProvider::none},
        {norbrel::LlmProvider::gemini, LlmProvider::gemini},
        {norbrel::LlmProvider::openai, LlmProvider::openai},
        {norbrel::LlmProvider::claude, LlmProvider::claude},
        {norbrel::LlmProvider::mistral, LlmProvider::mistral},
        {norbrel::LlmProvider::ollama, LlmProvider::ollama},
        {norbrel::LlmProvider::openaiCompatible, LlmProvider::openaiCompatible},
        {norbrel::LlmProvider::embedded, LlmProvider::embedded}};
    for (const auto& [app, lib] : pairs) EXPECT_EQ(NorbrelDatabaseStorageDelegate::fromNorbrelProvider(app), lib);
}

TEST_F(Storage_PlaygroundStorage, SkillsGoToTheSkillTable) {
    // Every skill gets the same two times, so the times given here cannot decide which one is
    // listed first.
    const auto skill = [](const QString& id, const QString& name) {
        return mcp_ui_core::SkillDef(id, name, "goal", "desc", "---\nname: " + name + "\n---\nDo it.", {"ssh"},
                                     DateTime::fromMillisSinceEpoch(1700000000000),
                                     DateTime::fromMillisSinceEpoch(1700000000000));
    };
    await(delegate.saveSkills({skill("k1", "one"), skill("k2", "two")}));
    // Saving merges by id: "k2" is replaced and "k1" stays, so the list passed in is not the full
    // new state of the table.
    await(delegate.saveSkills({skill("k2", "two again")}));
    const auto loaded = await(delegate.loadSkills());
    ASSERT_EQ(loaded.size(), 2u) << "a skill left out of the list is not deleted";
    EXPECT_EQ(loaded[0].name(), "two again") << "newest first";
    EXPECT_EQ(loaded[1].toolNames(), QStringList{"ssh"});
    EXPECT_EQ(loaded[1].goal(), "goal");
}

TEST_F(Storage_PlaygroundStorage, ASkillTableThatCannotOpenGivesNoSkillsAndFailsASave) {
    // A folder where the database file belongs: the database cannot be opened.
    ASSERT_TRUE(QDir().mkpath(mcp_core::paths::applicationSupportDir() + "/wistrel/wistrel.duckdb"));
    // Loading turns the failed open into an empty list, while the save below passes the error on,
    // so the caller learns that the skill was not stored.
    EXPECT_TRUE(await(delegate.loadSkills()).empty());
    const mcp_ui_core::SkillDef s("k", "n", "", "", "", {}, DateTime::now(), DateTime::now());
    EXPECT_ANY_THROW(await(delegate.saveSkills({s})));
}
