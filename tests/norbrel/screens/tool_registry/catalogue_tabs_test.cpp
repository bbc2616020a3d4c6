// The tool server library's outside catalogues offscreen, each against a
// loopback fake of its service (roots through their environment variables):
// paging with cursors and page numbers, a reset that overtakes a held page,
// the records as the tabs read them, the Smithery card (detail note, install
// through a stand-in npx, the key field, "Add to External Tools") and the
// Glama card's confirmed install, and the screen's keyboard with a slow page.
#include "norbrel/screens/tool_registry/catalogue_tabs.h"
#include "norbrel/screens/external_tools/external_tools_settings_screen.h"
#include "norbrel/screens/external_tools/mcp_discovery_dialog.h"
#include "norbrel/screens/tool_registry/github_mcp_registry_screen.h"
#include "norbrel/screens/tool_registry/server_cards.h"

#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/scripts/github_mcp_registry_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/norbrel/services/scripts/registry_server_fixtures.h"
#include "tests/support/counting_listener.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/ui_stall_meter.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using norbrel::ExternalToolsSettingsService;
using norbrel::GithubMcpLibraryService;
using norbrel::GithubMcpRuntimeService;
using norbrel::L;
using norbrel::ServiceEndpoints;
using namespace norbrel::tool_registry;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

namespace {

// Reads a catalogue answer from the source tree, with its keys in the order of the file. A missing
// file is reported by name, and parsing the empty text then throws.
nlohmann::ordered_json fixture(const char* name, const QString& url = {}) {
    QFile f(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/catalog/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    QByteArray text = f.readAll();
    // Replaced in the raw text before parsing, so the placeholder may stand anywhere in the file,
    // even in the middle of a longer address.
    if (!url.isEmpty()) text.replace("URL_PLACEHOLDER", url.toUtf8());
    return nlohmann::ordered_json::parse(text.toStdString());
}

// A loopback port with nobody behind it: the probe takes a free one and gives it up on return, so
// a connection to that number is refused at once and no test waits for a timeout or reaches the
// network.
int closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// One loopback server stands in for the catalogues, and the tabs are children of a real, active
// window. A test adds its routes to `fake`, opens a tab and drives it with loaded(); the paging
// state lives in the tab, the search text in this fixture.
class CataloguesFixture : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        useRealCipher();
        await(db().init());
        await(GithubMcpLibraryService::instance().load());
        // The settings service is a singleton, so the instance of an earlier test is dropped and a
        // new one loaded from this test's storage.
        ExternalToolsSettingsService::resetInstance();
        await(ExternalToolsSettingsService::instance().load());
        // Names a shell that does not exist, so that the user's own shell profile has no say in
        // which node or npx is found.
        GithubMcpRuntimeService::instance().options().loginShell = home->file("no-such-shell/zsh");
        mcp_core::setMcpRegistryBase(&ServiceEndpoints::mcpRegistry);
        // The four addresses share one server and differ by their path, which keeps the routes
        // apart: "/v0/servers" is the official registry, "/smithery/servers" the Smithery list,
        // "/hosted/" its hosted servers and "/api/mcp/v1/servers" Glama.
        envs.emplace_back(ServiceEndpoints::kMcpRegistryEnv, fake.baseUrl());
        envs.emplace_back(ServiceEndpoints::kSmitheryRegistryEnv, fake.baseUrl() + "/smithery");
        envs.emplace_back(ServiceEndpoints::kSmitheryServersEnv, fake.baseUrl() + "/hosted");
        envs.emplace_back(ServiceEndpoints::kGlamaCatalogEnv, fake.baseUrl() + "/api/mcp/v1");
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        window->activateWindow();
        // Focus and simulated keys need an active window; QApplication::focusWidget() would
        // otherwise be null in the keyboard tests.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Widgets go first, while the addresses and services they use are still in place; then the
    // environment is put back, and the settings are dropped before their storage is.
    void TearDown() override {
        window.reset();
        envs.clear();
        path.reset();
        ExternalToolsSettingsService::resetInstance();
        StorageFixture::TearDown();
    }
    // The search is read through a function, so a test can assign `search` after the tab is open
    // and the next load takes it up.
    CatalogueContext context() {
        CatalogueContext c;
        c.mode = [] { return RegistryMode{}; };
        c.search = [this] { return search; };
        return c;
    }
    // Opens a tab without loading it. The tests count requests from their first loaded() call on,
    // so showing a tab must send none.
    template <class Tab>
    Tab* open() {
        auto* tab = new Tab(context(), window.get());
        tab->resize(window->size());
        tab->show();
        return tab;
    }
    // Loads and waits for the answer to be applied.
    static bool loaded(CatalogueTab* tab, bool reset) {
        // pageApplied also comes for a page that failed, so true means "answered", not
        // "succeeded"; a test looks at error() for that. The connection is made before load(), so
        // that no signal can be missed.
        auto applied = std::make_shared<int>(0);
        const auto connection = QObject::connect(tab, &CatalogueTab::pageApplied, tab, [applied] { ++*applied; });
        tab->load(reset);
        const bool done = QTest::qWaitFor([&] { return *applied > 0; }, 20000);
        // Each call counts its own page, so the connection must not stay for the next one.
        QObject::disconnect(connection);
        return done;
    }
    // The requests to exactly this path in the order they came; the query is kept apart from the
    // path and does not take part in the comparison.
    std::vector<RecordedRequest> requestsTo(const QByteArray& path) const {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : fake.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    norbrel::AdaptiveDialogFrame* topDialog() { return norbrel::DialogLayer::of(window.get()).topDialog(); }
    void fakeNode() {
        const QString dir = home->file("fake-bin");
        registry_test::writeExecutable(dir + "/node", "echo v20.11.1");
        registry_test::writeExecutable(dir + "/npx", "for a in \"$@\"; do echo \"[$a]\"; done >> " + calls() +
                                                         "; echo \"key=${SMITHERY_API_KEY-unset}\" >> " + calls());
        path.emplace("PATH", dir + ":/usr/bin:/bin");
    }
    QString calls() const { return home->file("npx.calls"); }

    LoopbackHttpServer fake;
    QString search;
    std::list<ScopedEnv> envs;
    // Empty unless fakeNode() was called, so other tests keep the PATH they were started with.
    std::optional<ScopedEnv> path;
    std::unique_ptr<QWidget> window;
};

// ---- the records ----

class Ui_ToolServerCataloguesRecords : public ::testing::Test {};

// Letters become small, a run of other characters becomes one dash, and dashes at the ends go: in
// "My Server (beta)!" the space and bracket make a single dash and the closing ")!" disappears.
// Underscores and dots are kept.
TEST_F(Ui_ToolServerCataloguesRecords, GlamaSlugsBecomePackageNames) {
    const std::pair<const char*, const char*> cases[] = {{"My Server (beta)!", "my-server-beta"},
                                                         {"my_tool--beta", "my_tool-beta"},
                                                         {"--Fetch.PY--", "fetch.py"},
                                                         {"", ""}};
    for (const auto& [slug, package] : cases) {
        GlamaServer server;
        server.slug = slug;
        EXPECT_EQ(server.suggestedPackageName(), package) << slug;
    }
}

// Scheme, host and port make the server address and the path makes the endpoint, with "/mcp" where
// there is no path. A text that is no address stays whole as the server instead of being lost.
TEST_F(Ui_ToolServerCataloguesRecords, AddressesSplitForTheExternalTools) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://host.example:8443/path/mcp", "https://host.example:8443", "/path/mcp"},
        {"https://host.example", "https://host.example", "/mcp"},
        {"not a url", "not a url", "/mcp"}};
    for (const auto& [url, server, endpoint] : cases) {
        const SplitAddress split = splitServerAddress(url);
        EXPECT_EQ(split.serverUrl, server) << url;
        EXPECT_EQ(split.endpoint, endpoint) << url;
    }
    // The detail path encodes the whole name, "@" as %40 and "/" as %2F, while the proxy address
    // and the command line keep it as it is written.
    EXPECT_EQ(smitheryDetailPath("@a/b"), "/servers/%40a%2Fb");
    EXPECT_TRUE(smitheryProxyUrl("@a/b").endsWith("/@a/b"));
    EXPECT_EQ(smitheryInstallCommand("@a/b"), "npx -y @smithery/cli@4.11.1 mcp add @a/b");
    // These addresses come from outside catalogues, so schemes that lead to mail, local files,
    // scripts or FTP are not handed to the browser.
    for (const char* refused : {"mailto:a@b.example", "file:///etc/passwd", "javascript:alert(1)", "ftp://x.example"})
        EXPECT_FALSE(isBrowsable(refused)) << refused;
    EXPECT_TRUE(isBrowsable("https://x.example/a"));
}

// A field of the wrong type at these levels fails the whole page. Inside the environment schema
// the reading is lenient, as the second half shows.
TEST_F(Ui_ToolServerCataloguesRecords, GlamaFieldsOfAnotherTypeFailThePage) {
    for (const char* entry : {R"({"name": 42})", R"({"repository": "x"})", R"({"attributes": [1]})",
                              R"({"environmentVariablesJsonSchema": {"properties": []}})"}) {
        const auto body = nlohmann::ordered_json{{"servers", {nlohmann::ordered_json::parse(entry)}}};
        EXPECT_THROW(parseGlamaPage(body), std::runtime_error) << entry;
    }
    // "B" is a number and no object, so it has no description to add to its hint but still counts
    // as required; the 7 among the required names is no text and is left out.
    GlamaServer server = GlamaServer::fromJson(nlohmann::ordered_json::parse(
        R"({"environmentVariablesJsonSchema": {"properties": {"A": {"description": "d"}, "B": 3, "C": {"default": 5}},
            "required": ["A", "B", 7]}})"));
    EXPECT_EQ(server.envHint("A", "Required"), "Required - d");
    EXPECT_EQ(server.envHint("B", "Required"), "Required");
    EXPECT_EQ(server.envDefault("C"), "") << "a default that is no text gives an empty field";
    EXPECT_EQ(server.required, QStringList({"A", "B"}));
}

// ---- the three catalogues on loopback ----

class Ui_ToolServerCataloguesLoopback : public CataloguesFixture {};

TEST_F(Ui_ToolServerCataloguesLoopback, TheOfficialRegistryPagesByCursorAndSearchesWithoutQ) {
    fake.route("GET", "/v0/servers", [](const RecordedRequest& r) {
        // The search gets an answer of its own, an empty list, so the third request can be told
        // from the two pages before it.
        if (!r.queryValue("search").isEmpty())
            return FakeResponse::json(
                {{"servers", nlohmann::ordered_json::array()}, {"metadata", {{"nextCursor", ""}}}});
        return FakeResponse::json(fixture(r.queryValue("cursor") == "page-2" ? "library_registry_page2.json"
                                                                             : "library_registry_page1.json"));
    });
    auto* tab = open<McpRegistryTab>();
    ASSERT_TRUE(loaded(tab, false));
    ASSERT_EQ(tab->entryCount(), 2) << "the entry with only plain http is left out";
    EXPECT_EQ(tab->servers()[0].name, "Weather");
    EXPECT_EQ(tab->servers()[0].url, "https://weather.example/mcp");
    EXPECT_EQ(tab->servers()[0].websiteUrl, std::nullopt);
    EXPECT_EQ(tab->servers()[1].name, "https://bare.example/mcp");
    ASSERT_TRUE(tab->loadMoreButton());
    // Without a reset the page is added to the list, which grows from two entries to three.
    ASSERT_TRUE(loaded(tab, false));
    EXPECT_EQ(tab->entryCount(), 3);
    EXPECT_FALSE(tab->hasMore()) << "an empty nextCursor ends the paging";
    EXPECT_EQ(tab->loadMoreButton(), nullptr);

    // Sent as "weather": the spaces around the text are trimmed before the request.
    search = "  weather ";
    ASSERT_TRUE(loaded(tab, true));
    const auto sent = requestsTo("/v0/servers");
    // Three loads, three requests: opening the tab and drawing "Load more" ask for nothing.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].queryValue("limit"), "50");
    EXPECT_EQ(sent[1].queryValue("cursor"), "page-2");
    EXPECT_EQ(sent[2].queryValue("search"), "weather");
    EXPECT_EQ(sent[2].queryValue("cursor"), "") << "a reset starts from the first page";
    // This registry searches by "search", whereas the Smithery and Glama lists take "q".
    for (const auto& r : sent) {
        EXPECT_FALSE(r.query.contains("q=")) << r.query.constData();
        EXPECT_EQ(r.header("User-Agent"), "wistrel/1.0");
    }
}

TEST_F(Ui_ToolServerCataloguesLoopback, AResetOvertakesAHeldPageWhichIsThenDropped) {
    fake.route("GET", "/v0/servers", [](const RecordedRequest& r) {
        FakeResponse response = FakeResponse::json(fixture(
            r.queryValue("cursor") == "page-2" ? "library_registry_page2.json" : "library_registry_page1.json"));
        // Only page 2 is held, so the reset's request for page 1 is answered first although it was
        // sent later.
        if (r.queryValue("cursor") == "page-2") response.delayMs = 2000;
        return response;
    });
    auto* tab = open<McpRegistryTab>();
    ASSERT_TRUE(loaded(tab, false));
    tab->load(false); // page 2, held for 2 s
    // Waits until the server has the request for page 2, so that the reset really meets a page
    // under way.
    ASSERT_TRUE(fake.waitForRequests(2));
    // A reset raises the generation, and an answer that belongs to an older one is thrown away on
    // arrival. The number taken here is the one page 2 was asked under.
    const int stale = tab->generation();
    ASSERT_TRUE(loaded(tab, true));
    EXPECT_GT(tab->generation(), stale);
    // Longer than the 2 s hold, so the old answer has had time to arrive and do harm; an appended
    // page would make three entries.
    QTest::qWait(2500);
    EXPECT_EQ(tab->entryCount(), 2) << "page 2 of the old list is not appended to the new one";
    const auto sent = requestsTo("/v0/servers");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].queryValue("cursor"), "page-2");
    EXPECT_EQ(sent[2].queryValue("cursor"), "");
}

TEST_F(Ui_ToolServerCataloguesLoopback, SmitheryListsRemoteDeployedServersForTotalPages) {
    // Shared with the route's handler, so the test can change the server's answer later without a
    // new route.
    auto paginated = std::make_shared<bool>(true);
    fake.route("GET", "/smithery/servers", [paginated](const RecordedRequest&) {
        auto body = fixture("library_smithery_page.json");
        if (!*paginated) body.erase("pagination");
        return FakeResponse::json(body);
    });
    auto* tab = open<SmitheryTab>();
    // The same body is served for each page, so what ends the paging after the third is the page
    // total and not an empty answer: hasMore() is true after pages 1 and 2 and false after 3.
    for (int page = 1; page <= 3; ++page) {
        ASSERT_TRUE(loaded(tab, false)) << page;
        EXPECT_EQ(tab->hasMore(), page < 3) << page;
    }
    EXPECT_EQ(tab->loadMoreButton(), nullptr);
    // Two records a page over three pages; equal records from different pages are not merged.
    ASSERT_EQ(tab->entryCount(), 6);
    EXPECT_EQ(tab->servers()[1].displayName, "@acme/unnamed");
    const auto sent = requestsTo("/smithery/servers");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].queryValue("page"), "3");
    EXPECT_EQ(sent[2].queryValue("pageSize"), "50");
    EXPECT_EQ(sent[0].header("User-Agent"), "wistrel/1.0");

    // Without pagination there is one page only; a search filters and hides "Load more".
    *paginated = false;
    search = "weather";
    ASSERT_TRUE(loaded(tab, true));
    EXPECT_FALSE(tab->hasMore());
    EXPECT_EQ(fake.lastRequest().queryValue("q"), "weather");
    // The fake sends both records whatever "q" says, so the single card shows that the tab also
    // filters what it has loaded.
    EXPECT_EQ(tab->cards().size(), 1);
}

TEST_F(Ui_ToolServerCataloguesLoopback, GlamaFollowsItsCursorAndAMismatchedPageShowsItsError) {
    fake.route("GET", "/api/mcp/v1/servers", [](const RecordedRequest& r) {
        return FakeResponse::json(
            fixture(r.queryValue("after") == "c-1" ? "library_glama_mismatch.json" : "library_glama_page1.json"));
    });
    auto* tab = open<GlamaTab>();
    ASSERT_TRUE(loaded(tab, false));
    ASSERT_EQ(tab->entryCount(), 2) << "the remote-only server is not listed";
    EXPECT_EQ(tab->servers()[0].suggestedPackageName(), "my-server-beta");
    // Follows the cursor "c-1" to the record that does not fit. loaded() is still true, as a
    // failed page is applied as an error.
    ASSERT_TRUE(loaded(tab, false));
    ASSERT_TRUE(tab->error());
    // The message names the field that was wrong, so the reader can tell this from a failed
    // connection.
    EXPECT_TRUE(tab->error()->contains("name")) << tab->error()->toStdString();
    EXPECT_EQ(tab->entryCount(), 2) << "a failed page keeps what was loaded";
    ASSERT_TRUE(loaded(tab, true));
    const auto sent = requestsTo("/api/mcp/v1/servers");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].queryValue("first"), "30");
    EXPECT_EQ(sent[1].queryValue("after"), "c-1");
    EXPECT_EQ(sent[2].queryValue("after"), "") << "a reset never sends after";
    // Unlike the other two catalogues, this one is asked without the application's own User-Agent.
    EXPECT_EQ(sent[0].header("User-Agent").contains("wistrel"), false);
}

TEST_F(Ui_ToolServerCataloguesLoopback, AnHttpErrorWithNothingLoadedOffersRetry) {
    // The body says "down", but the tab reports the status, so the expected text is "HTTP 503".
    fake.route("GET", "/smithery/servers", [](const RecordedRequest&) { return FakeResponse::text("down", 503); });
    auto* tab = open<SmitheryTab>();
    ASSERT_TRUE(loaded(tab, false));
    EXPECT_EQ(tab->error(), "HTTP 503");
    auto* text = tab->findChild<QLabel*>("catalogueErrorText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), "HTTP 503");
    EXPECT_TRUE(tab->retryButton()->isVisible());
}

// ---- the Smithery card ----

class Ui_ToolServerCataloguesSmithery : public CataloguesFixture {
protected:
    // A record as the list would give it, without asking for one. The slash in the qualified name
    // matters: it has to be encoded in the detail path and kept in the command.
    SmitheryServer weather() {
        SmitheryServer s;
        s.qualifiedName = "@acme/weather";
        s.displayName = "Weather";
        s.description = "Forecasts";
        s.isDeployed = true;
        return s;
    }
    // The registry's detail record; the hosted address answers 401.
    void serveDetail(nlohmann::ordered_json detail) {
        // The handler outlives this call and therefore holds its own copy of the record. A path
        // outside the two prefixes gets 404, so a wrongly built address cannot pass for an answer.
        fake.setFallback([detail](const RecordedRequest& r) {
            if (r.path.startsWith("/smithery/servers/")) return FakeResponse::json(detail);
            if (r.path.startsWith("/hosted/")) return FakeResponse::text("", 401);
            return FakeResponse::text("", 404);
        });
    }
};

TEST_F(Ui_ToolServerCataloguesSmithery, TheDetailIsReadOnceAndClientIdIsNoOAuth) {
    serveDetail(fixture("library_smithery_detail.json", "https://host.example:8443"));
    auto* card = new SmitheryServerCard(weather(), window.get());
    card->show();
    card->setExpanded(true);
    ASSERT_TRUE(QTest::qWaitFor([card] { return card->authNote().has_value(); }, 15000));
    // The record's "client id" setting is taken as a key to be entered and not as a sign of OAuth.
    EXPECT_EQ(card->authNote(), QString::fromUtf8("Requires API key — App client id"));
    // Taken once the note stands, when the first expansion has finished asking; folding and
    // unfolding must leave the number as it is.
    const int asked = fake.requestCount();
    card->setExpanded(false);
    card->setExpanded(true);
    // Gives a request that should not be sent the time to reach the server.
    QTest::qWait(100);
    EXPECT_EQ(fake.requestCount(), asked);
    ASSERT_GE(asked, 1);
    EXPECT_TRUE(fake.requests()[0].path.contains("%2F")) << "the name is one path component";
}

TEST_F(Ui_ToolServerCataloguesSmithery, AHostedAddressAnswering401AsksForAuthentication) {
    // With no connections in the record there is nothing to read the need for a key from, so the
    // card has to learn it from the 401 of the hosted address.
    serveDetail({{"connections", nlohmann::ordered_json::array()}});
    auto* card = new SmitheryServerCard(weather(), window.get());
    card->show();
    card->setExpanded(true);
    ASSERT_TRUE(QTest::qWaitFor([card] { return card->authNote().has_value(); }, 15000));
    EXPECT_EQ(card->authNote(), L::of().catAuthVisitPage());
}

TEST_F(Ui_ToolServerCataloguesSmithery, InstallRunsThePinnedCliWithTheStoredKey) {
    fakeNode();
    await(ExternalToolsSettingsService::instance().saveSmitheryApiKey(" sk-stored "));
    auto* card = new SmitheryServerCard(weather(), window.get());
    card->show();
    card->setExpanded(true);
    card->install();
    // Waits for either outcome, so a failed install is reported by its own text on the next line
    // and not by a timeout.
    ASSERT_TRUE(QTest::qWaitFor([card] { return card->isInstalled() || !card->errorText().isEmpty(); }, 30000));
    ASSERT_TRUE(card->errorText().isEmpty()) << card->errorText().toStdString();
    // The arguments arrive one by one and the key by way of the environment, so it does not appear
    // on the command line.
    EXPECT_EQ(QString::fromUtf8(registry_test::readAll(calls())),
              "[-y]\n[@smithery/cli@4.11.1]\n[mcp]\n[add]\n[@acme/weather]\nkey=sk-stored\n");
    // The library files the install under the qualified name, which serves as the package name
    // here.
    const auto stored = GithubMcpLibraryService::instance().findByPackage("@acme/weather");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isInstalled());
    EXPECT_EQ(stored->installType(), "smithery");
    EXPECT_EQ(card->installButton()->text(), L::of().mstInstalledLabel());
    EXPECT_FALSE(card->installButton()->isEnabled());
    EXPECT_FALSE(card->discoverButton()->isHidden());
}

// An installed card's "Discover tools" asks the hosted server itself, with the
// stored key, and only shows what it found.
TEST_F(Ui_ToolServerCataloguesSmithery, DiscoverToolsAsksTheHostedServerAndStoresNothing) {
    // The hosted address is made of the servers' root, the qualified name and "/mcp", so the fake
    // has to listen under just that path.
    test_support::FakeMcpHttpServer hosted("/@acme/weather/mcp");
    hosted.addTool({{"name", "forecast"}, {"description", "Tomorrow's weather"}});
    // Covers the fixture's own value for the length of this test and gives it back before TearDown
    // restores the original.
    ScopedEnv servers(ServiceEndpoints::kSmitheryServersEnv, hosted.baseUrl());
    fakeNode();
    await(ExternalToolsSettingsService::instance().saveSmitheryApiKey("sk-stored"));
    auto* card = new SmitheryServerCard(weather(), window.get());
    card->show();
    card->setExpanded(true);
    card->install();
    ASSERT_TRUE(QTest::qWaitFor([card] { return card->isInstalled() || !card->errorText().isEmpty(); }, 30000));
    ASSERT_TRUE(card->discoverButton()->isVisible());

    card->discoverButton()->click();
    // Declared outside the wait, as the condition fills it in. The dialog opens before its result
    // is there, hence the check of isLoading().
    norbrel::McpDiscoveryDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dialog = qobject_cast<norbrel::McpDiscoveryDialog*>(topDialog());
            return dialog && !dialog->isLoading();
        },
        30000));
    ASSERT_EQ(dialog->errorText(), "");
    ASSERT_EQ(dialog->result().tools.size(), 1u);
    // One request with the key is enough; how many the handshake takes is not the matter here.
    bool keyed = false;
    for (const RecordedRequest& r : hosted.http().requests())
        keyed = keyed || r.header("Authorization") == "Bearer sk-stored";
    EXPECT_TRUE(keyed) << "the stored key goes along";

    // The whole record is compared as text after Apply, so a change to any stored field would
    // show, not just one to its tools.
    const auto before = GithubMcpLibraryService::instance().findByPackage("@acme/weather");
    QTest::mouseClick(dialog->findChild<QPushButton*>("discoveryApply"), Qt::LeftButton);
    // Apply closes the dialog, but the card's action is over only when the button has lost its
    // loading text; a check made before that could miss a late write.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !card->discoverButton()->text().contains(L::of().regLoadingDots()); }, 10000));
    EXPECT_TRUE(ExternalToolsSettingsService::instance().selectedServers().empty());
    const auto after = GithubMcpLibraryService::instance().findByPackage("@acme/weather");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->toJson().dump(), before->toJson().dump());
}

TEST_F(Ui_ToolServerCataloguesSmithery, TwentyKeystrokesStoreTheKeyOnce) {
    fake.route("GET", "/smithery/servers", [](const RecordedRequest&) {
        return FakeResponse::json({{"servers", nlohmann::ordered_json::array()}});
    });
    auto* tab = open<SmitheryTab>();
    int saves = 0;
    // Counts the changes the service reports. The listener refers to a local of this test, so it
    // is removed before the test returns.
    const int id = ExternalToolsSettingsService::instance().addListener([&saves] { ++saves; });
    tab->keyEditor()->setFocus();
    QTest::keyClicks(tab->keyEditor(), "  sk-0123456789abcd  ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return saves > 0; }, 5000));
    // Time for a second save to turn up, in case the keystrokes had started more than one.
    QTest::qWait(700);
    tab->saveKey(); // the editing ends with nothing new
    EXPECT_EQ(saves, 1);
    // Stored without the spaces typed around it.
    EXPECT_EQ(ExternalToolsSettingsService::instance().smitheryApiKey(), "sk-0123456789abcd");
    ExternalToolsSettingsService::instance().removeListener(id);
}

// A keyring that cannot take the key says so; the field keeps what was typed.
TEST_F(Ui_ToolServerCataloguesSmithery, AKeyTheKeyringCannotStoreIsShownAndKeptInTheField) {
    fake.route("GET", "/smithery/servers", [](const RecordedRequest&) {
        return FakeResponse::json({{"servers", nlohmann::ordered_json::array()}});
    });
    // An empty directory: the bus address below names a socket that is not in it, so reaching the
    // keyring fails for real and no user's keyring is touched.
    QTemporaryDir nowhere;
    norbrel::SecureStorage::setInstance(
        norbrel::SecureStorage::forBusAddress("unix:path=" + nowhere.filePath("no-bus")));
    auto* tab = open<SmitheryTab>();
    // Typed, as a setText on the editor is no edit the field takes.
    tab->keyEditor()->setFocus();
    QTest::keyClicks(tab->keyEditor(), "sk-typed");
    // Saves at once instead of waiting for a pause in the typing.
    tab->saveKey();
    // The message ends in a reason that depends on the system, so only its fixed opening words are
    // compared.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return norbrel::SnackBar::of(tab).currentText().startsWith(L::of().userStoreFailed().arg(QString())); },
        10000))
        << norbrel::SnackBar::of(tab).currentText().toStdString();
    EXPECT_EQ(norbrel::SnackBar::of(tab).currentKind(), norbrel::SnackKind::error);
    EXPECT_EQ(tab->keyEditor()->text(), "sk-typed");
    // The storage that cannot be reached is a process-wide instance and must not stay for the
    // tests that follow.
    norbrel::SecureStorage::resetInstance();
}

TEST_F(Ui_ToolServerCataloguesSmithery, AddToExternalToolsStoresAddressAndEndpointOnce) {
    serveDetail(fixture("library_smithery_detail.json", "https://host.example:8443"));
    auto* card = new SmitheryServerCard(weather(), window.get());
    card->show();
    card->setExpanded(true);
    // The second round finds the server already selected and must not add it again.
    for (int round = 0; round < 2; ++round) {
        card->addToExternalTools();
        ASSERT_TRUE(QTest::qWaitFor([card] { return !card->isAdding(); }, 15000));
    }
    const auto selected = ExternalToolsSettingsService::instance().selectedServers();
    ASSERT_EQ(selected.size(), 1u);
    // The address in the record is split as in the record tests above: host and port become the
    // server, the path becomes the endpoint.
    EXPECT_EQ(selected[0].serverUrl(), "https://host.example:8443");
    EXPECT_EQ(selected[0].mcpEndpoint(), "/path/mcp");
    EXPECT_EQ(selected[0].name(), "Weather");

    // The external tools screen lists it with its address.
    auto* screen =
        new norbrel::ExternalToolsSettingsScreen(std::optional<norbrel_api::ServerApiClient>{}, window.get());
    screen->resize(window->size());
    screen->show();
    ASSERT_TRUE(QTest::qWaitFor([screen] { return !screen->isLoading(); }, 15000));
    // The labels are gathered into one text, so the check does not depend on how the screen lays
    // out its rows.
    QStringList texts;
    for (auto* label : screen->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.join('\n').contains("Weather")) << texts.join('\n').toStdString();
}

// ---- the Glama card ----

class Ui_ToolServerCataloguesGlama : public CataloguesFixture {
protected:
    GlamaServer fetcher() { return GlamaServer::fromJson(fixture("library_glama_page1.json")["servers"][0]); }
    // Waits for a dialog to open; null when none comes within 5 s or when it is of another kind,
    // so the caller's ASSERT covers both.
    norbrel::ConfirmDialog* confirmation() {
        return QTest::qWaitFor([this] { return topDialog() != nullptr; }, 5000)
                   ? qobject_cast<norbrel::ConfirmDialog*>(topDialog())
                   : nullptr;
    }
};

TEST_F(Ui_ToolServerCataloguesGlama, TheCardHidesSecretsAndTheGuessIsConfirmedFirst) {
    auto* card = new GlamaServerCard(fetcher(), window.get());
    card->show();
    card->setExpanded(true);
    // The case of the name does not matter, and the telling word may be a part of it, as in
    // "githubToken"; "ROOT" has none and stays readable.
    EXPECT_TRUE(card->isSecretField("API_KEY"));
    EXPECT_TRUE(card->isSecretField("githubToken"));
    EXPECT_TRUE(card->isSecretField("PASSWORD"));
    EXPECT_FALSE(card->isSecretField("ROOT"));
    // The schema's default is filled in as the value. The placeholder is the bare word for
    // "required", as envHint() gives it when there is no description.
    EXPECT_EQ(card->environmentEditor("ROOT")->text(), "/tmp");
    EXPECT_EQ(card->environmentEditor("ROOT")->placeholderText(), L::of().regRequired());
    // The package name is only a guess made from the slug, which is why the install asks before it
    // runs anything.
    EXPECT_EQ(card->packageField()->text(), "my-server-beta");

    card->install();
    auto* dialog = confirmation();
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>("confirmPackage");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "my-server-beta");
    EXPECT_TRUE(dialog->findChild<QLabel*>("confirmCommand")->text().contains("my-server-beta"));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    // The install is still under way when Cancel is clicked; the library and the log are read once
    // it has ended, or the check would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([card] { return !card->isInstalling(); }, 5000));
    EXPECT_TRUE(GithubMcpLibraryService::instance().servers().empty()) << "Cancel stores and runs nothing";
    EXPECT_TRUE(card->installLog().isEmpty());

    // An empty package field does nothing at all.
    card->packageField()->clear();
    card->install();
    // Time for a dialog to open if one were going to.
    QTest::qWait(100);
    EXPECT_EQ(topDialog(), nullptr);
}

TEST_F(Ui_ToolServerCataloguesGlama, PipWithTheIndexUnreachableShowsPipsError) {
    // pip takes its options from PIP_ variables. The index is a closed loopback port, and no
    // retries with a short timeout make it give up soon instead of trying for minutes.
    ScopedEnv index("PIP_INDEX_URL", QString("http://127.0.0.1:%1/simple").arg(closedPort()));
    ScopedEnv retries("PIP_RETRIES", QString("0"));
    ScopedEnv timeout("PIP_TIMEOUT", QString("2"));
    auto* card = new GlamaServerCard(fetcher(), window.get());
    card->show();
    card->setExpanded(true);
    // Chosen by its data and not by its label, which may be translated.
    card->installTypeBox()->setCurrentIndex(card->installTypeBox()->findData("pip"));
    card->install();
    auto* dialog = confirmation();
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>("confirmPackage");
    // The name changed in the dialog is the one that gets installed and stored; the guess on the
    // card has no more part in it.
    field->setText("norbrel-no-such-package");
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([card] { return !card->errorText().isEmpty(); }, 120000));
    EXPECT_FALSE(card->isInstalled());
    // pip's own words may stand in the error or in the log, so the two are searched together.
    const QString shown = card->errorText() + card->installLog().join('\n');
    EXPECT_TRUE(shown.contains("norbrel-no-such-package")) << shown.toStdString();
    const auto stored = GithubMcpLibraryService::instance().findByPackage("norbrel-no-such-package");
    ASSERT_TRUE(stored) << "the entry is stored before the install runs";
    EXPECT_FALSE(stored->isInstalled());
}

// ---- the screen: keyboard and a slow page ----

class Ui_ToolServerCataloguesScreen : public CataloguesFixture {
protected:
    // Leaves the screen's own catalogue empty and off the network: its address is a closed port
    // and the bundled list behind it has no servers. The requests seen by `fake` are then those of
    // the outside catalogues alone. The base SetUp comes first, since it prepares the home
    // directory and the environment list used here.
    void SetUp() override {
        CataloguesFixture::SetUp();
        const QString bundled = home->file("bundled.json");
        QFile file(bundled);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"servers": []})");
        file.close();
        envs.emplace_back(ServiceEndpoints::kGithubMcpRegistryEnv,
                          QString("http://127.0.0.1:%1/registry.json").arg(closedPort()));
        norbrel::GithubMcpRegistryService::instance()._setBundledCataloguePath(bundled);
    }
    void TearDown() override {
        // Drops the instance that holds the path of this test's bundled file before the file's
        // directory goes.
        norbrel::GithubMcpRegistryService::resetInstance();
        CataloguesFixture::TearDown();
    }
    // Returns once the first load is over, so a test starts from a screen at rest.
    norbrel::GithubMcpRegistryScreen* screen() {
        auto* s = new norbrel::GithubMcpRegistryScreen([] { return RegistryMode{}; }, window.get());
        s->resize(window->size());
        s->show();
        EXPECT_TRUE(QTest::qWaitFor([s] { return !s->isLoading(); }, 30000));
        return s;
    }
};

TEST_F(Ui_ToolServerCataloguesScreen, CtrlTabWalksTheSourcesAndEnterSearches) {
    fake.route("GET", "/api/mcp/v1/servers",
               [](const RecordedRequest&) { return FakeResponse::json(fixture("library_glama_page1.json")); });
    auto* s = screen();
    s->findChild<QPushButton*>("source_manual")->setFocus();
    ASSERT_EQ(s->selectedSource(), "manual");
    // Sent to whatever has the focus, as a user's key would be, since the focus may move with the
    // source. The walk goes from "manual" to "norbrel" to "glama".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(s->selectedSource(), "norbrel");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(s->selectedSource(), "glama");
    ASSERT_TRUE(QTest::qWaitFor([s] { return s->glamaTab()->entryCount() == 2; }, 15000));
    // Qt reports Shift+Tab as Key_Backtab, so the way back needs that key together with both
    // modifiers.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(s->selectedSource(), "norbrel");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(s->selectedSource(), "glama");
    // Glama has been selected twice by now, and the "norbrel" source asks a closed port, so one
    // request means that the list was not loaded again.
    EXPECT_EQ(fake.requestCount(), 1) << "a loaded catalogue is kept when the user comes back";

    s->searchField()->setFocus();
    QTest::keyClicks(s->searchField(), "fetch");
    QTest::keyClick(s->searchField(), Qt::Key_Return);
    // Return starts the search against the server, and the typed text goes along as "q" in the
    // second request.
    ASSERT_TRUE(fake.waitForRequests(2));
    EXPECT_EQ(fake.requests()[1].queryValue("q"), "fetch");
}

TEST_F(Ui_ToolServerCataloguesScreen, AFiveSecondPageKeepsTheWindowResponsive) {
    fake.route("GET", "/v0/servers", [](const RecordedRequest&) {
        FakeResponse response = FakeResponse::json(fixture("library_registry_page1.json"));
        response.delayMs = 5000;
        return response;
    });
    auto* s = screen();
    // Started after the screen is built, so the cost of building it does not count.
    test_support::UiStallMeter meter;
    meter.start();
    s->selectSource("pulsemcp");
    // The load must be under way as soon as the source is selected, or the wait below would end at
    // once with nothing measured.
    ASSERT_TRUE(s->registryTab()->isLoading());
    ASSERT_TRUE(QTest::qWaitFor([s] { return !s->registryTab()->isLoading(); }, 20000));
    meter.stop();
    // The answer takes 5 s, so a load that blocked the event loop would show a stall of about that
    // length, far beyond the limit of 100 ms.
    EXPECT_LT(meter.longestStall(), 100ms);
    EXPECT_EQ(s->registryTab()->entryCount(), 2);
}

} // namespace
