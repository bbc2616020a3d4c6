// The web-search server against four call-counting provider fakes (SerpApi,
// Serper, DuckDuckGo, a custom endpoint) and a loopback site that the result
// addresses point at: which provider answers, the mapping of each answer,
// the address check, the provider time limit and that no key reaches a log.
#include "norbrel/mcp/servers/web_search_mcp_server.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

using mcp_core::Json;
using norbrel::DataSourcesSettingsService;
using norbrel::WebSearchMcpServer;
using norbrel::WebSearchProvider;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

// Saved as the API key in most cases and recognisable enough to be searched for: the last test
// looks for this text in every captured log line.
const char* const kKey = "sk-search-5e3c7a1f";

// Gives each test the four provider fakes, the result site and the settings service. A test first
// saves settings through store(), then calls search(), then reads what the fakes recorded.
class Web_Search : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        CleanKeyringTest::SetUp();
        // The results point at this machine's loopback site.
        await(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(true));

        // The handler reads failSerpApi when a request arrives, so a case can turn the failure on
        // or off without registering the route again. The list holds a bare string between two
        // objects, and S2 has no snippet or displayed_link, so the mapping has to skip the one and
        // fill in the other.
        serpApi.route("GET", "/search", [this](const RecordedRequest&) {
            if (failSerpApi) return FakeResponse::json(Json{{"error", "Your account has run out of searches."}}, 429);
            return FakeResponse::json(
                Json{{"organic_results",
                      Json::array({Json{{"title", "S1"},
                                        {"link", page("/ok/1")},
                                        {"snippet", "one"},
                                        {"displayed_link", "site › one"}},
                                   "not a result", Json{{"title", "S2"}, {"link", page("/ok/2")}, {"position", 2}}})}});
        });
        serper.route("POST", "/search", [this](const RecordedRequest&) {
            if (failSerper) return FakeResponse::json(Json{{"message", "Unauthorized."}}, 403);
            return FakeResponse::json(
                Json{{"organic", Json::array({Json{{"title", "P1"}, {"link", page("/ok/3")}, {"snippet", "p"}}})}});
        });
        // This default answer holds one result, the abstract, and no topics. It has no failure
        // flag because DuckDuckGo is the provider that the automatic choice falls back to in these
        // tests.
        duckDuckGo.route("GET", "/", [this](const RecordedRequest&) {
            return FakeResponse::json(Json{{"Heading", "Duck"},
                                           {"AbstractText", "The abstract."},
                                           {"AbstractURL", page("/ok/duck")},
                                           {"RelatedTopics", Json::array()}});
        });
        custom.route("GET", "/find", [this](const RecordedRequest&) {
            if (failCustom) return FakeResponse::text("down", 500);
            return FakeResponse::json(Json{{"data", Json::array({Json{{"name", "A"}, {"link", page("/ok/a")}}})}});
        });
        // Every result address in these tests except the ftp and the blank one leads here, and the
        // path decides the status. The two no-head paths refuse HEAD, with 405 or 501, and give
        // their real verdict to the GET: 206 means the page exists, 404 that it does not.
        site.setFallback([](const RecordedRequest& r) {
            if (r.path.startsWith("/ok/")) return FakeResponse::text("", 200);
            if (r.path == "/gone") return FakeResponse::text("", 410);
            if (r.path == "/no-head") return FakeResponse::text("", r.method == "HEAD" ? 405 : 206);
            if (r.path == "/no-head-missing") return FakeResponse::text("", r.method == "HEAD" ? 501 : 404);
            // The request is accepted but never answered, so the address check has to end by its
            // own time limit.
            if (r.path == "/silent") {
                FakeResponse hung;
                hung.noResponse = true;
                return hung;
            }
            return FakeResponse::text("", 404);
        });
    }

    std::string page(const QString& path) const { return (site.baseUrl() + path).toStdString(); }

    // Saves through the real settings service instead of handing values to the server. A server
    // that already exists picks up the change at its next search, which the tests that call
    // store() several times for one server rely on.
    void store(WebSearchProvider provider, bool enabled, const QString& key, const QString& endpoint = {},
               const QString& name = {}) {
        norbrel::WebSearchSaveArgs args;
        args.provider = provider;
        args.enabled = enabled;
        args.apiKey = key;
        args.customEndpoint = endpoint;
        args.customProviderName = name;
        await(DataSourcesSettingsService::instance().saveWebSearch(args));
    }

    Json search(WebSearchMcpServer& server, Json arguments) {
        return await(server.executeTool("web_search", std::move(arguments)));
    }

    // The order is fixed as SerpApi, Serper, DuckDuckGo, custom. The expected lists in the case
    // table follow it, so {1, 0, 1, 0} reads as one SerpApi request followed or preceded by one to
    // DuckDuckGo.
    std::vector<int> calls() const {
        return {serpApi.requestCount(), serper.requestCount(), duckDuckGo.requestCount(), custom.requestCount()};
    }
    void clearCalls() {
        for (LoopbackHttpServer* s : {&serpApi, &serper, &duckDuckGo, &custom, &site}) s->clearRequests();
    }

    // The fakes must be declared before the ScopedEnv members. Members are initialised in
    // declaration order and the overrides below call baseUrl(), and destruction in reverse order
    // withdraws the overrides while the fakes still exist.
    LoopbackHttpServer serpApi, serper, duckDuckGo, custom, site;
    ScopedEnv serpApiRoot{norbrel::ServiceEndpoints::kSerpApiEnv, serpApi.baseUrl()};
    ScopedEnv serperRoot{norbrel::ServiceEndpoints::kSerperEnv, serper.baseUrl()};
    // The custom provider has no such override, since its address comes from the saved settings as
    // the endpoint passed to store().
    ScopedEnv duckDuckGoRoot{norbrel::ServiceEndpoints::kDuckDuckGoEnv, duckDuckGo.baseUrl()};
    // Atomic because the test sets them while a route handler may read them on another thread.
    std::atomic<bool> failSerpApi{false}, failSerper{false}, failCustom{false};
};

// Keeps the order of the results, so a comparison checks the ranking as well as the selection. A
// missing or non-string title throws and fails the test.
std::vector<std::string> titles(const Json& result) {
    std::vector<std::string> out;
    for (const Json& r : result["results"]) out.push_back(r["title"].get<std::string>());
    return out;
}

} // namespace

// Each case sets up the saved settings, the provider given at initialisation and the one given in
// the call, then checks both the provider that answered and the number of requests every fake
// received. The counts show fallbacks that the answer alone would hide.
TEST_F(Web_Search, WhichProviderAnswers) {
    const QString endpoint = custom.baseUrl() + "/find";
    // stored, enabled and key go into the settings, serverProvider into initialize() and
    // callProvider into the search arguments. The three flags choose which fakes answer with an
    // error.
    struct Case {
        const char* what;
        WebSearchProvider stored;
        bool enabled;
        QString key;
        const char* serverProvider;
        // An empty optional leaves the argument out of the call altogether, which differs from
        // passing "auto" or an empty string.
        std::optional<std::string> callProvider;
        bool serpApiFails, serperFails, customFails;
        std::string answer;     // providerUsed, or the error
        std::vector<int> calls; // SerpApi, Serper, DuckDuckGo, custom
    };
    // Two rules are easy to break here. "google" means SerpApi when given at initialisation but
    // Serper when given in a call, and a failure leads to DuckDuckGo under the automatic choice,
    // while a provider named in the call reports its own error. An unknown name such as "bing" is
    // answered by DuckDuckGo without asking the saved provider.
    const std::vector<Case> cases = {
        {"configured SerpApi",
         WebSearchProvider::serpapi,
         true,
         kKey,
         "auto",
         {},
         false,
         false,
         false,
         "serpapi",
         {1, 0, 0, 0}},
        {"SerpApi fails in auto",
         WebSearchProvider::serpapi,
         true,
         kKey,
         "auto",
         {},
         true,
         false,
         false,
         "duckduckgo",
         {1, 0, 1, 0}},
        {"call says google",
         WebSearchProvider::serpapi,
         true,
         kKey,
         "auto",
         " Google ",
         false,
         false,
         false,
         "serper",
         {0, 1, 0, 0}},
        {"an explicit choice keeps its error",
         WebSearchProvider::serpapi,
         true,
         kKey,
         "auto",
         "google",
         false,
         true,
         false,
         "Serper search error 403: Unauthorized.",
         {0, 1, 0, 0}},
        {"explicit SerpApi keeps its error",
         WebSearchProvider::serpapi,
         true,
         kKey,
         "auto",
         "serpapi",
         true,
         false,
         false,
         "SerpApi error 429: Your account has run out of searches.",
         {1, 0, 0, 0}},
        {"init google is SerpApi",
         WebSearchProvider::none,
         false,
         kKey,
         "google",
         {},
         false,
         false,
         false,
         "serpapi",
         {1, 0, 0, 0}},
        {"an unknown call provider",
         WebSearchProvider::serpapi,
         true,
         kKey,
         "auto",
         "bing",
         false,
         false,
         false,
         "duckduckgo",
         {0, 0, 1, 0}},
        {"switched off",
         WebSearchProvider::serpapi,
         false,
         kKey,
         "auto",
         {},
         false,
         false,
         false,
         "duckduckgo",
         {0, 0, 1, 0}},
        {"no provider named",
         WebSearchProvider::none,
         true,
         kKey,
         "auto",
         {},
         false,
         false,
         false,
         "duckduckgo",
         {0, 0, 1, 0}},
        {"explicit Serper while switched off",
         WebSearchProvider::serpapi,
         false,
         kKey,
         "auto",
         "serper",
         false,
         false,
         false,
         "serper",
         {0, 1, 0, 0}},
        {"configured custom",
         WebSearchProvider::custom,
         true,
         "",
         "auto",
         {},
         false,
         false,
         false,
         "My Search",
         {0, 0, 0, 1}},
        {"custom fails in auto",
         WebSearchProvider::custom,
         true,
         "",
         "auto",
         {},
         false,
         false,
         true,
         "duckduckgo",
         {0, 0, 1, 1}},
        {"explicit custom keeps its error",
         WebSearchProvider::custom,
         true,
         "",
         "auto",
         "custom",
         false,
         false,
         true,
         "Custom provider error 500: Internal Server Error",
         {0, 0, 0, 1}},
        {"SerpApi without a key",
         WebSearchProvider::none,
         false,
         "",
         "serpapi",
         {},
         false,
         false,
         false,
         "SerpApi is not configured (missing API key).",
         {0, 0, 0, 0}},
        {"Serper without a key",
         WebSearchProvider::serper,
         true,
         "  ",
         "serper",
         {},
         false,
         false,
         false,
         "Serper is not configured (missing API key).",
         {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The name is saved with spaces around it and the custom cases expect "My Search", so it
        // has to be trimmed on the way. Endpoint and name are saved in all cases, which shows that
        // they do not draw a search to the custom provider by themselves.
        store(c.stored, c.enabled, c.key, endpoint, " My Search ");
        failSerpApi = c.serpApiFails;
        failSerper = c.serperFails;
        failCustom = c.customFails;
        // The fakes live as long as the whole test, so the counts of the previous case must be
        // cleared before the next search.
        clearCalls();
        WebSearchMcpServer server;
        await(server.initialize(Json{{"provider", c.serverProvider}}));
        Json arguments{{"query", "  weather berlin "}};
        if (c.callProvider) arguments["provider"] = *c.callProvider;
        const Json r = search(server, arguments);
        // Folds both outcomes into one string to compare with the table. A result with neither
        // field gives an empty string, which matches no case, so a malformed answer fails as well.
        const std::string answer = r.contains("error") ? r["error"].get<std::string>() : r.value("providerUsed", "");
        EXPECT_EQ(answer, c.answer) << c.what << ": " << r.dump();
        EXPECT_EQ(calls(), c.calls) << c.what;
        // The echoed query is the trimmed one: "  weather berlin " comes back as "weather berlin".
        // Error objects are not checked for it.
        if (!r.contains("error")) {
            EXPECT_EQ(r["query"], "weather berlin") << c.what;
        }
    }
}

TEST_F(Web_Search, WhatEachProviderIsSentAndHowItsAnswerIsRead) {
    store(WebSearchProvider::serpapi, true, kKey);
    WebSearchMcpServer server;
    // The limit of 50 is cut to 20, seen below as num=20. The ampersand and the space in the query
    // test the encoding.
    const Json serp = search(server, Json{{"query", "a&b c"}, {"maxResults", 50}});
    // Of the three list entries the string is dropped, so two results are returned. S2 gets empty
    // strings for its absent snippet and display link, and its position field is not passed on.
    EXPECT_EQ(
        serp,
        (Json{{"providerUsed", "serpapi"},
              {"query", "a&b c"},
              {"returned", 2},
              {"results",
               Json::array(
                   {Json{{"title", "S1"}, {"url", page("/ok/1")}, {"snippet", "one"}, {"displayLink", "site › one"}},
                    Json{{"title", "S2"}, {"url", page("/ok/2")}, {"snippet", ""}, {"displayLink", ""}}})}}));
    const RecordedRequest sent = serpApi.lastRequest();
    // The ampersand must arrive as %26. Left as it is, it would end the q parameter after "a" and
    // start a parameter named "b c".
    EXPECT_EQ(sent.query, "engine=google&q=a%26b%20c&num=20&api_key=" + QByteArray(kKey));
    EXPECT_EQ(sent.header("Accept"), "application/json");

    // A limit of 0 is raised to 1, as num in the request body shows. Serper's entry carries no
    // display link, and here the result address takes its place, unlike SerpApi, where the field
    // stays empty.
    const Json per = search(server, Json{{"query", "x"}, {"provider", "serper"}, {"maxResults", 0}});
    EXPECT_EQ(per["results"][0],
              (Json{{"title", "P1"}, {"url", page("/ok/3")}, {"snippet", "p"}, {"displayLink", page("/ok/3")}}));
    EXPECT_EQ(serper.lastRequest().header("X-API-KEY"), kKey);
    EXPECT_EQ(serper.lastRequest().json(), (Json{{"q", "x"}, {"num", 1}}));

    // The endpoint's own keys stay; q and maxResults are set, replacing any of those names.
    store(WebSearchProvider::custom, true, kKey, custom.baseUrl() + "/find?lang=de&q=old", "");
    // The server was created before this setting was saved and still uses it. With a blank
    // provider name the answer is labelled "custom", "name" is accepted as the title, and the
    // result has no displayLink field at all.
    const Json own = search(server, Json{{"query", "y"}});
    EXPECT_EQ(own, (Json{{"providerUsed", "custom"},
                         {"query", "y"},
                         {"returned", 1},
                         {"results", Json::array({Json{{"title", "A"}, {"url", page("/ok/a")}, {"snippet", ""}}})}}));
    const RecordedRequest asked = custom.lastRequest();
    // The endpoint brought lang=de and q=old: lang stays in front, q=old gives way to q=y, and
    // maxResults is 5, the default when the call names no limit.
    EXPECT_EQ(asked.query, "lang=de&q=y&maxResults=5");
    // The key goes out in both headers, so an endpoint that reads either one can recognise it.
    EXPECT_EQ(asked.header("Authorization"), "Bearer " + QByteArray(kKey));
    EXPECT_EQ(asked.header("X-API-Key"), kKey);

    store(WebSearchProvider::custom, true, "", "  ", "");
    EXPECT_EQ(search(server, Json{{"query", "y"}, {"provider", "custom"}})["error"],
              "Custom provider endpoint is not configured.");
    // The scheme is checked before anything is requested, so an endpoint that names a local file
    // ends in an error object.
    store(WebSearchProvider::custom, true, "", "file:///tmp/x", "");
    EXPECT_EQ(search(server, Json{{"query", "y"}, {"provider", "custom"}})["error"],
              "Custom provider endpoint must use http or https.");

    EXPECT_EQ(search(server, Json{{"query", "  "}}), (Json{{"error", "Parameter \"query\" is required."}}));
    EXPECT_EQ(await(server.executeTool("search", Json::object())), (Json{{"error", "Unknown tool: search"}}));
    // A limit given as the string "3" is not converted. The wrong type throws out of executeTool,
    // while a blank query or an unknown tool comes back as an error object.
    EXPECT_ANY_THROW(search(server, Json{{"query", "q"}, {"maxResults", "3"}}));
}

TEST_F(Web_Search, DuckDuckGoTopicsAndTheAddressCheck) {
    // Replaces the fixture's short answer. The candidates are the abstract, Foo, Baz, Dead-end and
    // Gone, which makes five, the default limit. The topic with empty text is passed over, the
    // group is flattened into its inner topics, and the last topic no longer fits.
    duckDuckGo.route("GET", "/", [this](const RecordedRequest&) {
        return FakeResponse::json(Json{
            {"Heading", "Berlin"},
            {"AbstractText", "Capital of Germany."},
            {"AbstractURL", page("/ok/abstract")},
            {"RelatedTopics",
             Json::array({Json{{"Text", "Foo - Bar baz"}, {"FirstURL", page("/ok/foo")}},
                          Json{{"Text", ""}, {"FirstURL", ""}},
                          Json{{"Name", "Group"},
                               {"Topics", Json::array({Json{{"Text", "Baz"}, {"FirstURL", page("/ok/baz")}},
                                                       Json{{"Text", "Dead-end"}, {"FirstURL", page("/missing")}}})}},
                          Json{{"Text", "Gone"}, {"FirstURL", page("/gone")}},
                          Json{{"Text", "Beyond the count"}, {"FirstURL", page("/ok/extra")}}})}});
    });
    WebSearchMcpServer server;
    const Json r = search(server, Json{{"query", "berlin"}, {"provider", "duckduckgo"}});
    EXPECT_EQ(r["returned"], 5) << "the candidates before the check";
    // Dead-end answers 404 and Gone 410, so three of the five remain. The freed places are not
    // refilled with the topic beyond the limit. Foo shows that the title is the text before " - ",
    // while the snippet keeps the whole text.
    EXPECT_EQ(titles(r), (std::vector<std::string>{"Berlin", "Foo", "Baz"}));
    EXPECT_EQ(r["results"][1]["snippet"], "Foo - Bar baz");
    EXPECT_EQ(duckDuckGo.lastRequest().query, "q=berlin&format=json&no_html=1&no_redirect=1");
}

TEST_F(Web_Search, ProbesKeepWhatMightBeValid) {
    WebSearchMcpServer::Options options;
    // Short enough that the silent address does not hold up the test.
    options.probeTimeout = std::chrono::milliseconds(500);
    WebSearchMcpServer server(options);
    // Pairs each address with whether it should survive the check. A clear "not there" removes a
    // result, while a refused method, silence or a scheme that cannot be probed does not.
    const std::vector<std::pair<std::string, bool>> links = {
        {page("/ok/plain"), true},
        {page("/missing"), false},
        {page("/no-head"), true},            // HEAD 405, the ranged GET 206
        {page("/no-head-missing"), false},   // HEAD 501, the ranged GET 404
        {page("/silent"), true},             // neither answers in time
        {"ftp://files.example/a.txt", true}, // not probed
        {"  ", false},
    };
    // The title carries the position in the list, so the surviving titles tell which addresses
    // were kept: r0, r2, r4 and r5.
    Json organic = Json::array();
    for (std::size_t i = 0; i < links.size(); ++i)
        organic.push_back(Json{{"title", "r" + std::to_string(i)}, {"link", links[i].first}});
    serpApi.route("GET", "/search", [organic](const RecordedRequest&) {
        return FakeResponse::json(Json{{"organic_results", organic}});
    });
    store(WebSearchProvider::serpapi, true, kKey);

    test_support::LogCapture logs;
    // The limit of 20 lies above the seven links, so nothing is missing merely because it was cut
    // off.
    const Json r = search(server, Json{{"query", "q"}, {"maxResults", 20}});
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < links.size(); ++i)
        if (links[i].second) expected.push_back("r" + std::to_string(i));
    EXPECT_EQ(titles(r), expected) << r.dump();
    EXPECT_EQ(r["returned"], static_cast<int>(expected.size()));
    EXPECT_TRUE(
        logs.contains("[Web Search MCP] Dropping URL with status 404: " + QString::fromStdString(page("/missing"))));
    // A server that refuses HEAD must be asked for a single byte instead of the whole page, hence
    // the exact Range value.
    bool rangedGet = false;
    for (const auto& req : site.requests())
        rangedGet = rangedGet || (req.path == "/no-head" && req.method == "GET" && req.header("Range") == "bytes=0-0");
    EXPECT_TRUE(rangedGet);

    // With the local network closed to agents, a local result is kept as it is and never requested.
    await(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(false));
    // Clears the requests of the first search, so that the zero below speaks for the second search
    // alone.
    site.clearRequests();
    const Json closed = search(server, Json{{"query", "q"}, {"maxResults", 20}});
    // Seven links less the blank one leave six. Even /missing is kept now, because its 404 is
    // never seen.
    EXPECT_EQ(closed["returned"], static_cast<int>(links.size()) - 1) << "only the blank address goes";
    EXPECT_EQ(site.requestCount(), 0);
}

TEST_F(Web_Search, AHungProviderIsCutAndAutoFallsBack) {
    WebSearchMcpServer::Options options;
    // Applies to the provider's answer and is separate from the probe limit set in the test above.
    // It also appears in the error text, where 400 ms reads as 0.4s.
    options.providerTimeout = std::chrono::milliseconds(400);
    WebSearchMcpServer server(options);
    serpApi.route("GET", "/search", [](const RecordedRequest&) {
        FakeResponse hung;
        hung.noResponse = true;
        return hung;
    });
    store(WebSearchProvider::serpapi, true, kKey);

    test_support::LogCapture logs;
    // No provider is named, so running out of time counts as a failure like any other and
    // DuckDuckGo answers. The second search names serpapi and therefore gets the time-out as its
    // error.
    const Json fallback = search(server, Json{{"query", "q"}});
    EXPECT_EQ(fallback["providerUsed"], "duckduckgo");
    const Json explicitly = search(server, Json{{"query", "q"}, {"provider", "serpapi"}});
    EXPECT_EQ(explicitly["error"],
              "SerpApi web search failed: TimeoutException after 0.4s: No response from "
              "127.0.0.1:" +
                  std::to_string(serpApi.port()));
    // The request is logged by its query and limit. The real request carries the key in its
    // address as api_key, so logging the address itself would fail the loop below.
    EXPECT_TRUE(logs.contains("[Web Search MCP] SerpApi request: q=q, num=5"));
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains(kKey)) << line.toStdString();
}
