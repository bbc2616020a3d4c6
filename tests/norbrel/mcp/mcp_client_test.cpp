// The application's HTTP MCP client against the reference server
// (server-everything over streamable HTTP, the pinned installed copy) and the
// loopback MCP server: addresses, the probe and its token, answers as event
// streams, errors that keep or lose the connection, results, time-outs and
// reconnection, tool pages and sessions.
#include "norbrel/mcp/mcp_client.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "tests/support/coro.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/server_everything.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

using mcp_core::Json;
using norbrel::MCPClient;
using test_support::await;
using test_support::FakeMcpHttpServer;
using test_support::FakeResponse;
using namespace std::chrono_literals;

QString failureOf(MCPClient& client, const QString& tool = "echo", const Json& arguments = Json::object()) {
    try {
        await(client.callTool(tool, arguments));
    } catch (const std::exception& e) {
        return mcp_core::messageOf(e);
    }
    return "(no failure)";
}

QString textOf(const norbrel_api::MCPToolResult& result) {
    return result.content().empty() ? QString() : result.content().front().text().value_or(QString());
}

// Generous limits everywhere but where a test says otherwise.
mcp_core::MCPClientTimings patient() {
    auto t = MCPClient::defaultTimings();
    t.probe = t.initialize = t.request = t.healthGet = t.notification = 60s;
    return t;
}

MCPClient::Options withTimings(mcp_core::MCPClientTimings timings) {
    MCPClient::Options o;
    o.timings = timings;
    return o;
}

class Hub_McpClient : public ::testing::Test {
protected:
    void SetUp() override {
        server.addTool({{"name", "echo"}, {"description", "Echoes"}}, [](const Json& args) {
            return FakeMcpHttpServer::textResult("Echo: " + args.value("text", ""));
        });
    }
    std::shared_ptr<MCPClient> client(mcp_core::MCPClientTimings timings = patient(),
                                      std::optional<QString> token = std::nullopt) {
        auto made = std::make_shared<MCPClient>(server.endpointUrl(), std::move(token), withTimings(timings));
        clients.push_back(made);
        return made;
    }
    void TearDown() override {
        for (const auto& c : clients) c->dispose();
    }

    FakeMcpHttpServer server;
    std::vector<std::shared_ptr<MCPClient>> clients;
};

} // namespace

TEST(Hub_McpClientAddresses, EndpointAndHealthAddresses) {
    struct Case {
        const char* address;
        const char* rpc;
        const char* health;
    };
    for (const Case& c : std::vector<Case>{
             {"http://h:1/api/", "http://h:1/api/mcp", "http://h:1/api/health"},
             {"  http://h:1///  ", "http://h:1/mcp", "http://h:1/health"},
             {"http://h:1/x/MCP", "http://h:1/x/MCP", "http://h:1/x/health"},
             {"https://h/a/mcp?key=1", "https://h/a/mcp?key=1", "https://h/a/health?key=1"},
             {"http://h:1/srv?key=1", "http://h:1/srv/mcp?key=1", "http://h:1/srv/health?key=1"},
         }) {
        MCPClient client(c.address);
        EXPECT_EQ(client.rpcUri().toString(), c.rpc) << c.address;
        EXPECT_EQ(client.healthUri().toString(), c.health) << c.address;
    }
    MCPClient::Options custom;
    custom.mcpEndpoint = "/rpc";
    MCPClient rpc("http://h:1/x/rpc", std::nullopt, custom);
    EXPECT_EQ(rpc.rpcUri().toString(), "http://h:1/x/rpc") << "an address that ends with its endpoint stays";
}

TEST_F(Hub_McpClient, AnAddressEndingInMcpIsProbedByPostAndAnyOtherByItsHealthFirst) {
    auto direct = client();
    await(direct->connect());
    const auto gets = server.requestsOf("GET"); // a copy: one list for both ends of the walk
    EXPECT_TRUE(std::none_of(gets.begin(), gets.end(), [](const auto& r) { return r.path == "/health"; }));

    FakeMcpHttpServer rooted("/srv/mcp");
    auto viaHealth = std::make_shared<MCPClient>(rooted.baseUrl() + "/srv", std::nullopt, withTimings(patient()));
    clients.push_back(viaHealth);
    await(viaHealth->connect());
    ASSERT_FALSE(rooted.requestsOf("GET").empty());
    EXPECT_EQ(rooted.requestsOf("GET").front().path, "/srv/health");
    EXPECT_TRUE(viaHealth->isConnected());
}

TEST_F(Hub_McpClient, AfterA401ToTheProbeNoRequestCarriesTheToken) {
    server.overrideMethod("initialize", [](const Json&, const test_support::RecordedRequest& r) {
        std::optional<FakeResponse> refusal;
        if (!r.header("Authorization").isEmpty()) refusal = FakeResponse::text("no", 401);
        return refusal;
    });
    auto c = client(patient(), QStringLiteral("tok-1"));
    await(c->connect());
    EXPECT_EQ(textOf(await(c->callTool("echo", Json{{"text", "hi"}}))), "Echo: hi");
    EXPECT_EQ(c->bearerToken(), std::nullopt);

    const auto all = server.http().requests();
    ASSERT_GT(all.size(), 3u);
    EXPECT_EQ(all.front().header("Authorization"), "Bearer tok-1");
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_EQ(all[i].header("Authorization"), "") << all[i].method.constData() << ' ' << all[i].body.constData();
}

TEST(Hub_McpClientSse, TheFirstDataLineThatIsNoEndMarkerIsTheAnswer) {
    struct Case {
        const char* body;
        const char* data;
        bool parses;
    };
    for (const Case& c : std::vector<Case>{
             {"event: message\ndata: [DONE]\ndata: {\"id\":1}\n\n", "{\"id\":1}", true},
             {"data:{\"id\":1}\n\n", "data:{\"id\":1}\n\n", false},
             {"{\"id\":2}", "{\"id\":2}", true},
         }) {
        const QString data = mcp_core::MCPClient::_extractFirstSseData(c.body);
        EXPECT_EQ(data, c.data) << c.body;
        EXPECT_EQ(mcp_core::json::tryParse(data.toStdString()).has_value(), c.parses) << c.body;
    }
}

TEST_F(Hub_McpClient, AnEventStreamAnswerSkipsItsEndMarker) {
    server.overrideMethod("tools/call", [](const Json& message, const test_support::RecordedRequest&) {
        const Json answer = FakeMcpHttpServer::response(message["id"], FakeMcpHttpServer::textResult("streamed"));
        std::optional<FakeResponse> r =
            FakeResponse::stream({{"event: message\ndata: [DONE]\n\n"},
                                  {"event: message\ndata: " + QByteArray::fromStdString(answer.dump()) + "\n\n"}});
        return r;
    });
    auto c = client();
    await(c->connect());
    EXPECT_EQ(textOf(await(c->callTool("echo", Json::object()))), "streamed");
}

TEST_F(Hub_McpClient, ResultsAndErrorsOfACall) {
    // A server's error message that speaks of a connection is an answer, not a lost server.
    server.addTool({{"name", "broken"}},
                   [](const Json&) -> Json { throw std::runtime_error("Connection to the database lost"); });
    // Read by the server's thread, which may outlive this frame.
    auto next = std::make_shared<Json>();
    server.overrideMethod("tools/call", [next](const Json& message, const test_support::RecordedRequest&) {
        std::optional<FakeResponse> r;
        if (message["params"]["name"] == "shaped")
            r = FakeResponse::json(FakeMcpHttpServer::response(message["id"], *next));
        return r;
    });
    auto c = client();
    await(c->connect());

    EXPECT_TRUE(failureOf(*c, "broken").contains("Server error: Connection to the database lost"))
        << failureOf(*c, "broken").toStdString();
    EXPECT_TRUE(c->isConnected());
    EXPECT_EQ(c->reconnectAttempts(), 0);
    EXPECT_FALSE(c->isReconnecting());

    struct Case {
        Json result;
        const char* text;
        bool isError;
    };
    for (const Case& k : std::vector<Case>{
             {Json(), R"({"success": false, "error": "No response from server"})", true},
             {Json("plain words"), "plain words", false},
             {Json{{"value", 1}}, R"({"value":1})", false},
             {Json::object(), "{}", false},
         }) {
        *next = k.result;
        const auto r = await(c->callTool("shaped", Json::object()));
        EXPECT_EQ(textOf(r), k.text) << k.result.dump();
        EXPECT_EQ(r.isError(), k.isError) << k.result.dump();
    }
}

TEST_F(Hub_McpClient, DisconnectEndsTheSessionNotifiesAndLaterCallsSendNothing) {
    server.setSessions(true);
    auto c = client();
    int notified = 0;
    c->addListener([&notified] { ++notified; });
    await(c->connect());
    EXPECT_EQ(server.count("initialize"), 1) << "the probe's session is the connection's";
    EXPECT_EQ(server.openSessions(), 1);

    const int before = notified;
    await(c->disconnect());
    EXPECT_TRUE(QTest::qWaitFor([&] { return notified > before; }, 10000)) << "disconnect notifies";
    EXPECT_FALSE(c->isConnected());
    EXPECT_EQ(server.openSessions(), 0);
    EXPECT_EQ(server.endedSessions(), 1);

    const int requests = server.http().requestCount();
    EXPECT_EQ(failureOf(*c), "Not connected to MCP server");
    EXPECT_EQ(server.http().requestCount(), requests);

    // A second connect makes one new session.
    await(c->connect());
    EXPECT_EQ(server.openSessions(), 1);
    await(c->disconnect());
    EXPECT_EQ(server.openSessions(), 0);
}

TEST_F(Hub_McpClient, EveryPageOfToolsIsRead) {
    server.overrideMethod("tools/list", [](const Json& message, const test_support::RecordedRequest&) {
        const bool second = message.contains("params") && message["params"].value("cursor", "") == "page-2";
        Json result = Json::object();
        result["tools"] =
            second ? Json::array({Json{{"name", "c"}}}) : Json::array({Json{{"name", "a"}}, Json{{"name", "b"}}});
        if (!second) result["nextCursor"] = "page-2";
        std::optional<FakeResponse> r = FakeResponse::json(FakeMcpHttpServer::response(message["id"], result));
        return r;
    });
    auto c = client();
    await(c->connect());
    QStringList names;
    for (const auto& t : c->availableTools()) names << t.name();
    EXPECT_EQ(names, QStringList({"a", "b", "c"}));
    EXPECT_EQ(server.count("tools/list"), 2);
}

TEST_F(Hub_McpClient, PingsKeepTheClientAndALostSessionIsInitialisedAgain) {
    server.setSessions(true);
    auto timings = patient();
    timings.healthCheckInterval = 100ms;
    auto c = client(timings);
    await(c->connect());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count("ping") >= 3; }, 60000));
    EXPECT_TRUE(c->isConnected());
    EXPECT_EQ(server.count("initialize"), 1);

    server.expireSessions();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count("initialize") == 2 && c->isConnected(); }, 60000));
    EXPECT_EQ(server.openSessions(), 1);
    EXPECT_EQ(textOf(await(c->callTool("echo", Json{{"text", "again"}}))), "Echo: again");
}

TEST_F(Hub_McpClient, ATimeOutReconnectsAfterTheWaitAndFiveFailedAttemptsEndTheTrying) {
    // Read by the server's thread, which may outlive this frame.
    auto hang = std::make_shared<std::atomic<bool>>(true);
    auto refuse = std::make_shared<std::atomic<bool>>(false);
    server.overrideMethod("tools/call", [hang](const Json&, const test_support::RecordedRequest&) {
        std::optional<FakeResponse> r;
        if (*hang) {
            FakeResponse silent;
            silent.noResponse = true;
            r = silent;
        }
        return r;
    });
    server.overrideMethod("initialize", [refuse](const Json&, const test_support::RecordedRequest&) {
        std::optional<FakeResponse> r;
        if (*refuse) r = FakeResponse::text("down", 503);
        return r;
    });
    auto timings = patient();
    timings.request = 2s; // the call under test; a listing on a busy machine takes far less
    timings.reconnectDelayUnit = 50ms;
    auto c = client(timings);
    await(c->connect());

    const QString timedOut = failureOf(*c);
    EXPECT_TRUE(timedOut.startsWith("MCP request failed: ")) << timedOut.toStdString();
    EXPECT_FALSE(c->isConnected());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.messagesFor("notifications/cancelled").size() == 1; }, 10000))
        << "the server is told the request is abandoned";
    // The reconnection after the wait succeeds.
    *hang = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->isConnected() && !c->isReconnecting(); }, 60000));
    EXPECT_EQ(server.count("initialize"), 2);
    EXPECT_EQ(c->reconnectAttempts(), 0);

    // Lost again, and the server stays down: five attempts, then no more.
    *hang = true;
    *refuse = true;
    failureOf(*c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->reconnectAttempts() == 5 && !c->isReconnecting(); }, 60000));
    const int probes = server.count("initialize");
    EXPECT_EQ(probes, 2 + 5);
    QTest::qWait(1000); // a sixth attempt would have come after 300 ms
    EXPECT_EQ(server.count("initialize"), probes);
    EXPECT_FALSE(c->isConnected());
    EXPECT_EQ(failureOf(*c), "Not connected to MCP server");
}

TEST(Hub_McpClientEverything, TheReferenceServerThroughTheToolManager) {
    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    auto timings = patient();
    timings.healthCheckInterval = 200ms;
    auto client = std::make_shared<MCPClient>(everything.endpointUrl(), std::nullopt, withTimings(timings));
    await(client->connect());
    EXPECT_FALSE(client->protocolVersion().isEmpty());

    auto manager = std::make_shared<norbrel::MultiMCPManager>();
    manager->registerClient(norbrel::MCPClientDef{QStringLiteral("everything"), client, std::nullopt});
    bool hasEcho = false;
    for (const auto& tool : *manager->allAvailableTools()) hasEcho = hasEcho || tool.name() == "echo";
    EXPECT_TRUE(hasEcho);
    EXPECT_EQ(textOf(await(manager->callTool("echo", Json{{"message", "over HTTP"}}))), "Echo: over HTTP");

    // Three health ticks later (each a ping in the session) it is still connected.
    QTest::qWait(800);
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(client->isHealthCheckRunning());
    EXPECT_EQ(textOf(await(manager->callTool("echo", Json{{"message", "still"}}))), "Echo: still");
    EXPECT_EQ(everything.openSessions(), 1);

    await(client->disconnect());
    EXPECT_TRUE(QTest::qWaitFor([&] { return everything.openSessions() == 0; }, 10000))
        << everything.log().toStdString();
    manager->dispose();
    client->dispose();
}
