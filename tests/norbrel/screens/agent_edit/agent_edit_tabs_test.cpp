// The agent editor's Tools and Output tabs offscreen over a real database
// file. Tools: switching a server off keeps its entry, no upper limit on
// global servers, the local and remote registry lists, server-mode discovery
// against the fake task server, the real reference server discovered without
// stalling the window and gone once the page closes, the step markers' tool
// names. Output: the seven channels, what each shows and what a save writes.
#include "norbrel/screens/agent_edit/agent_edit_screen.h"

#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/screens/agent_edit/agent_output_tab.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel/widgets/navigator.h"
#include "tests/norbrel/screens/visual_builder/builder_fixtures.h"
#include "tests/norbrel/services/scripts/registry_server_fixtures.h"
#include "tests/norbrel/support/fake_model.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_gone.h"
#include "tests/support/server_everything.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QEventLoop>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

using namespace norbrel;
using namespace std::chrono_literals;
using mcp_core::Json;
using norbrel_api::Agent;
using norbrel_api::GithubMcpServerDefinition;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;
using norbrel_api::WorkflowTask;
using test_support::await;

namespace {

// With no name given, the option stays unset, which is not the same as an empty name. Tests lean
// on that: the check box then falls back to a generic title, and the group of tool names is
// labelled with the server's URL.
McpToolConfig global(const QString& url, std::optional<QString> name = std::nullopt) {
    McpToolConfig::Options o;
    o.name = std::move(name);
    return McpToolConfig(url, o);
}

// The label is set to the type, so the group that the Tools tab offers for such an entry is found
// under its type, for example "gh_mcp_everything". An entry the tab makes itself when a box is
// switched on gets the registry server's name as its label instead.
InternalMcpEntry entry(const QString& id, const QString& type, bool enabled = true) {
    norbrel_api::InternalMcpEntryOptions o;
    o.label = type;
    o.enabled = enabled;
    return InternalMcpEntry(id, type, o);
}

// Registry servers built here count as installed, and only the active flag varies. Those made
// without a package argument share "pkg", so a test about duplicate packages passes the name
// itself.
GithubMcpServerDefinition installed(const QString& id, bool active, const QString& package = "pkg") {
    GithubMcpServerDefinition::Options o;
    o.isInstalled = true;
    o.isActive = active;
    o.githubUrl = "https://github.com/acme/" + id;
    return registry_test::definition(id, "npm", package, o);
}

// The agent's id, name and prompt are fixed, so two agents made here differ only in their entries
// and servers. Entries land in internalMcps and global servers in mcpTools, the two lists that
// tests read back after a save.
Agent agentWith(std::vector<InternalMcpEntry> entries, std::vector<McpToolConfig> servers = {}) {
    Agent::Options o;
    o.internalMcps = std::move(entries);
    o.mcpTools = std::move(servers);
    return Agent("a", "A", "Prompt", o);
}

// Each test puts an AgentEditScreen on a Navigator above an empty root page, so a depth of 1 means
// that the editor has closed. A test works the widgets, looks at the page's state for the unsaved
// result and reads the task back from the database for the saved one.
class Ui_AgentEditorTools : public ui_test::UiFixture {
protected:
    // The order matters. The keyring must run before the storage singletons are reset, and the
    // reset must come before init, so that the key is loaded through fresh instances and not
    // through ones left by an earlier test. The scope is built last, once a key is known to be
    // there.
    void SetUp() override {
        UiFixture::SetUp();
        setLanguage("en");
        // Keys and passwords are stored sealed: a real keyring holds the key.
        ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
        SecureStorage::resetInstance();
        CredentialCipher::resetInstance();
        await(CredentialCipher::instance().init());
        ASSERT_TRUE(CredentialCipher::instance().hasKey());
        scope = std::make_unique<AppScope>();
    }
    // Open pages are popped first, then the window goes, and the scope goes last, because each
    // editor page was given raw pointers to the scope's task list and repositories. The root page
    // stays on the navigator until the window takes it down. The navigator is null when a test
    // failed before its first open.
    void TearDown() override {
        if (navigator)
            while (navigator->depth() > 1) navigator->pop();
        QCoreApplication::processEvents();
        _window.reset();
        await(scope->taskList().reload());
        scope.reset();
        UiFixture::TearDown();
    }

    // Everything comes from the running services except the global servers, which are replaced
    // outright. A test that passes none therefore gets an empty section, whatever the settings
    // hold.
    TaskEditEnvironment editorEnvironment(std::vector<McpToolConfig> globals = {}) {
        TaskEditEnvironment env = TaskEditEnvironment::fromServices();
        env.globalServers = std::move(globals);
        return env;
    }
    // The mode and the client are copied into their callbacks, while the installed servers are
    // read from the fixture at each call, so a test may change that list between two pages. Local
    // discovery and live tool names keep the struct's defaults here; tests that need them set them
    // on the returned value.
    ToolsTabEnvironment toolsEnvironment(bool serverMode = false,
                                         std::optional<norbrel_api::ServerApiClient> client = std::nullopt) {
        ToolsTabEnvironment env;
        env.servers = InternalMcpRegistry::instance().availableServers();
        env.serverMode = [serverMode] { return serverMode; };
        env.serverClient = [client] { return client; };
        env.installedRegistryServers = [this] { return installedServers; };
        // An id that is not in the list gives no value. That is the path taken for the entry
        // "gh_mcp_unknown", which has no installed server behind it.
        env.findRegistryServer = [this](const QString& id) -> std::optional<GithubMcpServerDefinition> {
            for (const auto& d : installedServers)
                if (d.id() == id) return d;
            return std::nullopt;
        };
        env.createServer = [](const QString& type) { return InternalMcpRegistry::instance().create(type); };
        return env;
    }

    // The navigator is made on the first call and reused, so a test can open several pages in turn
    // if it closes each before the next. Each call saves a task holding just this agent, which
    // replaces what the page before it had stored. The returned pointer must not be used once the
    // page has closed, because closing destroys the page.
    AgentEditScreen* open(const Agent& a, TaskEditEnvironment env, ToolsTabEnvironment tools) {
        QWidget& w = window(QSize(1000, 800));
        if (!navigator) {
            auto* column = new QVBoxLayout(&w);
            column->setContentsMargins(0, 0, 0, 0);
            navigator = new Navigator(&w);
            column->addWidget(navigator);
            // Shown now: a layout shows a child of a visible window only on a later
            // turn of the event loop, and until then the whole page counts as hidden.
            navigator->show();
            navigator->setRootPage(new QWidget);
        }
        const WorkflowTask t = builder_test::task({a});
        await(taskDatabaseService().saveTask(t));
        auto* page = new AgentEditScreen(a, t, &scope->taskList(), &scope->repositories(), std::move(env),
                                         std::move(tools), navigator);
        pushed = navigator->push(page);
        // The push finishes on the event loop, so the page is not on top when push returns.
        // Clicking earlier would act on a page that is not yet in place.
        EXPECT_TRUE(waitUntil([&] { return navigator->topPage() == page; }));
        QCoreApplication::processEvents();
        return page;
    }
    // A successful save is recognised by the page leaving the navigator. A refused save leaves the
    // page open, so after the wait its error text is added to the failure. The guarded pointer is
    // needed because the page may be destroyed during the wait.
    bool saveAndClose(AgentEditScreen* e) {
        QPointer<AgentEditScreen> page(e);
        e->save();
        const bool closed = waitUntil([&] { return navigator->depth() == 1; }, 10000);
        if (!closed && page) ADD_FAILURE() << "not saved: " << page->saveError()->text().toStdString();
        return closed;
    }
    // This reads the first agent of task "t1", the row that open writes. It returns a value, so it
    // cannot use ASSERT; a missing task or an empty agent list records a failure and yields a
    // blank agent, which keeps front() from being called on an empty list.
    Agent storedAgent() {
        const auto t = await(taskDatabaseService().getTask("t1"));
        EXPECT_TRUE(t && !t->agents().empty());
        return t && !t->agents().empty() ? t->agents().front() : Agent("", "", "");
    }
    // Toggles a box of the tab by name, as a click would; the tab is drawn anew after it.
    static bool toggle(AgentEditScreen* e, const QString& name) {
        // The box is looked up again on every call, since a click redraws the tab and a pointer
        // kept from before could be stale. The click flips whatever state the box is in, so
        // callers have to keep count of on and off. A false result means there is no box of that
        // name.
        auto* box = e->toolsTab()->findChild<QCheckBox*>(name);
        if (!box) return false;
        box->click();
        QCoreApplication::processEvents();
        return true;
    }
    // A missing box also reads as unchecked. A negative check therefore says something only where
    // the box is known to exist, for instance right after toggle found it.
    static bool isChecked(AgentEditScreen* e, const QString& name) {
        auto* box = e->toolsTab()->findChild<QCheckBox*>(name);
        return box && box->isChecked();
    }
    // The result points into the list passed in, so it is good only until that list changes. Tests
    // call this again after each toggle for that reason. The first entry of the type wins, and
    // null means there is none.
    static const InternalMcpEntry* entryOf(const std::vector<InternalMcpEntry>& list, const QString& type) {
        for (const auto& en : list)
            if (en.mcpType() == type) return &en;
        return nullptr;
    }
    // An empty result can mean a group without names or no group at all. Use hasGroup where the
    // difference matters, as for a server whose discovery failed: its group exists but is empty.
    static QStringList groupTools(AgentEditScreen* e, const QString& label) {
        for (const auto& g : e->toolsTab()->toolGroups())
            if (g.label == label) return g.toolNames;
        return {};
    }
    static bool hasGroup(AgentEditScreen* e, const QString& label) {
        for (const auto& g : e->toolsTab()->toolGroups())
            if (g.label == label) return true;
        return false;
    }

    std::unique_ptr<AppScope> scope;
    // The window owns the navigator, so the guarded pointer turns null when the window is
    // destroyed. Null also tells open that this is the first page of the test.
    QPointer<Navigator> navigator;
    QCoro::Task<QVariant> pushed;
    std::vector<GithubMcpServerDefinition> installedServers;
};

} // namespace

TEST_F(Ui_AgentEditorTools, SwitchingOffKeepsTheEntryAndOnAgainKeepsItsId) {
    installedServers = {installed("r1", true)};
    AgentEditScreen* e = open(agentWith({entry("f1", "fetch")}), editorEnvironment(), toolsEnvironment());
    ASSERT_TRUE(e);
    // This is a reference to the page's own list and not a copy, so each check below sees the
    // entries as the last toggle left them.
    const auto& entries = e->state().fields().internalMcps;
    EXPECT_TRUE(isChecked(e, "check_fetch"));

    ASSERT_TRUE(toggle(e, "check_fetch"));
    ASSERT_TRUE(entryOf(entries, "fetch"));
    EXPECT_FALSE(entryOf(entries, "fetch")->enabled());
    EXPECT_EQ(entryOf(entries, "fetch")->id(), "f1");
    EXPECT_FALSE(isChecked(e, "check_fetch"));
    ASSERT_TRUE(toggle(e, "check_fetch"));
    EXPECT_TRUE(entryOf(entries, "fetch")->enabled());
    EXPECT_EQ(entryOf(entries, "fetch")->id(), "f1");

    // A registry server: on makes its entry, off keeps it disabled with the same id.
    ASSERT_TRUE(toggle(e, "githubCheck_0"));
    const InternalMcpEntry* registry = entryOf(entries, "gh_mcp_r1");
    ASSERT_TRUE(registry);
    // The id is copied out because the next toggle may rebuild or move the entries, which would
    // leave the pointer above dangling.
    const QString id = registry->id();
    EXPECT_EQ(registry->label().value_or(""), "name-r1");
    ASSERT_TRUE(toggle(e, "githubCheck_0"));
    ASSERT_TRUE(entryOf(entries, "gh_mcp_r1"));
    EXPECT_FALSE(entryOf(entries, "gh_mcp_r1")->enabled());
    EXPECT_EQ(entryOf(entries, "gh_mcp_r1")->id(), id);

    // Third click on this box: it started on, went off, came back on and now goes off again. The
    // saved entry is thus expected to be disabled while still carrying the id "f1".
    ASSERT_TRUE(toggle(e, "check_fetch"));
    ASSERT_TRUE(saveAndClose(e));
    const auto saved = storedAgent().internalMcps();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.front().id(), "f1");
    EXPECT_FALSE(saved.front().enabled());
    ASSERT_TRUE(entryOf(saved, "gh_mcp_r1"));
    EXPECT_FALSE(entryOf(saved, "gh_mcp_r1")->enabled());
    EXPECT_FALSE(entryOf(saved, "toolbox")) << "the Toolbox is on, so no marker";
}

TEST_F(Ui_AgentEditorTools, MoreThanAHundredGlobalServersAreCheckedAndSaved) {
    std::vector<McpToolConfig> globals;
    // With 105 servers, a cap of one hundred on either the selection or the save would show up.
    // The addresses run from s0 to s104, so the last saved one must be s104, which also shows that
    // the end of the list kept its place.
    for (int i = 0; i < 105; ++i) globals.push_back(global(QString("http://s%1.example.org/mcp").arg(i)));
    AgentEditScreen* e = open(agentWith({}), editorEnvironment(globals), toolsEnvironment());
    ASSERT_TRUE(e);
    // A server without a name shows the generic title.
    auto* first = e->toolsTab()->findChild<QCheckBox*>("globalCheck_0");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), L::of().aeGlobalServer());
    // Each click redraws the tab, so the loop also shows that earlier choices survive a redraw.
    // The ASSERT stops at the first box that is missing and prints its number.
    for (int i = 0; i < 105; ++i) ASSERT_TRUE(toggle(e, QString("globalCheck_%1").arg(i))) << i;
    EXPECT_EQ(e->state().fields().selectedGlobalServerUrls.size(), 105);
    EXPECT_TRUE(isChecked(e, "globalCheck_104"));
    ASSERT_TRUE(saveAndClose(e));
    const auto saved = storedAgent().mcpTools();
    ASSERT_EQ(saved.size(), 105u);
    EXPECT_EQ(saved.back().serverUrl(), "http://s104.example.org/mcp");
}

TEST_F(Ui_AgentEditorTools, LocallyEveryInstalledServerIsListedAndEmptySectionsSaySo) {
    // Inactive, and two of one package: all three are offered here.
    installedServers = {installed("r1", true, "same"), installed("r2", false), installed("r3", true, "same")};
    // A registry entry whose names were never discovered gives the steps no group.
    AgentEditScreen* e = open(agentWith({entry("g1", "gh_mcp_unknown")}), editorEnvironment(), toolsEnvironment());
    ASSERT_TRUE(e);
    EXPECT_FALSE(hasGroup(e, "gh_mcp_unknown"));
    QStringList titles;
    // The loop looks one index past the three installed servers, so an unexpected fourth box would
    // end up in the titles and fail the comparison.
    for (int i = 0; i < 4; ++i)
        if (auto* box = e->toolsTab()->findChild<QCheckBox*>(QString("githubCheck_%1").arg(i))) titles << box->text();
    EXPECT_EQ(titles, QStringList({"name-r1", "name-r2", "name-r3"}));
    auto* none = e->toolsTab()->findChild<QLabel*>("noGlobalServers");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text(), L::of().aeNoGlobalServers());
    // The first page must be gone before the list is emptied and another page is opened, as both
    // use the same navigator.
    e->cancel();
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));

    installedServers.clear();
    e = open(agentWith({}), editorEnvironment(), toolsEnvironment());
    auto* noLocal = e->toolsTab()->findChild<QLabel*>("noGithubServers");
    ASSERT_TRUE(noLocal);
    EXPECT_EQ(noLocal->text(), L::of().aeNoLocalGithubServers());
}

TEST_F(Ui_AgentEditorTools, ServerModeDiscoveryRecordsTheHostAndOnlyKnownRegistryNames) {
    test_support::FakeTaskServer server;
    const QString url = "http://tools.example.org:9000/mcp";
    // The names are given unsorted, with blanks around one and with one empty. "zeta", " alpha "
    // and "" must come out as "alpha", "zeta": trimmed, empties dropped, sorted. The second
    // registry server is installed but has no active flag, so it must not be listed.
    server.editState([&](auto& s) {
        s["mcp_servers"][url.toStdString()] = {{"tools", {{{"name", "zeta"}}, {{"name", " alpha "}}, {{"name", ""}}}}};
        s["mcp_servers"]["r1"] = {{"tools", {{{"name", "lookup"}}}}};
        s["registry"] = {{{"id", "r1"},
                          {"name", "Lookup"},
                          {"displayName", "Lookup server"},
                          {"packageName", "lookup"},
                          {"githubUrl", "https://github.com/acme/lookup"},
                          {"isInstalled", true},
                          {"isActive", true}},
                         {{"id", "r2"}, {"name", "Off"}, {"packageName", "off"}, {"isInstalled", true}}};
    });
    McpToolConfig::Options settingsCopy;
    settingsCopy.name = "Team tools";
    settingsCopy.apiKey = "k-123";
    settingsCopy.mcpEndpoint = "/rpc";
    // The capture starts before the page opens, so a failed request from the page's very first
    // discovery would be seen by the check at the end of the test.
    test_support::LogCapture logs;
    AgentEditScreen* e = open(agentWith({}), editorEnvironment({McpToolConfig(url, settingsCopy)}),
                              toolsEnvironment(true, norbrel_api::ServerApiClient(server.baseUrl())));
    ASSERT_TRUE(e);
    // The registry list holds the installed and active server only.
    ASSERT_TRUE(waitUntil([&] { return e->toolsTab()->findChild<QCheckBox*>("githubCheck_0") != nullptr; }));
    EXPECT_EQ(e->toolsTab()->findChild<QCheckBox*>("githubCheck_0")->text(), "Lookup");
    EXPECT_FALSE(e->toolsTab()->findChild<QCheckBox*>("githubCheck_1"));

    // Switching the server on starts a request, and its record appears only when the answer
    // arrives. That is why the test waits for the record before it looks at the contents.
    ASSERT_TRUE(toggle(e, "globalCheck_0"));
    const auto& records = e->state().fields().mcpServers;
    ASSERT_TRUE(waitUntil([&] { return !records.empty(); }));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name().value_or(""), "tools.example.org");
    EXPECT_EQ(records[0].discoveredTools(), QStringList({"alpha", "zeta"}));
    EXPECT_EQ(records[0].apiKey().value_or(""), "k-123");
    EXPECT_EQ(groupTools(e, "tools.example.org"), QStringList({"alpha", "zeta"}));

    // A registry entry gives a group only once its names are known.
    const int passes = e->toolsTab()->finishedDiscoveries();
    ASSERT_TRUE(toggle(e, "githubCheck_0"));
    ASSERT_TRUE(entryOf(e->state().fields().internalMcps, "gh_mcp_r1"));
    ASSERT_TRUE(waitUntil([&] { return e->toolsTab()->finishedDiscoveries() > passes; }));
    EXPECT_EQ(groupTools(e, "Lookup"), QStringList({"lookup"}));

    ASSERT_TRUE(saveAndClose(e));
    const auto saved = storedAgent().mcpTools();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name().value_or(""), "tools.example.org");
    EXPECT_EQ(saved[0].discoveredTools(), QStringList({"alpha", "zeta"}));
    EXPECT_EQ(saved[0].mcpEndpoint(), "/rpc");
    EXPECT_FALSE(logs.contains("getMcpServerTools failed")) << logs.lines().join('\n').toStdString();
}

TEST_F(Ui_AgentEditorTools, AFailingServerOffersNoNamesAndIsLogged) {
    test_support::FakeTaskServer server;
    const QString url = "http://gone.example.org/mcp";
    server.http().enqueue("GET", "/api/v1/mcp/servers/" + QUrl::toPercentEncoding(url, "!~*'()") + "/tools",
                          test_support::FakeResponse::json({{"error", "unreachable"}}, 502));
    test_support::LogCapture logs;
    AgentEditScreen* e = open(agentWith({}), editorEnvironment({global(url, "Gone")}),
                              toolsEnvironment(true, norbrel_api::ServerApiClient(server.baseUrl())));
    ASSERT_TRUE(e);
    // The pass that starts with the page has to finish before the count is taken. Otherwise its
    // end could be mistaken for the one caused by the click, and the checks below would run too
    // early.
    ASSERT_TRUE(waitUntil([&] { return e->toolsTab()->finishedDiscoveries() >= 1; }));
    const int passes = e->toolsTab()->finishedDiscoveries();
    ASSERT_TRUE(toggle(e, "globalCheck_0"));
    ASSERT_TRUE(waitUntil([&] { return e->toolsTab()->finishedDiscoveries() > passes; }));
    // A failed look-up leaves no record behind. The agent still keeps the server, because the save
    // falls back to the copy from the settings, with its name "Gone".
    EXPECT_TRUE(e->state().fields().mcpServers.empty());
    EXPECT_TRUE(logs.contains("[AgentEdit] getMcpServerTools failed for gone.example.org: "))
        << logs.lines().join('\n').toStdString();
    // The group is there, with no names, and the save writes the settings' copy.
    EXPECT_TRUE(hasGroup(e, "Gone"));
    ASSERT_TRUE(saveAndClose(e));
    const auto saved = storedAgent().mcpTools();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name().value_or(""), "Gone");
}

TEST_F(Ui_AgentEditorTools, TheReferenceServerIsDiscoveredWithoutStallsAndEndsWithThePage) {
    registry_test::InstalledEverything everything(home->path());
    ASSERT_TRUE(everything.linked) << "scripts/deps installs server-everything";
    const QString tag = everything.tag;
    installedServers = {*everything.server};
    ToolsTabEnvironment tools = toolsEnvironment();
    // Discovery goes through the real runtime service here, so processes are truly started. The
    // page's cancel token is handed on unchanged; it is the link by which closing the page can
    // reach them.
    tools.discoverLocalTools = [](GithubMcpServerDefinition d, mcp_core::CancelToken cancel) {
        return GithubMcpRuntimeService::instance().discoverLocalMcpTools(std::move(d), std::move(cancel));
    };

    // Closed as soon as the server's first process runs (npm exec, before its shell and
    // node), while its start is not yet reported: the wait for the group's end holds the
    // thread, so the group must end with the page itself, not on a later turn of the loop.
    {
        test_support::LogCapture logs;
        AgentEditScreen* early = open(agentWith({entry("g1", "gh_mcp_everything")}), editorEnvironment(), tools);
        ASSERT_TRUE(early);
        ASSERT_TRUE(
            waitUntil([&] { return !test_support::processesWithEnv("NORBREL_TEST_TAG", tag).isEmpty(); }, 120000));
        // This guards the premise of the block: if the names were already listed, the page would
        // be closing after the discovery and not during it, and the checks that follow would prove
        // little.
        EXPECT_FALSE(groupTools(early, "gh_mcp_everything").contains("echo")) << "closed after the discovery";
        QPointer<AgentEditScreen> page(early);
        early->cancel();
        // The wait is for the page object to be destroyed, which is stricter than waiting for it
        // to leave the navigator. The process check that follows has its own limit of ten seconds,
        // far below the two minutes allowed for the start.
        ASSERT_TRUE(waitUntil([&] { return !page; }));
        EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s))
            << test_support::processesWithEnv("NORBREL_TEST_TAG", tag).size() << " processes left";
        EXPECT_TRUE(waitUntil([&] { return logs.contains("Failed to discover local tools for name-everything"); }))
            << logs.lines().join('\n').toStdString();
    }

    AgentEditScreen* e = open(agentWith({entry("g1", "gh_mcp_everything")}), editorEnvironment(), tools);
    ASSERT_TRUE(e);
    // From the page drawn to the names listed: the launch, the handshake and the listing.
    // The wait turns the event loop itself: QTest::qWaitFor sleeps 10 ms between its
    // rounds, and the meter would count that sleep as the window's.
    test_support::UiStallMeter meter;
    meter.start();
    {
        // A timer looks for the tool "echo" every 5 ms and ends the loop when it is listed. The
        // single shot ends the loop after 120 seconds if it never is, so the test fails at the
        // next ASSERT and does not hang.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (groupTools(e, "gh_mcp_everything").contains("echo")) loop.quit();
        });
        QTimer::singleShot(120s, &loop, &QEventLoop::quit);
        poll.start(5);
        loop.exec();
    }
    meter.stop();
    ASSERT_TRUE(groupTools(e, "gh_mcp_everything").contains("echo"));
    // The meter ran over the whole discovery, so any single piece of work that held the window's
    // thread for 100 ms or longer fails here, however fast the rest was.
    EXPECT_LT(meter.longestStall(), 100ms);
    EXPECT_TRUE(groupTools(e, "gh_mcp_everything").contains("add"));
    QPointer<AgentEditScreen> page(e);
    // This time the server has been fully discovered before the page closes. The same cleanup must
    // hold for a finished discovery as for the interrupted one above.
    e->cancel();
    ASSERT_TRUE(waitUntil([&] { return !page; }));
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s));
}

TEST_F(Ui_AgentEditorTools, ClosingThePageDuringADiscoveryEndsEveryProcessItStarted) {
    // An npm server run through npx as installed (npm exec, its shell, the fixture and
    // the fixture's own child), which never answers: only the page's end can stop it.
    const QString prefix = home->path() + "/npm-global";
    QDir().mkpath(prefix + "/bin");
    // The script stands in for an installed npm binary. With exec, Python replaces the shell and
    // adds no process of its own, and "$@" passes the launch arguments through to the fixture.
    registry_test::writeExecutable(prefix + "/bin/slow-fixture-server",
                                   "exec python3 " NORBREL_SOURCE_DIR "/tests/fixtures/mcp/stdio_mcp_server.py \"$@\"");
    test_support::ScopedEnv npmPrefix("npm_config_prefix", prefix);
    test_support::ScopedEnv notifier("npm_config_update_notifier", QString("false"));
    // A registry that takes the connection and never answers: the version look-up waits.
    QTcpServer silentRegistry;
    ASSERT_TRUE(silentRegistry.listen(QHostAddress::LocalHost));
    auto& runtime = GithubMcpRuntimeService::instance();
    // options() gives access to the settings of a service shared by the whole process, so the
    // changes below reach beyond this page. The copy holds the values that the last line writes
    // back.
    const auto before = runtime.options();
    runtime.options().loginShell = home->path() + "/no-such-shell/zsh";
    // Both limits are far longer than the ten seconds the checks at the end of each case allow. A
    // discovery that ends in time was therefore ended by the page and not by running into its own
    // limit.
    runtime.options().discoveryTimeout = 120s;
    runtime.options().registryLookupTimeout = 120s;
    ToolsTabEnvironment tools = toolsEnvironment();
    tools.discoverLocalTools = [](GithubMcpServerDefinition d, mcp_core::CancelToken cancel) {
        return GithubMcpRuntimeService::instance().discoverLocalMcpTools(std::move(d), std::move(cancel));
    };
    struct Case {
        const char* name;
        bool registryAnswers; // false: the silent registry; true: offline, so the look-up fails at once
        // Until when the page stays open.
        std::function<bool(const test_support::LogCapture&, const QString& pidFile, const QString& tag)> closeAt;
        bool launched; // whether the server itself was ever started
    };
    // Searches the command lines of the processes carrying the tag through Linux's /proc. The
    // arguments there are separated by zero bytes, which a QByteArray search copes with. A process
    // that exits between the listing and the open is simply skipped.
    const auto running = [](const QString& tag, const QByteArray& word) {
        for (qint64 pid : test_support::processesWithEnv("NORBREL_TEST_TAG", tag)) {
            QFile cmdline(QString("/proc/%1/cmdline").arg(pid));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(word)) return true;
        }
        return false;
    };
    // The cases follow a discovery from start to end: the version look-up, the launch, and the
    // wait for a first answer. Only the first uses the silent registry, which holds it in the
    // look-up, so no launch may be logged there. The third takes the existence of the pid file as
    // the sign that the fixture itself is running.
    const std::vector<Case> cases{
        {"while the package's version is looked up", false,
         [&](const test_support::LogCapture&, const QString&, const QString& tag) { return running(tag, "view"); },
         false},
        {"as the server is launched", true,
         [](const test_support::LogCapture& logs, const QString&, const QString&) {
             return logs.contains("[GhMcpRuntime] Launching: ");
         },
         true},
        {"while the server waits for its first answer", true,
         [](const test_support::LogCapture&, const QString& pidFile, const QString&) {
             return QFileInfo::exists(pidFile);
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything the discovery starts inherits the tag, the look-up's children too.
        const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
        test_support::ScopedEnv tagged("NORBREL_TEST_TAG", tag);
        // Just one of the two is filled in per case. Being local to the loop body, it is undone at
        // the end of the round, so the offline setting of one case cannot leak into another.
        std::optional<test_support::ScopedEnv> registry;
        std::optional<test_support::ScopedEnv> offline;
        if (c.registryAnswers) offline.emplace("npm_config_offline", QString("true"));
        else registry.emplace("npm_config_registry", QString("http://127.0.0.1:%1/").arg(silentRegistry.serverPort()));
        const QString pidFile = home->path() + QString("/slow-%1.pid").arg(n);
        GithubMcpServerDefinition::Options o;
        o.isInstalled = true;
        o.isActive = true;
        o.launchArgs = {"--silent", "--spawn-at-start", "--pid-file", pidFile};
        // The counter goes up here, after the pid file's name was built from it, so both carry the
        // same number: the first round uses "slow-0.pid" and the id "slow0". Separate names keep
        // one round's pid file or log text from satisfying the next round's wait.
        const QString id = QString("slow%1").arg(n++);
        installedServers = {registry_test::definition(id, "npm", "slow-fixture-server", o)};
        test_support::LogCapture logs;
        AgentEditScreen* e = open(agentWith({entry("g1", "gh_mcp_" + id)}), editorEnvironment(), tools);
        ASSERT_TRUE(e);
        ASSERT_TRUE(waitUntil([&] { return c.closeAt(logs, pidFile, tag); }, 120000));
        QPointer<AgentEditScreen> page(e);
        e->cancel();
        ASSERT_TRUE(waitUntil([&] { return !page; }));
        // The discovery ends with the page, not at one of its limits, and nothing it started is left.
        EXPECT_TRUE(waitUntil([&] { return logs.contains("Failed to discover local tools for name-" + id); }, 10000))
            << logs.lines().join('\n').toStdString();
        EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s))
            << test_support::processesWithEnv("NORBREL_TEST_TAG", tag).size() << " processes left";
        // This confirms that the page was closed at the intended stage. In the first case a logged
        // launch would mean that the look-up had already ended or been passed over.
        EXPECT_EQ(logs.contains("[GhMcpRuntime] Launching: "), c.launched);
    }
    runtime.options() = before;
}

TEST_F(Ui_AgentEditorTools, AGlobalGroupWithoutStoredNamesTakesTheRunningTasksLiveNames) {
    // A running task connected to two servers: one named, one known by its host.
    test_support::FakeLlmProvider model;
    norbrel_test::useFakeModel(model);
    test_support::FakeMcpHttpServer weather;
    weather.addTool({{"name", "forecast"}});
    weather.addTool({{"name", "alerts"}});
    test_support::FakeMcpHttpServer plain;
    plain.addTool({{"name", "ping"}});
    WorkflowTask::Options running;
    running.mcpTools = {global(weather.baseUrl(), "Weather"), global(plain.baseUrl())};
    await(ActiveTaskNotifier::instance().setTask(
        WorkflowTask("run", "Running", "Go.", norbrel_api::ExecutionPlan("0 8 * * *"), running)));
    ASSERT_TRUE(ActiveTaskNotifier::instance().state());
    ASSERT_EQ(ActiveTaskNotifier::instance().state()->phase, ActiveTaskPhase::ready)
        << ActiveTaskNotifier::instance().state()->error.value_or("").toStdString();

    McpToolConfig::Options stored;
    // This server has names on record and an address that the running task is not connected to.
    // Its group can only be filled from the stored names.
    stored.name = "Stored";
    stored.discoveredTools = QStringList{"kept_name"};
    const McpToolConfig storedServer("http://127.0.0.1:1/mcp", stored);
    ToolsTabEnvironment tools = toolsEnvironment();
    tools.liveToolNames = [](const QString& id) { return ToolsTabEnvironment::activeTaskToolNames(id); };
    AgentEditScreen* e =
        open(agentWith({}, {global(weather.baseUrl(), "Weather"), global(plain.baseUrl()), storedServer}),
             editorEnvironment({global(weather.baseUrl(), "Weather"), global(plain.baseUrl()), storedServer,
                                global("http://127.0.0.1:2/mcp", "Weather")}),
             tools);
    ASSERT_TRUE(e);
    QStringList seen;
    // The Toolbox group is left out because it does not come from a global server. Each remaining
    // group becomes one line, such as "Weather: forecast,alerts", so a single comparison covers
    // labels, names and order.
    for (const auto& g : e->toolsTab()->toolGroups())
        if (g.label != "Toolbox") seen << g.label + ": " + g.toolNames.join(",");
    // Stored names win over live ones; an unselected server of the same name gives no group.
    EXPECT_EQ(seen, QStringList({"Weather: forecast,alerts", plain.baseUrl() + ": ping", "Stored: kept_name"}));

    // With no task running, the same groups are there, empty.
    ActiveTaskNotifier::instance().clearTask();
    seen.clear();
    for (const auto& g : e->toolsTab()->toolGroups())
        if (g.label != "Toolbox") seen << g.label + ": " + g.toolNames.join(",");
    EXPECT_EQ(seen, QStringList({"Weather: ", plain.baseUrl() + ": ", "Stored: kept_name"}));
}

TEST(Ui_AgentEditorToolsRules, TheStepMarkersEnableTheirNames) {
    using Names = std::optional<QSet<QString>>;
    struct Case {
        const char* prompt;
        Names names;
    };
    // A value is expected only when the prompt has the "++#++" separator and a marker with at
    // least one name. The marker's letters may be lower case, names are trimmed and blank ones
    // dropped: "  fetch | | clock " gives "fetch" and "clock". A second marker within one step is
    // ignored, so the last case yields "a" alone. No value is distinct from an empty set.
    const std::vector<Case> cases{
        {"Search [NT:fetch|web_search]++#++Write the report", QSet<QString>{"fetch", "web_search"}},
        {"One [nt:  fetch | | clock ]++#++Two [NT:fetch]", QSet<QString>{"fetch", "clock"}},
        {"Only an empty marker [NT:]++#++Two", std::nullopt},
        {"No separator [NT:fetch]", std::nullopt},
        {"Steps++#++without markers", std::nullopt},
        {"First [NT:a] and [NT:b]++#++x", QSet<QString>{"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        EXPECT_EQ(tools_tab::enabledToolNamesFromAgentPrompt(c.prompt), c.names);
    }
}

// ---- the Output tab: one channel of seven ----

namespace {

class Ui_AgentEditorOutput : public Ui_AgentEditorTools {
protected:
    // The notification is parsed from JSON, so a case can start from stored combinations that the
    // tab itself would not write, such as two channels at once. An empty object opens the tab on
    // "none".
    AgentEditScreen* openWith(const char* notification) {
        Agent::Options o;
        o.notification = norbrel_api::TaskNotification::fromJson(Json::parse(notification));
        return open(Agent("a", "A", "Prompt", o), editorEnvironment(), toolsEnvironment());
    }
    static void choose(QComboBox* box, const QString& value) {
        // The entry is found by its data and not by its text, so the helper works in any language
        // of the interface.
        const int at = box->findData(value);
        ASSERT_GE(at, 0) << value.toStdString();
        box->setCurrentIndex(at);
        // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the signal
        // is sent by hand. It matters most when the value is already the current one, as in the
        // first case below: the index does not change, and this signal is the only trace of the
        // choice.
        Q_EMIT box->activated(at);
        QCoreApplication::processEvents();
    }
    static void typeInto(QLineEdit* field, const QString& text) {
        ASSERT_TRUE(field);
        field->setFocus();
        QTest::keyClicks(field, text);
    }
};

} // namespace

TEST_F(Ui_AgentEditorOutput, TheSevenChannelsOpenAndSaveAsShown) {
    const L& l = L::of();
    using Tab = AgentOutputTab;
    using Record = norbrel_api::TaskNotification;
    // For each case, act runs on the open tab before the save, and check runs on the notification
    // read back from the database afterwards. An ASSERT inside either one leaves only that lambda,
    // and the loop goes on.
    struct Case {
        const char* name;
        const char* stored;
        const char* shown; // the channel the tab opens on
        std::function<void(Tab*)> act;
        std::function<void(const Record&)> check;
    };
    const std::vector<Case> cases{
        {"e-mail and Slack open on e-mail; choosing it keeps e-mail alone",
         R"({"email": {"recipients": ["a@example.org"], "send_condition": "always"},
             "slack": {"send_condition": "always"}})",
         "email", [](Tab* t) { choose(t->channelBox(), "email"); },
         [](const Record& r) {
             ASSERT_TRUE(r.email());
             EXPECT_EQ(r.email()->recipients(), QStringList({"a@example.org"}));
             // Slack was stored beside e-mail and was not touched, yet it must be gone: once a
             // channel is chosen, the save writes that channel alone.
             EXPECT_FALSE(r.slack());
         }},
        {"Slack's on_error shows as On failure", R"({"slack": {"send_condition": "on_error"}})", "slack",
         [&l](Tab* t) {
             // The stored "on_error" is displayed as On failure, but only the channel field is
             // edited. Since the condition box is left alone, the save must write "on_error" back
             // and not the value that the box displays.
             EXPECT_EQ(t->conditionBox("slack")->currentText(), l.aeOnFailure());
             typeInto(t->lineField("slackChannel"), "#ops");
         },
         [](const Record& r) {
             ASSERT_TRUE(r.slack());
             EXPECT_EQ(r.slack()->sendCondition(), "on_error");
             EXPECT_EQ(r.slack()->overrideChannel().value_or(""), "#ops");
         }},
        {"WhatsApp's on_failure shows as Always and stays", R"({"whats_app": {"send_condition": "on_failure"}})",
         "whatsapp",
         [](Tab* t) {
             // The box falls back to Always for a condition that it does not offer for this
             // channel. Typing a recipient must not turn that fallback into the stored value, so
             // "on_failure" is expected after the save.
             EXPECT_EQ(t->conditionBox("whatsapp")->currentData().toString(), "always");
             typeInto(t->lineField("whatsappRecipient"), "+43123");
         },
         [](const Record& r) {
             ASSERT_TRUE(r.whatsApp());
             EXPECT_EQ(r.whatsApp()->sendCondition(), "on_failure");
         }},
        {"a conditional e-mail shows as Always and keeps its expression",
         R"({"email": {"recipients": ["a@example.org"], "send_condition": "conditional",
                       "condition_expression": "it rains", "with_attachment": false}})",
         "email",
         [](Tab* t) {
             // The same fallback as for WhatsApp, with more at stake: writing back the displayed
             // Always would also lose the expression. Changing the subject must leave the
             // condition, its expression and the attachment flag as they were.
             EXPECT_EQ(t->conditionBox("email")->currentData().toString(), "always");
             typeInto(t->lineField("emailSubject"), "Weather");
         },
         [](const Record& r) {
             ASSERT_TRUE(r.email());
             EXPECT_EQ(r.email()->sendCondition(), "conditional");
             EXPECT_EQ(r.email()->conditionExpression().value_or(""), "it rains");
             EXPECT_EQ(r.email()->subject().value_or(""), "Weather");
             EXPECT_FALSE(r.email()->withAttachment());
         }},
        {"zip under the file output, then e-mail", R"({"download": {}})", "download",
         [](Tab* t) {
             // The zip option is clicked while the file output is showing, and then the channel
             // changes. The option belongs to the notification as a whole, so it must survive
             // although the download channel is dropped.
             t->checkBox("zipOutputFiles")->click();
             choose(t->channelBox(), "email");
             typeInto(t->lineField("emailTo"), "b@example.org, ,c@example.org");
         },
         [](const Record& r) {
             ASSERT_TRUE(r.email());
             EXPECT_EQ(r.email()->recipients(), QStringList({"b@example.org", "c@example.org"}));
             EXPECT_FALSE(r.download());
             EXPECT_TRUE(r.zipOutputFiles());
         }},
        {"the global SSH server hides the own one, whose values stay",
         R"({"sftp_output": {"use_configured_ssh_server": false, "host": "files.example.org", "port": 2222,
                             "username": "u", "remote_path": "/in"}})",
         "sftp",
         [](Tab* t) {
             // isVisibleTo asks whether the group would show if the tab were shown, so the answer
             // does not depend on the state of the window around it.
             EXPECT_TRUE(t->ownServerGroup()->isVisibleTo(t));
             t->checkBox("useConfiguredSsh")->click();
             EXPECT_FALSE(t->ownServerGroup()->isVisibleTo(t));
         },
         [](const Record& r) {
             ASSERT_TRUE(r.sftpOutput());
             // The click switched the global server on, but the own server's host and port must
             // still be saved. Hiding the group may not clear its fields, so that switching back
             // finds them again.
             EXPECT_TRUE(r.sftpOutput()->useConfiguredSshServer());
             EXPECT_EQ(r.sftpOutput()->host(), "files.example.org");
             EXPECT_EQ(r.sftpOutput()->port(), 2222);
         }},
        {"a typed password and key are stored as typed, blanks at their ends included, after another channel",
         R"({"sftp_output": {"use_configured_ssh_server": false, "host": "h", "username": "u"}})", "sftp",
         [](Tab* t) {
             QTest::keyClicks(t->passwordField()->editor(), " pw ");
             QTest::keyClicks(t->privateKeyField()->editor(), "  PEM-TEXT  ");
             // Going to another channel and back hides the SFTP group and shows it again. The
             // typed secrets have to outlast that, and the short visit to e-mail must leave no
             // e-mail record in the save.
             choose(t->channelBox(), "email");
             EXPECT_FALSE(t->group("sftp")->isVisibleTo(t));
             choose(t->channelBox(), "sftp");
             EXPECT_TRUE(t->group("sftp")->isVisibleTo(t));
         },
         [](const Record& r) {
             ASSERT_TRUE(r.sftpOutput());
             EXPECT_EQ(r.sftpOutput()->password().value_or(""), " pw ");
             EXPECT_EQ(r.sftpOutput()->privateKey().value_or(""), "  PEM-TEXT  ");
             EXPECT_FALSE(r.email());
         }},
        {"a device push with its title and condition", R"({})", "none",
         [](Tab* t) {
             choose(t->channelBox(), "push");
             typeInto(t->lineField("pushTitle"), " Done ");
             choose(t->conditionBox("push"), "on_failure");
         },
         [](const Record& r) {
             ASSERT_TRUE(r.push());
             EXPECT_TRUE(r.push()->enabled());
             // Titles are trimmed, so " Done " is saved as "Done". Passwords and keys in the case
             // above are not, because a blank there can be part of the secret.
             EXPECT_EQ(r.push()->title().value_or(""), "Done");
             EXPECT_EQ(r.push()->condition(), "on_failure");
             EXPECT_FALSE(r.email() || r.slack() || r.whatsApp() || r.download() || r.sftpOutput());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentEditScreen* e = openWith(c.stored);
        ASSERT_TRUE(e);
        // The output tab is brought to the front before its fields are used, since typing and
        // visibility checks are meant for the page that is showing.
        e->showTab(AgentEditScreen::output);
        AgentOutputTab* tab = e->outputTab();
        EXPECT_EQ(tab->channelBox()->currentData().toString(), c.shown);
        c.act(tab);
        ASSERT_TRUE(saveAndClose(e));
        // Every round saves to the same task, so this reads what the current case has just written
        // over the previous one. That holds only because the save is asserted to have succeeded
        // first.
        c.check(storedAgent().notification());
    }
}

TEST_F(Ui_AgentEditorOutput, TheChannelTextsInBothLanguages) {
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        // The language is set before the page is built and before the texts are fetched, so the
        // widgets and the expected strings come from the same language. The comparison also fixes
        // the order of the channels, from none to push.
        setLanguage(language);
        const L& l = L::of();
        AgentEditScreen* e = openWith("{}");
        ASSERT_TRUE(e);
        QStringList texts;
        for (int i = 0; i < e->outputTab()->channelBox()->count(); ++i)
            texts << e->outputTab()->channelBox()->itemText(i);
        EXPECT_EQ(texts, QStringList({l.aeChannelNone(), l.aeChannelDownload(), l.aeChannelSftp(), l.aeChannelEmail(),
                                      l.aeChannelSlack(), l.aeChannelWhatsapp(), l.aeChannelPush()}));
        // The page is cancelled and waited for, so the next language starts from a navigator that
        // holds only its root page.
        e->cancel();
        ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    }
}
