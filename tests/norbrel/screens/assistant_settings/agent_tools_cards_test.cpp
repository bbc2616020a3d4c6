// The cards of the assistant settings' "Agent & Tools" tab over a real
// playground controller, the real settings services in a temporary home, the
// real local database, a real crawl of the fixture site and a real document
// run: permissions and session auto-save, the sub-agents card and dialog
// (locally and against the fake task server), and both index runs with their
// stop, their progress and the closing of the dialog mid-run.
#include "norbrel/screens/assistant_settings/agent_tools_cards.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/tool_permission_settings.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/providers/subagents_list_provider.h"
#include "norbrel/screens/assistant_settings/agent_index_runs.h"
#include "norbrel/screens/assistant_settings/norbrel_assistant_settings_dialog.h"
#include "norbrel/screens/assistant_settings/sub_agent_dialog.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/session_service.h"
#include "norbrel/services/storage/sub_agent_database_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/norbrel/mcp/servers/website_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

using namespace norbrel;
using test_support::await;

// Fills in only the fields the group tiles and their descriptions need; whatever else the struct
// holds keeps its default. The type is what the tests later use to find a tile, as in
// "group_tile_" + type.
InternalMcpInfo server(const QString& type, const QString& name, QStringList tools) {
    InternalMcpInfo i;
    i.type = type;
    i.displayName = name;
    i.description = name + QStringLiteral(" tools");
    i.toolNames = std::move(tools);
    return i;
}

// One fixture serves every suite here: each alias made with using gives TEST_F its own suite name
// while setup and teardown stay the same. The members hold whatever must outlive the dialog,
// because the dialog, the card hooks and the controller only refer to them.
class AgentToolsFixture : public ui_test::UiFixture {
protected:
    // The order matters. The language is fixed first because several tests compare literal English
    // texts, the in-memory keyring is installed before any settings service loads, and the
    // database is initialised before the two settings services and the sub-agent store use it.
    void SetUp() override {
        UiFixture::SetUp();
        setLanguage(QStringLiteral("en"));
        keyring = std::make_shared<website_test::MemoryKeyring>();
        SecureStorage::setInstance(keyring);
        await(DuckDbService::instance().init());
        await(DataSourcesSettingsService::instance().load());
        await(LlmSettingsService::instance().load());
        AgentToolsCards::install();
        // Clears hooks a former test may have left. It has to come before the two assignments
        // below, which it would otherwise wipe out.
        AgentToolsCards::resetHooks();
        store = std::make_unique<SubAgentDatabaseService>(DuckDbService::instance());
        list = SubAgentsListNotifier::create(*store);
        // The list is built to its end before any dialog opens, so the cards start with a loaded
        // list. The hook below then hands out this same notifier, which lets a test refresh it
        // from outside and see the card follow.
        await(list->build());
        AgentToolsCards::hooks().subAgents = [this] { return list; };
        // Keeps copies of picked files inside a temporary folder. The path is a subfolder that
        // nothing creates here, so an import also has to cope with a missing target.
        AgentToolsCards::hooks().importFolder = [this] { return importDir.filePath("norbrel_indexed_files"); };
        // The controller starts with an empty list of local tools and begins loading by itself.
        // Tests may only open the dialog once that has finished, and a failed wait here is fatal,
        // so the test body is then not run.
        pc = std::make_unique<mcp_ui_core::PlaygroundController>(mcp_core::McpLocalToolList{}, std::nullopt,
                                                                 std::make_shared<test_support::RecordingDelegate>());
        ASSERT_TRUE(waitUntil([&] { return !pc->isLoading(); }));
    }
    // Takes things apart from the outside in: the dialog first, then the window, then the
    // controller the dialog was given by reference. The event rounds in between let closing and
    // pending work finish while those objects still exist. Hooks go before the list they hand out,
    // and the list goes before the store it was created on.
    void TearDown() override {
        if (dialog) dialog->done();
        QCoreApplication::processEvents();
        _window.reset();
        QCoreApplication::processEvents();
        if (pc) pc->dispose();
        pc.reset();
        AgentToolsCards::resetHooks();
        // A reload still going on uses the store.
        waitUntil([&] { return list->state().kind != SubAgentsListState::Kind::Loading; }, 5000);
        list.reset();
        store.reset();
        UiFixture::TearDown();
    }

    // The dialog's view of the outside world, with fixed answers in place of real lookups. Two
    // servers are offered because their tiles contain the website and the document section;
    // global, installed and bridge servers stay empty.
    AssistantSettingsEnvironment env() {
        AssistantSettingsEnvironment e;
        e.isRemote = [] { return false; };
        // Server mode depends on this answer alone; isRemote stays false throughout. The URL is
        // read at each call, not when the environment is made, so a test switches modes by setting
        // serverUrl before open() and clearing it afterwards.
        e.serverClient = [this]() -> std::optional<norbrel_api::ServerApiClient> {
            if (serverUrl.isEmpty()) return std::nullopt;
            return norbrel_api::ServerApiClient(serverUrl);
        };
        e.availableServers = [] {
            return std::vector<InternalMcpInfo>{server("website_search", "Website Search", {"search_indexed_websites"}),
                                                server("document", "Documents", {"search_documents"})};
        };
        e.globalServers = [] { return std::vector<norbrel_api::McpToolConfig>{}; };
        e.installedServers = [] { return std::vector<norbrel_api::GithubMcpServerDefinition>{}; };
        e.pyBridge = [] { return InternalMcpInfo{}; };
        return e;
    }

    // Opens the dialog on its first tab in a window of the given size and returns once its startup
    // work is done. The wait uses EXPECT because ASSERT needs a function returning void. The
    // reference is good only until the dialog closes; tests that close it go on with the QPointer
    // member, which turns null on deletion.
    NorbrelAssistantSettingsDialog& open(QSize size = QSize(1200, 900)) {
        QWidget& win = window(size);
        auto* d = new NorbrelAssistantSettingsDialog(
            *pc, 0, [this] { ++closes; }, {}, LlmSettingsService::instance().shared_from_this(), env());
        AdaptiveDialogFrame::present(&win, d);
        dialog = d;
        EXPECT_TRUE(waitUntil([&] { return dialog->startupDone(); }));
        return *d;
    }
    // Expands a server's group and gives its section.
    QWidget* section(const QString& type, const char* name) {
        auto* tile = dialog->findChild<QWidget*>("group_tile_" + type);
        if (!tile) return nullptr;
        click(tile->findChild<QToolButton*>("groupExpand_" + type));
        QWidget* found = nullptr;
        // Searches from the dialog and repeats the search on every poll, since opening a group
        // rebuilds the tiles and a widget found before the click could belong to a replaced tile.
        // Visibility is part of the condition because the section may exist before it is shown.
        waitUntil([&] { return (found = dialog->findChild<QWidget*>(name)) && found->isVisible(); });
        return found;
    }
    // Waits for a child widget to appear, by type and object name, and gives null when the wait
    // runs out. Without a parent the whole dialog is searched. Passing one matters for names that
    // occur in several places.
    template <class T>
    T* find(const char* name, QWidget* in = nullptr) {
        T* w = nullptr;
        waitUntil([&] { return (w = (in ? in : static_cast<QWidget*>(dialog))->findChild<T*>(name)) != nullptr; });
        return w;
    }
    // Belongs to the window, not to the dialog, so it can still be asked after the dialog has
    // closed. The tests that close mid-run rely on this to show that no message appears.
    SnackBar& snack() { return SnackBar::of(_window.get()); }
    bool waitSnack(const QString& text) {
        return waitUntil([&] { return snack().currentText() == text; });
    }
    // The table name is put into the text because SQL cannot bind an identifier as a parameter;
    // callers pass fixed names only. The count comes back as the single column of the single row.
    std::int64_t rows(const char* table) {
        const auto r = await(DuckDbService::instance().query(QStringLiteral("SELECT count(*) FROM %1").arg(table)));
        return r.front().front().toInteger();
    }
    static DataSourcesSettingsService& sources() { return DataSourcesSettingsService::instance(); }

    std::shared_ptr<website_test::MemoryKeyring> keyring;
    std::unique_ptr<SubAgentDatabaseService> store;
    std::shared_ptr<SubAgentsListNotifier> list;
    std::unique_ptr<mcp_ui_core::PlaygroundController> pc;
    // Turns null by itself when the dialog is deleted. The mid-run tests wait for exactly that,
    // and TearDown uses it to tell whether there is still a dialog to close.
    QPointer<NorbrelAssistantSettingsDialog> dialog;
    QTemporaryDir importDir;
    int closes = 0;
    QString serverUrl; // set: the dialog works in server mode against it
};

// ---- permissions and session -------------------------------------------------------------

using Ui_AgentToolsPermissions = AgentToolsFixture;

// Starts with no permissions file, so the switches show the built-in defaults. One key press must
// then write the complete file, including the three values nobody touched, and the controller's
// own settings must agree with it.
TEST_F(Ui_AgentToolsPermissions, NoFileMeansOnlyReadAndASwitchWritesAllFourLines) {
    const QString path = mcp_ui_core::ToolPermissionSettings::defaultStoragePath();
    ASSERT_FALSE(QFile::exists(path));
    open();
    auto* card = find<QWidget>("toolPermissionsCard");
    ASSERT_TRUE(card);
    const std::vector<std::pair<const char*, bool>> expected = {
        {"permRead", true}, {"permWrite", false}, {"permExecute", false}, {"permNetwork", false}};
    for (const auto& [name, on] : expected) {
        SCOPED_TRACE(name);
        auto* s = card->findChild<SwitchButton*>(name);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->isChecked(), on);
    }
    EXPECT_TRUE(card->findChildren<QLabel*>().size() > 0);
    bool subtitle = false;
    // The label has no name to look up, so the texts of all labels in the card are compared and
    // joined with OR: one match is enough.
    for (auto* l : card->findChildren<QLabel*>()) subtitle |= l->text() == L::of().atcPermNetworkInfo();
    EXPECT_TRUE(subtitle);

    // Keyboard: the four switches follow one another; Space switches.
    auto* read = card->findChild<SwitchButton*>("permRead");
    read->setFocus();
    // Walks the focus chain from permRead, so the three names also fix the order of the switches.
    // Each Tab goes to whichever widget has the focus at that moment, which makes a wrong stop
    // show up as a wrong name in the same step.
    for (const char* next : {"permWrite", "permExecute", "permNetwork"}) {
        key(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
    }
    card->findChild<SwitchButton*>("permWrite")->setFocus();
    // Space turns permWrite from off to on. The file is checked right after the key without
    // waiting, so the save has to be complete by then. Of the four lines only write differs from
    // the defaults: true, true, false, false.
    key(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(QFile::exists(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    for (const char* line : {"auto_approve_read: true", "auto_approve_write: true", "auto_approve_execute: false",
                             "auto_approve_network: false"})
        EXPECT_TRUE(text.contains(line)) << line;
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList({"permissions*"}, QDir::Files), QStringList{"permissions.yaml"})
        << "written through a temporary file that is gone";
    EXPECT_TRUE(pc->toolPermissions().autoApproveWrite());
}

TEST_F(Ui_AgentToolsPermissions, AnOldFileWithNetworkOnKeepsIt) {
    const QString path = mcp_ui_core::ToolPermissionSettings::defaultStoragePath();
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The fourth flag is the network one, the only flag beyond reading that is on. The controller
    // was made in SetUp before this file existed, so the switch can only show it if the file is
    // read after that point.
    f.write(mcp_ui_core::ToolPermissionSettings::format({true, false, false, true}).toUtf8());
    // Closing flushes the text to disk; the dialog opened next would otherwise be able to read an
    // empty file.
    f.close();
    open();
    EXPECT_TRUE(find<SwitchButton>("permNetwork")->isChecked());
}

using Ui_AgentToolsSession = AgentToolsFixture;

TEST_F(Ui_AgentToolsSession, SwitchesAndResetKeepPatternSizeAndTurns) {
    // None of these values is left at its default, so a switch or a reset that saved a fresh
    // settings object instead of changing one field would show up in the checks at the end.
    SessionSettings s;
    s.autoSavePattern = "mine_{timestamp}.json";
    s.maxSizeMb = 3;
    s.maxTurns = 7;
    s.autoSaveDir = "/nowhere/sessions";
    await(SessionService::instance().updateSettings(s));
    open();
    auto* card = find<QWidget>("sessionAutoSaveCard");
    ASSERT_TRUE(card);
    auto* dir = card->findChild<QLabel*>("autoSaveDirLabel");
    EXPECT_EQ(dir->toolTip(), "/nowhere/sessions") << "a missing folder still shows as configured";
    auto* reset = card->findChild<QToolButton*>("resetAutoSaveDir");
    EXPECT_TRUE(reset->isVisible());

    click(card->findChild<SwitchButton*>("autoSaveSwitch"));
    // The save runs asynchronously, so the test waits for the service's value before it goes on.
    // Otherwise the next switch could act on settings that still lack this change.
    ASSERT_TRUE(waitUntil([] { return !SessionService::instance().autoSaveEnabled(); }));
    click(card->findChild<SwitchButton*>("promptContinueSwitch"));
    ASSERT_TRUE(waitUntil([] { return !SessionService::instance().promptContinueLast(); }));
    click(reset);
    ASSERT_TRUE(waitUntil([&] { return !reset->isVisible(); }));
    const SessionSettings& now = SessionService::instance().settings();
    EXPECT_EQ(now.autoSavePattern, "mine_{timestamp}.json");
    EXPECT_EQ(now.maxSizeMb, 3);
    EXPECT_EQ(now.maxTurns, 7);
    EXPECT_TRUE(now.autoSaveDir.isEmpty());
    // After the reset the stored folder is empty, and the label shows the folder that the service
    // then works out, marked as the default.
    EXPECT_EQ(dir->toolTip(), SessionService::instance().resolveSessionsDirectory() + " (Default)");
    // The fallback "x" makes a missing key fail the check: the reset has to write an empty value,
    // not just leave the key out.
    EXPECT_EQ(PreferencesStore::instance()->getString("session_auto_save_dir").value_or("x"), "");
    EXPECT_EQ(PreferencesStore::instance()->getInt("session_max_turns"), 7);
}

TEST_F(Ui_AgentToolsSession, ANarrowWindowHasNeitherCard) {
    // 620 pixels is meant to be below the width at which the two cards appear. find() first waits
    // for the sub-agents card, so the absence checks after it look at a tab that has been built,
    // not at one that is still empty.
    open(QSize(620, 800));
    EXPECT_TRUE(find<QWidget>("subAgentsCard"));
    EXPECT_FALSE(dialog->findChild<QWidget*>("toolPermissionsCard"));
    EXPECT_FALSE(dialog->findChild<QWidget*>("sessionAutoSaveCard"));
}

// ---- sub-agents --------------------------------------------------------------------------

using Ui_AgentToolsSubAgents = AgentToolsFixture;

// Reads through the store, so the answer comes from wherever the store currently looks. With a
// server client set that is the server; the remote test clears the lookup before it asks for the
// local rows.
QStringList storedKeys(SubAgentDatabaseService& store) {
    QStringList keys;
    for (const auto& d : await(store.getAllSubagents())) keys << d.key();
    return keys;
}

TEST_F(Ui_AgentToolsSubAgents, CreateEditDeleteAndSeedLocally) {
    open();
    auto* card = find<QWidget>("subAgentsCard");
    auto* title = card->findChild<QLabel*>("subAgentsTitle");
    // A fresh database already holds the six samples by the time the card shows them. The counts
    // below build on this: 7 after adding one agent, 6 again after deleting it. For the same
    // reason the samples button has nothing left to add.
    ASSERT_TRUE(waitUntil([&] { return title->text() == "Specialized Sub-Agents (6)"; }))
        << title->text().toStdString();

    click(card->findChild<QPushButton*>("generateSamplesButton"));
    EXPECT_TRUE(waitSnack("All sample sub-agents already exist in database.")) << snack().currentText().toStdString();

    // Add.
    click(card->findChild<QPushButton*>("addSubAgentButton"));
    SubAgentDialog* add = nullptr;
    // The dialog appears asynchronously, so the cast is repeated until the topmost dialog has the
    // right type. The pointer set inside the condition is the one used afterwards.
    ASSERT_TRUE(waitUntil([&] { return (add = qobject_cast<SubAgentDialog*>(topDialog())); }));
    // The blanks around the key and the unreadable turn count are deliberate: the agent must be
    // stored under "my_agent", with 8 turns in place of "abc". The model is left alone and must
    // come out as "default".
    add->keyField()->setText("  my_agent ");
    add->nameField()->setText("Mine");
    add->maxTurnsField()->setText("abc");
    click(add->findChild<QPushButton*>("toolChip_web_search"));
    click(add->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !qobject_cast<SubAgentDialog*>(topDialog()); }));
    // The dialog closing does not yet mean that the list has been reloaded, so the title is
    // awaited separately before the store is read.
    ASSERT_TRUE(waitUntil([&] { return title->text() == "Specialized Sub-Agents (7)"; }));
    auto all = await(store->getAllSubagents());
    auto it = std::find_if(all.begin(), all.end(), [](const auto& d) { return d.key() == "my_agent"; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->maxTurns(), 8);
    EXPECT_EQ(it->tools(), QStringList{"web_search"});
    EXPECT_EQ(it->model(), "default");

    // Edit: the key stays, a template does not overwrite it.
    auto* entry = find<QWidget>("subAgent_my_agent", card);
    click(entry->findChild<QToolButton*>("editSubAgent"));
    SubAgentDialog* edit = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (edit = qobject_cast<SubAgentDialog*>(topDialog())); }));
    EXPECT_FALSE(edit->keyField()->isVisible());
    // Choosing a template on an existing agent replaces name, turns and tools but must leave the
    // hidden key alone. If the key changed, saving would no longer update the same row.
    edit->chooseTemplate(2); // git_auditor
    EXPECT_EQ(edit->keyField()->text(), "my_agent");
    EXPECT_EQ(edit->nameField()->text(), "Git Status, Diff & Commit Auditor");
    click(edit->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !qobject_cast<SubAgentDialog*>(topDialog()); }));
    all = await(store->getAllSubagents());
    it = std::find_if(all.begin(), all.end(), [](const auto& d) { return d.key() == "my_agent"; });
    ASSERT_NE(it, all.end());
    // Both values come from the template: the 8 turns and the web_search tool chosen when the
    // agent was created are gone.
    EXPECT_EQ(it->maxTurns(), 6);
    EXPECT_EQ(it->tools(), (QStringList{"terminal_exec", "fs_read_file", "fs_list_dir"}));

    // Delete asks first; Cancel keeps it.
    for (bool confirm : {false, true}) {
        // The entry is looked up anew in each round, because the list may have been rebuilt since
        // the last one. The first round cancels, so the agent must still exist for the second,
        // which confirms.
        entry = find<QWidget>("subAgent_my_agent", card);
        ASSERT_TRUE(entry);
        click(entry->findChild<QToolButton*>("deleteSubAgent"));
        ConfirmDialog* ask = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (ask = qobject_cast<ConfirmDialog*>(topDialog())); }));
        click(confirm ? ask->confirmButton() : ask->cancelButton());
        ASSERT_TRUE(waitUntil([&] { return !qobject_cast<ConfirmDialog*>(topDialog()); }));
        if (confirm) {
            // The title changes only after the deletion has reached the list. Waiting for it here
            // keeps the store check below from running too early.
            ASSERT_TRUE(waitUntil([&] { return title->text() == "Specialized Sub-Agents (6)"; }));
        }
        EXPECT_EQ(storedKeys(*store).contains("my_agent"), !confirm);
    }
}

TEST_F(Ui_AgentToolsSubAgents, TheDialogReadsItsFieldsAsStored) {
    NamedLlmProfile::Fields f;
    f.id = "p1";
    f.name = "Work";
    f.provider = LlmProvider::openai;
    f.model = "gpt-x";
    const std::vector<NamedLlmProfile> profiles = {NamedLlmProfile(f)};
    struct Assignee {
        const char* model;
        const char* expected;
    };
    // A stored model text is matched against the profile's id, name and model, and all three give
    // the id "p1". An empty text counts as "default", and a text that matches nothing selects the
    // custom entry.
    for (const Assignee& c : std::vector<Assignee>{{"", "default"},
                                                   {"default", "default"},
                                                   {"gpt-x", "p1"},
                                                   {"Work", "p1"},
                                                   {"p1", "p1"},
                                                   {"other", "__custom__"}})
        EXPECT_EQ(AgentToolsCards::assigneeFor(c.model, profiles), c.expected) << c.model;

    open();
    struct Turns {
        const char* text;
        std::int64_t saved;
    };
    // Built directly, without a window, because only the translation between fields and definition
    // is tested. No existing agent means a new one, and false means the full, not the compact,
    // form.
    SubAgentDialog d(list, std::nullopt, false);
    d.keyField()->setText("k");
    // Text that is not a whole number, such as "1.5", falls back to 8. Every whole number is kept
    // as typed, zero and negative ones included, and blanks around it are ignored, so " 12 " gives
    // 12.
    for (const Turns& t : std::vector<Turns>{{"", 8}, {"abc", 8}, {"1.5", 8}, {"0", 0}, {"-3", -3}, {" 12 ", 12}}) {
        d.maxTurnsField()->setText(t.text);
        EXPECT_EQ(d.definition().maxTurns(), t.saved) << t.text;
    }
    d.modelField()->setText("  ");
    EXPECT_EQ(d.definition().model(), "default");

    // Compact: only web tools are offered, a coding tool chosen before stays.
    SubAgentDefinition coder("c", "", "", "default", "", {"fs_read_file", "custom_tool"}, 8);
    SubAgentDialog compact(list, coder, true);
    // The compact form offers the two web tools plus custom_tool, which the agent already had.
    // fs_read_file is not offered but stays in the definition, so saving on a narrow screen does
    // not strip an agent of tools the user cannot see.
    EXPECT_EQ(compact.offeredTools(), (QStringList{"web_search", "fetch", "custom_tool"}));
    EXPECT_EQ(compact.definition().tools(), (QStringList{"fs_read_file", "custom_tool"}));
    compact.chooseTemplate(5); // code_scout: coding tools only
    // The template brings coding tools only, none of which the compact form offers. The choice
    // then falls back to web_search instead of ending up empty, and custom_tool from before is
    // replaced too.
    EXPECT_EQ(compact.chosenTools(), QStringList{"web_search"});

    // The samples' names come in the interface language, as the task editor's list shows them.
    const auto templateNames = [](const SubAgentDialog& dialog) {
        const auto* box = dialog.findChild<QComboBox*>("templateBox");
        QStringList names;
        for (int i = 1; i < box->count(); ++i) names << box->itemText(i);
        return names.join(QLatin1Char('|'));
    };
    EXPECT_TRUE(templateNames(d).contains("Technical Web Researcher (web_researcher)"))
        << templateNames(d).toStdString();
    setLanguage(QStringLiteral("de"));
    // A second dialog is built after the language change, since the names are compared per dialog.
    // The last check makes sure that the English name is gone, not merely joined by the German
    // one.
    SubAgentDialog german(list, std::nullopt, false);
    EXPECT_TRUE(templateNames(german).contains("Technischer Webrechercheur (web_researcher)"))
        << templateNames(german).toStdString();
    EXPECT_FALSE(templateNames(german).contains("Technical Web Researcher"));
}

TEST_F(Ui_AgentToolsSubAgents, ClosingWithEditsAsks) {
    open();
    click(find<QPushButton>("addSubAgentButton"));
    SubAgentDialog* add = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (add = qobject_cast<SubAgentDialog*>(topDialog())); }));
    // One changed field is enough to count as an edit. Cancel must then ask instead of closing.
    add->nameField()->setText("typed");
    click(add->cancelButton());
    UnsavedChangesDialog* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = qobject_cast<UnsavedChangesDialog*>(topDialog())); }));
    click(question->keepEditingButton());
    // Compares with the same pointer, so keeping on editing has to return to the very dialog that
    // was open, with its text intact, not to a new one.
    ASSERT_TRUE(waitUntil([&] { return topDialog() == add; }));
    EXPECT_EQ(add->nameField()->text(), "typed");
    QTest::qWait(200); // the answer reaches the dialog after the question has gone
    click(add->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return (question = qobject_cast<UnsavedChangesDialog*>(topDialog())); }));
    click(question->discardButton());
    ASSERT_TRUE(waitUntil([&] { return !qobject_cast<SubAgentDialog*>(topDialog()); }));
    EXPECT_FALSE(storedKeys(*store).contains("typed"));
}

TEST_F(Ui_AgentToolsSubAgents, ARemoteFailureShowsInRedAndStoresNothingLocally) {
    test_support::FakeTaskServer server;
    const QString url = server.baseUrl();
    // The lookup captures the URL by value and builds a new client at each call. It is set before
    // the refresh, so the list already loaded from the local database is replaced by the server's
    // list, which is empty; the card's empty state below shows that.
    store->setServerClientLookup(
        [url] { return std::optional<norbrel_api::ServerApiClient>(norbrel_api::ServerApiClient(url)); });
    await(list->refresh());
    open();
    auto* card = find<QWidget>("subAgentsCard");
    ASSERT_TRUE(waitUntil([&] { return card->findChild<QWidget*>("subAgentsEmpty"); }));

    // The queued answer is used up by the first POST to this path, which is the save below. It
    // stands for a server that is reachable but refuses to create the agent.
    server.http().enqueue("POST", "/api/v1/subagents", test_support::FakeResponse::json({{"error", "boom"}}, 500));
    click(card->findChild<QPushButton*>("addSubAgentButton"));
    SubAgentDialog* add = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (add = qobject_cast<SubAgentDialog*>(topDialog())); }));
    add->keyField()->setText("remote_one");
    click(add->saveButton());
    ASSERT_TRUE(waitUntil([&] { return !add->errorText().isEmpty(); }));
    EXPECT_TRUE(add->errorText().startsWith(L::of().atcSubFailed()));
    EXPECT_EQ(add->keyField()->text(), "remote_one") << "the fields stay";
    EXPECT_EQ(qobject_cast<SubAgentDialog*>(topDialog()), add);
    // Checks both sides for leftovers: the server has no agent, and, once the lookup is removed,
    // neither has the local database.
    EXPECT_TRUE(server.state()["subagents"].empty());
    store->setServerClientLookup({});
    EXPECT_FALSE(storedKeys(*store).contains("remote_one")) << "no local stand-in";
}

// ---- website -----------------------------------------------------------------------------

TEST(Ui_AgentToolsWebsiteRules, UrlsChipsAndLimits) {
    struct Url {
        const char* typed;
        std::optional<QString> stored;
    };
    for (const Url& c : std::vector<Url>{{"docs.example.com/guide", QString("https://docs.example.com/guide")},
                                         {"  http://a.example  ", QString("http://a.example")},
                                         {"https://b.example/x/", QString("https://b.example/x/")},
                                         {"", std::nullopt},
                                         {"http://", std::nullopt}})
        EXPECT_EQ(AgentToolsCards::normalizedWebsiteUrl(c.typed), c.stored) << c.typed;
    for (const auto& [url, label] :
         std::vector<std::pair<QString, QString>>{{"https://a.example/", "a.example"},
                                                  {"https://a.example", "a.example"},
                                                  {"https://a.example/docs/", "a.example/docs/"},
                                                  {"not a url", "not a url"}})
        EXPECT_EQ(AgentToolsCards::websiteChipLabel(url), label) << url.toStdString();
    // Commas, semicolons and line breaks all separate; blanks are trimmed and empty pieces
    // dropped, so the trailing ",, " adds nothing.
    EXPECT_EQ(AgentToolsCards::splitWebsiteUrls("a, b;c\nd ,, "), (QStringList{"a", "b", "c", "d"}));
    // The typed number wins if it is positive, otherwise the stored one is taken, and the result
    // is then kept within 1 to 1000. So "x" with 2000 stored gives 1000, and an empty text with 0
    // stored gives 1. "040" is read as decimal 40, not as octal.
    for (const auto& [text, stored, limit] : std::vector<std::tuple<QString, int, int>>{
             {"50", 100, 50}, {"5000", 100, 1000}, {"0", 100, 100}, {"x", 2000, 1000}, {"", 0, 1}, {"040", 100, 40}})
        EXPECT_EQ(AgentToolsCards::websiteMaxPages(text, stored), limit) << text.toStdString();
    // Both kinds of path separator are understood whatever the system, and one at the end is
    // ignored. A bare "/" has no last part and is shown as it is.
    for (const auto& [path, label] : std::vector<std::pair<QString, QString>>{
             {"C:\\Users\\me\\Docs\\", "Docs"}, {"/home/me/notes", "notes"}, {"/", "/"}, {"plain", "plain"}})
        EXPECT_EQ(AgentToolsCards::folderChipLabel(path), label) << path.toStdString();
    EXPECT_EQ(AgentToolsCards::_formatLastIndexed(std::nullopt), norbrel::L::of().atcNeverIndexed());
    EXPECT_EQ(AgentToolsCards::_formatLastIndexed(mcp_core::DateTime::fromFields(2025, 3, 7, 9, 5, 2)),
              "2025-03-07 09:05:02");
}

using Ui_AgentToolsFocus = AgentToolsFixture;

// A tile opened by its button is rebuilt; the keyboard then goes on from that
// button into the rebuilt tile (its switch, then its section), never into the
// tiles the rebuild replaced.
TEST_F(Ui_AgentToolsFocus, TabGoesOnIntoTheRebuiltTile) {
    open();
    QWidget* sec = section("website_search", "websiteSearchSection");
    ASSERT_TRUE(sec);
    // Looked up only after the section has opened, so this is the rebuilt tile. A pointer taken
    // earlier would refer to one of the tiles that the next event round deletes.
    QWidget* tile = dialog->findChild<QWidget*>("group_tile_website_search");
    ASSERT_TRUE(tile && tile->isAncestorOf(sec));
    auto* expand = tile->findChild<QToolButton*>("groupExpand_website_search");
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == expand; }));
    QCoreApplication::processEvents(); // the replaced tiles are deleted
    // Sends Tab to the widget that has the focus now and returns the one that has it afterwards,
    // so two calls in a row follow the real focus chain.
    const auto tab = [] {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from, Qt::Key_Tab);
        QCoreApplication::processEvents();
        return QApplication::focusWidget();
    };
    EXPECT_EQ(tab(), tile->findChild<QWidget*>("groupSwitch"));
    QWidget* next = tab();
    EXPECT_TRUE(next && sec->isAncestorOf(next)) << (next ? next->objectName().toStdString() : "none");
}

using Ui_AgentToolsWebsite = AgentToolsFixture;

TEST_F(Ui_AgentToolsWebsite, UrlsAndLimitAreStoredAndTheScheduleStays) {
    await(sources().saveWebsiteIndex("0 3 * * *", 100, "https://one.example"));
    open();
    QWidget* sec = section("website_search", "websiteSearchSection");
    ASSERT_TRUE(sec);
    auto* input = sec->findChild<QLineEdit*>("websiteUrlInput");
    // The same address twice must be stored once, and the last text has no host and must not be
    // stored at all. The fixed wait after each key is there because two of the three inputs change
    // nothing that could be waited for.
    for (const char* typed : {"docs.example.com/guide", "docs.example.com/guide", "http://"}) {
        input->setFocus();
        input->setText(typed);
        key(input, Qt::Key_Return);
        QTest::qWait(50);
    }
    ASSERT_TRUE(waitUntil([] {
        return sources().websiteIndexUrls() == "https://one.example, https://docs.example.com/guide";
    })) << sources().websiteIndexUrls().toStdString();
    EXPECT_EQ(input->text(), "http://") << "a text with no host stays in the field";

    auto* field = sec->findChild<QLineEdit*>("maxPagesField");
    auto* dec = sec->findChild<QToolButton*>("maxPagesDecrease");
    auto* inc = sec->findChild<QToolButton*>("maxPagesIncrease");
    struct Step {
        const char* start;
        QToolButton* button;
        const char* text;
    };
    // The buttons move by 25 and stop at the limits: 10 - 25 would be -15 and becomes 1, 990 + 25
    // would be 1015 and becomes 1000, and 1000 - 25 is 975. The last step leaves 975 stored, which
    // the check for a typed zero below relies on.
    for (const Step& s : std::vector<Step>{{"10", dec, "1"}, {"990", inc, "1000"}, {"1000", dec, "975"}}) {
        SCOPED_TRACE(s.start);
        field->selectAll();
        // Typing over the selection, rather than calling setText, makes the field report an edit
        // by the user.
        QTest::keyClicks(field, s.start);
        click(s.button);
        EXPECT_TRUE(waitUntil([&] { return field->text() == s.text; })) << field->text().toStdString();
        EXPECT_TRUE(waitUntil([&] { return sources().websiteIndexMaxPages() == QString(s.text).toInt(); }));
    }
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "0");
    QTest::qWait(100);
    EXPECT_EQ(sources().websiteIndexMaxPages(), 975) << "zero saves nothing";
    auto* reset = field->findChild<QAction*>("maxPagesReset");
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->isVisible());
    // The reset action shows only while the field differs from 100, so it disappears once
    // triggered. The value must reach both the service and the stored preferences.
    reset->trigger();
    EXPECT_EQ(field->text(), "100");
    EXPECT_FALSE(reset->isVisible());
    EXPECT_TRUE(waitUntil([] { return sources().websiteIndexMaxPages() == 100; }));
    EXPECT_EQ(PreferencesStore::instance()->getInt("playground_website_max_pages"), 100);

    auto* chips = sec->findChild<QWidget*>("websiteChips");
    ASSERT_TRUE(waitUntil([&] { return chips->findChildren<QToolButton*>("chipRemove").size() == 2; }));
    click(chips->findChildren<QToolButton*>("chipRemove").front());
    EXPECT_TRUE(waitUntil([] { return sources().websiteIndexUrls() == "https://docs.example.com/guide"; }));
    EXPECT_EQ(sources().websiteIndexCron(), "0 3 * * *");
}

// The 110-170 ms holds once seen alone were this test's own picture of the
// running crawl, drawn and encoded while the meter ran; it is taken outside
// the measured time. The later holds under a CPU hog on every core (8 s in one
// piece, the thread blocked, not waiting for a processor) have not come back
// since the test programs stopped taking a private gigabyte each at start:
// five runs of five beside fifteen hogs.
TEST_F(Ui_AgentToolsWebsite, ACrawlOfTheFixtureSiteRunsStopsAndEndsWithTheDialog) {
    website_test::FixtureSite site;
    ASSERT_TRUE(site.isUp());
    await(sources().saveWebsiteIndex("15 2 * * *", 50, site.baseUrl()));
    open();
    QWidget* sec = section("website_search", "websiteSearchSection");
    ASSERT_TRUE(sec);
    AgentIndexRuns& runs = AgentIndexRuns::of(*dialog);
    int ended = 0;
    QObject::connect(&runs, &AgentIndexRuns::runEnded, [&] { ++ended; });
    int highest = 0, total = 0;
    // Keeps the highest values seen during the run, because the state after the end need not still
    // hold them. They are later compared with the rows actually stored.
    QObject::connect(&runs, &AgentIndexRuns::changed, [&] {
        highest = std::max(highest, runs.website().done);
        total = std::max(total, runs.website().total);
    });

    // A whole crawl, started with Enter.
    auto* crawl = sec->findChild<QPushButton*>("crawlButton");
    crawl->setFocus();
    test_support::UiStallMeter meter;
    meter.start();
    key(crawl, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return runs.website().crawling; }));
    EXPECT_FALSE(crawl->isVisible());
    EXPECT_TRUE(sec->findChild<QWidget*>("websiteProgress")->isVisible());
    // Drawing and encoding the picture is the test's own work, not the crawl's.
    meter.stop();
    // The value is read before the meter starts again, so the stretch before the picture and the
    // one after it are each held to the limit of 100 ms.
    const auto beforePicture = meter.longestStall();
    test_support::Screenshot::save(_window.get(), "crawl_running", _window->size());
    meter.start();
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, 120000));
    meter.stop();
    EXPECT_LT(beforePicture, std::chrono::milliseconds(100));
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    const std::int64_t stored = rows("website_index");
    // More than two pages are also what the next part needs: it stops the crawl once the second
    // page is reported, which must leave something still to do.
    EXPECT_GT(stored, 2);
    EXPECT_EQ(highest, stored) << "the progress reaches the site's page count";
    EXPECT_GE(total, highest);
    EXPECT_EQ(snack().currentText(), L::of().atcCrawled().arg(stored).arg(50));
    ASSERT_TRUE(sources().websiteIndexLastIndexedAt());
    EXPECT_EQ(sources().websiteIndexCron(), "15 2 * * *");
    snack().dismiss();

    // Stopped after page 2: orange, no crawl time.
    await(sources().saveWebsiteIndex("15 2 * * *", 50, site.baseUrl()));
    await(DuckDbService::instance().execute("DELETE FROM website_index"));
    // Reads the settings back from storage, so the time remembered below is the stored one. The
    // stopped crawl must leave exactly this value in place.
    await(sources().load());
    const auto before = sources().websiteIndexLastIndexedAt();
    bool stopped = false;
    QObject::connect(&runs, &AgentIndexRuns::changed, [&] {
        // The flag lets Stop be clicked once only, though reports may go on arriving. As it stays
        // true, this handler also keeps quiet during the third run, to which it is still
        // connected.
        if (!stopped && runs.website().done >= 2) {
            stopped = true;
            click(sec->findChild<QPushButton*>("websiteStop"));
        }
    });
    ASSERT_TRUE(runs.reindexWebsites());
    ASSERT_TRUE(waitUntil([&] { return ended == 2; }, 120000));
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(snack().currentText().startsWith("Crawl stopped after ")) << snack().currentText().toStdString();
    EXPECT_EQ(snack().currentKind(), SnackKind::warning);
    EXPECT_EQ(sources().websiteIndexLastIndexedAt(), before) << "a stopped crawl stores no time";
    snack().dismiss();

    // Closing the dialog mid-run ends the crawl; nothing is shown afterwards.
    await(DuckDbService::instance().execute("DELETE FROM website_index"));
    bool closed = false;
    QObject::connect(&runs, &AgentIndexRuns::changed, [&] {
        if (!closed && runs.website().done >= 1) {
            closed = true;
            // After this report, not inside it.
            QTimer::singleShot(0, dialog, [this] { dialog->done(); });
        }
    });
    ASSERT_TRUE(runs.reindexWebsites());
    ASSERT_TRUE(waitUntil([&] { return closed; }, 60000));
    // From here on the dialog and what was found in it are no longer touched; the checks use only
    // the site, the database and the window's snack bar.
    ASSERT_TRUE(waitUntil([&] { return !dialog; }));
    QTest::qWait(300);
    // Both counts are taken after a short pause, in which a request already under way may finish.
    // If they are the same 1.5 seconds later, no crawl is running on behind the closed dialog.
    const auto requests = site.requestedPaths().size();
    const std::int64_t kept = rows("website_index");
    QTest::qWait(1500);
    EXPECT_EQ(site.requestedPaths().size(), requests) << "the crawl has ended";
    EXPECT_EQ(rows("website_index"), kept);
    EXPECT_TRUE(snack().currentText().isEmpty()) << snack().currentText().toStdString();
}

// ---- documents ---------------------------------------------------------------------------

using Ui_AgentToolsDocuments = AgentToolsFixture;

// Makes a real spreadsheet with a text cell and a number cell, so the indexer's own reader has to
// open it. The word in A1 is what the test later looks for in the index. False means that Python
// failed or that no file came out.
bool makeXlsx(const QString& path) {
    const QString script = QStringLiteral(
        "import openpyxl,sys\nwb=openpyxl.Workbook()\nws=wb.active\nws['A1']='Quarterly "
        "zebrafruit revenue'\nws['B2']=42\nwb.save(sys.argv[1])\n");
    // The system's python3 carries the distribution's openpyxl.
    const QString python = QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3") : "python3";
    return QProcess::execute(python, {"-c", script, path}) == 0 && QFile::exists(path);
}

// Returns nothing because ASSERT_TRUE leaves the function with a bare return. A failed open
// therefore ends only this helper, not the calling test. The file is closed, and so flushed, when
// the function returns.
void write(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The holds once seen here (105-219 ms in one run of five or ten) were the
// store's queries run on a thread per core: their page faults held the
// process's memory map, and the window's thread waited behind them. The store
// runs on two threads now; alone and beside CPU hogs the run stays at 25-45 ms.
TEST_F(Ui_AgentToolsDocuments, PickedFilesAndATypedFolderAreIndexedWithTheSpreadsheet) {
    QTemporaryDir picks, typed;
    write(picks.filePath("notes.md"), "# Notes\nAbout lanterns.\n");
    if (!makeXlsx(picks.filePath("sheet.xlsx"))) GTEST_FAIL() << "python3-openpyxl is not installed: run scripts/deps";
    QDir(picks.path()).mkdir("broken.txt"); // a folder: it cannot be read as a file
    write(typed.filePath("plain.txt"), "Plain words about kites.\n");
    // A root list of nothing but separators and blanks counts as no folder at all, so the empty
    // note shows and indexing is disabled, as checked below.
    await(sources().saveDocumentIndex(" ; ", DocumentIndexOptions{"", "0 4 * * *", std::nullopt}));
    // Stands in for the file chooser and checks on the way which extensions it is asked to offer.
    // One of the three picks is a folder, which gives each import two successes and one failure.
    AgentToolsCards::hooks().pickFiles = [&](QString, QStringList ext) -> QCoro::Task<QStringList> {
        EXPECT_EQ(ext, (QStringList{"pdf", "md", "docx", "txt", "xlsx", "csv"}));
        co_return QStringList{picks.filePath("notes.md"), picks.filePath("broken.txt"), picks.filePath("sheet.xlsx")};
    };
    const QString typedPath = typed.path();
    AgentToolsCards::hooks().askPath = [typedPath](QWidget*) -> QCoro::Task<std::optional<QString>> {
        // The blanks around the path are deliberate; the stored root list below must contain it
        // without them.
        co_return "  " + typedPath + "  ";
    };
    open();
    QWidget* sec = section("document", "documentFolderSection");
    ASSERT_TRUE(sec);
    EXPECT_TRUE(sec->findChild<QWidget*>("documentEmpty")->isVisible());
    EXPECT_FALSE(sec->findChild<QPushButton*>("reindexButton")->isEnabled());

    const QString importFolder = AgentToolsCards::hooks().importFolder();
    // Importing twice covers name clashes as well as the root list: the folder must not be listed
    // a second time, and the four copies must all exist side by side.
    for (int i = 0; i < 2; ++i) {
        click(sec->findChild<QPushButton*>("pickFilesButton"));
        // The folder among the picks is named as not copied; the two files are.
        ASSERT_TRUE(waitUntil([&] { return snack().isShowing(); }));
        EXPECT_EQ(snack().currentKind(), SnackKind::error);
        EXPECT_TRUE(snack().currentText().startsWith(L::of().pickFilesCopyFailed().arg("broken.txt", "")))
            << snack().currentText().toStdString();
        // The failure and the success are shown one after the other, so the first message is
        // dismissed to make way for the second.
        snack().dismiss();
        ASSERT_TRUE(waitSnack(L::of().atcImported().arg(2))) << snack().currentText().toStdString();
        snack().dismiss();
    }
    EXPECT_EQ(sources().documentRootPaths(), importFolder) << "the import folder is listed once";
    // The second pick of the same names takes free ones beside the first copies.
    EXPECT_EQ(QDir(importFolder).entryList(QDir::Files, QDir::Name),
              QStringList({"notes (2).md", "notes.md", "sheet (2).xlsx", "sheet.xlsx"}));
    click(sec->findChild<QPushButton*>("addPathButton"));
    ASSERT_TRUE(waitUntil([&] { return sources().documentRootPaths() == importFolder + ";" + typedPath; }))
        << sources().documentRootPaths().toStdString();

    AgentIndexRuns& runs = AgentIndexRuns::of(*dialog);
    int ended = 0;
    QObject::connect(&runs, &AgentIndexRuns::runEnded, [&] { ++ended; });
    const int before = ended;
    auto* reindex = sec->findChild<QPushButton*>("reindexButton");
    ASSERT_TRUE(waitUntil([&] { return reindex->isEnabled(); }));
    test_support::UiStallMeter meter;
    meter.start();
    reindex->setFocus();
    key(reindex, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return ended > before; }, 120000));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    // Five files are indexed: the four copies in the import folder and plain.txt in the typed one.
    EXPECT_EQ(snack().currentText(), L::of().atcIndexed().arg(5));
    const auto xlsx = await(
        DuckDbService::instance().query("SELECT content_text FROM document_index WHERE file_name = 'sheet.xlsx'"));
    ASSERT_EQ(xlsx.size(), 1u);
    EXPECT_TRUE(xlsx.front().front().toText().contains("zebrafruit"));
    EXPECT_TRUE(sources().documentIndexLastIndexedAt());
    EXPECT_EQ(sources().documentIndexCron(), "0 4 * * *");

    // A chip's close button removes its folder; the schedule stays.
    auto* chips = sec->findChild<QWidget*>("documentChips");
    ASSERT_TRUE(waitUntil([&] { return chips->findChildren<QToolButton*>("chipRemove").size() == 2; }));
    // The chips follow the order of the stored roots, so the last one is the typed folder and the
    // import folder remains.
    click(chips->findChildren<QToolButton*>("chipRemove").back());
    EXPECT_TRUE(waitUntil([&] { return sources().documentRootPaths() == importFolder; }));
    EXPECT_EQ(sources().documentIndexCron(), "0 4 * * *");
}

TEST_F(Ui_AgentToolsDocuments, StopMidRunAndCloseMidRun) {
    QTemporaryDir dir;
    // Sixty files of about 4 KB, doc00.md to doc59.md, give the run enough work for a stop after
    // the first report to arrive well before the end. The checks for fewer than 60 rows depend on
    // that.
    for (int i = 0; i < 60; ++i)
        write(dir.filePath(QString("doc%1.md").arg(i, 2, 10, QLatin1Char('0'))),
              QByteArray("# Doc\n") + QByteArray(4000, 'w') + "\n");
    await(sources().saveDocumentIndex(dir.path(), DocumentIndexOptions{"", "", std::nullopt}));
    open();
    QWidget* sec = section("document", "documentFolderSection");
    ASSERT_TRUE(sec);
    AgentIndexRuns& runs = AgentIndexRuns::of(*dialog);
    int ended = 0;
    QObject::connect(&runs, &AgentIndexRuns::runEnded, [&] { ++ended; });
    bool stopped = false;
    QObject::connect(&runs, &AgentIndexRuns::changed, [&] {
        // Stop is clicked from within the progress report itself, and only for the first one.
        if (!stopped && runs.documents().done >= 1) {
            stopped = true;
            click(sec->findChild<QPushButton*>("documentStop"));
        }
    });
    test_support::UiStallMeter meter;
    meter.start();
    ASSERT_TRUE(runs.reindexDocuments());
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, 120000));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_TRUE(snack().currentText().startsWith("Indexing stopped after ")) << snack().currentText().toStdString();
    EXPECT_LT(rows("document_index"), 60);
    EXPECT_FALSE(sources().documentIndexLastIndexedAt());
    snack().dismiss();

    bool closed = false;
    QObject::connect(&runs, &AgentIndexRuns::changed, [&] {
        if (!closed && runs.documents().done >= 1) {
            closed = true;
            // After this report, not inside it.
            QTimer::singleShot(0, dialog, [this] { dialog->done(); });
        }
    });
    // Empties the index so that the count taken after closing covers the second run alone.
    await(DuckDbService::instance().execute("DELETE FROM document_index"));
    // Keeps the handler of the first run, which is still connected, from clicking Stop now; this
    // run has to be ended by the closing dialog.
    stopped = true;
    ASSERT_TRUE(runs.reindexDocuments());
    ASSERT_TRUE(waitUntil([&] { return closed && !dialog; }, 60000));
    QTest::qWait(300);
    const std::int64_t kept = rows("document_index");
    QTest::qWait(1000);
    EXPECT_EQ(rows("document_index"), kept) << "the run has ended";
    EXPECT_LT(kept, 60);
    EXPECT_TRUE(snack().currentText().isEmpty()) << snack().currentText().toStdString();
    EXPECT_FALSE(sources().documentIndexLastIndexedAt());
}

// ---- both runs in server mode ------------------------------------------------------------

using Ui_AgentToolsServerRuns = AgentToolsFixture;

// The task server runs the crawl and the indexing: the card follows its status,
// Stop is the server's stop call, and closing the dialog sends it too.
TEST_F(Ui_AgentToolsServerRuns, RunsGoToTheTaskServerAndStopIsItsStopCall) {
    using mcp_core::Json;
    using test_support::FakeResponse;
    // The two runs behave alike and differ only in names, so the whole sequence below is run once
    // per row.
    struct Case {
        const char* kind;
        const char* type;
        const char* section;
        const char* stopButton;
    };
    const std::vector<Case> cases = {
        {"website", "website_search", "websiteSearchSection", "websiteStop"},
        {"document", "document", "documentFolderSection", "documentStop"},
    };
    // Neither index starts out with a time of its last run. The check after the stopped run
    // depends on this, since it expects to find none.
    await(sources().saveWebsiteIndex("0 3 * * *", 100, "https://a.test", std::nullopt));
    // The second root is relative and only there to be left out: the request to the server must
    // name /srv/docs alone.
    await(sources().saveDocumentIndex("/srv/docs;relative/here", DocumentIndexOptions{"", "0 4 * * *", std::nullopt}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each round has its own server, so the counts of stop and status calls start at zero. The
        // URL is set before the dialog opens and cleared at the end of the round.
        test_support::FakeTaskServer server;
        serverUrl = server.baseUrl();
        const bool website = std::string(c.kind) == "website";
        const QByteArray base = QByteArray("/api/v1/index/") + c.kind;
        // Queues one answer to a status read. Answers are used in the order queued, so a run is
        // scripted as a row of these calls. The result is added only when given, as a server still
        // at work has none to report.
        const auto status = [&](bool running, int done, Json last = nullptr) {
            Json s{{"running", running}, {"indexed", done}, {"total", 4}};
            if (!last.is_null()) s["lastResult"] = last;
            server.http().enqueue("GET", base + "/status", FakeResponse::json(s));
        };
        // Counts the requests with exactly this path that the server has received so far, over all
        // runs of the round. That is why the expected number of stop calls grows from 1 to 2.
        const auto calls = [&](const char* tail) {
            int n = 0;
            for (const auto& r : server.http().requests()) n += r.path == base + tail;
            return n;
        };
        const Json done = website ? Json{{"indexedPages", 3}} : Json{{"documentsIndexed", 3}};

        open();
        QWidget* sec = section(c.type, c.section);
        ASSERT_TRUE(sec);
        AgentIndexRuns& runs = AgentIndexRuns::of(*dialog);
        // Polling every 30 ms makes the scripted answers go by quickly and keeps the waits below
        // short.
        runs.setServerPollInterval(std::chrono::milliseconds(30));
        int ended = 0;
        QObject::connect(&runs, &AgentIndexRuns::runEnded, [&] { ++ended; });
        const auto progress = [&] { return website ? runs.website().done : runs.documents().done; };

        // Stopped: the following ends at once with the count last shown, and
        // the stop call goes to the server. What the server would still have
        // answered is read by the next run before its own answers.
        for (int i = 0; i < 20; ++i) status(true, 1);
        ASSERT_TRUE(website ? runs.reindexWebsites() : runs.reindexDocuments());
        ASSERT_TRUE(waitUntil([&] { return progress() >= 1; }));
        // Read before the click, because the message must name the count that was on screen when
        // the user stopped.
        const int shown = progress();
        click(sec->findChild<QPushButton*>(c.stopButton));
        ASSERT_TRUE(waitUntil([&] { return ended == 1; }, 20000));
        // Awaited on its own, as the run ends in the dialog without waiting for the stop call to
        // reach the server.
        ASSERT_TRUE(waitUntil([&] { return calls("/stop") == 1; }));
        EXPECT_EQ(snack().currentText(),
                  website ? L::of().atcCrawlStopped().arg(shown) : L::of().atcIndexStopped().arg(shown));
        EXPECT_FALSE(website ? sources().websiteIndexLastIndexedAt() : sources().documentIndexLastIndexedAt());
        // The server keeps what each run was started with; the first entry belongs to the run just
        // stopped.
        const Json start = server.state()[website ? "website_index" : "document_index"]["requests"][0]["start"];
        if (website) {
            EXPECT_EQ(start["urls"], "https://a.test");
            EXPECT_EQ(start["max_pages"], runs.pageLimit());
        } else {
            EXPECT_EQ(start["root_paths"], "/srv/docs") << "only absolute roots go to the server";
            EXPECT_EQ(start["file_types"], "pdf,md,docx,txt,xlsx,csv");
        }
        snack().dismiss();

        // A run to its end stores its time; no stop call.
        status(true, 2);
        // The final answer is no longer running and carries the result, whose count of 3 appears
        // in the message. Reads before it may still get left-over answers of the stopped run,
        // which all say running and so only delay the end.
        status(false, 3, done);
        ASSERT_TRUE(website ? runs.reindexWebsites() : runs.reindexDocuments());
        ASSERT_TRUE(waitUntil([&] { return ended == 2; }, 20000));
        EXPECT_EQ(snack().currentText(),
                  website ? L::of().atcCrawled().arg(3).arg(runs.pageLimit()) : L::of().atcIndexed().arg(3));
        // Still the one call from the stopped run: reaching the end must not send another.
        EXPECT_EQ(calls("/stop"), 1);
        EXPECT_TRUE(website ? sources().websiteIndexLastIndexedAt() : sources().documentIndexLastIndexedAt());
        EXPECT_EQ(website ? sources().websiteIndexCron() : sources().documentIndexCron(),
                  website ? "0 3 * * *" : "0 4 * * *");
        snack().dismiss();

        // Closing the dialog mid-run stops the server's run and shows nothing.
        for (int i = 0; i < 200; ++i) status(true, 1);
        ASSERT_TRUE(website ? runs.reindexWebsites() : runs.reindexDocuments());
        ASSERT_TRUE(waitUntil([&] { return progress() >= 1; }));
        // Called from the test and not from within a progress report, so it needs no timer here.
        dialog->done();
        ASSERT_TRUE(waitUntil([&] { return calls("/stop") == 2; }));
        QTest::qWait(100); // a status read sent before the close may still arrive
        const int asked = calls("/status");
        QTest::qWait(300);
        EXPECT_EQ(calls("/status"), asked) << "nobody asks once the dialog is gone";
        // Closing ends the run silently: the end signal is not sent for it, so the count stays at
        // the two earlier runs.
        EXPECT_EQ(ended, 2);
        EXPECT_TRUE(snack().currentText().isEmpty()) << snack().currentText().toStdString();
        // Lets what is still pending from the close run while this round's server exists; it is
        // destroyed when the round ends.
        QCoreApplication::processEvents();
        serverUrl.clear();
    }
}

} // namespace
