// The assistant settings dialog over a real playground controller, the
// application's storage delegate and the real LLM settings in a test
// keyring: how the model state follows the controller and the profiles, the
// session model and its secret, the tool groups, the model selector, the
// keyboard and a slow task server.
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/widgets/llm_config_form.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/screens/assistant_settings/agent_tools_cards.h"
#include "norbrel/providers/subagents_list_provider.h"
#include "norbrel/services/storage/sub_agent_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"
#include "norbrel/widgets/agent_llm_selector_widget.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/screens/assistant_settings/agent_tool_groups.h"
#include "norbrel/screens/assistant_settings/assistant_model_state.h"
#include "norbrel/screens/assistant_settings/norbrel_assistant_settings_dialog.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "tests/mcp_ui_core/playground_storage_fixtures.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>

namespace {

using namespace norbrel;
using mcp_core::LlmConfig;
using test_support::await;
using Provider = mcp_core::LlmProvider;

// Typed as an API key by one test and then looked for as plain text in files, keyring values and
// log lines. The search proves something only while no fixture or other test data holds this same
// text.
const QString kCanary = QStringLiteral("sk-test-CANARY-7731");

// Key and base are left empty unless a caller gives them, so the Alpha, Beta and Gamma seeds show
// directly which of the two each profile carries.
NamedLlmProfile profile(const QString& id, const QString& name, LlmProvider provider, const QString& model,
                        const QString& key = {}, const QString& base = {}) {
    NamedLlmProfile::Fields f;
    f.id = id;
    f.name = name;
    f.provider = provider;
    f.model = model;
    f.apiKey = key;
    f.baseUrl = base;
    return NamedLlmProfile(std::move(f));
}

// The key is fixed to "k", which differs from the seeded "sk-a" and "sk-b". A config built here
// can therefore match a saved profile only through its id, provider, model or base, and the model
// state cases rely on that.
LlmConfig config(std::optional<QString> id, Provider provider, const QString& model, const QString& base = {}) {
    LlmConfig::Fields f;
    f.id = std::move(id);
    f.provider = provider;
    f.model = model;
    f.apiKey = QStringLiteral("k");
    f.baseUrl = base;
    return LlmConfig(std::move(f));
}

// The type matters beyond this struct: the tests find a server's card by the object name
// "group_tile_" followed by it, so "weather" is looked up as group_tile_weather. The name is what
// the card shows and may change with the language.
InternalMcpInfo server(const QString& type, const QString& name, QStringList tools, const QString& icon = {}) {
    InternalMcpInfo i;
    i.type = type;
    i.displayName = name;
    i.description = name + QStringLiteral(" tools");
    i.iconName = icon;
    i.toolNames = std::move(tools);
    return i;
}

// Each test starts from an emptied keyring and a new settings service. The usual order is seed,
// then make, then open: open dereferences pc, so a controller must exist before it. The dialog's
// two callbacks only record into closes and flags, which the tests read afterwards.
class Ui_AssistantSettings : public test_support::PlaygroundRealStorageTest {
protected:
    void SetUp() override {
        PlaygroundRealStorageTest::SetUp();
        // A skip raised in the base SetUp only ends that function, not this override. Without the
        // check the code below would go on over a base fixture that was not fully prepared.
        if (IsSkipped()) return;
        L::setActiveLocale(QStringLiteral("en"));
        const auto keyring = SecureStorage::instance();
        // The keyring outlives a single test, so it is emptied before the settings service loads
        // from it. The key names are fetched once, before the first removal, so removing entries
        // does not disturb the walk over them.
        for (const QString& key : await(keyring->readAll()).keys()) await(keyring->remove(key));
        LlmSettingsService::resetInstance();
        // Taken after the reset, so it is the new service. Sharing ownership keeps that service
        // alive for the dialogs and direct calls of the test, and TearDown gives this share up
        // before it resets the instance again.
        settings = LlmSettingsService::instance().shared_from_this();
        await(settings->load());
        // The set of explicitly disabled tools is static state of the delegate, not part of an
        // object the fixture owns. Left alone, tools switched off in one test would still count as
        // disabled in the next.
        NorbrelDatabaseStorageDelegate::_resetDisabledToolsForTests();
        // The sub-agent card reads the fixture's database, not a second one on the same file.
        subAgentStore = std::make_unique<SubAgentDatabaseService>(db);
        subAgentList = SubAgentsListNotifier::create(*subAgentStore);
        // The hook captures the fixture, not the notifier, so it adds nothing to the use count
        // that TearDown waits on. It has to be taken out before the fixture goes.
        AgentToolsCards::hooks().subAgents = [this] { return subAgentList; };
    }
    // Things go in the reverse order of their use: the dialogs are ended, then their window is
    // deleted, then the controller they refer to, then the settings. Deleting the controller first
    // would leave an open dialog with a dangling reference. The notifier may go once its use count
    // is down to 1, the fixture's own share.
    void TearDown() override {
        if (win) {
            for (AdaptiveDialogFrame* d : DialogLayer::of(win.get()).dialogs()) d->done();
            QCoreApplication::processEvents();
        }
        win.reset();
        if (pc) pc->dispose();
        pc.reset();
        QCoreApplication::processEvents();
        settings.reset();
        LlmSettingsService::resetInstance();
        AgentToolsCards::resetHooks();
        // A list operation still running (the samples being seeded) holds the
        // notifier and reads the store: it ends before the store goes.
        EXPECT_TRUE(test_support::spinUntil([this] { return subAgentList.use_count() == 1; }, 30000));
        subAgentList.reset();
        PlaygroundRealStorageTest::TearDown();
        subAgentStore.reset();
    }
    std::unique_ptr<SubAgentDatabaseService> subAgentStore;
    std::shared_ptr<SubAgentsListNotifier> subAgentList;

    // The profiles are saved before the selection is made, because the selection names one of them
    // by its id.
    void seed(const std::vector<NamedLlmProfile>& profiles, const QString& active) {
        await(settings->saveAllProfiles(profiles));
        await(settings->selectProfile(active));
    }
    // Tests count on these three ids and on their order. Alpha is both the first and the selected
    // profile, so a fallback to either one gives "a". Gamma is the one with a base address and
    // without a key.
    void seedThree() {
        seed({profile("a", "Alpha", LlmProvider::openai, "gpt-5", "sk-a"),
              profile("b", "Beta", LlmProvider::claude, "claude-x", "sk-b"),
              profile("c", "Gamma", LlmProvider::ollama, "llama3", {}, "http://127.0.0.1:11434/api")},
             "a");
    }

    // The fixture owns the controller and the returned reference is valid until pc is reset or
    // make is called again. A test that needs a second controller first ends the dialog built over
    // the old one.
    mcp_ui_core::PlaygroundController& make(mcp_core::McpLocalToolList tools = {}) {
        pc = controller(std::move(tools));
        return *pc;
    }

    // The list and client callbacks read the fixture's members when they are called, so a test can
    // change servers after opening the dialog and the next read sees the new list. The remote flag
    // is the exception: it is copied here and stays fixed for the dialog.
    AssistantSettingsEnvironment env(bool remote = false) {
        AssistantSettingsEnvironment e;
        e.isRemote = [remote] { return remote; };
        e.serverClient = [this]() -> std::optional<norbrel_api::ServerApiClient> { return client; };
        e.availableServers = [this] { return servers; };
        e.globalServers = [this] { return globals; };
        e.installedServers = [this] { return installed; };
        e.pyBridge = [] { return server("py_bridge", "Python tools", {"py_run"}, "terminal"); };
        return e;
    }

    // Needs a controller from make. The window is created once and reused, so a test can open a
    // second dialog in it. The call returns when the dialog reports its startup done, which is why
    // a test that wants to watch a startup still waiting for the server has to build the dialog
    // itself.
    NorbrelAssistantSettingsDialog* open(int tab = 0, QSize size = QSize(1200, 860), bool remote = false) {
        if (!win) win = std::make_unique<QWidget>();
        win->resize(size);
        win->show();
        auto* d = new NorbrelAssistantSettingsDialog(
            *pc, tab, [this] { ++closes; }, [this](bool v) { flags.push_back(v); }, settings, env(remote));
        AdaptiveDialogFrame::present(win.get(), d);
        dialog = d;
        // The QPointer is checked first because the dialog could be deleted while events are being
        // processed, and startupDone would then be called on a dead object. EXPECT is used since
        // ASSERT cannot appear in a function that returns a value.
        EXPECT_TRUE(test_support::spinUntil([&] { return !dialog || dialog->startupDone(); }));
        return d;
    }

    // The enabled tools a new start reads, after a write of another
    // preference through the store in use (see serversAfterRestart).
    QSet<QString> enabledToolsAfterRestart() {
        writeAnotherPreference();
        // A second store on the same file knows only what was written to disk, as a newly started
        // program would. Asking the store in use could return values that are held in memory and
        // were never saved.
        auto fresh = std::make_shared<PreferencesStore>(store->filePath());
        PreferencesStore::setInstance(fresh);
        // Cleared so that the new delegate has to take the disabled tools from the file. With the
        // old static set in place the answer would mix live state with stored state.
        NorbrelDatabaseStorageDelegate::_resetDisabledToolsForTests();
        const auto delegate = std::make_shared<NorbrelDatabaseStorageDelegate>(&skills);
        const QSet<QString> restarted = await(delegate->loadEnabledTools());
        // Cleared once more before the original store is put back, so that nothing loaded through
        // the temporary store leaks into the rest of the test.
        NorbrelDatabaseStorageDelegate::_resetDisabledToolsForTests();
        PreferencesStore::setInstance(store);
        return restarted;
    }

    std::shared_ptr<LlmSettingsService> settings;
    std::unique_ptr<mcp_ui_core::PlaygroundController> pc;
    std::unique_ptr<QWidget> win;
    // Turns null by itself when the dialog is deleted, which lets open stop waiting and lets a
    // test assert that the deletion really took place.
    QPointer<NorbrelAssistantSettingsDialog> dialog;
    std::vector<InternalMcpInfo> servers;
    std::vector<norbrel_api::McpToolConfig> globals;
    std::vector<norbrel_api::GithubMcpServerDefinition> installed;
    std::optional<norbrel_api::ServerApiClient> client;
    int closes = 0;
    std::vector<bool> flags;
};

// ---- the model state ----------------------------------------------------------------------

TEST_F(Ui_AssistantSettings, ProviderEnumsMapByNameOverEveryMember) {
    // Walking the whole list of providers means that a member added later without a mapping fails
    // here. Each is taken through both directions: to the library's enum and back, and from its
    // config key to the enum and back to the same key.
    for (LlmProvider p : norbrel::kAllLlmProviders) {
        const Provider lib = NorbrelDatabaseStorageDelegate::fromNorbrelProvider(p);
        EXPECT_EQ(mcp_core::memberName(lib), norbrel::memberName(p));
        EXPECT_EQ(NorbrelDatabaseStorageDelegate::toNorbrelProvider(lib), p);
        EXPECT_EQ(AssistantModelState::_providerKeyToLlmProvider(norbrel::configKey(p)), lib);
        EXPECT_EQ(AssistantModelState::_llmProviderToKey(lib), norbrel::configKey(p));
    }
    // A key that belongs to no provider gives none and not some default provider.
    EXPECT_EQ(AssistantModelState::_providerKeyToLlmProvider("local_ai"), Provider::none);
}

TEST_F(Ui_AssistantSettings, TheModelStateFollowsTheControllerAndTheProfiles) {
    seedThree();
    auto& c = make();
    struct Case {
        const char* name;
        LlmConfig current;
        bool asOverride;
        std::optional<QString> profile; // none: custom mode
        bool pushes;
    };
    // In the second case the config has key "k" and Alpha has "sk-a", yet Alpha matches: the key
    // is not compared. In the third, Gamma's base lacks the final slash, so it does not match; the
    // selected Alpha is shown instead, and the returned config is the one the controller should be
    // given. The fourth has the same provider and model as the second and differs only in being an
    // override.
    const std::vector<Case> cases = {
        {"an id of a saved profile, whatever its model", config("b", Provider::openai, "other"), false, "b", false},
        {"provider and model of the selected profile, its base empty", config(std::nullopt, Provider::openai, "gpt-5"),
         false, "a", false},
        {"a base differing by a trailing slash matches nothing: the selected profile is pushed",
         config(std::nullopt, Provider::ollama, "llama3", "http://127.0.0.1:11434/api/"), false, "a", true},
        {"a session override opens custom mode even when a profile matches",
         config(std::nullopt, Provider::openai, "gpt-5"), true, std::nullopt, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Removes an override left by an earlier case. It would otherwise still be in force after
        // updateLlmConfig and put the state into custom mode, so the outcome would depend on the
        // order of the cases.
        c.setCustomLlmConfig(std::nullopt);
        if (k.asOverride) c.setCustomLlmConfig(k.current);
        else await(c.updateLlmConfig(k.current));
        AssistantModelState state;
        const auto push = state._syncFromCurrentLlm(c, *settings);
        EXPECT_EQ(state.selectedProfileId, k.profile);
        EXPECT_EQ(state.useCustomModel, !k.profile.has_value());
        EXPECT_EQ(push.has_value(), k.pushes);
        if (!k.profile) {
            EXPECT_EQ(state.customProvider, k.current.provider());
            EXPECT_EQ(state.model.text(), k.current.model());
            EXPECT_EQ(state.selectedProviderKey, "openai");
            // What was just read from the controller is the baseline for later comparisons, so
            // opening the dialog on a running session override does not count as an edit and
            // closing it needs no question.
            EXPECT_FALSE(state.hasUnappliedEdits());
        }
    }
}

TEST_F(Ui_AssistantSettings, SwitchingTheCustomProviderRemembersAndFillsTheFields) {
    seedThree();
    AssistantModelState state;
    state._switchCustomProvider(Provider::openai, *settings);
    EXPECT_TRUE(state.useCustomModel);
    EXPECT_EQ(state.selectedProviderKey, "openai");
    // These texts differ from Alpha's saved "gpt-5" and "sk-a". When they come back after a visit
    // to another provider, they can only be what the state remembered for openai, not values
    // filled in again from the saved profile.
    state.model.setText("gpt-typed");
    state.apiKey.setText("sk-typed");
    state.baseUrl.setText("https://proxy.example/v1");

    state._switchCustomProvider(Provider::ollama, *settings);
    EXPECT_EQ(state.baseUrl.text(), "http://127.0.0.1:11434/api") << "no stored Ollama address: the local default";
    state._switchCustomProvider(Provider::openai, *settings);
    EXPECT_EQ(state.model.text(), "gpt-typed");
    EXPECT_EQ(state.apiKey.text(), "sk-typed");
    EXPECT_EQ(state.baseUrl.text(), "https://proxy.example/v1");

    // On-device models use neither a key nor an address. The switch comes straight from openai,
    // where both fields were filled, so text carried over from the previous provider would show up
    // here.
    state._switchCustomProvider(Provider::embedded, *settings);
    EXPECT_TRUE(state.apiKey.text().isEmpty());
    EXPECT_TRUE(state.baseUrl.text().isEmpty());
    EXPECT_EQ(state.selectedProviderKey, "embedded");
}

TEST_F(Ui_AssistantSettings, ApplyingAProfileTellsWhetherItIsTheActiveOne) {
    seedThree();
    auto& c = make();
    // An override under the session id is put in place first, so the next step shows that applying
    // a profile also removes it. Had it stayed, the controller would still have a custom config
    // beside the chosen profile.
    c.setCustomLlmConfig(config(QString::fromLatin1(AssistantModelState::kSessionCustomId), Provider::openai, "x"));
    AssistantModelState state;
    // The result has three states. It is false for "a", which is already the selected profile,
    // true for "b", which is not, and empty for an id that no profile has.
    EXPECT_EQ(await(state._applySelectedProfile("a", c, *settings)), std::optional<bool>(false));
    EXPECT_FALSE(c.customLlmConfig().has_value()) << "the session override is dropped";
    EXPECT_EQ(c.llmConfig().id(), std::optional<QString>("a"));
    EXPECT_EQ(await(state._applySelectedProfile("b", c, *settings)), std::optional<bool>(true));
    EXPECT_EQ(c.llmConfig().id(), std::optional<QString>("b"));
    // The seeded profiles say nothing about these limits, so the values come from applying the
    // profile. A custom session model is expected to get the same 100, 500 and 600.
    EXPECT_EQ(c.llmConfig().maxToolIterations(), 100);
    EXPECT_EQ(c.llmConfig().maxTurns(), 500);
    EXPECT_EQ(c.llmConfig().timeoutSeconds(), 600);
    EXPECT_EQ(state.selectedProfileId, std::optional<QString>("b"));
    // An unknown id must leave the controller as it was: "b", applied just before, is still the
    // config in use.
    EXPECT_EQ(await(state._applySelectedProfile("gone", c, *settings)), std::nullopt);
    EXPECT_EQ(c.llmConfig().id(), std::optional<QString>("b"));
}

TEST_F(Ui_AssistantSettings, TheSessionModelIsBuiltLenientlyAndAppliedOnce) {
    auto& c = make();
    struct Case {
        const char* name;
        Provider provider;
        QString model, key, base, temperature;
        double expectedTemperature;
        bool rangeNote;
        bool pending;
    };
    // Building never fails; it falls back or keeps what was typed. "abc" is no number and becomes
    // 0.2, while "2.5" is one and stays 2.5, and both get a hint. Whether the result is usable is
    // a separate question: ollama needs a base even when a key is given, embedded needs just a
    // model, and without a provider nothing is usable.
    const std::vector<Case> cases = {
        {"text that is no number", Provider::openai, "gpt", "sk", "", "abc", 0.2, true, true},
        {"out of range is kept, with its hint", Provider::openai, "gpt", "sk", "", "2.5", 2.5, true, true},
        {"ollama without base, even with a key", Provider::ollama, "llama3", "sk", "", "0.7", 0.7, false, false},
        {"on-device with a model", Provider::embedded, "tiny.gguf", "", "", "0.2", 0.2, false, true},
        {"on-device without a model", Provider::embedded, "", "", "", "0.2", 0.2, false, false},
        {"no provider", Provider::none, "gpt", "sk", "", "0.2", 0.2, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        AssistantModelState s;
        s.useCustomModel = true;
        s.customProvider = k.provider;
        s.model.setText(k.model);
        s.apiKey.setText(k.key);
        s.baseUrl.setText(k.base);
        s.temperature.setText(k.temperature);
        const LlmConfig built = s._buildCustomLlmConfigFromFields();
        EXPECT_EQ(built.id(), std::optional<QString>("__session_custom__"));
        EXPECT_EQ(built.name(), "Session (" + mcp_core::displayName(k.provider) + ")");
        EXPECT_DOUBLE_EQ(built.temperature(), k.expectedTemperature);
        // The hint is worked out from the text, not from the built config. That is how "abc" can
        // have a hint although the config holds the acceptable 0.2.
        EXPECT_EQ(!AssistantModelState::rangeNote(AssistantModelState::Range::temperature, k.temperature).isEmpty(),
                  k.rangeNote);
        // An empty field has to remain an empty optional. A 0 in its place would be an actual
        // setting and could not be told from one the user typed.
        EXPECT_FALSE(built.topK() || built.topP() || built.repeatPenalty() || built.seed())
            << "empty sampling fields stay unset";
        EXPECT_EQ(built.maxToolIterations(), 100);
        EXPECT_EQ(built.maxTurns(), 500);
        EXPECT_EQ(built.turnLimit(), 0);
        EXPECT_EQ(built.timeoutSeconds(), 600);
        EXPECT_EQ(s.pendingIsConfigured(), k.pending);
    }

    AssistantModelState s;
    s.useCustomModel = true;
    s.customProvider = Provider::openai;
    s.model.setText("gpt-5");
    s.apiKey.setText("sk-1");
    s.topK.setText("40");
    // Out of range on purpose. The hint below appears, and the value still arrives in the
    // controller as 1.5, neither clamped nor dropped.
    s.topP.setText("1.5");
    EXPECT_TRUE(s.hasUnappliedEdits());
    EXPECT_FALSE(AssistantModelState::rangeNote(AssistantModelState::Range::topP, "1.5").isEmpty());
    EXPECT_FALSE(AssistantModelState::rangeNote(AssistantModelState::Range::wholeNumber, "4.5").isEmpty());
    // Saving twice is the point: the session config has a fixed id, so the second save must
    // replace the first entry. The count further down adds 1 for each config with that id and has
    // to end at 1.
    await(s._saveCustomLlmSettings(c));
    await(s._saveCustomLlmSettings(c));
    EXPECT_FALSE(s.hasUnappliedEdits());
    ASSERT_TRUE(c.customLlmConfig().has_value());
    EXPECT_EQ(c.customLlmConfig()->topK(), std::optional<std::int64_t>(40));
    EXPECT_EQ(c.customLlmConfig()->topP(), std::optional<double>(1.5));
    int sessions = 0;
    for (const auto& cfg : c.llmConfigs()) sessions += cfg.id() == std::optional<QString>("__session_custom__");
    EXPECT_EQ(sessions, 1);
}

// ---- tool groups ----------------------------------------------------------------------------

TEST_F(Ui_AssistantSettings, ToolGroupsFollowTheWidthAndTheServerMode) {
    AgentToolGroupsInput in;
    // The list mixes ordinary and special entries. The toolbox is returned apart from the groups,
    // the second "weather" entry adds no group because the type is already there, and the gh_mcp_x
    // server gets no group either. The input order is not alphabetical, while the expected titles
    // are.
    in.servers = {server("toolbox", "Toolbox", {"get_time"}),
                  server("weather", "Weather", {"get_weather"}, "cloud"),
                  server("weather", "Weather again", {"other"}),
                  server("pdf", "Pdf", {"make_pdf"}),
                  server("coding_tools", "Coding", {"fs_read_file", "terminal_exec", "code_search"}, "code"),
                  server("gh_mcp_x", "Installed", {"gh_tool"})};
    in.localTools = {{"get_time", ""},         {"get_weather", "Weather now"}, {"make_pdf", ""},
                     {"fs_read_file", ""},     {"terminal_exec", ""},          {"code_search", ""},
                     {"loose", "A loose tool"}};
    in.enabled = {"get_weather", "fs_read_file", "make_pdf"};
    in.pyBridge = server("py_bridge", "Python tools", {"py_run"}, "terminal");

    struct Case {
        const char* name;
        bool narrow, remote;
        QStringList groups;
        int known, enabled;
        QStringList unclaimed;
    };
    // The counts follow from the seven local tools. Wide and local, all seven are known and three
    // are enabled. Narrow drops fs_read_file and terminal_exec, leaving 5, and since fs_read_file
    // was enabled, 2 enabled; code_search loses its group and becomes unclaimed. Remote drops only
    // make_pdf, leaving 6 known and 2 enabled. py_run is no local tool, so the Python group adds
    // nothing.
    const std::vector<Case> cases = {
        {"wide, local", false, false, {"Coding", "Pdf", "Weather"}, 7, 3, {"loose"}},
        {"narrow: no coding group, the six coding names gone, the other coding tools unclaimed",
         true,
         false,
         {"Pdf", "Weather"},
         5,
         2,
         {"code_search", "loose"}},
        {"remote: no pdf, its tool neither listed nor unclaimed, a Python tools group",
         false,
         true,
         {"Coding", "Python tools", "Weather"},
         6,
         2,
         {"loose"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        in.narrow = k.narrow;
        in.remote = k.remote;
        const AgentToolGroups g = AgentToolGroupsBuilder::build(in);
        QStringList titles;
        for (const auto& group : g.groups) titles << group.title;
        EXPECT_EQ(titles, k.groups);
        EXPECT_EQ(g.knownNames.size(), k.known);
        EXPECT_EQ(g.enabledKnown, k.enabled);
        ASSERT_TRUE(g.toolbox.has_value());
        ASSERT_TRUE(g.unclaimed.has_value());
        EXPECT_EQ(g.unclaimed->toolNames(), k.unclaimed);
        EXPECT_FALSE(g.mcpRemote.has_value());
    }
    in.narrow = in.remote = false;
    const AgentToolGroups g = AgentToolGroupsBuilder::build(in);
    // Index 2 is Weather and index 0 is Coding, since groups come in title order. The row's
    // description is taken from the local tool, not from the server.
    EXPECT_EQ(g.groups[2].rows[0].description, "Weather now");
    // With its one tool enabled, Weather's chip is a plain count. Coding has one enabled tool out
    // of three, so its chip gives both numbers, and its switch is already on with a single tool
    // enabled.
    EXPECT_EQ(g.groups[2].chip(), counted(L::of().asdToolCount(), 1));
    EXPECT_EQ(g.groups[0].chip(), L::of().asdToolCountOf().arg(1).arg(3));
    EXPECT_TRUE(g.groups[0].switchOn());
}

TEST_F(Ui_AssistantSettings, TheTabSwitchesToolsAndAdoptsGlobalServers) {
    servers = {server("weather", "Weather", {"get_weather"}, "cloud"),
               server("coding_tools", "Coding", {"fs_read_file", "terminal_exec"}, "code"),
               server("pdf", "Pdf", {"make_pdf"})};
    mcp_core::McpLocalToolList tools;
    for (const char* n : {"get_weather", "fs_read_file", "terminal_exec", "make_pdf"})
        tools.push_back(std::make_shared<test_support::NamedTool>(n));
    auto& c = make(tools);
    c.updateEnabledTools({"make_pdf"});

    // 699 is one pixel under the limit for the narrow layout and the later resize to 700 is
    // exactly on it, so both sides of the boundary are tested on the same dialog. The coding group
    // has to appear without reopening.
    NorbrelAssistantSettingsDialog* d = open(0, QSize(699, 800));
    EXPECT_TRUE(d->isNarrow());
    EXPECT_EQ(d->findChild<QWidget*>("group_tile_coding_tools"), nullptr);
    win->resize(700, 800);
    QCoreApplication::processEvents();
    EXPECT_FALSE(d->isNarrow());
    ASSERT_TRUE(test_support::spinUntil([&] { return d->findChild<QWidget*>("group_tile_coding_tools") != nullptr; }));
    test_support::Screenshot::save(win.get(), "agent_tools_700", win->size());

    QTest::mouseClick(d->findChild<QPushButton*>("enableAllButton"), Qt::LeftButton);
    const QSet<QString> all = {"get_weather", "fs_read_file", "terminal_exec", "make_pdf"};
    ASSERT_TRUE(test_support::spinUntil([&] { return c.enabledTools() == all; }));
    QTest::mouseClick(d->findChild<QPushButton*>("disableAllButton"), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return c.enabledTools().isEmpty(); }));
    // A tool that is switched off must also be recorded as explicitly disabled; being absent from
    // the live set is not enough. make_pdf was enabled at the start and again by Enable All, so
    // the entry can only come from this last click.
    EXPECT_TRUE(NorbrelDatabaseStorageDelegate::_explicitlyDisabledTools().contains("make_pdf"));

    // A group's switch acts on all its tools.
    auto* weather = d->findChild<QWidget*>("group_tile_weather");
    ASSERT_NE(weather, nullptr);
    QTest::mouseClick(weather->findChild<QAbstractButton*>("groupSwitch"), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return c.enabledTools().contains("get_weather"); }));
    // After Disable All and the one group switch, get_weather alone is on, which makes the header
    // 1 of 4.
    EXPECT_EQ(d->findChild<QLabel*>("toolsHeader")->text(), L::of().asdToolsHeader().arg(1).arg(4));

    // A global server not in the playground is adopted with "/mcp"; off again, it stays, disabled.
    norbrel_api::McpToolConfig::Options o;
    o.name = QStringLiteral("Remote one");
    const norbrel_api::McpToolConfig global(QStringLiteral("http://127.0.0.1:9"), o);
    // Called directly instead of through a switch, so the test can wait for the whole operation.
    // The config names no endpoint, so the "/mcp" found on the adopted server was filled in during
    // adoption.
    await(d->setGlobalServer(global, true));
    ASSERT_EQ(c.servers().size(), 1u);
    EXPECT_EQ(c.servers()[0].fields().mcpEndpoint, "/mcp");
    EXPECT_EQ(c.servers()[0].name(), "Remote one");
    EXPECT_TRUE(c.servers()[0].enabled());
    await(d->setGlobalServer(global, false));
    ASSERT_EQ(c.servers().size(), 1u);
    EXPECT_FALSE(c.servers()[0].enabled());
}

// Every switch of the tab waits for its store: one that fails says so, the
// switch shows the live set again, which the store left as it was, and a new
// start has what was stored before.
TEST_F(Ui_AssistantSettings, ASwitchWhoseStoreFailsSaysSoAndChangesNothing) {
    REQUIRE_SERVER_EVERYTHING();
    servers = {server("weather", "Weather", {"get_weather"}, "cloud"), server("pdf", "Pdf", {"make_pdf"})};
    mcp_core::McpLocalToolList tools;
    for (const char* n : {"get_weather", "make_pdf"}) tools.push_back(std::make_shared<test_support::NamedTool>(n));
    auto& c = make(tools);
    // A connected server's tools bring the registry and global server sections.
    await(c.addServer(test_support::localEverything()));
    ASSERT_TRUE(test_support::spinUntil([&] { return !c.externalTools().empty(); }, 30000));
    norbrel_api::McpToolConfig::Options o;
    o.name = QStringLiteral("Remote one");
    globals = {norbrel_api::McpToolConfig(QStringLiteral("http://127.0.0.1:9"), o)};
    installed = {norbrel_api::GithubMcpServerDefinition("gh1", "gh-one", "Registry one", "pkg-one",
                                                        *mcp_core::DateTime::fromFields(2025, 3, 4, 5, 6, 7, 0))};
    QSet<QString> enabled = {"make_pdf"};
    // Store and live set are set to the same content by hand. Every case below compares each of
    // them with its starting value, and the assertion that the two snapshots are equal makes sure
    // the start is sound.
    await(c.storageDelegate().saveEnabledTools(enabled));
    c.enabledTools() = enabled;
    NorbrelAssistantSettingsDialog* d = open();
    // The counter runs on through all cases, so each one remembers its value before the click and
    // waits for it to grow. Waiting for a fixed number would break as soon as one click ended more
    // than one operation.
    int ended = 0;
    QObject::connect(d, &NorbrelAssistantSettingsDialog::operationEnded, [&] { ++ended; });
    const QSet<QString> liveBefore = c.enabledTools();
    const QSet<QString> storedBefore = enabledToolsAfterRestart();
    ASSERT_EQ(storedBefore, liveBefore);
    const QStringList serversBefore = namesOf(c.servers());
    // The MCP Servers tab has cards of the same names: only the Agent & Tools tab's are meant.
    QWidget* agentTab = d->findChild<QWidget*>("agentTab");
    ASSERT_NE(agentTab, nullptr);
    // Looks the control up anew on each call and returns null when the card or the button is
    // missing. A pointer kept from before a click could be stale if the cards are rebuilt after
    // the failed write.
    const auto control = [&](const QString& card, const char* name) -> QAbstractButton* {
        QWidget* frame = agentTab->findChild<QWidget*>(card);
        return frame ? frame->findChild<QAbstractButton*>(QString::fromLatin1(name)) : nullptr;
    };
    // The group is opened first, because one of the cases clicks a tool's row inside it.
    QTest::mouseClick(control("group_tile_weather", "groupExpand_weather"), Qt::LeftButton);
    struct Case {
        const char* name;
        std::function<QAbstractButton*()> button;
        bool isSwitch;
    };
    const std::vector<Case> cases = {
        {"a server's switch", [&] { return control("group_tile_weather", "groupSwitch"); }, true},
        {"a tool's row", [&] { return control("group_tile_weather", "toolRow_get_weather"); }, true},
        {"Enable All", [&] { return static_cast<QAbstractButton*>(d->findChild<QPushButton*>("enableAllButton")); },
         false},
        {"Disable All", [&] { return static_cast<QAbstractButton*>(d->findChild<QPushButton*>("disableAllButton")); },
         false},
        {"a registry server", [&] { return control("server_gh_gh1", "serverSwitch"); }, true},
        {"a global server", [&] { return control("server_global_0", "serverSwitch"); }, true},
    };
    // The message has placeholders, so only the fixed text before the first percent sign is
    // compared. The store's path, which must also be shown, is checked separately.
    const QString failed = L::of().userStoreFailed().section('%', 0, 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QAbstractButton* button = k.button();
        ASSERT_NE(button, nullptr);
        const bool wasOn = button->isChecked();
        {
            // The file is unwritable until the end of this block. The restart checks have to stay
            // outside it, because they begin by writing another preference through the same store.
            test_support::UnwritablePreferences blocked(store->filePath());
            // Removes the message of the previous case. Without this an old failure text could
            // satisfy the checks although the current click reported nothing.
            SnackBar::of(win.get()).dismiss();
            const int before = ended;
            button->click(); // a row may lie outside the scrolled view
            ASSERT_TRUE(test_support::spinUntil([&] { return ended > before; }, 10000));
            const QString snack = SnackBar::of(win.get()).currentText();
            EXPECT_TRUE(snack.startsWith(failed)) << snack.toStdString();
            EXPECT_TRUE(snack.contains(store->filePath())) << snack.toStdString();
            EXPECT_EQ(c.enabledTools(), liveBefore);
            EXPECT_EQ(namesOf(c.servers()), serversBefore);
            // Enable All and Disable All have no checked state to return to. For the others the
            // button is fetched again and must show what it showed before the click.
            if (k.isSwitch) {
                QAbstractButton* again = k.button();
                ASSERT_NE(again, nullptr);
                EXPECT_EQ(again->isChecked(), wasOn) << "the switch shows the live set";
            }
        }
        // The restart helper writes a different preference first. If the failed change were still
        // waiting in the store's memory, that write would carry it to disk, and the set read here
        // would differ from the one stored before.
        EXPECT_EQ(enabledToolsAfterRestart(), storedBefore);
        EXPECT_EQ(namesOf(serversAfterRestart()), serversBefore);
    }
}

// In server mode the hidden types' tools leave the live set only once that is
// stored: a store that fails is shown and the model is offered what a new
// start would offer.
TEST_F(Ui_AssistantSettings, ServerModeKeepsTheLiveToolsWhenDroppingThemCannotBeStored) {
    servers = {server("pdf", "Pdf", {"make_pdf"}), server("weather", "Weather", {"get_weather"})};
    auto& c = make();
    QSet<QString> both{"make_pdf", "get_weather"};
    c.enabledTools() = both;
    await(c.storageDelegate().saveEnabledTools(both));
    {
        // The file is blocked before the dialog opens, since server mode drops the hidden tools
        // during startup and not on a click.
        test_support::UnwritablePreferences blocked(store->filePath());
        open(0, QSize(1200, 860), true);
        EXPECT_TRUE(c.enabledTools().contains("make_pdf")) << "the live set follows its store";
        const QString snack = SnackBar::of(win.get()).currentText();
        EXPECT_TRUE(snack.startsWith(L::of().userStoreFailed().section('%', 0, 0))) << snack.toStdString();
        EXPECT_TRUE(snack.contains(store->filePath())) << snack.toStdString();
    }
    // Read after the block has ended, so the file can be written again. Live set and restarted set
    // must agree: make_pdf is kept in both, because its removal could not be stored.
    const QSet<QString> restarted = enabledToolsAfterRestart();
    EXPECT_TRUE(restarted.contains("make_pdf"));
    EXPECT_EQ(c.enabledTools(), restarted);
}

TEST_F(Ui_AssistantSettings, ServerModeDropsTheHiddenTypesToolsAndASlowRegistryNeverFreezes) {
    servers = {server("pdf", "Pdf", {"make_pdf"}), server("weather", "Weather", {"get_weather"})};
    // The local round is the control: the same two tools stay enabled there, so the loss of
    // make_pdf in the remote round is due to server mode alone. get_weather is of a type that is
    // not hidden and survives both.
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        auto& c = make();
        c.updateEnabledTools({"make_pdf", "get_weather"});
        open(0, QSize(1200, 860), remote);
        EXPECT_EQ(c.enabledTools().contains("make_pdf"), !remote);
        EXPECT_TRUE(c.enabledTools().contains("get_weather"));
        dialog->done();
        // Deferred deletion is flushed by hand, so the dialog is really gone before its controller
        // is disposed and reset in the next lines. The dialog was built with a reference to that
        // controller.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(dialog.isNull());
        pc->dispose();
        pc.reset();
    }

    test_support::FakeTaskServer task;
    task.http().enqueue("GET", "/api/v1/mcp/registry", [] {
        auto r = test_support::FakeResponse::json({{"servers", nlohmann::ordered_json::array()}});
        // The answer is held for 5 seconds. The stall is measured over the first 1.5 of them, so
        // the dialog is certainly still waiting for the server during the whole measurement.
        r.delayMs = 5000;
        return r;
    }());
    client = norbrel_api::ServerApiClient(task.baseUrl());
    make();
    if (!win) win = std::make_unique<QWidget>();
    win->resize(1200, 860);
    win->show();
    // Built here and not with open, which would wait until startup is done and so sit through the
    // very delay this part wants to observe.
    auto* d = new NorbrelAssistantSettingsDialog(
        *pc, 0, [] {}, [](bool) {}, settings, env(true));
    AdaptiveDialogFrame::present(win.get(), d);
    // The request goes out after the first frame; the wait for its answer is what is measured.
    ASSERT_TRUE(test_support::spinUntil([&] { return task.http().requests().size() >= 1; }));
    test_support::UiStallMeter meter;
    meter.start();
    test_support::spinFor(1500);
    EXPECT_FALSE(d->startupDone()) << "the answer is still held";
    EXPECT_TRUE(d->isVisible());
    meter.stop();
    EXPECT_LT(meter.longestStallMs(), 100.0);
    // The dialog is closed while its request is pending. About 1.5 seconds have passed and 4 more
    // follow, 5.5 in all, so the answer held for 5 seconds arrives after the dialog has been
    // deleted.
    d->done();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The late answer reaches no dialog.
    test_support::spinFor(4000);
}

// ---- the selector ---------------------------------------------------------------------------

TEST_F(Ui_AssistantSettings, TheSelectorWorksOutItsValueAndNotifiesInOrder) {
    // Whether loading from an empty keyring leaves any profile is not assumed: with none the value
    // is the gemini provider, otherwise the first profile. The list is then emptied before the
    // known three are seeded.
    EXPECT_EQ(AgentLlmSelectorWidget::currentValue(*settings, std::nullopt, ""),
              settings->profiles().empty() ? "provider:gemini" : "profile:" + settings->profiles().front().id());
    await(settings->saveAllProfiles({}));
    seedThree();
    struct Case {
        const char* name;
        std::optional<QString> id;
        QString key;
        QString value, shown;
    };
    // The value and what the list shows are separate. A stale id gives the selected profile even
    // though a provider key came with it. "bogus" stays in the value as provider:bogus, but the
    // list has no such entry and shows profile:a.
    const std::vector<Case> cases = {
        {"a profile id", "b", "", "profile:b", "profile:b"},
        {"a stale id falls back silently", "gone", "openai", "profile:a", "profile:a"},
        {"a provider without an id", std::nullopt, "mistral", "provider:mistral", "provider:mistral"},
        {"an unknown key shows the first profile", std::nullopt, "bogus", "provider:bogus", "profile:a"},
        {"nothing given: the selected profile", std::nullopt, "", "profile:a", "profile:a"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const QString v = AgentLlmSelectorWidget::currentValue(*settings, k.id, k.key);
        EXPECT_EQ(v, k.value);
        EXPECT_EQ(AgentLlmSelectorWidget::shownValue(*settings, v), k.shown);
    }

    std::vector<QString> heard;
    AgentLlmSelectorArgs args;
    args.settings = settings;
    args.selectedProfileId = QStringLiteral("gone");
    args.onProfileChanged = [&](std::optional<QString> id) { heard.push_back("profile:" + id.value_or("<none>")); };
    args.onProviderChanged = [&](const QString& key) { heard.push_back("provider:" + key); };
    AgentLlmSelectorWidget selector(args);
    EXPECT_TRUE(heard.empty()) << "a stale id is not reported";
    ASSERT_NE(selector.summary(), nullptr);
    EXPECT_EQ(selector.summary()->findChild<QLineEdit*>("ro_model_a")->text(), "gpt-5");
    const int divider = selector.list()->findData(QString::fromLatin1(AgentLlmSelectorWidget::kDivider));
    ASSERT_GE(divider, 0);
    auto* model = qobject_cast<QStandardItemModel*>(selector.list()->model());
    EXPECT_FALSE(model->item(divider)->isEnabled());
    // The divider is disabled, so a user cannot pick it. The handler is called directly to show
    // that it ignores the divider as well and notifies nobody.
    selector._onChosen(AgentLlmSelectorWidget::kDivider);
    EXPECT_TRUE(heard.empty());
    // Choosing a provider sends two calls: the profile is cleared first, then the provider is
    // named. A listener can rely on the old profile being gone when the provider arrives. Choosing
    // a profile sends just the one call.
    selector._onChosen("provider:ollama");
    selector._onChosen("profile:c");
    EXPECT_EQ(heard, (std::vector<QString>{"profile:<none>", "provider:ollama", "profile:c"}));

    await(settings->saveAllProfiles({}));
    LlmSettingsService empty;
    EXPECT_EQ(AgentLlmSelectorWidget::currentValue(empty, std::nullopt, ""), "provider:gemini");
}

// ---- the dialog -----------------------------------------------------------------------------

QStringList filesHolding(const QString& root, const QByteArray& secret) {
    // Compares raw bytes, so databases, settings and logs are searched alike without knowing their
    // formats. Hidden and system files are included because the directory walk leaves them out by
    // default. The paths are returned, not just a yes or no, so a failure can name the file.
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret)) found << path;
    }
    return found;
}

TEST_F(Ui_AssistantSettings, ASessionKeyReachesOnlyTheController) {
    // Capture starts before the profiles are seeded and the dialog is opened, so lines logged at
    // any step of the test are searched at the end.
    test_support::LogCapture logs;
    seedThree();
    auto& c = make();
    NorbrelAssistantSettingsDialog* d = open(NorbrelAssistantSettingsDialog::llmSettings);
    EXPECT_EQ(d->tabs()->currentIndex(), 1);
    EXPECT_FALSE(d->modelState().useCustomModel);
    const int openai = d->selector()->list()->findData("provider:openai");
    // Setting the index in code does not emit activated, which Qt sends only for a choice by the
    // user. The signal is emitted by hand so that the selector handles it as a real choice.
    d->selector()->list()->setCurrentIndex(openai);
    Q_EMIT d->selector()->list()->activated(openai);
    ASSERT_TRUE(test_support::spinUntil([&] { return d->modelState().customProvider == Provider::openai; }));
    EXPECT_TRUE(d->modelState().useCustomModel);
    auto* key = d->customForm()->findChild<mcp_ui_core::SecretField*>();
    ASSERT_NE(key, nullptr);
    // Cleared first so that the typed text is the entire key, whatever the provider switch put
    // into the field.
    key->editor()->clear();
    QTest::keyClicks(key->editor(), kCanary);
    d->modelState().model.setText("gpt-canary");
    QTest::mouseClick(d->applyCustomButton(), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return c.customLlmConfig().has_value(); }));
    // Gives writes started by the click time to land. A search made too early could miss a key
    // that reaches a file or the log a moment later.
    test_support::spinFor(300);
    EXPECT_EQ(c.customLlmConfig()->apiKey(), kCanary);
    EXPECT_EQ(c.llmConfig().apiKey(), kCanary);
    // Applying a session model calls the dialog's flag callback exactly once, with true.
    EXPECT_EQ(flags, std::vector<bool>{true});
    // Out of range, the field says so beside the value it keeps.
    QTest::mouseClick(d->findChild<QPushButton*>("advancedToggle"), Qt::LeftButton);
    d->modelState().temperature.setText("2.5");
    auto* range = d->findChild<QLabel*>("temperatureRange");
    ASSERT_NE(range, nullptr);
    EXPECT_TRUE(range->isVisible());
    EXPECT_EQ(range->text(), L::of().asdRangeTemperature());
    EXPECT_DOUBLE_EQ(d->modelState()._buildCustomLlmConfigFromFields().temperature(), 2.5);
    test_support::Screenshot::save(win.get(), "llm_custom_wide", win->size());
    win->resize(650, 860);
    QCoreApplication::processEvents();
    // Below 700 px the dialog shrinks with its window and fills it.
    EXPECT_EQ(d->geometry(), QRect(QPoint(0, 0), win->size()));
    test_support::Screenshot::save(win.get(), "llm_custom_650", win->size());
    win->resize(1200, 860);
    QCoreApplication::processEvents();
    EXPECT_LT(d->width(), 1200);
    EXPECT_GT(d->x(), 0) << "framed again, inside the window's margins";
    win->resize(650, 860);
    QCoreApplication::processEvents();
    EXPECT_EQ(d->geometry(), QRect(QPoint(0, 0), win->size()));

    store->reload();
    EXPECT_TRUE(filesHolding(home.path(), kCanary.toUtf8()).isEmpty())
        << filesHolding(home.path(), kCanary.toUtf8()).join(", ").toStdString();
    // The keyring is where saved profile keys belong, but a session key must not get there either.
    // contains is used because a stored value could hold the key inside a larger text.
    const auto keyring = await(SecureStorage::instance()->readAll());
    for (const QString& value : keyring.values()) EXPECT_FALSE(value.contains(kCanary));
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains(kCanary)) << line.toStdString();
}

TEST_F(Ui_AssistantSettings, TheKeyboardSwitchesTabsWalksInOrderAndEscAsks) {
    seedThree();
    make();
    NorbrelAssistantSettingsDialog* d = open(0);
    win->activateWindow();
    d->systemPromptField()->setFocus();
    QTest::keyClick(d->systemPromptField(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(d->tabs()->currentIndex(), 1);
    // After the tab change the focus may be nowhere, and sending a key to a null widget would
    // crash, so the dialog itself takes the key in that case.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key_Tab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(d->tabs()->currentIndex(), 0);

    // Tab from the prompt walks down the tab, never up, to "Save & Apply".
    d->systemPromptField()->setFocus();
    QWidget* content = d->tabs()->widget(0);
    int lastY = -1;
    bool reached = false;
    // Sixty steps are a cap, so a focus chain that circles inside the tab cannot loop for ever.
    // Focus leaving the tab ends the walk too. In both cases reached stays false and the check
    // after the loop fails.
    for (int i = 0; i < 60 && !reached; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        ASSERT_NE(f, nullptr);
        if (!content->isAncestorOf(f)) break;
        const int y = f->mapTo(content, QPoint(0, 0)).y();
        // Positions are taken relative to the tab's content, so scrolling to the focused control
        // does not change them. The 8 pixels allow for controls in one row whose tops differ a
        // little: after one at y 200, the next may sit at 192 but not at 191.
        EXPECT_GE(y, lastY - 8) << f->objectName().toStdString();
        lastY = y;
        reached = f == d->saveApplyButton();
    }
    EXPECT_TRUE(reached);

    // Esc with session-model edits asks; Keep editing stays, Discard closes.
    d->tabs()->setCurrentIndex(1);
    d->_switchCustomProvider(Provider::claude);
    d->modelState().model.setText("claude-typed");
    // A tap beside the dialog neither closes it nor drops the edits.
    QWidget* layer = &DialogLayer::of(win.get());
    QTest::mouseClick(layer, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    test_support::spinFor(100);
    EXPECT_EQ(DialogLayer::of(win.get()).topDialog(), d);
    EXPECT_EQ(closes, 0);
    // Esc is sent to the selector, a child deep in the dialog, because that is where the focus
    // usually is. It has to reach the dialog from there instead of being lost in the list.
    d->selector()->list()->setFocus();
    QTest::keyClick(d->selector()->list(), Qt::Key_Escape);
    ASSERT_TRUE(test_support::spinUntil(
        [&] { return qobject_cast<UnsavedChangesDialog*>(DialogLayer::of(win.get()).topDialog()) != nullptr; }));
    auto* ask = qobject_cast<UnsavedChangesDialog*>(DialogLayer::of(win.get()).topDialog());
    QTest::mouseClick(ask->keepEditingButton(), Qt::LeftButton);
    test_support::spinFor(200);
    EXPECT_EQ(closes, 0);
    QTest::mouseClick(d->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil(
        [&] { return qobject_cast<UnsavedChangesDialog*>(DialogLayer::of(win.get()).topDialog()) != nullptr; }));
    // Fetched again because the first question was answered and closed; its pointer must not be
    // used for the second one.
    ask = qobject_cast<UnsavedChangesDialog*>(DialogLayer::of(win.get()).topDialog());
    QTest::mouseClick(ask->discardButton(), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return closes == 1; }));
    EXPECT_FALSE(pc->customLlmConfig().has_value()) << "discarded edits are not applied";
}

} // namespace

namespace {

// A language change while the dialog is open, as the root view sends it.
void switchLanguage(QWidget* window, const QString& code) {
    // Both text tables are switched before the event goes out, since widgets read their new texts
    // while handling it. sendEvent runs the handlers at once and QWidget passes a language change
    // on to its children, so the open dialog gets it too. The last call handles what the
    // relabelling posted, such as layout updates.
    L::setActiveLocale(code);
    mcp_ui_core::McpPlaygroundLocalizations::install(code);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window, &change);
    QCoreApplication::processEvents();
}

// Restores English in a destructor, so it also happens when a failed ASSERT returns early. The
// language is global, and a test left in German would make later comparisons with English text
// fail.
struct BackToEnglish {
    ~BackToEnglish() {
        L::setActiveLocale(QStringLiteral("en"));
        mcp_ui_core::McpPlaygroundLocalizations::install(QStringLiteral("en"));
    }
};

} // namespace

// The dialog relabels in place: the tab, what was typed, the focus and the
// place scrolled to stay; the texts, the servers' names, the placed cards and
// a shown range warning follow the new language.
TEST_F(Ui_AssistantSettings, ALanguageChangeWhileOpenRelabelsAndKeepsWhatWasEntered) {
    const BackToEnglish restore;
    seedThree();
    make();
    servers = {server("files", "Files", {"fs_read"}, "description")};
    // The low height of 520 makes the first tab taller than its view. Without a scroll range there
    // would be no position to keep.
    NorbrelAssistantSettingsDialog* d = open(0, QSize(1200, 520));
    // Read again on the change: the names come in the new language.
    servers = {server("files", "Dateien", {"fs_read"}, "description")};
    d->systemPromptField()->setPlainText(QStringLiteral("typed prompt"));
    auto* agentScroll = qobject_cast<QScrollArea*>(d->tabs()->widget(0));
    ASSERT_NE(agentScroll, nullptr);
    ASSERT_TRUE(test_support::spinUntil([&] { return agentScroll->verticalScrollBar()->maximum() > 0; }));
    agentScroll->verticalScrollBar()->setValue(agentScroll->verticalScrollBar()->maximum() / 2);
    const int scrolled = agentScroll->verticalScrollBar()->value();

    d->tabs()->setCurrentIndex(1);
    d->_switchCustomProvider(Provider::claude);
    d->modelState().model.setText(QStringLiteral("claude-typed"));
    auto* advanced = d->findChild<QPushButton*>(QStringLiteral("advancedToggle"));
    ASSERT_NE(advanced, nullptr);
    advanced->setChecked(true);
    auto* temperature = d->findChild<QLineEdit*>(QStringLiteral("temperature"));
    ASSERT_NE(temperature, nullptr);
    win->activateWindow();
    temperature->setFocus();
    // The old text is selected so that typing replaces it. The field then holds exactly "7", which
    // is out of range and brings up the warning.
    temperature->selectAll();
    QTest::keyClicks(temperature, QStringLiteral("7"));
    auto* warning = d->findChild<QLabel*>(QStringLiteral("temperatureRange"));
    ASSERT_NE(warning, nullptr);
    ASSERT_FALSE(warning->text().isEmpty());
    const QString englishWarning = warning->text();

    switchLanguage(win.get(), QStringLiteral("de"));
    const L& de = L::of();
    // If the language had not changed, the comparisons below would match English with English and
    // pass without proving anything, so the test stops here in that case.
    ASSERT_NE(de.asdTabLlm(), QStringLiteral("LLM Settings")) << "German table not active";

    test_support::Screenshot::save(win.get(), "llm_after_switch_to_german", win->size());
    // Kept.
    EXPECT_EQ(d->tabs()->currentIndex(), 1);
    // Comparing pointers shows that the same field is still there. A rebuilt field could hold the
    // same text but would have lost its focus and cursor.
    EXPECT_EQ(temperature, d->findChild<QLineEdit*>(QStringLiteral("temperature"))) << "the field was replaced";
    EXPECT_EQ(temperature->text(), QStringLiteral("7"));
    EXPECT_EQ(QApplication::focusWidget(), temperature);
    EXPECT_EQ(d->modelState().model.text(), QStringLiteral("claude-typed"));
    EXPECT_TRUE(d->modelState().hasUnappliedEdits());
    EXPECT_EQ(d->systemPromptField()->toPlainText(), QStringLiteral("typed prompt"));
    EXPECT_TRUE(advanced->isChecked());
    // Relabelled.
    EXPECT_EQ(d->tabs()->tabText(0), de.asdTabAgent().replace(QLatin1Char('&'), QStringLiteral("&&")));
    EXPECT_EQ(warning->text(), de.asdRangeTemperature());
    EXPECT_NE(warning->text(), englishWarning);
    // The caption is the first label found under the field's parent. value(0) gives null when
    // there is none, so the next assertion fails cleanly instead of the test reading past an empty
    // list.
    auto* caption = qobject_cast<QLabel*>(temperature->parentWidget()->findChildren<QLabel*>().value(0));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), de.asdTemperature());
    EXPECT_EQ(temperature->placeholderText(), de.asdTemperatureHint());
    auto* card = d->findChild<QWidget*>(QStringLiteral("toolPermissionsCard"));
    ASSERT_NE(card, nullptr);
    QStringList cardTexts;
    for (auto* l : card->findChildren<QLabel*>()) cardTexts << l->text();
    EXPECT_TRUE(cardTexts.contains(de.atcPermTitle())) << cardTexts.join(u'|').toStdString();

    d->tabs()->setCurrentIndex(0);
    QCoreApplication::processEvents();
    // Checked only after returning to the first tab and letting events run, so the position has
    // survived the relabelling, the replaced cards and the tab change.
    EXPECT_EQ(agentScroll->verticalScrollBar()->value(), scrolled);
    test_support::Screenshot::save(win.get(), "agent_after_switch_to_german", win->size());
    // The card is found under the same name as before because that comes from the server's type,
    // "files". Its title must be the name from the list as read again during the change.
    auto* tile = d->findChild<QWidget*>(QStringLiteral("group_tile_files"));
    ASSERT_NE(tile, nullptr);
    auto* title = tile->findChild<QLabel*>(QStringLiteral("groupTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Dateien"));
}
