// The local server catalogue and its dialogs: the built-in list, the mapping
// of registry records, the category guess and the filters; the Registry tab
// over a loopback registry with the program's clock held still (the one-day
// cache, a failed refresh, paging); the edit form's commands, validation and
// secrets against the real encrypted storage; installs with the real npm
// against a loopback npm registry, fake runtimes on PATH and a Cancel that
// ends the install's processes; removal.
#include "mcp_core/mcp/local_mcp_runtime.h"
#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/edit_local_mcp_dialog.h"
#include "mcp_ui_core/widgets/install_progress_dialog.h"
#include "mcp_ui_core/widgets/mcp_server_registry_tab.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/server_tools_dialog.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/mcp_ui_core/playground_storage_fixtures.h"
#include "tests/support/fake_npm_registry.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <memory>
#include <utility>

namespace {

using mcp_core::Json;
using mcp_core::McpServerConfig;
using mcp_ui_core::EditLocalMcpDialog;
using mcp_ui_core::InstallProgressDialog;
using mcp_ui_core::LocalCatalogEntry;
using mcp_ui_core::McpServerRegistryTab;
using test_support::await;
using test_support::FakeResponse;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

// Looks the text up in the language that is installed at the time of the call, so an expected
// string follows a switch made by the test.
QString tr(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

Json record(const char* text) { return Json::parse(text); }

// Builds a registry reply. Without a cursor the "metadata" key is missing altogether, and that is
// the form of a last page that the paging test relies on.
Json pageOf(std::initializer_list<const char*> servers, const char* cursor = nullptr) {
    Json body;
    body["servers"] = Json::array();
    for (const char* s : servers) body["servers"].push_back(Json::parse(s));
    if (cursor) body["metadata"]["nextCursor"] = cursor;
    return body;
}

QStringList names(const std::vector<LocalCatalogEntry>& list) {
    QStringList out;
    for (const auto& e : list) out << e.name;
    return out;
}

void writeScript(const QString& path, const QByteArray& body) {
    QFile f(path);
    // A failed assertion leaves just this helper, not the test that called it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    // Closed before it is made executable: on Linux a file that is still open for writing cannot
    // be run.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// The order is checked as well as the content, since the tests pick entries by position: 0 is the
// file system server, 7 the SQLite one.
TEST(Ui_LocalServersCatalog, TheBuiltInListAndTheMappingOfRecords) {
    const auto& builtins = McpServerRegistryTab::builtinEntries();
    // Ends the test on a shorter list, before the fixed indices below could read past its end.
    ASSERT_EQ(builtins.size(), 12u);
    EXPECT_EQ(
        names(builtins),
        (QStringList{"mcp-server-filesystem", "mcp-server-fetch", "mcp-server-memory", "mcp-server-brave-search",
                     "mcp-server-github", "mcp-server-slack", "mcp-server-postgres", "mcp-server-sqlite",
                     "mcp-server-git", "mcp-server-puppeteer", "mcp-server-time", "mcp-server-sequential-thinking"}));
    // Only packages that exist under these names.
    EXPECT_EQ(builtins[3].installType, "npm");
    EXPECT_EQ(builtins[3].packageName, "@modelcontextprotocol/server-brave-search");
    EXPECT_EQ(builtins[5].packageName, "@modelcontextprotocol/server-slack");
    EXPECT_EQ(builtins[6].packageName, "@modelcontextprotocol/server-postgres");
    EXPECT_EQ(builtins[11].packageName, "@modelcontextprotocol/server-sequential-thinking");
    EXPECT_EQ(builtins[1].installType, "uvx");
    // The placeholder is kept unfilled in the catalogue.
    EXPECT_EQ(builtins[7].launchArgs, (QStringList{"--db-path", "{{db_path}}"}));
    EXPECT_EQ(builtins[0].requiredEnvVars, QStringList{"allowed_dirs"});
    EXPECT_EQ(builtins[4].requiredEnvVars, QStringList{"GITHUB_PERSONAL_ACCESS_TOKEN"});
    EXPECT_TRUE(builtins[11].githubUrl.endsWith("/tree/main/src/sequentialthinking"));

    struct Case {
        const char* record;
        const char* installType;
        const char* language;
        const char* packageName;
        const char* entryPoint;
        const char* displayName;
    };
    const Case cases[] = {
        {R"({"server": {"name": "io.x/remote", "title": "Remote X", "remotes": [{"type": "streamable-http", "url": "https://x.example/mcp"}]}})",
         "sse", "remote", "io.x/remote", "https://x.example/mcp", "Remote X"},
        {R"({"server": {"name": "io.x/sse", "remotes": [{"type": "sse", "url": "https://s.example/sse"}]}})", "sse",
         "remote", "io.x/sse", "https://s.example/sse", "io.x/sse"},
        {R"({"server": {"name": "io.x/npm", "packages": [{"registryType": "npm", "identifier": "@x/server", "version": "1.2.3"}]}})",
         "npm", "nodejs", "@x/server@1.2.3", "@x/server", "io.x/npm"},
        // A stdio remote type, a package without version or from another
        // registry: shown, never installed under the registry's name.
        {R"({"server": {"name": "io.x/stdio", "remotes": [{"type": "stdio"}], "repository": {"url": "https://github.com/x/stdio"}}})",
         "", "", "io.x/stdio", "", "io.x/stdio"},
        {R"({"server": {"name": "io.x/nover", "packages": [{"registryType": "npm", "identifier": "@x/nover"}]}})", "",
         "", "io.x/nover", "", "io.x/nover"},
        {R"({"server": {"name": "io.x/pypi", "packages": [{"registryType": "pypi", "identifier": "x", "version": "1"}]}})",
         "", "", "io.x/pypi", "", "io.x/pypi"},
        // Kept as the record says, so that its install is refused with the value shown.
        {R"({"server": {"name": "io.x/opt", "packages": [{"registryType": "npm", "identifier": "--registry=http://evil", "version": "1"}]}})",
         "npm", "nodejs", "--registry=http://evil@1", "--registry=http://evil", "io.x/opt"},
    };
    for (const Case& c : cases) {
        Json body;
        // One record to a page, so a record that is dropped shows up as a wrong count and cannot
        // shift the results of the others.
        body["servers"] = Json::array({record(c.record)});
        const auto entries = McpServerRegistryTab::_parseFetchedRegistry(body);
        // An assertion and not an expectation, because front() on an empty list is undefined.
        ASSERT_EQ(entries.size(), 1u) << c.record;
        const auto& e = entries.front();
        EXPECT_EQ(e.installType, c.installType) << c.record;
        EXPECT_EQ(e.language, c.language) << c.record;
        EXPECT_EQ(e.packageName, c.packageName) << c.record;
        EXPECT_EQ(e.entryPoint, c.entryPoint) << c.record;
        EXPECT_EQ(e.displayName, c.displayName) << c.record;
    }
    // Index 3 is the stdio record, the one case with a repository address; a case inserted before
    // it has to move this index.
    const auto viewOnly = McpServerRegistryTab::_parseFetchedRegistry(pageOf({cases[3].record}));
    EXPECT_TRUE(viewOnly.front().isViewOnly());
    EXPECT_EQ(viewOnly.front().githubUrl, "https://github.com/x/stdio");
    // The raw string needs its own delimiter, since the script address holds a closing bracket
    // followed by a quote, which would end a plain raw string early.
    const auto badLink = McpServerRegistryTab::_parseFetchedRegistry(
        pageOf({R"j({"server": {"name": "io.x/js", "repository": {"url": "javascript:alert(1)"}}})j"}));
    EXPECT_EQ(badLink.front().githubUrl, "") << "only a web address becomes a link";

    // Wrong shapes give an empty list and no exception: an array at the top, an object in place of
    // the server list, and a list whose items are a number, a "server" that is no object, and an
    // object without "server".
    for (const char* other : {R"([])", R"({"servers": {}})", R"({"servers": [1, {"server": 2}, {"x": {}}]})"})
        EXPECT_TRUE(McpServerRegistryTab::_parseFetchedRegistry(Json::parse(other)).empty()) << other;
}

TEST(Ui_LocalServersCatalog, CategoryGuessAndFilters) {
    struct Guess {
        const char* name;
        const char* description;
        const char* category;
    };
    // The first row that fits decides, so a description with both "database" and "file" is filed
    // under files. Upper case matches too, as "SQLITE" shows, and text that fits no row falls to
    // "other".
    const Guess guesses[] = {
        {"io.x/pg", "a database of file metadata", "files"}, // rows are tried in order
        {"io.github/x", "", "files"},                        // "github" holds "git"
        {"mongo-tool", "", "databases"},
        {"x", "search the web", "web"},
        {"x", "my todo list", "productivity"},
        {"x", "", "other"},
        {"SQLITE", "", "databases"},
    };
    for (const Guess& g : guesses)
        EXPECT_EQ(McpServerRegistryTab::_guessCategory(g.name, g.description), g.category) << g.name;
    EXPECT_EQ(McpServerRegistryTab::_capitalize("productivity"), "Productivity");
    EXPECT_EQ(McpServerRegistryTab::_capitalize(""), "");

    const auto& all = McpServerRegistryTab::builtinEntries();
    struct Filter {
        const char* search;
        const char* category;
        const char* installType;
        QStringList visible;
    };
    // The three filters must all agree, and "all" or an empty search lets everything through.
    // "databases" leaves two servers and adding "uvx" leaves one of them; "git" within "files"
    // leaves out the GitHub server, although its name holds "git".
    const Filter filters[] = {
        {"FETCH", "all", "all", {"mcp-server-fetch"}},
        {"knowledge", "all", "all", {"mcp-server-memory"}}, // only in a title
        {"directories", "all", "all", {}},                  // only in a description
        {"", "databases", "all", {"mcp-server-postgres", "mcp-server-sqlite"}},
        {"", "databases", "uvx", {"mcp-server-sqlite"}},
        {"", "all", "pip", {}},
        {"git", "files", "all", {"mcp-server-git"}},
    };
    for (const Filter& f : filters) {
        // Collected in catalogue order, so the expected lists have to keep that order as well.
        QStringList visible;
        for (const auto& e : all)
            if (McpServerRegistryTab::isVisible(e, f.search, f.category, f.installType)) visible << e.name;
        EXPECT_EQ(visible, f.visible) << f.search << " " << f.category << " " << f.installType;
    }

    // "Filesystem" fills its folder; "SQLite" keeps its own placeholder for the launch.
    const McpServerConfig fs = McpServerRegistryTab::serverFor(all[0], "/work/here");
    EXPECT_EQ(fs.url(), "/work/here");
    // The folder goes to two places, the arguments and the required variable, and both have to be
    // filled from the same value.
    EXPECT_EQ(fs.localEnvVars(), (mcp_core::EnvVarList{{"allowed_dirs", "/work/here"}}));
    EXPECT_TRUE(fs.isLocal());
    EXPECT_FALSE(fs.isInstalled());
    const McpServerConfig sqlite = McpServerRegistryTab::serverFor(all[7], "/work/here");
    EXPECT_EQ(sqlite.url(), "--db-path {{db_path}}");
    // No value at all, which is different from an empty list of variables.
    EXPECT_EQ(sqlite.localEnvVars(), std::nullopt);
    // Two configs made from one entry get different ids, so the same entry can become two servers
    // without a clash.
    EXPECT_NE(McpServerRegistryTab::serverFor(all[7], "/").id(), sqlite.id());
}

namespace {

// Runs a registry tab in a real window against a loopback registry and the real storage. SetUp
// points the program-wide settings at the loopback server and TearDown puts them back; a test then
// calls openTab(), waits with loadEnded() and finds its widgets through row() and the dialog
// helpers. Those helpers spin the event loop and return null when nothing appears, so callers
// assert on the result.
class Ui_LocalServersTab : public test_support::PlaygroundRealStorageTest {
protected:
    void SetUp() override {
        PlaygroundRealStorageTest::SetUp();
        // The base class may skip the test, which does not stop this function by itself; TearDown
        // still runs then and so checks the window and controller for null.
        if (IsSkipped()) return;
        norbrel::installPickerHost();
        // A copy of the address goes into the callback, which therefore never reaches into the
        // fixture.
        const QString base = registry.baseUrl();
        mcp_core::setMcpRegistryBase([base] { return base; });
        registry.route("GET", "/v0.1/servers", [this](const RecordedRequest& r) { return answer(r); });
        // These options are shared by the whole process, which is why TearDown resets them.
        mcp_core::LocalMcpRuntime::options().loginShells = {};
        pc = controller();
        win = std::make_unique<QWidget>();
        win->resize(1000, 760);
        win->show();
        win->activateWindow();
        // Qt reports a focus widget just for an active window, and the focus and Tab tests read
        // it.
        EXPECT_TRUE(QTest::qWaitForWindowActive(win.get()));
    }
    // The order matters. The tab is deleted before the window, its parent, which would otherwise
    // delete it first and leave the pointer to free it again. The controller goes after the tab,
    // which was built on a reference to it. Events still queued then run before the registry
    // address, options and clock are reset.
    void TearDown() override {
        closeDialogs();
        tab.reset();
        win.reset();
        if (pc) pc->dispose();
        pc.reset();
        QCoreApplication::processEvents();
        mcp_core::setMcpRegistryBase({});
        mcp_core::LocalMcpRuntime::resetOptions();
        mcp_core::Clock::resetInstance();
        PlaygroundRealStorageTest::TearDown();
    }
    void closeDialogs() {
        // TearDown gets here without a window when SetUp was skipped.
        if (win)
            for (auto* d : norbrel::DialogLayer::of(win.get()).dialogs()) d->done();
        QCoreApplication::processEvents();
    }

    // The failure switch is checked first, so it beats both pages. Just the cursor "p2" leads to
    // the second page, which carries no cursor of its own and so ends the paging.
    FakeResponse answer(const RecordedRequest& r) {
        if (failAll) return FakeResponse::text("busy", 503);
        if (r.queryValue("cursor") == "p2")
            return FakeResponse::json(pageOf(
                {R"({"server": {"name": "io.x/second", "title": "Second Page Server", "remotes": [{"type": "sse", "url": "https://second.example/sse"}]}})"}));
        return FakeResponse::json(firstPage);
    }

    // Drops the old tab and lets its queued work run before a new one is built, as if the page had
    // been left and opened again. The load counter is not reset here: a test that opens the tab
    // twice sets it to zero itself.
    McpServerRegistryTab* openTab() {
        tab.reset();
        QCoreApplication::processEvents();
        tab = std::make_unique<McpServerRegistryTab>(*pc, win.get());
        tab->resize(win->size());
        tab->show();
        // Connected after construction, so the count relies on a load that ends later, from the
        // event loop.
        connected = QObject::connect(tab.get(), &McpServerRegistryTab::loadEnded, [this] { ++loads; });
        return tab.get();
    }
    // The count adds up over the life of the counter: after one finished load, waiting for the
    // next means asking for 2.
    bool loadEnded(int count) {
        return test_support::spinUntil([&] { return loads >= count; });
    }
    // The row of an entry once the list has drawn it (rows are made a few per
    // turn of the event loop, and shown by a queued call).
    QWidget* row(const QString& entryName) {
        QWidget* found = nullptr;
        test_support::spinUntil(
            [&] {
                // Rows that a filter has hidden are passed over. The visibility is asked relative
                // to the tab, so it holds even if the window itself is not on screen.
                for (auto* w : tab->findChildren<QWidget*>("serverCard"))
                    if (w->property("entryName") == entryName && w->isVisibleTo(tab.get())) found = w;
                return found != nullptr;
            },
            5000);
        return found;
    }
    QStringList badges(QWidget* w) {
        QStringList out;
        for (auto* l : w->findChildren<QLabel*>("badge")) out << l->text();
        return out;
    }
    void expand(QWidget* w) {
        auto* b = w->findChild<QToolButton*>("rowExpand");
        // A click toggles, so a row that is already open must be left alone; this lets a test call
        // it again on the same entry.
        if (!b->isChecked()) b->click();
    }
    InstallProgressDialog* installDialog() {
        InstallProgressDialog* found = nullptr;
        test_support::spinUntil([&] {
            // A closed dialog can still be a child of the window while it waits for deletion, so
            // just a visible one counts.
            for (auto* d : win->findChildren<InstallProgressDialog*>())
                if (d->isVisible()) found = d;
            return found != nullptr;
        });
        return found;
    }
    EditLocalMcpDialog* editDialog() {
        EditLocalMcpDialog* found = nullptr;
        test_support::spinUntil([&] {
            for (auto* d : win->findChildren<EditLocalMcpDialog*>())
                if (d->isVisible()) found = d;
            return found != nullptr;
        });
        return found;
    }
    // Installs a local server straight from a config, through the dialog.
    InstallProgressDialog* install(const McpServerConfig& server) {
        // The lambda captures nothing and gets everything as parameters. Parameters are copied
        // into the coroutine's frame, while captures would live in the lambda object, which is
        // gone at the end of this statement, long before the dialog is done.
        [](QWidget* w, McpServerConfig s, mcp_ui_core::PlaygroundController* c) -> QCoro::Task<void> {
            auto showing = InstallProgressDialog::show(w, std::move(s), *c, {});
            co_await std::move(showing);
        }(win.get(), server, pc.get());
        return installDialog();
    }
    QString fakeBin() {
        // Under the test's own home folder. Asking twice gives the same folder, so scripts written
        // earlier stay in it.
        const QString dir = home.path() + "/fake-bin";
        QDir().mkpath(dir);
        return dir;
    }

    // Declared ahead of the environment values below: members are initialised in this order, and
    // one of them asks the server for its address.
    test_support::LoopbackHttpServer registry;
    // One record that can be added and one with neither remote nor package, so that it can merely
    // be viewed. The cursor "p2" is the one answer() knows. Tests that change this page do so
    // before openTab(), as the request handler reads it without a lock.
    Json firstPage = pageOf(
        {R"({"server": {"name": "io.x/remote", "title": "Remote X", "description": "Hosted search", "remotes": [{"type": "streamable-http", "url": "https://x.example/mcp"}]}})",
         R"({"server": {"name": "io.x/view", "title": "View Only", "repository": {"url": "https://github.com/x/view"}}})"},
        "p2");
    // Atomic because the request handler reads it while the test may be switching it.
    std::atomic<bool> failAll{false};
    int loads = 0;
    QMetaObject::Connection connected;
    std::unique_ptr<mcp_ui_core::PlaygroundController> pc;
    std::unique_ptr<QWidget> win;
    std::unique_ptr<McpServerRegistryTab> tab;
    // Servers the controller launches find no package registry but this dead end.
    ScopedEnv deadNpm{"npm_config_registry", registry.baseUrl() + "/no-npm/"};
    // Keeps npm's cache inside the test's home, away from the user's.
    ScopedEnv npmCache{"npm_config_cache", home.path() + "/npm-cache"};
};

} // namespace

TEST_F(Ui_LocalServersTab, TheCacheLastsADayOnTheProgramsClock) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    // Set before the tab is opened, so the first fetch is already dated by the clock that the test
    // moves.
    mcp_core::Clock::setInstance(clock);
    // A full page: the two records and 98 more, as the registry sends them.
    for (int i = 0; i < 98; ++i)
        firstPage["servers"].push_back(
            {{"server",
              {{"name", "io.x/npm-" + std::to_string(i)},
               {"description", "A server for files number " + std::to_string(i)},
               {"packages",
                {{{"registryType", "npm"}, {"identifier", "@x/s" + std::to_string(i)}, {"version", "1.0.0"}}}}}}});
    test_support::UiStallMeter meter;
    meter.start();
    openTab();
    // The assertion comes before the meter stops, so the whole load, including the merge of 100
    // records, lies in the measured span.
    ASSERT_TRUE(loadEnded(1));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    // Exactly one request: the next page is not fetched before someone scrolls to it, although the
    // first page names a cursor.
    ASSERT_EQ(registry.requestCount(), 1);
    const RecordedRequest first = registry.requests().front();
    EXPECT_EQ(first.query, "limit=100");
    EXPECT_TRUE(first.header("User-Agent").startsWith("Norbrel/")) << first.header("User-Agent").toStdString();
    EXPECT_EQ(first.header("Accept"), "application/json");
    // 12 built-in entries and the 100 of the page. The fetched ones follow the built-in ones, so
    // index 12 is the first record of the page.
    ASSERT_EQ(tab->entries().size(), 112u);
    EXPECT_EQ(tab->entries()[12].name, "io.x/remote");
    EXPECT_EQ(tab->nextCursor(), QString("p2"));
    // Shown and redrawn on a change of the playground, the whole catalogue is
    // drawn without holding the window.
    McpServerConfig::Fields remote;
    remote.id = "remote-off";
    remote.name = "Remote X";
    remote.url = "https://x.example/mcp";
    // Disabled on purpose: the badge below has to appear because the server is in the list,
    // whether it is switched on or not.
    remote.enabled = false;
    meter.start();
    tab->setSelectedView(1);
    QCoreApplication::processEvents();
    await(pc->addServer(McpServerConfig(remote)));
    tab->refresh();
    // The last record of the page, so once its row exists the whole list has been drawn and the
    // measured span covers all of it.
    ASSERT_NE(row("io.x/npm-97"), nullptr);
    meter.stop();
    QWidget* added = row("io.x/remote");
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(badges(added).contains(tr("lsrInstalled")));
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    tab->setSelectedView(0);

    // 86,399,999 ms later the cached page is shown without a request, with its cursor.
    clock->advance(std::chrono::milliseconds(86'399'999));
    // The counter still holds the first load; without this reset the wait below would end at once
    // and prove nothing.
    loads = 0;
    openTab();
    ASSERT_TRUE(loadEnded(1));
    // The count has not moved, so the 112 entries and the cursor below can have come from the
    // cache alone.
    EXPECT_EQ(registry.requestCount(), 1);
    EXPECT_EQ(tab->entries().size(), 112u);
    EXPECT_EQ(tab->nextCursor(), QString("p2"));

    // Scrolled to its end, the list asks for the cached cursor's page.
    tab->setSelectedView(1);
    // Rows are made little by little, so the scroll range is complete just after the last row
    // exists; scrolled earlier, the maximum would be that of a shorter list.
    ASSERT_NE(row("io.x/npm-97"), nullptr);
    auto* list = tab->findChild<QScrollArea*>("registryList");
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    // 112 entries and the single one of the second page. Waiting for the loading flag as well
    // makes sure that the cursor read below is the new one.
    ASSERT_TRUE(test_support::spinUntil([&] { return tab->entries().size() == 113u && !tab->isLoadingMore(); }));
    EXPECT_EQ(registry.lastRequest().query, "limit=100&cursor=p2");
    EXPECT_EQ(tab->nextCursor(), std::nullopt) << "a page without a cursor ends the paging";

    // One millisecond more and the cache is a day old: fetched again.
    clock->advance(std::chrono::milliseconds(1));
    // Needed again for the third tab, as above.
    loads = 0;
    openTab();
    ASSERT_TRUE(loadEnded(1));
    // First page, second page and the new fetch. The second page arrived at 86,399,999 ms and did
    // not renew the cache, whose age is 86,400,000 ms after the last step, exactly one day.
    EXPECT_EQ(registry.requestCount(), 3);
}

TEST_F(Ui_LocalServersTab, AFailedFetchKeepsWhatWasFetched) {
    // Begins before the tab is opened, so that the message of its first fetch is caught.
    test_support::LogCapture log;
    failAll = true;
    openTab();
    // A failed load is announced as ended too; otherwise this wait would run out.
    ASSERT_TRUE(loadEnded(1));
    // With nothing fetched before, a failure leaves the built-in list and no cursor to go on from.
    EXPECT_EQ(names(tab->entries()), names(McpServerRegistryTab::builtinEntries()));
    EXPECT_EQ(tab->nextCursor(), std::nullopt);
    EXPECT_TRUE(log.contains("[McpServerRegistryTab] Failed to fetch remote registry: HTTP status 503"))
        << log.lines().join("\n").toStdString();

    failAll = false;
    tab->findChild<QToolButton*>("registryRefresh")->click();
    ASSERT_TRUE(loadEnded(2));
    // 12 built-in entries and the 2 of the first page.
    ASSERT_EQ(tab->entries().size(), 14u);
    failAll = true;
    tab->setSelectedView(1);
    tab->findChild<QToolButton*>("registryRefresh")->click();
    ASSERT_TRUE(loadEnded(3));
    EXPECT_EQ(tab->entries().size(), 14u) << "a failed refresh leaves the fetched entries";

    // The filters and the empty result.
    tab->setInstallTypeFilter("pip");
    EXPECT_TRUE(tab->findChild<QLabel*>("registryNoMatch")->isVisibleTo(tab.get()));
    // The chip replaces the filter set just above. The remote record was mapped to "sse", so it is
    // the one left.
    tab->findChild<QPushButton*>("installTypeChip_sse")->click();
    EXPECT_EQ(names(tab->visibleEntries()), QStringList{"io.x/remote"});
    // Put back before the search, because the view-only entry has an empty install type and a
    // narrower filter would hide it.
    tab->setInstallTypeFilter("all");
    tab->findChild<QLineEdit*>("registrySearch")->setText("VIEW");
    ASSERT_EQ(names(tab->visibleEntries()), QStringList{"io.x/view"});
    QWidget* view = row("io.x/view");
    ASSERT_NE(view, nullptr);
    expand(view);
    EXPECT_TRUE(view->findChild<QLabel*>("rowNotInstallable")->isVisibleTo(tab.get()));
    // The button is missing altogether, not just hidden or disabled, so nothing can click it.
    EXPECT_EQ(view->findChild<QPushButton*>("rowInstall"), nullptr);
    EXPECT_NE(view->findChild<QPushButton*>("rowOpenRepository"), nullptr);
}

// The two views cross-fade: the new one is live at once under a fading
// picture of the old, a switch during a fade ends in the view chosen last, and
// the keyboard never stays on a hidden widget.
TEST_F(Ui_LocalServersTab, TheViewsCrossFadeAndTheFocusFollows) {
    openTab();
    ASSERT_TRUE(loadEnded(1));
    auto* mine = tab->findChild<QWidget*>("myServersView");
    auto* catalogue = tab->findChild<QWidget*>("registryView");
    auto* toMine = tab->findChild<QPushButton*>("viewMyServers");
    auto* toCatalogue = tab->findChild<QPushButton*>("viewRegistry");
    ASSERT_TRUE(mine && catalogue && toMine && toCatalogue);
    // Stricter than asking for a focus widget: it has to lie inside the view and be visible. With
    // no focus anywhere the answer is false.
    const auto within = [](QWidget* view) {
        QWidget* f = QApplication::focusWidget();
        return f && view->isAncestorOf(f) && f->isVisible();
    };
    const auto faded = [&] { return test_support::spinUntil([&] { return !tab->isFading(); }, 5000); };
    // Made after the tab has loaded, so anything announced while it opened is not counted.
    QSignalSpy shown(tab.get(), &McpServerRegistryTab::viewShown);

    auto* manual = tab->findChild<QPushButton*>("installManually");
    // Puts the focus into the view that is about to be hidden, which is the situation the switch
    // has to handle.
    manual->setFocus();
    ASSERT_TRUE(manual->hasFocus());
    tab->setSelectedView(1);
    // Checked with no event loop in between: the views change places inside the call, and just the
    // picture of the old one fades afterwards.
    EXPECT_TRUE(catalogue->isVisible());
    EXPECT_FALSE(mine->isVisible());
    EXPECT_TRUE(within(catalogue)) << "the focus left the hidden view for the shown one";
    ASSERT_TRUE(tab->isFading());
    auto* cover = tab->findChild<QLabel*>("viewFadeCover");
    ASSERT_NE(cover, nullptr);
    EXPECT_TRUE(cover->isVisible());
    EXPECT_TRUE(cover->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks reach the new view";
    EXPECT_EQ(cover->focusPolicy(), Qt::NoFocus);

    // Back before the fade has ended: it ends in "My Servers", shown in full.
    tab->setSelectedView(0);
    EXPECT_TRUE(tab->isFading());
    ASSERT_TRUE(faded());
    EXPECT_EQ(tab->selectedView(), 0);
    EXPECT_TRUE(toMine->isChecked());
    EXPECT_TRUE(mine->isVisible());
    EXPECT_FALSE(catalogue->isVisible());
    EXPECT_FALSE(cover->isVisible());
    EXPECT_TRUE(within(mine));
    // Two switches were made but one signal came, and it names view 0, the one chosen last. Taking
    // it out of the spy lets the next count start from zero.
    ASSERT_EQ(shown.count(), 1) << "the interrupted fade announces nothing";
    EXPECT_EQ(shown.takeFirst().at(0).toInt(), 0);

    // By the keyboard: Space on the segment switches, the focus stays on it,
    // and Tab goes on into the view that is shown, never into the hidden one.
    toCatalogue->setFocus();
    QTest::keyClick(toCatalogue, Qt::Key_Space);
    EXPECT_EQ(tab->selectedView(), 1);
    // The focus stays here because the segment button belongs to neither view; it moves just when
    // its own widget gets hidden.
    EXPECT_TRUE(toCatalogue->hasFocus());
    ASSERT_TRUE(faded());
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown.takeFirst().at(0).toInt(), 1);
    EXPECT_FALSE(cover->isVisible());
    bool reached = false;
    // The limit keeps the loop finite if the shown view is never reached. Each stop on the way is
    // checked against the hidden view, so a single wrong stop fails the test.
    for (int i = 0; i < 12 && !reached; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_FALSE(within(mine)) << i;
        reached = within(catalogue);
    }
    EXPECT_TRUE(reached) << "Tab from the segment did not reach the shown view";
    auto* search = tab->findChild<QLineEdit*>("registrySearch");
    search->setFocus();
    QTest::keyClicks(search, "VIEW");
    EXPECT_EQ(names(tab->visibleEntries()), QStringList{"io.x/view"}) << "the shown view takes the keys";

    // The view already shown: nothing fades.
    tab->setSelectedView(1);
    EXPECT_FALSE(tab->isFading());
    // Choosing the view that is already shown also announces nothing.
    EXPECT_EQ(shown.count(), 0);
}

TEST_F(Ui_LocalServersTab, ARemoteEntryIsAddedAndRemovedWithoutAnUninstall) {
    openTab();
    ASSERT_TRUE(loadEnded(1));
    tab->setSelectedView(1);
    // Lower case finds the title "Remote X".
    tab->setSearchQuery("remote x");
    QWidget* remote = row("io.x/remote");
    ASSERT_NE(remote, nullptr);
    expand(remote);
    remote->findChild<QPushButton*>("rowInstall")->click();
    // The click returns before the server has been stored, so the list is polled.
    ASSERT_TRUE(test_support::spinUntil([&] { return pc->servers().size() == 1; }));
    const McpServerConfig added = pc->servers().front();
    EXPECT_EQ(added.url(), "https://x.example/mcp");
    EXPECT_FALSE(added.isLocal());
    // A remote server has nothing to install and counts as installed as soon as it is added.
    EXPECT_TRUE(added.isInstalled());
    tab->refresh();
    // Looked up again after the refresh, since the list may have made new rows and the old pointer
    // could be stale.
    remote = row("io.x/remote");
    EXPECT_TRUE(badges(remote).contains(tr("lsrInstalled")));
    // Unlike the disabled server of the cache test, this one was added enabled and so is also
    // active.
    EXPECT_TRUE(badges(remote).contains(tr("lsrActive")));
    test_support::Screenshot::save(win.get(), "registry_remote_added", win->size());
    // Its card names the transport the client speaks to it.
    tab->setSelectedView(0);
    QStringList cardTexts;
    // Cards are recognised by the server id they carry, so other frames in the tab do not mix in.
    for (auto* frame : tab->findChildren<QFrame*>())
        if (frame->property("serverId").toString() == added.id())
            for (auto* label : frame->findChildren<QLabel*>()) cardTexts << label->text();
    EXPECT_TRUE(cardTexts.contains("Remote Streamable HTTP Server")) << cardTexts.join(" | ").toStdString();
    EXPECT_TRUE(cardTexts.contains("REMOTE HTTP")) << cardTexts.join(" | ").toStdString();
    // The catalogue files this entry under install type "sse", so the card must take its wording
    // from the real transport and not from that type.
    EXPECT_FALSE(cardTexts.join(" ").contains("SSE"));
    tab->setSelectedView(1);

    // A folder named as the remote server's id is not its environment: it stays.
    const QString root = mcp_core::LocalMcpRuntime::serverRootDir();
    ASSERT_TRUE(QDir().mkpath(root + "/" + added.id()));
    await(tab->_showUninstallLoader(added));
    ASSERT_TRUE(test_support::spinUntil([&] { return pc->servers().empty(); }));
    EXPECT_TRUE(QFileInfo::exists(root + "/" + added.id()));

    // An id that climbs out of the root deletes nothing outside it.
    ASSERT_TRUE(QDir().mkpath(root + "/../x"));
    McpServerConfig::Fields f;
    f.id = "../x";
    f.name = "Climber";
    // Marked local so that the check is about the id; for a remote server the folder would be left
    // alone anyway, as shown above.
    f.isLocal = true;
    await(tab->_showUninstallLoader(McpServerConfig(f)));
    EXPECT_TRUE(QFileInfo::exists(root + "/../x"));

    tab->setSelectedView(0);
    // Compared by its start because the label goes on with more text.
    EXPECT_TRUE(tab->findChild<QLabel*>("myServersEmpty")->text().startsWith(tr("lsrNoServers")));
}

TEST_F(Ui_LocalServersTab, TheEditFormBuildsCommandsAndKeepsSecretsEncrypted) {
    openTab();
    ASSERT_TRUE(loadEnded(1));
    // The manual-install form: the command follows package, type and method.
    tab->_showEditDialog(std::nullopt);
    // No server was handed over, so the form is empty and begins with its defaults, python and
    // uvx, and no command.
    EditLocalMcpDialog* d = editDialog();
    ASSERT_NE(d, nullptr);
    auto* package = d->findChild<QLineEdit*>("packageField");
    auto* command = d->findChild<QPlainTextEdit*>("commandField");
    EXPECT_EQ(d->type(), "python");
    EXPECT_EQ(d->method(), "uvx");
    EXPECT_EQ(command->toPlainText(), "");
    struct Step {
        const char* type;
        const char* method;
        const char* command;
    };
    const Step steps[] = {{"python", "uvx", "uvx mcp-server-git"},
                          {"python", "pip", "pip install mcp-server-git"},
                          {"nodejs", "npx", "npx -y mcp-server-git"},
                          {"nodejs", "npm", "npm install -g mcp-server-git"}};
    // Typed with a blank on either side; the expected commands hold the name without them.
    QTest::keyClicks(package, " mcp-server-git ");
    for (const Step& s : steps) {
        // Type first, then method, since the methods belong to a type. The second step keeps
        // python and changes just the method; the third changes the type and sets the method if
        // the form has not already chosen it.
        if (d->type() != s.type) d->setType(s.type);
        if (d->method() != s.method) d->setMethod(s.method);
        EXPECT_EQ(command->toPlainText(), s.command) << s.method;
    }
    package->clear();
    // Without a package there is no command, not a half-built one such as "pip install".
    EXPECT_EQ(command->toPlainText(), "");
    // Esc on an edited form asks first; keep editing leaves it open.
    QTest::keyClick(package, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(d->isVisible());
    // Takes away the question about unsaved changes together with the form, so the next
    // editDialog() cannot find this one.
    closeDialogs();

    // Brave Search from the catalogue: its key is asked before either save.
    tab->setSelectedView(1);
    tab->setSearchQuery("brave");
    QWidget* brave = row("mcp-server-brave-search");
    ASSERT_NE(brave, nullptr);
    expand(brave);
    brave->findChild<QPushButton*>("rowInstall")->click();
    d = editDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLabel*>("editLocalMcpTitle")->text(), tr("elmEditTitle"));
    // Built from the entry's install type and package name, so the catalogue and the typed form
    // come to the same kind of command.
    EXPECT_EQ(d->findChild<QPlainTextEdit*>("commandField")->toPlainText(),
              "npm install -g @modelcontextprotocol/server-brave-search");
    EXPECT_EQ(d->envNames(), QStringList{"BRAVE_API_KEY"});
    auto* key = d->findChild<mcp_ui_core::SecretField*>("env_BRAVE_API_KEY");
    ASSERT_NE(key, nullptr) << "a KEY is a secret field";
    // Both ways out check the required variable first and return false; nothing may be stored by
    // either.
    EXPECT_FALSE(d->saveInfo());
    EXPECT_FALSE(d->executeAndSave());
    auto* keyError = d->findChild<QLabel*>("env_BRAVE_API_KEYError");
    EXPECT_EQ(keyError->text(), tr("elmRequiredEnv"));
    EXPECT_TRUE(pc->servers().empty());
    // The line that is shown follows a language change without a new check.
    QEvent change(QEvent::LanguageChange);
    mcp_ui_core::McpPlaygroundLocalizations::install("de");
    QCoreApplication::sendEvent(d->window(), &change);
    EXPECT_TRUE(keyError->isVisible());
    // The German text is written out, since tr() would follow the same switch and hide a label
    // that shows the wrong text.
    EXPECT_EQ(keyError->text(), "Erforderliche Umgebungsvariable");
    // The language is shared by the whole process; left in German it would change the strings that
    // later tests see.
    mcp_ui_core::McpPlaygroundLocalizations::install("en");
    QCoreApplication::sendEvent(d->window(), &change);
    EXPECT_EQ(keyError->text(), tr("elmRequiredEnv"));

    // Tab order: name, arguments, type, method, package, command, refresh, the key, the actions.
    d->findChild<QLineEdit*>("nameField")->setFocus();
    QStringList order;
    // Ten stops: seven named fields, the key, and two buttons. The key's stop, index 7, is skipped
    // in the comparison below.
    for (int i = 0; i < 10; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order.mid(0, 7), (QStringList{"nameField", "argsField", "typeBox", "methodBox", "packageField",
                                            "commandField", "regenerateCommand"}));
    EXPECT_EQ(order.mid(8, 2), (QStringList{"cancelButton", "saveInfoButton"}));

    test_support::LogCapture log;
    // A value found nowhere else, so a search for its middle part in files and logs also catches a
    // copy that was cut or partly masked.
    const QString canary = "sk-test-CANARY-7731";
    key->editor()->setFocus();
    QTest::keyClicks(key->editor(), canary);
    QTest::keyClick(key->editor(), Qt::Key_Return); // Enter saves
    ASSERT_TRUE(test_support::spinUntil([&] { return pc->servers().size() == 1; }));
    const McpServerConfig saved = pc->servers().front();
    EXPECT_FALSE(saved.isInstalled());
    // In memory the key is plain, as the launch needs it; the encryption concerns the stored file.
    EXPECT_EQ(saved.localEnvVars(), (mcp_core::EnvVarList{{"BRAVE_API_KEY", canary}}));
    ASSERT_TRUE(test_support::spinUntil([&] {
        // Opened anew on each try, because the file can be written after the list in memory has
        // changed.
        QFile prefs(store->filePath());
        return prefs.open(QIODevice::ReadOnly) && prefs.readAll().contains("enc_v1:");
    }));
    QFile prefs(store->filePath());
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    EXPECT_FALSE(prefs.readAll().contains("CANARY")) << "the key is stored encrypted";

    // Opened again, the key is drawn masked; an install's log never prints it.
    tab->_showEditDialog(saved);
    d = editDialog();
    ASSERT_NE(d, nullptr);
    key = d->findChild<mcp_ui_core::SecretField*>("env_BRAVE_API_KEY");
    // The field itself stays empty, so the stored key is not put back into an editable text; the
    // last four characters appear in the hint alone.
    EXPECT_EQ(key->editor()->text(), "");
    EXPECT_TRUE(key->editor()->placeholderText().endsWith("7731"));
    test_support::Screenshot::save(win.get(), "edit_brave_saved", win->size());
    closeDialogs();
    // An npm that fails at once and echoes what it was given.
    const QString bin = fakeBin();
    writeScript(bin + "/node", "echo v20.1.0\n");
    // In "npm install -g <package>" the third argument is the package, so the error line repeats
    // exactly what was passed in.
    writeScript(bin + "/npm", "echo \"cannot install $3\" >&2\nexit 1\n");
    // The fake folder comes first and so wins over a real node or npm, while the rest stays for
    // commands such as sleep.
    ScopedEnv path("PATH", bin + ":" + qEnvironmentVariable("PATH"));
    McpServerConfig::Fields f = saved.fields();
    f.enabled = false;
    // Hides the key inside a longer word, so masking has to work on parts of a line: "pkg-" stays
    // and the rest becomes "***".
    f.localPackage = "pkg-" + canary;
    InstallProgressDialog* p = install(McpServerConfig(f));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(test_support::spinUntil([&] { return !p->isRunning(); }));
    EXPECT_FALSE(p->logLines().join("\n").contains("CANARY")) << p->logLines().join("\n").toStdString();
    EXPECT_TRUE(p->logLines().join("\n").contains("***"));
    closeDialogs();
    // The capture has run since before the key was typed, so it covers the save, the reopened form
    // and the install.
    EXPECT_FALSE(log.lines().join("\n").contains("CANARY"));
}

TEST_F(Ui_LocalServersTab, FilesystemOpensTheFormWithTheWorkingFolder) {
    openTab();
    ASSERT_TRUE(loadEnded(1));
    tab->_triggerInstall(McpServerRegistryTab::builtinEntries()[0]);
    EditLocalMcpDialog* d = editDialog();
    ASSERT_NE(d, nullptr);
    // The same folder has to reach the arguments and the variable, as in the catalogue test.
    EXPECT_EQ(d->findChild<QLineEdit*>("argsField")->text(), QDir::currentPath());
    EXPECT_EQ(d->findChild<QLineEdit*>("env_allowed_dirs")->text(), QDir::currentPath());
    EXPECT_EQ(d->findChild<QLineEdit*>("nameField")->text(), "Filesystem");
    // Save Info stores it uninstalled; saved again it keeps its id and state.
    ASSERT_TRUE(d->saveInfo());
    ASSERT_TRUE(test_support::spinUntil([&] { return pc->servers().size() == 1; }));
    const McpServerConfig first = pc->servers().front();
    EXPECT_FALSE(first.isInstalled());
    tab->_showEditDialog(first);
    d = editDialog();
    // Blanks alone are stored as no arguments at all.
    d->findChild<QLineEdit*>("argsField")->setText("   ");
    ASSERT_TRUE(d->saveInfo());
    ASSERT_TRUE(test_support::spinUntil([&] { return pc->servers().front().url().isEmpty(); }));
    // Saving an existing server replaces it: still one entry and the same id, not a second copy.
    EXPECT_EQ(pc->servers().size(), 1u);
    EXPECT_EQ(pc->servers().front().id(), first.id());
}

TEST_F(Ui_LocalServersTab, InstallLogsFromFakeAndMissingRuntimes) {
    McpServerConfig::Fields f;
    f.id = "fetch-1";
    f.name = "Web Fetch";
    f.isLocal = true;
    f.localInstallMethod = "uvx";
    f.localPackage = "mcp-server-fetch";
    f.enabled = false; // registered, never launched here

    // Without uv the install fails and can be closed.
    {
        // Has to run before the fake uvx is put on PATH further down, since it needs a lookup that
        // fails.
        InstallProgressDialog* p = install(McpServerConfig(f));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(test_support::spinUntil([&] { return !p->isRunning(); }));
        EXPECT_EQ(p->logLines().last(), "[FAILED] uvx executable not found. Please install uv and try again.");
        EXPECT_EQ(p->findChild<QLabel*>("installTitle")->text(), tr("ipdFailed"));
        EXPECT_EQ(p->findChild<QLabel*>("installError")->text(),
                  tr("ipdError") + "uvx executable not found. Please install uv and try again.");
        EXPECT_EQ(InstallProgressDialog::lineColor(p->logLines().last()), QColor(0xef, 0x53, 0x50));
        // The word "error" outweighs the "[DONE]" prefix: both lines get the same red.
        EXPECT_EQ(InstallProgressDialog::lineColor("[DONE] an error here"), QColor(0xef, 0x53, 0x50));
        // A failed install must not leave a server behind.
        EXPECT_TRUE(pc->servers().empty());
        auto* close = p->findChild<QPushButton*>("installClose");
        ASSERT_TRUE(close->isVisible());
        // Closing may hide the dialog or delete it; the guarded pointer turns null in the second
        // case, so both can be tested without touching freed memory.
        const QPointer<InstallProgressDialog> gone(p);
        close->click();
        ASSERT_TRUE(test_support::spinUntil([&] { return !gone || !gone->isVisible(); }));
    }

    // A uvx on PATH: four lines, and uvx was only asked for its version.
    const QString bin = fakeBin();
    // Each call adds its arguments as a line to a file beside the script, so a second call would
    // show up as a second line.
    writeScript(bin + "/uvx", "echo \"$@\" >> \"" + (bin + "/uvx.argv").toUtf8() + "\"\necho uv 0.4.0\n");
    ScopedEnv path("PATH", bin + ":" + qEnvironmentVariable("PATH"));
    InstallProgressDialog* p = install(McpServerConfig(f));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(test_support::spinUntil([&] { return !p->isRunning(); }));
    EXPECT_EQ(p->logLines(),
              (QStringList{QString(tr("ipdStarting")).replace("{name}", "Web Fetch"), "[DETECTING] Checking for uvx...",
                           "[DONE] uvx server marked ready.", tr("ipdRegistered")}));
    QFile argv(bin + "/uvx.argv");
    ASSERT_TRUE(argv.open(QIODevice::ReadOnly));
    // One line means one call, the version query; nothing was downloaded or run by the install.
    EXPECT_EQ(argv.readAll(), "--version\n");
    ASSERT_TRUE(test_support::spinUntil([&] { return pc->servers().size() == 1; }));
    // Installed and enabled are separate: the server was registered with enabled set to false.
    EXPECT_TRUE(pc->servers().front().isInstalled());
    EXPECT_EQ(p->findChild<QLabel*>("installTitle")->text(), tr("ipdComplete"));
}

TEST(Ui_InstallMasking, OnlySecretsOfFourCharactersOrMoreAreMaskedWhole) {
    struct Case {
        const char* what;
        QStringList secrets;
        QString text;
        QString shown;
    };
    // Masking "ab" and "x" would spoil ordinary words such as "tab" and "box", so values below
    // four characters stay. "7731" stands first in the list on purpose: replaced first, it would
    // leave "sk-CANARY-***", so the longer secret has to be handled before it. An empty value
    // would match between any two characters.
    const std::vector<Case> cases = {
        {"a short value garbles nothing", {"ab", "x"}, "a tab in the box", "a tab in the box"},
        {"four characters are masked", {"abcd"}, "key=abcd; again abcd", "key=***; again ***"},
        {"a longer secret holding a shorter one is masked whole",
         {"7731", "sk-CANARY-7731"},
         "sent sk-CANARY-7731, kept 7731",
         "sent ***, kept ***"},
        {"empty values are ignored", {"", "    "}, "nothing to hide", "nothing to hide"},
    };
    for (const Case& c : cases) EXPECT_EQ(InstallProgressDialog::maskSecrets(c.text, c.secrets), c.shown) << c.what;
}

TEST_F(Ui_LocalServersTab, AnInstallThatFinishesAsItIsCancelledIsRegistered) {
    // A uvx that takes a moment to answer, so the dialog is open before the install ends.
    const QString bin = fakeBin();
    writeScript(bin + "/uvx", "sleep 1\necho uv 0.4.0\n");
    ScopedEnv path("PATH", bin + ":" + qEnvironmentVariable("PATH"));
    McpServerConfig::Fields f;
    f.id = "late";
    f.name = "Late Cancel";
    f.isLocal = true;
    f.localInstallMethod = "uvx";
    f.localPackage = "mcp-server-fetch";
    f.enabled = false;
    InstallProgressDialog* p = install(McpServerConfig(f));
    ASSERT_NE(p, nullptr);
    // If the install had already ended, the line waited for below would have come and gone before
    // the connection is made.
    ASSERT_TRUE(p->isRunning());
    // The Cancel lands as the runtime reports the install done, before its result is read
    // (the step already says done, so the press comes through the dialog's own cancel).
    auto pressed = std::make_shared<bool>(false);
    // The dialog is also the context object, so the connection ends with it. The flag is shared
    // because the lambda and the test both use it.
    QObject::connect(p, &InstallProgressDialog::lineAdded, p, [p, pressed](const QString& line) {
        // exchange() sets the flag and returns its old value, so just the first "[DONE]" line gets
        // past here; other lines stop at the first condition and leave the flag alone.
        if (!line.startsWith("[DONE]") || std::exchange(*pressed, true)) return;
        p->cancel();
    });
    ASSERT_TRUE(test_support::spinUntil([&] { return !p->isRunning(); }, 20000));
    // Shows that the cancel really was pressed; without it, an install that ended normally could
    // pass for the late case.
    ASSERT_TRUE(*pressed);
    EXPECT_EQ(p->currentStep(), mcp_core::LocalInstallStep::done);
    EXPECT_EQ(p->findChild<QLabel*>("installTitle")->text(), tr("ipdCancelTooLate"));
    // Both facts are told, in this order: the server was registered, and the cancel came too late
    // to stop that.
    EXPECT_EQ(p->logLines().mid(p->logLines().size() - 2), (QStringList{tr("ipdRegistered"), tr("ipdCancelTooLate")}));
    ASSERT_TRUE(test_support::spinUntil([&] { return pc->servers().size() == 1; }));
    EXPECT_EQ(pc->servers().front().id(), "late");
    EXPECT_TRUE(pc->servers().front().isInstalled());
}

TEST_F(Ui_LocalServersTab, CancelEndsASlowInstallsProcesses) {
    // A node that answers its version and an npm that hangs.
    const QString bin = fakeBin();
    writeScript(bin + "/node", "echo v20.1.0\n");
    // Far longer than the waits below, so the install can end in time just by being stopped.
    writeScript(bin + "/npm", "sleep 120\n");
    ScopedEnv path("PATH", bin + ":" + qEnvironmentVariable("PATH"));
    McpServerConfig::Fields f;
    f.id = "slow";
    f.name = "Slow";
    f.isLocal = true;
    f.localInstallMethod = "npm";
    f.localPackage = "slow-package@1.0.0";
    InstallProgressDialog* p = install(McpServerConfig(f));
    ASSERT_NE(p, nullptr);
    // Three lines mean that the install step has begun, and a running process means that there is
    // something to end. A cancel before that would test another stage.
    ASSERT_TRUE(test_support::spinUntil([&] { return p->logLines().size() >= 3 && serverProcesses() > 0; }));
    EXPECT_EQ(p->logLines().last(), "[INSTALLING] npm install -g slow-package@1.0.0...");
    // Esc does nothing while it runs.
    QTest::keyClick(p, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(p->isVisible());
    EXPECT_FALSE(p->findChild<QPushButton*>("installClose")->isVisible());

    test_support::UiStallMeter meter;
    meter.start();
    p->findChild<QPushButton*>("installCancel")->click();
    // Five seconds against a sleep of 120: success means that the process was ended and not waited
    // for.
    ASSERT_TRUE(test_support::spinUntil([&] { return !p->isRunning(); }, 5000));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_EQ(p->logLines().last(), "[CANCELLED] Installation cancelled.");
    // The script's shell starts sleep as a process of its own, so ending the shell alone would not
    // be enough.
    EXPECT_TRUE(serverProcessesGone());
    EXPECT_TRUE(pc->servers().empty());
}

TEST_F(Ui_LocalServersTab, ARegistryPackageInstallsWithTheRealNpm) {
    test_support::FakeNpmRegistry npm;
    QString published;
    ASSERT_TRUE(npm.publishFixtureServer("1.0.0", &published)) << published.toStdString();
    // Replaces the dead end set by the fixture, for npm as well as for anything it starts.
    ScopedEnv npmRegistry("npm_config_registry", npm.url());
    // A global install writes below the prefix; this one keeps it in the test's home and out of
    // the system's folders.
    ScopedEnv prefix("npm_config_prefix", home.path() + "/npm-prefix");
    ScopedEnv cache("npm_config_cache", home.path() + "/npm-cache");
    // The notifier, the audit and the funding note are switched off so that npm neither makes
    // requests of its own nor adds lines to its output.
    ScopedEnv noUpdate("npm_config_update_notifier", QString("false"));
    ScopedEnv audit("npm_config_audit", QString("false"));
    ScopedEnv fund("npm_config_fund", QString("false"));
    firstPage = pageOf(
        {R"({"server": {"name": "io.x/fixture", "title": "Fixture Server", "packages": [{"registryType": "npm", "identifier": "stdio-fixture-server", "version": "1.0.0"}]}})"});
    openTab();
    ASSERT_TRUE(loadEnded(1));
    tab->setSelectedView(1);
    tab->setSearchQuery("fixture");
    QWidget* fixture = row("io.x/fixture");
    ASSERT_NE(fixture, nullptr);
    expand(fixture);
    test_support::UiStallMeter meter;
    meter.start();
    fixture->findChild<QPushButton*>("rowInstall")->click();
    InstallProgressDialog* p = installDialog();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(test_support::spinUntil([&] { return !p->isRunning(); }, 120000));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    // The whole log is compared, so a missing, repeated or reordered step fails here.
    EXPECT_EQ(p->logLines(), (QStringList{QString(tr("ipdStarting")).replace("{name}", "Fixture Server"),
                                          "[DETECTING] Checking for Node.js...",
                                          "[INSTALLING] npm install -g stdio-fixture-server@1.0.0...",
                                          "[DONE] Package installed successfully.", tr("ipdRegistered")}))
        << p->logLines().join("\n").toStdString();
    test_support::Screenshot::save(win.get(), "install_done", win->size());
    // The command that npm links for a global package is the proof on disk that the log told the
    // truth.
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/npm-prefix/bin/stdio-fixture-server"));
    closeDialogs();

    ASSERT_TRUE(test_support::spinUntil([&] { return pc->servers().size() == 1; }));
    tab->refresh();
    // The refresh may have replaced the row, so it is fetched and opened again.
    fixture = row("io.x/fixture");
    EXPECT_TRUE(badges(fixture).contains(tr("lsrInstalled")));
    EXPECT_TRUE(badges(fixture).contains(tr("lsrActive")));
    expand(fixture);
    fixture->findChild<QPushButton*>("rowDiscoverTools")->click();
    // Declared outside the wait because the failure message below reads its status text, or says
    // that no dialog came.
    mcp_ui_core::ServerToolsDialog* tools = nullptr;
    ASSERT_TRUE(test_support::spinUntil(
        [&] {
            for (auto* d : win->findChildren<mcp_ui_core::ServerToolsDialog*>())
                if (d->isVisible()) tools = d;
            // A visible dialog is not enough: the tools are listed after the installed server has
            // started and answered.
            return tools && !tools->tools().empty();
        },
        120000))
        << (tools ? tools->statusText().toStdString() : std::string("no tools dialog shown"));
    const QStringList found = test_support::names(tools->tools());
    EXPECT_TRUE(found.contains("echo")) << found.join(",").toStdString();
    EXPECT_TRUE(found.contains("add")) << found.join(",").toStdString();
}

// A registry record's name and version go to `npm install -g`, which reads a
// path, a git address or a tarball address there as the place to fetch from:
// only an npm name at one exact version is installed, anything else is
// refused with the value shown before npm is started.
TEST_F(Ui_LocalServersTab, ARegistryRecordInstallsOnlyAnNpmNameAtAnExactVersion) {
    const QString bin = fakeBin();
    // Created by the fake npm on its first run, so as long as the file is missing npm has not been
    // started.
    const QString argv = bin + "/npm.argv";
    writeScript(bin + "/node", "echo v20.1.0\n");
    writeScript(bin + "/npm", "echo \"$@\" >> \"" + argv.toUtf8() + "\"\n");
    ScopedEnv path("PATH", bin + ":" + qEnvironmentVariable("PATH"));
    struct Case {
        const char* identifier;
        const char* version;
        bool installs;
    };
    // The case that installs has to stay last. It creates the argument file, and a refused case
    // after it would find that file and fail although npm was not started for it.
    const Case cases[] = {
        {"x-server", "file:../x", false},
        {"x-server", "git+https://github.com/x/y.git", false},
        {"x-server", "https://evil.example/x.tgz", false},
        {"x-server", "latest", false},
        {"x-server", "^1.2.3", false},
        {"x server", "1.0.0", false},
        {"--registry=http://evil", "1.0.0", false},
        {"@scope/../x", "1.0.0", false},
        {"@scope/name", "1.2.3-beta.1", true},
    };
    firstPage = Json{{"servers", Json::array()}};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        firstPage["servers"].push_back(Json{{"server",
                                             {{"name", "io.case/n" + std::to_string(i)},
                                              {"packages", Json::array({Json{{"registryType", "npm"},
                                                                             {"identifier", cases[i].identifier},
                                                                             {"version", cases[i].version}}})}}}});
    openTab();
    ASSERT_TRUE(loadEnded(1));
    tab->setSelectedView(1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QString spec = QString(c.identifier) + "@" + c.version;
        SCOPED_TRACE(spec.toStdString());
        const QString name = "io.case/n" + QString::number(i);
        tab->setSearchQuery(name);
        QWidget* entry = row(name);
        ASSERT_NE(entry, nullptr);
        expand(entry);
        // Clears an earlier refusal, so the text read below can come from this click alone.
        norbrel::SnackBar::of(win.get()).dismiss();
        entry->findChild<QPushButton*>("rowInstall")->click();
        if (!c.installs) {
            // Read straight after the click with no wait, so the refusal happens within the click
            // and before any install begins.
            EXPECT_EQ(norbrel::SnackBar::of(win.get()).currentText(),
                      QString(tr("lsrRefusedPackage")).replace("{value}", spec));
            // Hidden dialogs count here too: none may have been made at all.
            EXPECT_TRUE(win->findChildren<InstallProgressDialog*>().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(argv)) << "npm was started";
            continue;
        }
        InstallProgressDialog* p = installDialog();
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(test_support::spinUntil([&] { return !p->isRunning(); }, 60000));
        closeDialogs();
        QFile recorded(argv);
        ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
        // The complete record of the fake npm: one call in the whole test, with the package passed
        // as a single unchanged value.
        EXPECT_EQ(recorded.readAll(), "install -g " + spec.toUtf8() + "\n");
    }
}

// The registry tab's remote add, Save Info and the register after an install
// each wait for the list to be stored; when it cannot be, each says why, the
// edit form stays open, the install ends failed, and a new start finds the
// list as it was.
TEST_F(Ui_LocalServersTab, StoresThatCannotBeWrittenAreShownAndANewStartHasTheOldList) {
    McpServerConfig::Fields kept;
    kept.id = "kept";
    kept.name = "Kept";
    kept.url = "https://kept.example";
    kept.enabled = false;
    // Stored while the file can still be written; this is the list that each failure has to fall
    // back to.
    await(pc->addServer(McpServerConfig(kept)));
    openTab();
    ASSERT_TRUE(loadEnded(1));
    const QString bin = fakeBin();
    writeScript(bin + "/uvx", "echo uv 0.4.0\n");
    ScopedEnv path("PATH", bin + ":" + qEnvironmentVariable("PATH"));
    // Asks for the path of the file too, so a general failure message is not enough.
    const auto failureShown = [&] {
        const QString snack = norbrel::SnackBar::of(win.get()).currentText();
        return snack.startsWith(tr("serverStoreFailed")) && snack.contains(store->filePath());
    };
    {
        // Lives until the end of this block, which closes before the restart at the bottom reads
        // the list.
        test_support::UnwritablePreferences blocked(store->filePath());

        // The remote entry of the registry.
        std::vector<bool> tabEnds;
        QObject::connect(tab.get(), &McpServerRegistryTab::storeEnded, [&](bool ok) { tabEnds.push_back(ok); });
        tab->setSelectedView(1);
        tab->setSearchQuery("remote x");
        QWidget* remote = row("io.x/remote");
        ASSERT_NE(remote, nullptr);
        expand(remote);
        remote->findChild<QPushButton*>("rowInstall")->click();
        ASSERT_TRUE(test_support::spinUntil([&] { return tabEnds.size() == 1; }, 10000));
        EXPECT_FALSE(tabEnds[0]);
        EXPECT_TRUE(failureShown()) << norbrel::SnackBar::of(win.get()).currentText().toStdString();
        // The list in memory goes back as well: a server that could not be stored must not linger
        // until the next start.
        EXPECT_EQ(namesOf(pc->servers()), QStringList{"Kept"});

        // Save Info of the manual form.
        tab->_showEditDialog(std::nullopt);
        EditLocalMcpDialog* d = editDialog();
        ASSERT_NE(d, nullptr);
        std::vector<bool> formEnds;
        QObject::connect(d, &EditLocalMcpDialog::saveEnded, [&](bool ok) { formEnds.push_back(ok); });
        d->findChild<QLineEdit*>("nameField")->setText("Typed");
        d->findChild<QLineEdit*>("packageField")->setText("mcp-server-typed");
        norbrel::SnackBar::of(win.get()).dismiss(); // the first failure's message is read
        // True just says that the form was valid and the save has begun. Whether it was stored
        // comes later through saveEnded, here with false.
        ASSERT_TRUE(d->saveInfo());
        ASSERT_TRUE(test_support::spinUntil([&] { return formEnds.size() == 1; }, 10000));
        EXPECT_FALSE(formEnds[0]);
        EXPECT_TRUE(d->isVisible()) << "the form stays open with what was typed";
        EXPECT_EQ(d->findChild<QLineEdit*>("nameField")->text(), "Typed");
        EXPECT_TRUE(failureShown());
        // The typed server is in the form and nowhere else.
        EXPECT_EQ(namesOf(pc->servers()), QStringList{"Kept"});
        closeDialogs();

        // An install that ends well but cannot be registered.
        McpServerConfig::Fields f;
        f.id = "installed";
        f.name = "Installed";
        f.isLocal = true;
        f.localInstallMethod = "uvx";
        f.localPackage = "mcp-server-fetch";
        f.enabled = false;
        InstallProgressDialog* p = install(McpServerConfig(f));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(test_support::spinUntil([&] { return !p->isRunning(); }, 20000));
        // The uvx check itself succeeds; the step still ends as failed because the server could
        // not be registered.
        EXPECT_EQ(p->currentStep(), mcp_core::LocalInstallStep::failed);
        EXPECT_EQ(p->findChild<QLabel*>("installTitle")->text(), tr("ipdFailed"));
        EXPECT_FALSE(p->logLines().contains(tr("ipdRegistered"))) << p->logLines().join("\n").toStdString();
        // The last line names the registration as the cause, so it is not mistaken for a missing
        // runtime.
        EXPECT_TRUE(p->logLines().last().contains(tr("ipdRegisterFailed"))) << p->logLines().join("\n").toStdString();
        EXPECT_EQ(namesOf(pc->servers()), QStringList{"Kept"});
        closeDialogs();
    }
    // Reads the list as a new start would, which shows that none of the three attempts left a
    // trace in the stored file.
    EXPECT_EQ(namesOf(serversAfterRestart()), QStringList{"Kept"});
}
