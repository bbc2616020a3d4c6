// The catalogue page against loopback catalogues (their roots through the
// endpoint variables): the official registry filtered by the search words in
// any order, local and desktop-only servers left out, a saved server merged
// with its result keeping what the user set, nothing ticked saving an empty
// list, the golden PUT in server mode, and the discovery dialog's probe.
#include "norbrel/screens/external_tools/external_tools_catalog_screen.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/external_tools/mcp_discovery_dialog.h"
#include "tests/norbrel/screens/external_tools/external_tools_fixtures.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

using mcp_core::Json;
using norbrel::ExternalToolsCatalogScreen;
using norbrel::L;
using norbrel::McpDiscovery;
using norbrel::McpDiscoveryDialog;
using norbrel::ServiceEndpoints;
using norbrel_api::McpToolConfig;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

namespace {

// An https address as a remote, any other as the entry's server_url.
Json entry(const char* name, const char* description, const char* url, const char* repo = nullptr) {
    Json server = {{"name", name}, {"description", description}};
    if (QString::fromLatin1(url).startsWith("https://"))
        server["remotes"] = Json::array({{{"type", "streamable-http"}, {"url", url}}});
    else server["server_url"] = url;
    // Without a repo the key is left out altogether. In `page` only "Issues" has one, and the
    // server-mode test finds that address again as the record's catalogPageUrl.
    if (repo) server["repository"] = {{"url", repo}};
    return {{"server", server}};
}

// The page under test, fed by a loopback registry. The members at the end are built before SetUp
// runs, so both endpoint variables are in place before open() creates a page that reads them.
class Ui_ExternalToolsCatalog : public external_tools_test::ExternalToolsFixture {
protected:
    void SetUp() override {
        ExternalToolsFixture::SetUp();
        // The handler ignores the query and answers the same five entries to every request, so
        // whatever a test sees filtered was filtered by the page. It reads `page` when the request
        // comes, not when the route is set.
        registry.route("GET", "/v0/servers", [this](const RecordedRequest&) { return FakeResponse::json(page); });
    }
    // Without a client the page works on this machine's settings, with one on the task server's.
    // Returns once the first search has finished, so results and ticks can be read at once.
    ExternalToolsCatalogScreen& open(std::optional<norbrel_api::ServerApiClient> client = std::nullopt) {
        catalog = new ExternalToolsCatalogScreen(std::move(client), nullptr);
        // Before the push, which starts the first search: a narrow page asks for https servers
        // only and "Plain" would be missing from the results.
        catalog->setNarrow(false);
        bool searched = false;
        // Connected before the page is pushed, so the first search cannot finish unheard. The
        // handle is kept because the lambda writes to a local of this function: later searches
        // emit the signal too, and by then that local is gone.
        const auto heard =
            QObject::connect(catalog, &ExternalToolsCatalogScreen::searched, catalog, [&searched] { searched = true; });
        // The empty widget is the root page under the catalogue. A page that closes itself needs
        // one to fall back to, and the tests compare the top page with it.
        nav(new QWidget).pushPage(catalog);
        EXPECT_TRUE(waitUntil([&] { return searched; }));
        QObject::disconnect(heard);
        return *catalog;
    }
    QStringList shown() const {
        QStringList out;
        for (const McpToolConfig& r : catalog->shown()) out << r.name().value_or("");
        return out;
    }
    // Tells "never written" from "written empty": no item when the keyring has no such key, else
    // one item with the raw text, such as "[]".
    QStringList saved() {
        const auto stored = await(keyring->read(norbrel::ExternalToolsSettingsService::kSelectedServersKey));
        return stored ? QStringList{*stored} : QStringList{};
    }

    // One entry for each rule of the filter. "Issues" and "Plain" pass; "Weather" falls to its
    // description, "Local" to its address and "Files" to its offline wording. "Plain" is also the
    // one shown result that entry() gives as a server_url instead of a remote.
    Json page = {{"servers", Json::array({entry("Issues", "Track work", "https://api.github.example/mcp",
                                                "https://github.example/issues"),
                                          entry("Weather", "Forecasts, desktop only", "https://weather.example/mcp"),
                                          entry("Local", "A server", "http://localhost:9000/mcp"),
                                          entry("Plain", "Plain http", "http://plain.example/sse"),
                                          entry("Files", "Offline files", "https://files.example/mcp")})}};
    LoopbackHttpServer registry;
    // Has to stand after `registry`: members are built in the order declared, and this one asks
    // the running server for its address.
    ScopedEnv officialRegistry{ServiceEndpoints::kMcpRegistryEnv, registry.baseUrl()};
    ScopedEnv hosted{ServiceEndpoints::kSmitheryServersEnv, QStringLiteral("https://hosted.example")};
    // The page closes itself after a save, so the pointer is a guarded one that turns null when
    // the widget is deleted.
    QPointer<ExternalToolsCatalogScreen> catalog;
};

TEST_F(Ui_ExternalToolsCatalog, SearchWordsInAnyOrderAndNoLocalServers) {
    open();
    EXPECT_EQ(shown(), (QStringList{"Issues", "Plain"})) << "desktop-only, localhost and offline are left out";
    EXPECT_EQ(catalog->source(), "pulsemcp");
    EXPECT_EQ(registry.lastRequest().queryValue("limit"), "100");

    struct Case {
        const char* search;
        QStringList names;
    };
    const std::vector<Case> cases = {
        {"github ISSUES", {"Issues"}},   // the address and the name, any order and case
        {"  work   track ", {"Issues"}}, // runs of blanks
        {"desktop weather", {}},         // a desktop-only server never shows
        {"localhost", {}},
    };
    for (const Case& c : cases) {
        catalog->findChild<QLineEdit*>("catalogSearchField")->setText(c.search);
        // Awaits the search itself instead of a signal, so the results and the recorded request
        // both belong to this case's words.
        await(catalog->search());
        EXPECT_EQ(shown(), c.names) << c.search;
        // Only the ends are trimmed for the registry: "  work   track " goes out as "work   track"
        // with its inner blanks. Splitting it into words is left to the page's own filter.
        EXPECT_EQ(registry.lastRequest().queryValue("search"), QString(c.search).trimmed()) << c.search;
    }
    // A narrow window asks for https servers only.
    catalog->setNarrow(true);
    // The last case left "localhost" in the field, which matches nothing and would hide the effect
    // of the narrow window. With no words left, "Plain" is dropped for its http address alone.
    catalog->findChild<QLineEdit*>("catalogSearchField")->clear();
    await(catalog->search());
    EXPECT_EQ(shown(), QStringList{"Issues"});
}

TEST_F(Ui_ExternalToolsCatalog, ASavedServerKeepsWhatTheUserSetAndNothingTickedSavesAnEmptyList) {
    // Each field holds a value the registry's entry does not have, and the name differs from the
    // entry's "Issues", so the checks below can tell which side of the merge a value came from.
    McpToolConfig::Options mine;
    mine.name = "My issues";
    mine.apiKey = "k-1";
    mine.apiPassword = "p-1";
    mine.mcpEndpoint = "/rpc";
    mine.enabledTools = QStringList{"list_issues"};
    mine.discoveredTools = QStringList{"list_issues", "close_issue"};
    McpToolConfig::Options hand;
    hand.name = "By hand";
    // Saved before the page is opened, so that the first search already has a saved server to
    // recognise.
    await(service().saveSelectedServers(
        {McpToolConfig("https://api.github.example", mine), McpToolConfig("https://hand.example", hand)}));
    // The registry splits "/mcp" off its addresses: the result's address is the saved one.
    open();
    EXPECT_TRUE(catalog->selectedUrls().contains("https://api.github.example"));
    catalog->setTicked("http://plain.example", true);
    await(catalog->saveSelection());
    EXPECT_EQ(navigator->topPage(), navigator->rootPage()) << "the page closed after saving";
    const auto list = service().selectedServers();
    // The saved server without a result, the merged one and the newly ticked one. An assertion
    // that stops the test, since the items are read by index below; they come sorted by name.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name(), "By hand") << "kept although never shown";
    const McpToolConfig& merged = list[1];
    EXPECT_EQ(merged.name(), "Issues") << "name and description from the result";
    EXPECT_EQ(merged.description(), "Track work");
    // Comes from the search result: the saved record left it unset.
    EXPECT_EQ(merged.isOnline(), true);
    EXPECT_EQ(merged.apiKey(), "k-1");
    EXPECT_EQ(merged.apiPassword(), "p-1");
    EXPECT_EQ(merged.mcpEndpoint(), "/rpc");
    EXPECT_EQ(merged.enabledTools(), QStringList{"list_issues"});
    EXPECT_EQ(merged.discoveredTools(), (QStringList{"list_issues", "close_issue"}));
    EXPECT_EQ(list[2].name(), "Plain");

    // Nothing ticked: an empty list is stored.
    open();
    // values() makes a list of its own, so unticking inside the loop does not disturb what is
    // being walked. "By hand" has to go as well, although it has no result on the page, or the
    // stored list would not end empty.
    for (const QString& url : catalog->selectedUrls().values()) catalog->setTicked(url, false);
    await(catalog->saveSelection());
    // One item, the text "[]": the key is written with an empty list, not removed.
    EXPECT_EQ(saved(), QStringList{"[]"});
    EXPECT_EQ(service().selectedCount(), 0);
}

TEST_F(Ui_ExternalToolsCatalog, ServerModeSendsTheGoldenList) {
    test_support::FakeTaskServer server;
    // The server starts with an empty list, so the PUT can hold nothing but the server ticked
    // here.
    server.setSettings("external_tools", {{"selected_servers", Json::array()}});
    open(norbrel_api::ServerApiClient(server.baseUrl(), ""));
    catalog->setTicked("https://api.github.example", true);
    await(catalog->saveSelection());
    // The whole body is compared, so an extra top-level key or a field the user never set (a key,
    // an endpoint of their own) would show up as a difference.
    const Json expected = {{"selected_servers", Json::array({McpToolConfig("https://api.github.example",
                                                                           [] {
                                                                               McpToolConfig::Options o;
                                                                               o.name = "Issues";
                                                                               o.description = "Track work";
                                                                               o.isOnline = true;
                                                                               o.catalogPageUrl =
                                                                                   "https://github.example/issues";
                                                                               return o;
                                                                           }())
                                                                 .toJson()})}};
    std::optional<Json> put;
    // Later PUTs overwrite earlier ones, so the last body is the one compared; without any PUT the
    // optional stays empty and the assertion below stops the test.
    for (const auto& r : server.http().requests())
        if (r.method == "PUT") put = r.json();
    ASSERT_TRUE(put.has_value());
    // Compared as indented text, so that a failure prints the two bodies line by line.
    EXPECT_EQ(put->dump(2), expected.dump(2));
    EXPECT_EQ(service().selectedCount(), 1) << "mirrored into memory";
    EXPECT_TRUE(saved().isEmpty()) << "nothing stored on this machine";
}

TEST_F(Ui_ExternalToolsCatalog, LeavingWithChangedTicksAsksFirst) {
    open();
    catalog->setTicked("http://plain.example", true);
    // Held, not awaited: the task cannot finish before the question is answered, so awaiting it
    // here would wait for a dialog that nobody closes. It is awaited after the Escape key.
    auto leaving = navigator->requestPop();
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    key(topDialog(), Qt::Key_Escape); // keeps editing
    await(std::move(leaving));
    EXPECT_EQ(navigator->topPage(), catalog.data());
    EXPECT_EQ(service().selectedCount(), 0);
}

// ---- discovery ----

class Ui_ExternalToolsDiscovery : public external_tools_test::ExternalToolsFixture {};

TEST_F(Ui_ExternalToolsDiscovery, EachAnswerShapeAndTheFallbacks) {
    const Json tool = {{"name", "search"}, {"description", "Finds"}, {"inputSchema", {{"type", "object"}}}};
    LoopbackHttpServer peer;
    // One answer shape for each list method: tools get a JSON-RPC result, prompts a JSON-RPC
    // error, and whatever else is asked, resources among it, an event stream.
    peer.route("POST", "/mcp", [&](const RecordedRequest& r) {
        const std::string method = r.json().value("method", "");
        if (method == "tools/list")
            return FakeResponse::json({{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"tools", {tool, 7}}}}});
        if (method == "prompts/list")
            return FakeResponse::json({{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32601}}}});
        return FakeResponse::text("data: {}\n\n", 200, "text/event-stream"); // no JSON: no fallback
    });
    peer.route("GET", "/prompts/list", [](const RecordedRequest&) {
        return FakeResponse::json(Json::array({{{"description", "no name"}}}));
    });
    McpToolConfig::Options o;
    o.apiKey = "";
    // Two trailing slashes on purpose: joined carelessly, the request path would begin with "//"
    // and miss the "/mcp" route.
    const McpToolConfig config(peer.baseUrl() + "//", o);
    const auto found = await(McpDiscovery::discover(config));
    ASSERT_EQ(found.tools.size(), 1u) << "a JSON-RPC result; the non-object item is skipped";
    EXPECT_EQ(found.tools[0].name, "search");
    ASSERT_EQ(found.prompts.size(), 1u) << "the error led to the GET fallback, a bare list";
    EXPECT_EQ(found.prompts[0].name, "unnamed");
    EXPECT_TRUE(found.resources.empty());
    int gets = 0;
    for (const auto& r : peer.requests()) {
        if (r.method == "GET") ++gets;
        EXPECT_EQ(r.header("Authorization"), "") << "an empty key sends none";
        EXPECT_FALSE(r.path.startsWith("//"));
    }
    EXPECT_EQ(gets, 1) << "the event-stream answer tried no GET";

    // A bare {"tools": [...]} object.
    EXPECT_EQ(McpDiscovery::parseItems(R"({"tools":[{"name":"a"}]})", "tools").size(), 1u);
}

TEST_F(Ui_ExternalToolsDiscovery, SpecificationPathsBecomeToolsAndApplyKeepsAbsentKeysAbsent) {
    LoopbackHttpServer peer; // every list method 404s
    // "/owners" has a number where an object belongs. The path still becomes a tool, with an empty
    // object as its raw form.
    peer.route("GET", "/openapi.json", [](const RecordedRequest& r) {
        EXPECT_EQ(r.header("Authorization"), "Bearer k-9");
        return FakeResponse::json({{"paths", {{"/pets", {{"get", Json::object()}}}, {"/owners", 3}}}});
    });
    McpToolConfig::Options o;
    o.name = "Pets";
    o.apiKey = "k-9";
    o.specificationUrl = peer.baseUrl() + "/openapi.json";
    // Left from an earlier discovery. The peer offers no prompts, so applying must empty this
    // list, not keep it.
    o.discoveredPrompts = QStringList{"old"};
    const McpToolConfig config(peer.baseUrl(), o);
    window();
    // The outer optional says whether the dialog has returned at all, the inner one what it
    // returned: a record after Apply, nothing after Cancel.
    std::optional<std::optional<McpToolConfig>> answer;
    // The lambda captures nothing and takes all it needs as parameters. Parameters live on in the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement, long before the dialog is answered. `answer` goes in by reference and has to
    // outlive the coroutine.
    [](QWidget* context, McpToolConfig c, std::optional<std::optional<McpToolConfig>>& out) -> QCoro::Task<void> {
        auto asking = McpDiscoveryDialog::ask(context, c);
        out = co_await asking;
    }(&window(), config, answer);
    McpDiscoveryDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = qobject_cast<McpDiscoveryDialog*>(topDialog());
        return dialog && !dialog->isLoading();
    }));
    ASSERT_EQ(dialog->errorText(), "");
    ASSERT_EQ(dialog->result().tools.size(), 2u);
    EXPECT_EQ(dialog->result().tools[1].raw.dump(), "{}");
    click(dialog->findChild<QPushButton*>("discoveryApply"));
    // The click only closes the dialog; the coroutine that fills `answer` may resume on a later
    // turn of the event loop.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    const McpToolConfig applied = **answer;
    EXPECT_EQ(applied.discoveredTools(), (QStringList{"/pets", "/owners"}));
    ASSERT_EQ(applied.discoveredToolSchemas().size(), 2u);
    EXPECT_EQ(applied.discoveredToolSchemas()[0].dump(), R"({"name":"/pets"})") << "no description, no schema";
    EXPECT_TRUE(applied.discoveredPrompts().isEmpty());
    EXPECT_EQ(applied.apiKey(), "k-9");
    EXPECT_EQ(applied.name(), "Pets");

    // Nothing at all: the error, with Retry and without Apply.
    LoopbackHttpServer empty;
    std::optional<std::optional<McpToolConfig>> none;
    [](QWidget* context, McpToolConfig c, std::optional<std::optional<McpToolConfig>>& out) -> QCoro::Task<void> {
        auto asking = McpDiscoveryDialog::ask(context, c);
        out = co_await asking;
    }(&window(), McpToolConfig(empty.baseUrl()), none);
    ASSERT_TRUE(waitUntil([&] {
        dialog = qobject_cast<McpDiscoveryDialog*>(topDialog());
        return dialog && !dialog->isLoading();
    }));
    EXPECT_EQ(dialog->errorText(), L::of().etNothingDiscovered());
    // The button exists but is hidden, so it can be looked up by name here just as in the
    // successful case.
    EXPECT_FALSE(dialog->findChild<QPushButton*>("discoveryApply")->isVisible());
    EXPECT_TRUE(dialog->findChild<QPushButton*>("discoveryRetry")->isVisible());
    click(dialog->findChild<QPushButton*>("discoveryCancel"));
    ASSERT_TRUE(waitUntil([&] { return none.has_value(); }));
    // Returned, but with nothing inside: the caller can tell a cancelled dialog from an applied
    // one.
    EXPECT_FALSE(none->has_value());
}

} // namespace
