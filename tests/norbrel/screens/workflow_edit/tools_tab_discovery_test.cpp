// The task editor's Tools tab finding the tool names of the servers the agent
// uses: its own http(s) servers listed through the application's MCP client
// against a loopback MCP server, a registry server run over stdio (the real
// reference server) that never stalls the window and is gone once the editor
// closes, the task server's listings in server mode, and the page limit a
// website search entry starts with.
#include "norbrel/screens/workflow_edit/tools_tab.h"

#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/mcp/servers/website_fixtures.h"
#include "tests/norbrel/services/scripts/registry_server_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_gone.h"
#include "tests/support/server_everything.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

using namespace norbrel;
using namespace std::chrono_literals;
using mcp_core::Json;
using norbrel_api::GithubMcpServerDefinition;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;

namespace {

// The label equals the type and the entry is enabled, so a test only spells out the id, the type
// and any start parameters that matter to it.
InternalMcpEntry entry(const QString& id, const QString& type, Json params = Json::object()) {
    norbrel_api::InternalMcpEntryOptions o;
    o.label = type;
    o.enabled = true;
    o.initParams = std::move(params);
    return InternalMcpEntry(id, type, o);
}

// Passing names in discovered stands for an earlier listing, which lets a test check whether old
// names are kept or replaced.
McpToolConfig server(const QString& url, const QString& name, std::optional<QString> key = std::nullopt,
                     QStringList discovered = {}) {
    McpToolConfig::Options o;
    o.name = name;
    o.apiKey = std::move(key);
    o.discoveredTools = std::move(discovered);
    return McpToolConfig(url, o);
}

// A test describes an agent, takes environment() and calls open(), which builds the editor state
// and puts a real tab in the fixture's window. Results are read from the tab's groups, from the
// state's fields and from applied.
class Ui_ToolsTabDiscovery : public ui_test::UiFixture {
protected:
    // An aggregate, so tests can name just the parts they need. Designated initializers must
    // follow the order of declaration here.
    struct Agent {
        std::vector<InternalMcpEntry> internalMcps;
        std::vector<McpToolConfig> mcpServers;
        std::vector<McpToolConfig> globals;
        QSet<QString> selected;
    };

    ToolsTabEnvironment environment(bool serverMode = false,
                                    std::optional<norbrel_api::ServerApiClient> client = std::nullopt) {
        ToolsTabEnvironment env;
        env.servers = InternalMcpRegistry::instance().availableServers();
        env.serverMode = [serverMode] { return serverMode; };
        env.serverClient = [client] { return client; };
        env.createServer = [](const QString& type) { return InternalMcpRegistry::instance().create(type); };
        // Looks into installedServers at the time of the call, so a test may fill that list after
        // the environment was made. An unknown id gives nullopt.
        env.findRegistryServer = [this](const QString& id) -> std::optional<GithubMcpServerDefinition> {
            for (const auto& d : installedServers)
                if (d.id() == id) return d;
            return std::nullopt;
        };
        // The program's own wiring of the direct listing and of the registry launch.
        const ToolsTabEnvironment program = ToolsTabEnvironment::fromServices(nullptr);
        // Just these two functions come from the program; the other parts set here are the test's
        // own, so mode, client and installed servers stay under its control.
        env.listRemoteTools = program.listRemoteTools;
        env.discoverLocalTools = program.discoverLocalTools;
        // Adds one element per call, so the size of applied also tells how often changed global
        // servers were handed on.
        env.applyGlobalServers = [this](std::vector<McpToolConfig> servers) { applied.push_back(std::move(servers)); };
        env.indexedFilesFolder = home->path() + QStringLiteral("/indexed");
        return env;
    }

    // The tab takes the state by reference and the prompt by pointer, so both are made first and
    // must outlive it. A test that opens more than once has to call close() in between, since a
    // new state replaces the one the old tab refers to.
    void open(Agent agent, ToolsTabEnvironment env) {
        TaskEditEnvironment editor;
        editor.modelForProvider = [](const QString&) { return QString(); };
        editor.toolNamesOf = [](const QString&) { return QStringList(); };
        editor.globalServers = std::move(agent.globals);
        state = std::make_unique<TaskEditState>(std::nullopt, editor);
        state->fields().internalMcps = std::move(agent.internalMcps);
        state->fields().mcpServers = std::move(agent.mcpServers);
        state->fields().selectedGlobalServerUrls = std::move(agent.selected);
        prompt = std::make_unique<mcp_ui_core::TextController>(QString());
        auto& w = window(QSize(1000, 800));
        // A second open() in the same test finds the layout already there and reuses it.
        if (!w.layout()) new QVBoxLayout(&w);
        tab = new ToolsTab(*state, prompt.get(), std::move(env), &w);
        w.layout()->addWidget(tab);
    }

    // A missing group and a group without names both give an empty list. Tests therefore wait for
    // names to appear, and check for emptiness only after something else shows that the listing
    // has ended.
    QStringList groupTools(const QString& label) const {
        for (const auto& g : tab->toolGroups())
            if (g.label == label) return g.toolNames;
        return {};
    }

    void close() {
        // Deleting through the QPointer also sets it to null, so no stale tab is left behind. The
        // state and the prompt stay alive until the next open() or the end of the fixture.
        delete tab.data();
        QCoreApplication::processEvents();
    }

    std::vector<GithubMcpServerDefinition> installedServers;
    std::vector<std::vector<McpToolConfig>> applied;
    std::unique_ptr<TaskEditState> state;
    std::unique_ptr<mcp_ui_core::TextController> prompt;
    // The window is the tab's parent and may delete it first; the QPointer then turns null by
    // itself.
    QPointer<ToolsTab> tab;
};

// A loopback address no server answers on.
QString refusingAddress() {
    QTcpServer probe;
    // Without a port given, the system picks a free one.
    probe.listen(QHostAddress::LocalHost);
    // Read while still listening, because a closed server reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QString("http://127.0.0.1:%1").arg(port);
}

} // namespace

TEST_F(Ui_ToolsTabDiscovery, AnOwnServerIsListedThroughTheClientAndAFailingOneLogsItsHostOnly) {
    test_support::FakeMcpHttpServer own;
    // With sessions on, the fake counts the open ones, which lets the test see that the listing
    // also ended its own.
    own.setSessions(true);
    // Three entries that should become two names: " alpha " is trimmed, the repeated "zeta" counts
    // once, and the result is sorted although zeta was listed first.
    own.addTool({{"name", "zeta"}, {"description", "Z"}});
    own.addTool({{"name", " alpha "}, {"description", "A"}});
    own.addTool({{"name", "zeta"}, {"description", "Z again"}});
    // Both addresses carry a key in the query and the record has one of its own. All three contain
    // the word "secret", so one search through the log lines further down covers them.
    const QString ownUrl = own.baseUrl() + "/mcp?api_key=own-secret";
    const QString gone = refusingAddress() + "/private/path?api_key=gone-secret";
    test_support::LogCapture logs;
    open({.mcpServers = {server(ownUrl, "Own", QString("bearer-secret")), server(gone, "Gone")}}, environment());

    ASSERT_TRUE(waitUntil([&] { return !groupTools("Own").isEmpty(); }));
    EXPECT_EQ(groupTools("Own"), QStringList({"alpha", "zeta"}));
    // The map is keyed by the whole address with its query, not by the shortened host that the log
    // shows.
    EXPECT_EQ(tab->discoveredToolNames().value(ownUrl), QStringList({"alpha", "zeta"}));
    // The record's key went along, and the listing's session was ended.
    ASSERT_FALSE(own.requestsOf("POST").empty());
    EXPECT_EQ(own.requestsOf("POST").back().header("Authorization"), "Bearer bearer-secret");
    // The session is ended after the names have arrived, so this has to be waited for.
    EXPECT_TRUE(waitUntil([&] { return own.openSessions() == 0; }));

    const QString hostPort = QUrl(gone).host() + ":" + QString::number(QUrl(gone).port());
    // The log line is the sign that the failing listing is over; before it, an empty "Gone" group
    // would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return logs.contains("[TaskEdit] Listing tools of " + hostPort + " failed: "); }))
        << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(groupTools("Gone").isEmpty());
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains("secret")) << line.toStdString();
        EXPECT_FALSE(line.contains("/private/path")) << line.toStdString();
    }
    // A second pass lists only what has no names yet.
    const int listings = own.count("tools/list");
    auto pass = tab->discover();
    test_support::await(std::move(pass));
    EXPECT_EQ(own.count("tools/list"), listings);
}

TEST_F(Ui_ToolsTabDiscovery, ClosingTheEditorEndsADirectListingInFlight) {
    test_support::FakeMcpHttpServer slow;
    // The handshake is never answered: only the editor's end stops the wait.
    slow.overrideMethod("initialize", [](const Json&, const test_support::RecordedRequest&) {
        test_support::FakeResponse hung;
        hung.noResponse = true;
        return std::optional<test_support::FakeResponse>(hung);
    });
    open({.mcpServers = {server(slow.endpointUrl(), "Slow")}}, environment());
    // The request must have reached the server first, or closing would find nothing in flight to
    // abort.
    ASSERT_TRUE(waitUntil([&] { return slow.count("initialize") > 0; }));
    // Counted before closing, so only a connection that ends because of it can bring the number to
    // closed + 1.
    const int closed = slow.http().closedConnections();
    close();
    // The waiting request is aborted at once, long before any time limit.
    EXPECT_TRUE(slow.http().waitForClosedConnections(closed + 1, 3000));
}

TEST_F(Ui_ToolsTabDiscovery, TheReferenceServerAsARegistryRowReachesTheStepGroupsWithoutStallsAndEndsWithTheEditor) {
    registry_test::InstalledEverything everything(home->path());
    ASSERT_TRUE(everything.linked) << "scripts/deps installs server-everything";
    // The tag is found again in the environment of the processes started from this installation,
    // which is how the end of the test recognises them.
    const QString tag = everything.tag;
    installedServers = {*everything.server};
    test_support::LogCapture logs;
    // Opened without any server, so the tab's own first pass launches nothing and the measured one
    // below is the first launch.
    open({}, environment());
    // Drawn first: the meter is for the discovery, not for the tab's first picture.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab->window()));
    settle();

    // From the pass's start to the names listed (the launch, the handshake,
    // the listing) the window keeps turning.
    test_support::UiStallMeter meter;
    meter.start();
    // Writing into the state directly does not go through the tab's controls, so the pass is
    // started by hand on the next line. The type is "gh_mcp_" followed by the installed server's
    // id.
    state->fields().internalMcps.push_back(entry("g1", "gh_mcp_everything"));
    // Started but not awaited yet: waitUntil keeps the event loop turning meanwhile, and that
    // turning is what the meter measures.
    auto passing = tab->discover();
    ASSERT_TRUE(waitUntil([&] { return groupTools("Server everything").contains("echo"); }, 120000))
        << logs.lines().join('\n').toStdString();
    // Stopped before the result is read, so the later awaits and checks do not count as stalls.
    meter.stop();
    EXPECT_LT(meter.longestStall(), 100ms);
    // The first pass has to be over before the second begins; otherwise a single launch could
    // merely mean that the two overlapped.
    test_support::await(std::move(passing));
    EXPECT_TRUE(groupTools("Server everything").contains("add"));
    // Once per id per editor: a later pass launches nothing.
    auto pass = tab->discover();
    test_support::await(std::move(pass));
    QCoreApplication::processEvents();
    // Each launch writes one such line, so the count over the whole test shows that the second
    // pass reused the first result.
    EXPECT_EQ(logs.lines().filter("[GhMcpRuntime] Launching: ").size(), 1) << logs.lines().join('\n').toStdString();
    close();
    // The process ends some time after the tab is gone, hence a wait with a limit instead of a
    // single look.
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s))
        << test_support::processesWithEnv("NORBREL_TEST_TAG", tag).size() << " processes left";
}

TEST_F(Ui_ToolsTabDiscovery, ServerModeReadsTheTaskServersListingsAndHandsChangedNamesOn) {
    // Two fakes with separate roles: tasks is the task server that the client talks to, and direct
    // is an MCP server that can be reached without it.
    test_support::FakeTaskServer tasks;
    test_support::FakeMcpHttpServer direct;
    direct.addTool({{"name", "direct_tool"}, {"description", "D"}});
    const QString globalUrl = "http://team.example.org:9000/mcp";
    // Not reachable directly: the task server's listing is the one that counts.
    const QString ownUrl = refusingAddress() + "/own";
    // Known to the task server only by its address, with no names: listed directly.
    const QString fallbackUrl = direct.endpointUrl();
    const QString failingUrl = refusingAddress() + "/mcp?api_key=fallback-secret";
    // Listings are keyed by server address, while the registry entry "gh_mcp_r1" is found under
    // its bare id "r1". The names for the global server are again unsorted and padded, so the
    // cleaning is checked on this path too.
    tasks.editState([&](auto& s) {
        // Running already: the start fails, the tools are still read.
        s["mcp_servers"][globalUrl.toStdString()] = {{"running", true},
                                                     {"tools", {{{"name", "zeta"}}, {{"name", " alpha "}}}}};
        s["mcp_servers"][ownUrl.toStdString()] = {{"tools", {{{"name", "own_tool"}}}}};
        s["mcp_servers"]["r1"] = {{"tools", {{{"name", "lookup"}}}}};
    });
    test_support::LogCapture logs;
    // "stale" and "old_name" are there to be replaced: in server mode a server that already has
    // names is still read again. The three own servers cover one listing from the task server, one
    // fallback that works and one that fails.
    open({.internalMcps = {entry("g1", "gh_mcp_r1")},
          .mcpServers = {server(ownUrl, "Own", std::nullopt, {"old_name"}), server(fallbackUrl, "Direct"),
                         server(failingUrl, "Failing")},
          .globals = {server(globalUrl, "Team", std::nullopt, {"stale"})},
          .selected = {globalUrl}},
         environment(true, norbrel_api::ServerApiClient(tasks.baseUrl())));

    // The global server does not belong to this agent's fields, so its new names show up in
    // applied and not in the state.
    ASSERT_TRUE(waitUntil([&] { return !applied.empty(); })) << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(logs.contains("[TaskEdit] startMcpServer warning for team.example.org:9000: "))
        << logs.lines().join('\n').toStdString();
    ASSERT_EQ(applied.size(), 1u);
    ASSERT_EQ(applied[0].size(), 1u);
    EXPECT_EQ(applied[0][0].discoveredTools(), QStringList({"alpha", "zeta"}));
    // The record handed on keeps its other data; only the tool names are new.
    EXPECT_EQ(applied[0][0].name().value_or(""), "Team");

    // The agent's own servers are updated in the state itself, where "own_tool" takes the place of
    // "old_name".
    ASSERT_TRUE(waitUntil([&] { return state->fields().mcpServers[0].discoveredTools() == QStringList{"own_tool"}; }));
    const auto& own = state->fields().mcpServers;
    EXPECT_EQ(own[1].discoveredTools(), QStringList({"direct_tool"}));
    // Neither the task server nor the direct attempt gave names, so the list stays empty and the
    // failure is only logged.
    EXPECT_TRUE(own[2].discoveredTools().isEmpty());
    EXPECT_EQ(tab->discoveredToolNames().value("r1"), QStringList({"lookup"}));
    const QString failingHost = QUrl(failingUrl).host() + ":" + QString::number(QUrl(failingUrl).port());
    EXPECT_TRUE(logs.contains("[TaskEdit] Direct testMcpServer fallback failed for " + failingHost + ": "))
        << logs.lines().join('\n').toStdString();
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains("fallback-secret")) << line.toStdString();
}

TEST_F(Ui_ToolsTabDiscovery, ServerModeWithoutAClientAsksNothing) {
    test_support::FakeTaskServer tasks;
    test_support::FakeMcpHttpServer direct;
    direct.addTool({{"name", "direct_tool"}, {"description", "D"}});
    open({.internalMcps = {entry("g1", "gh_mcp_r1")}, .mcpServers = {server(refusingAddress() + "/mcp", "Own")}},
         environment(true, std::nullopt));
    // An explicit pass is awaited so that the checks for emptiness run after discovery has
    // finished and not before it began.
    auto pass = tab->discover();
    test_support::await(std::move(pass));
    EXPECT_TRUE(tasks.http().requests().empty());
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(tab->discoveredToolNames().isEmpty());
}

TEST(Ui_ToolsTabRules, TheWebsitePageLimitDefault) {
    struct Case {
        std::optional<qint64> preference;
        qint64 dataSources;
        qint64 expected;
    };
    // A stored preference wins over the data sources value, and the result is held within 1 to
    // 1000: 5000 becomes 1000, and 0 and -4 become 1. Without a preference the data sources value
    // is used, so 250 stays 250, and its 0 becomes 1 as well.
    const std::vector<Case> cases{
        {300, 100, 300}, {5000, 100, 1000}, {0, 100, 1}, {-4, 100, 1}, {std::nullopt, 250, 250}, {std::nullopt, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tools_tab::websiteMaxPagesDefault(c.preference, c.dataSources), c.expected)
            << c.preference.value_or(-1) << " / " << c.dataSources;
}

TEST_F(Ui_ToolsTabDiscovery, AWebsiteSearchEntryWithoutAPageLimitTakesTheStoredOne) {
    auto keyring = std::make_shared<website_test::MemoryKeyring>();
    SecureStorage::setInstance(keyring);
    // Drops any store left from before, so the 300 goes into an instance made within this test.
    PreferencesStore::resetInstance();
    test_support::await(PreferencesStore::instance()->setInt("playground_website_max_pages", 300));
    struct Case {
        const char* name;
        Json params;
        Json expected;
    };
    // A missing limit and a null one both count as not set and take the stored 300; a limit of 50
    // is the user's own and stays.
    const std::vector<Case> cases{
        {"none", Json{{"websiteUrls", Json::array()}}, 300},
        {"null", Json{{"maxPages", nullptr}}, 300},
        {"set", Json{{"maxPages", 50}}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolsTabEnvironment env = environment();
        // environment() leaves this function unset; here the program's own is needed, because it
        // is the one that reads the stored preference.
        env.websiteMaxPagesDefault = ToolsTabEnvironment::fromServices(nullptr).websiteMaxPagesDefault;
        open({.internalMcps = {entry("w1", "website_search", c.params), entry("w2", "website_search")}}, env);
        // Asks contains first, so the value is only looked up when the key exists. In the "set"
        // case this holds at once.
        ASSERT_TRUE(waitUntil([&] {
            return state->fields().internalMcps[0].initParams().contains("maxPages") &&
                   !state->fields().internalMcps[0].initParams()["maxPages"].is_null();
        }));
        // Gives a late write time to show itself, be it over the 50 or into the second entry.
        QTest::qWait(50);
        EXPECT_EQ(state->fields().internalMcps[0].initParams()["maxPages"], c.expected);
        // Only the first entry takes it.
        EXPECT_FALSE(state->fields().internalMcps[1].initParams().contains("maxPages"));
        // The next round replaces the state that this tab refers to, so the tab has to go first.
        close();
    }
    // Later tests must not meet an instance that holds this 300.
    PreferencesStore::resetInstance();
}

// In server mode an index build runs on the task server: the tab follows its
// state, and Stop is the server's stop call.
TEST_F(Ui_ToolsTabDiscovery, ServerModeBuildsTheIndexOnTheTaskServerAndStopIsItsStopCall) {
    using test_support::FakeResponse;
    // Both kinds of index run through the same steps; they differ in path, start parameters and
    // the shape of the final result, where one says "cancelled": true and the other "status":
    // "cancelled".
    struct Case {
        const char* type;
        QByteArray base;
        Json params;
        Json cancelled;
    };
    const std::vector<Case> cases = {
        {"document", "/api/v1/index/document", Json{{"rootPath", "/srv/docs;relative/docs"}, {"fileTypes", "md,pdf"}},
         Json{{"cancelled", true}, {"documentsIndexed", 2}}},
        {"website_search", "/api/v1/index/website", Json{{"websiteUrls", "https://a.test"}, {"maxPages", 7}},
         Json{{"status", "cancelled"}, {"indexedPages", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        test_support::FakeTaskServer tasks;
        // Compares the full path, so "/stop" is counted for this index kind alone. Each match adds
        // 1, as true converts to 1.
        const auto calls = [&](const char* tail) {
            int n = 0;
            for (const auto& r : tasks.http().requests()) n += r.path == c.base + tail;
            return n;
        };
        // Answers are handed out in the order they were queued: 1 of 4, then 2 of 4, both still
        // running, and last the cancelled result.
        for (int done : {1, 2})
            tasks.http().enqueue("GET", c.base + "/status",
                                 FakeResponse::json(Json{{"running", true}, {"indexed", done}, {"total", 4}}));
        tasks.http().enqueue(
            "GET", c.base + "/status",
            FakeResponse::json(Json{{"running", false}, {"indexed", 2}, {"total", 4}, {"lastResult", c.cancelled}}));
        open({.internalMcps = {entry("i1", c.type, c.params)}},
             environment(true, norbrel_api::ServerApiClient(tasks.baseUrl())));
        const QString buttonName = QStringLiteral("indexButton_") + QString::fromLatin1(c.type);
        QPushButton* button = nullptr;
        // The predicate also stores the button it finds, which is why the pointer can be used
        // right after the wait.
        ASSERT_TRUE(waitUntil([&] { return (button = tab->findChild<QPushButton*>(buttonName)) != nullptr; }));
        button->click();
        // Checked without waiting: the click itself has to put the tab into its indexing state,
        // before any answer from the server.
        ASSERT_TRUE(tab->isIndexing());
        ASSERT_TRUE(waitUntil(
            [&] {
                auto* bar = tab->findChild<QProgressBar*>(QStringLiteral("indexProgress"));
                return bar && bar->maximum() == 4 && bar->value() >= 1;
            },
            30000));
        // Stop ends the following at once with the count last shown; the stop call goes to the server.
        const int shown = tab->findChild<QProgressBar*>(QStringLiteral("indexProgress"))->value();
        // Looked up anew by name, since the tab may have rebuilt its buttons when indexing began.
        tab->findChild<QPushButton*>(buttonName)->click();
        ASSERT_TRUE(waitUntil([&] { return !tab->isIndexing(); }, 30000));
        // Waited for separately, because the tab leaves its indexing state without depending on
        // the server having received the stop call.
        ASSERT_TRUE(waitUntil([&] { return calls("/stop") == 1; }));
        EXPECT_EQ(SnackBar::of(tab).currentText(), L::of().ttIndexingCancelled().arg(shown));
        const bool document = c.base.endsWith("document");
        // The fake keeps the start request as it came in, so the checks see the values that really
        // left the program.
        const Json start = tasks.state()[document ? "document_index" : "website_index"]["requests"][0]["start"];
        if (document) {
            EXPECT_EQ(start["root_paths"], "/srv/docs") << "only absolute roots go to the server";
            EXPECT_EQ(start["file_types"], "md,pdf");
        } else {
            EXPECT_EQ(start["urls"], "https://a.test");
            EXPECT_EQ(start["max_pages"], 7);
        }
        close();
    }
}
