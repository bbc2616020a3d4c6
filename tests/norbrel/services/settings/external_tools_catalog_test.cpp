// The catalogue searches: the two page parsers on recorded pages, the
// searches against loopback registries (the addresses tried, their headers,
// the errors shown), and the Smithery detail record's notes and connection.
#include "norbrel/services/settings/external_tools_settings_service.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/config/service_endpoints.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

using mcp_core::Json;
using norbrel::ExternalToolsSettingsService;
using norbrel::ServiceEndpoints;
using norbrel_api::McpToolConfig;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

namespace {

using Service = ExternalToolsSettingsService;

Json page(const char* name) {
    QFile f(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/catalog/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string("missing fixture ") + name);
    return mcp_core::json::parse(QString::fromUtf8(f.readAll()));
}

// One line per record: url | endpoint | name | description | page.
QStringList rows(const std::vector<McpToolConfig>& list) {
    QStringList out;
    for (const auto& s : list)
        out << QStringList{s.serverUrl(), s.mcpEndpoint(), s.name().value_or("<none>"),
                           s.description().value_or("<none>"), s.catalogPageUrl().value_or("<none>")}
                   .join(" | ");
    return out;
}

class Scripts_ExternalToolsCatalog : public norbrel_test::CleanKeyringTest {
protected:
    void SetUp() override {
        CleanKeyringTest::SetUp();
        await(svc->load());
    }
    template <class T>
    QString failureOf(QCoro::Task<T>&& task) {
        try {
            await(std::move(task));
        } catch (const std::exception& e) {
            return mcp_core::errorText(e);
        }
        return "<no error>";
    }

    LoopbackHttpServer registry;
    ScopedEnv smitheryRegistry{ServiceEndpoints::kSmitheryRegistryEnv, registry.baseUrl()};
    ScopedEnv officialRegistry{ServiceEndpoints::kMcpRegistryEnv, registry.baseUrl()};
    ScopedEnv hosted{ServiceEndpoints::kSmitheryServersEnv, QStringLiteral("https://hosted.example")};
    std::shared_ptr<Service> svc = std::make_shared<Service>();
};

} // namespace

TEST_F(Scripts_ExternalToolsCatalog, SmitheryPageKeepsDeployedRemoteServersOnce) {
    EXPECT_EQ(rows(Service::_parseSmitheryResponse(page("smithery_servers.json"))),
              (QStringList{
                  "https://weather.acme.example | /mcp | Weather | Forecasts for any city | "
                  "https://smithery.example/server/@acme/weather",
                  // Its only address is plain http: the hosted address of its name.
                  "https://hosted.example/@plain/notes | /mcp | @plain/notes | <none> | <none>",
                  "https://events.acme.example | /sse |  | <none> | <none>",
                  "https://nameless.acme.example | /mcp | @acme/nameless | <none> | <none>",
              }));
    const auto first = Service::_parseSmitheryResponse(page("smithery_servers.json")).front();
    EXPECT_EQ(first.isOnline(), true);
    EXPECT_EQ(first.apiKey(), std::nullopt);
    EXPECT_TRUE(first.discoveredTools().isEmpty());

    for (const char* other : {R"([])", R"({"servers": {}})", R"("text")"})
        EXPECT_TRUE(Service::_parseSmitheryResponse(Json::parse(other)).empty()) << other;
}

TEST_F(Scripts_ExternalToolsCatalog, OfficialRegistryPageUnwrapsEntriesAndHonoursRemoteOnly) {
    const QStringList all = rows(Service::_parsePulseMcpResponse(page("official_registry_servers.json"), false));
    EXPECT_EQ(all, (QStringList{
                       "https://stream.example | /sse | Stream server | Streams events | "
                       "https://github.com/example/stream",
                       "http://plain.example | /mcp | plain-http | Only over http | <none>",
                       "https://noname.example | /mcp | https://noname.example | <none> | https://noname.example/about",
                       "https://attr.example | /mcp | Attributed | <none> | <none>",
                   }));
    QStringList remote = all;
    remote.removeAt(1);
    EXPECT_EQ(rows(Service::_parsePulseMcpResponse(page("official_registry_servers.json"), true)), remote);

    struct Case {
        const char* page;
        size_t count;
    };
    const Case shapes[] = {
        {R"([{"serverUrl": "https://a.example"}])", 1},
        {R"({"items": [{"endpoint": "https://a.example"}], "servers": null})", 1}, // null is no list of entries
        {R"({"items": {"endpoint": "https://a.example"}, "data": [{"endpoint": "https://b.example"}]})", 0},
        {R"({"data": [{"mcp_url": "https://a.example/mcp"}, {"mcp_url": "https://a.example/mcp"}]})", 1},
        {R"({"results": {"not": "a list"}})", 0},
        {R"("text")", 0},
    };
    for (const Case& c : shapes)
        EXPECT_EQ(Service::_parsePulseMcpResponse(Json::parse(c.page), false).size(), c.count) << c.page;
}

TEST_F(Scripts_ExternalToolsCatalog, SmitherySearchTriesTheQueryThenRemoteThenEverything) {
    Json empty = {{"servers", Json::array()}};
    registry.enqueue("GET", "/servers", FakeResponse::json(empty));
    registry.enqueue("GET", "/servers", FakeResponse::json(page("smithery_servers.json")));
    svc->applyInMemory("https://glama.example/api"); // no registry: the Smithery registry is searched

    const auto found = await(svc->searchCatalog("  weather  "));
    EXPECT_EQ(found.size(), 4u);
    const auto requests = registry.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "q=weather&pageSize=50");
    EXPECT_EQ(requests[1].query, "pageSize=50&q=remote");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "wistrel/1.0");
}

TEST_F(Scripts_ExternalToolsCatalog, SearchErrorsNameWhatEachAddressAnswered) {
    registry.enqueue("GET", "/servers", FakeResponse::text("busy", 500));
    registry.enqueue("GET", "/servers", FakeResponse::json({{"servers", Json::array()}}));
    registry.enqueue("GET", "/servers", FakeResponse::text("{not json"));
    const QString base = registry.baseUrl() + "/servers?";
    const QString smithery = failureOf(svc->searchCatalog("x"));
    EXPECT_TRUE(smithery.startsWith("Exception: Could not fetch server list from Smithery. HTTP 500 at " + base +
                                    "q=x&pageSize=50 | No remote servers in response at " + base +
                                    "pageSize=50&q=remote | Could not reach MCP server: FormatException"))
        << smithery.toStdString();
    EXPECT_TRUE(smithery.endsWith("(at " + base + "pageSize=50)")) << smithery.toStdString();

    registry.route("GET", "/v0/servers", [](const RecordedRequest&) { return FakeResponse::text("", 503); });
    EXPECT_EQ(failureOf(svc->searchPulseMcp(" time zones ", true)), "Exception: MCP Registry returned HTTP 503");
    EXPECT_EQ(registry.lastRequest().queryValue("search"), "time zones");
    EXPECT_EQ(registry.lastRequest().queryValue("limit"), "100");

    registry.route("GET", "/v0/servers",
                   [](const RecordedRequest&) { return FakeResponse::json(page("official_registry_servers.json")); });
    EXPECT_EQ(await(svc->searchPulseMcp("", true)).size(), 3u);
    EXPECT_EQ(registry.lastRequest().query, "limit=100");
}

TEST_F(Scripts_ExternalToolsCatalog, DetailRecordsGiveAuthenticationNotesAndTheConnection) {
    const auto connectionWith = [](Json properties) {
        return Json{{"connections", Json::array({Json{{"type", "http"},
                                                      {"deploymentUrl", "https://srv.example/mcp"},
                                                      {"configSchema", {{"properties", std::move(properties)}}}}})}};
    };
    struct Case {
        const char* what;
        Json record;
        QString note;
    };
    const Case cases[] = {
        {"a client id", connectionWith({{"apiKey", {{"description", "Your key"}}}, {"CLIENT_ID", Json::object()}}),
         "Requires OAuth authentication"},
        {"Google in the description", connectionWith({{"token", {{"description", "A Google OAuth token"}}}}),
         "Requires Google OAuth authentication"},
        {"a plain description", connectionWith({{"weatherKey", {{"description", "Your Weather API key"}}}}),
         "Requires API key — Your Weather API key"},
    };
    for (const Case& c : cases) {
        const Json record = c.record;
        registry.setFallback([record](const RecordedRequest&) { return FakeResponse::json(record); });
        EXPECT_EQ(await(svc->fetchSmitheryAuthNote("@acme/srv", "Srv")), c.note) << c.what;
    }
    EXPECT_EQ(registry.lastRequest().path, "/servers/%40acme%2Fsrv");

    registry.setFallback([](const RecordedRequest&) {
        return FakeResponse::json(
            {{"connections", Json::array({Json{{"type", "stdio"}, {"url", "https://stdio.example"}},
                                          Json{{"type", "http"}, {"url", "http://plain.example"}},
                                          Json{{"url", " "}, {"deploymentUrl", "https://d.example"}}})}});
    });
    EXPECT_EQ(await(svc->fetchSmitheryConnectionUrl("@acme/srv")), "https://d.example");

    registry.setFallback([](const RecordedRequest&) { return FakeResponse::text("gone", 404); });
    EXPECT_EQ(await(svc->fetchSmitheryAuthNote("@acme/srv", "Srv")), QString());
    EXPECT_EQ(await(svc->fetchSmitheryConnectionUrl("@acme/srv")), std::nullopt);
    registry.setFallback([](const RecordedRequest&) { return FakeResponse::text("{broken"); });
    EXPECT_EQ(await(svc->fetchSmitheryAuthNote("@acme/srv", "Srv")), std::nullopt);
}
