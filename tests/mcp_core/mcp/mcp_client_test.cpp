#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/utils/error_text.h"
#include "tests/mcp_core/mcp/mcp_fixtures.h"
#include "tests/support/fake_mcp_http_server.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

using mcp_core::MCPClient;
using mcp_core::MCPClientOptions;
using test_support::FakeMcpHttpServer;
using test_support::FakeResponse;
using test_support::RecordedRequest;
using Json = nlohmann::ordered_json;
using namespace mcp_test;

namespace {

Json echoTool() {
    return {{"name", "echo"},
            {"description", "Echoes back the input"},
            {"inputSchema", {{"type", "object"}, {"properties", {{"message", {{"type", "string"}}}}}}}};
}

void seedEcho(FakeMcpHttpServer& server) {
    server.addTool(echoTool(), [](const Json& args) {
        return FakeMcpHttpServer::textResult("Echo: " + args.value("message", std::string()));
    });
}

std::vector<RecordedRequest> posts(FakeMcpHttpServer& server) {
    std::vector<RecordedRequest> out;
    for (auto& r : server.http().requests())
        if (r.method == "POST") out.push_back(r);
    return out;
}

} // namespace

// ---------------------------------------------------------------- URL and header rules

TEST(Mcp_HttpClientUrls, RpcAndHealthUrlsFollowTheEndpointRules) {
    struct Row {
        const char* serverUrl;
        const char* endpoint;
        const char* rpc;
        const char* health;
    };
    const Row rows[] = {
        {"http://h:1/", "/mcp", "http://h:1/mcp", "http://h:1/health"},
        {"http://h:1", "/mcp", "http://h:1/mcp", "http://h:1/health"},
        {"http://h:1/api/MCP", "mcp", "http://h:1/api/MCP", "http://h:1/api/health"},
        {"  http://h:1/base///  ", "/mcp", "http://h:1/base/mcp", "http://h:1/base/health"},
        {"http://h:1/x?key=a%20b", "/mcp", "http://h:1/x/mcp?key=a%20b", "http://h:1/x/health?key=a%20b"},
        {"http://h:1/api/mcp?key=1", "/mcp", "http://h:1/api/mcp?key=1", "http://h:1/api/health?key=1"},
        {"http://h:1/srv", "rpc/v1", "http://h:1/srv/rpc/v1", "http://h:1/srv/health"},
        {"http://h:1/srv/RPC/v1", "/rpc/V1", "http://h:1/srv/RPC/v1", "http://h:1/srv/health"},
    };
    for (const auto& row : rows) {
        MCPClient client(row.serverUrl, {.mcpEndpoint = row.endpoint});
        EXPECT_EQ(client._rpcUri().toEncoded().toStdString(), row.rpc) << row.serverUrl;
        EXPECT_EQ(client._healthUri().toEncoded().toStdString(), row.health) << row.serverUrl;
    }
}

TEST(Mcp_HttpClientUrls, AuthorizationHeaderPrefersBasicWhenAPasswordIsSet) {
    struct Row {
        std::optional<QString> token;
        std::optional<QString> password;
        QByteArray expected; // empty: no header
    };
    const Row rows[] = {
        {QString("tok"), std::nullopt, "Bearer tok"},
        {QString("tok"), QString("pw"), "Basic " + QByteArray("tok:pw").toBase64()},
        {std::nullopt, QString("pw"), "Basic " + QByteArray(":pw").toBase64()},
        {QString("tok"), QString(""), "Bearer tok"},
        {QString(""), std::nullopt, ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& row : rows) {
        MCPClient client("http://h:1", {.bearerToken = row.token, .apiPassword = row.password});
        QByteArray auth;
        for (const auto& [k, v] : client._getHeaders())
            if (k == "Authorization") auth = v;
        EXPECT_EQ(auth, row.expected) << row.token.value_or("-").toStdString() << "/"
                                      << row.password.value_or("-").toStdString();
    }
}

TEST(Mcp_HttpClientUrls, FirstSseDataPayload) {
    struct Row {
        const char* body;
        const char* expected;
    };
    const Row rows[] = {
        {"event: message\ndata: {\"a\":1}\n\n", "{\"a\":1}"},
        {"data: [DONE]\ndata: {\"b\":2}\n", "{\"b\":2}"},
        {"  data:   {\"c\":3}  \r\n", "{\"c\":3}"},
        {"data: [DONE]\n", "data: [DONE]\n"},     // nothing qualifies: the whole body
        {"data:{\"x\":1}\n", "data:{\"x\":1}\n"}, // no blank after the colon
        {"data: \ndata:  \ndata: z", "z"},
        {"{\"plain\":true}", "{\"plain\":true}"},
    };
    for (const auto& row : rows) EXPECT_EQ(MCPClient::_extractFirstSseData(row.body), row.expected) << row.body;
}

// ---------------------------------------------------------------- connect

class Mcp_HttpClientConnect : public ::testing::TestWithParam<bool> {};

TEST_P(Mcp_HttpClientConnect, HandshakeCarriesTheSessionAndLoadsToolsAndResources) {
    FakeMcpHttpServer server;
    server.setSseAnswers(GetParam());
    server.setSessions(true);
    seedEcho(server);
    server.setResources(Json::array({{{"uri", "test://r/1"}, {"name", "One"}}}));
    LogRecorder log;
    auto client = makeClient(server.endpointUrl(), {.bearerToken = QString("tok"), .logCallback = log.callback()});

    test_support::await(client->connect());

    ASSERT_TRUE(client->isConnected()) << log.dump().toStdString();
    ASSERT_EQ(client->availableTools().size(), 1u);
    EXPECT_EQ(client->availableTools()[0].name(), "echo");
    ASSERT_EQ(client->resources().size(), 1u);
    EXPECT_EQ(client->resources()[0].uri(), "test://r/1");
    // The probe made a session of its own; the handshake's is the one kept.
    EXPECT_EQ(client->sessionId(), QString("fake-session-2"));
    EXPECT_TRUE(client->isHealthCheckRunning());

    const auto msgs = server.messages();
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_EQ(msgs[0]["id"], "probe");
    EXPECT_EQ(msgs[0]["params"]["capabilities"], Json::object());
    EXPECT_EQ(msgs[0]["params"]["clientInfo"]["version"], "1.0.0");
    EXPECT_EQ(msgs[1]["method"], "initialize");
    EXPECT_EQ(msgs[1]["params"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(msgs[1]["id"].get<std::string>().size(), 36u);
    EXPECT_FALSE(msgs[1]["params"]["capabilities"].contains("sampling"));
    EXPECT_EQ(msgs[1]["params"]["capabilities"]["roots"], Json({{"listChanged", true}}));
    EXPECT_EQ(msgs[2], Json({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
    EXPECT_EQ(msgs[3]["method"], "tools/list");
    EXPECT_FALSE(msgs[3].contains("params"));
    EXPECT_EQ(msgs[4]["method"], "resources/list");
    // Whole messages, members in the order they are written.
    EXPECT_EQ(msgs[0].dump(),
              R"({"jsonrpc":"2.0","method":"initialize","id":"probe","params":{"protocolVersion":"2024-11-05",)"
              R"("capabilities":{},"clientInfo":{"name":"mcp-core-http-client","version":"1.0.0"}}})");
    Json initialize = msgs[1];
    initialize["id"] = "<uuid>";
    EXPECT_EQ(initialize.dump(),
              R"({"jsonrpc":"2.0","id":"<uuid>","method":"initialize","params":{"protocolVersion":"2024-11-05",)"
              R"("capabilities":{"roots":{"listChanged":true},"tools":{"listChanged":true},)"
              R"("resources":{"listChanged":true}},"clientInfo":{"name":"mcp-core-http-client","version":"1.0.0"}}})");
    EXPECT_EQ(msgs[3].dump().find(R"({"jsonrpc":"2.0","id":")"), 0u);

    const auto reqs = posts(server);
    EXPECT_EQ(reqs[0].header("Mcp-Session-Id"), "");
    EXPECT_EQ(reqs[1].header("Mcp-Session-Id"), "");
    for (size_t i = 2; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].header("Mcp-Session-Id"), "fake-session-2");
    for (const auto& r : reqs) {
        EXPECT_EQ(r.header("Authorization"), "Bearer tok");
        EXPECT_EQ(r.header("Accept"), "application/json, text/event-stream");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    EXPECT_TRUE(log.has("Session established: fake-session-2"));
    EXPECT_TRUE(log.has("Loaded 1 tools and 1 resources"));
    EXPECT_TRUE(log.has("Connected successfully via HTTP", false));
}

INSTANTIATE_TEST_SUITE_P(Mcp_Answers, Mcp_HttpClientConnect, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "sse" : "json"; });

TEST(Mcp_HttpClientConnectTest, BaseUrlIsCheckedByHealthGetThenFallsBackToTheProbe) {
    FakeMcpHttpServer server;
    seedEcho(server);
    {
        auto client = makeClient(server.baseUrl() + "/");
        test_support::await(client->connect());
        const auto reqs = server.http().requests();
        EXPECT_EQ(reqs[0].method, "GET");
        EXPECT_EQ(reqs[0].path, "/health");
        EXPECT_EQ(reqs[1].json()["method"], "initialize");
        EXPECT_NE(reqs[1].json()["id"], "probe"); // the health GET passed: no probe
        client->dispose();
    }
    server.http().clearRequests();
    server.setHealthStatus(503);
    {
        auto client = makeClient(server.baseUrl());
        test_support::await(client->connect());
        const auto reqs = server.http().requests();
        EXPECT_EQ(reqs[0].path, "/health");
        EXPECT_EQ(reqs[1].json()["id"], "probe");
        EXPECT_TRUE(client->isConnected());
        client->dispose();
    }
    server.overrideMethod("initialize", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        if (m["id"] == "probe") return FakeResponse::text("no", 502);
        return std::nullopt;
    });
    LogRecorder log;
    auto client = makeClient(server.baseUrl(), {.logCallback = log.callback()});
    EXPECT_EQ(failureOf(client->connect()), "Connection test failed: Exception: MCP endpoint test failed: 502");
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(log.has("Failed to connect: Exception: Connection test failed: ", true));
}

TEST(Mcp_HttpClientConnectTest, UnauthorisedProbeRetriesOnceWithoutTheBearerToken) {
    FakeMcpHttpServer server;
    seedEcho(server);
    auto unauthorised = [](const Json& m, const RecordedRequest& r) -> std::optional<FakeResponse> {
        if (m["id"] == "probe" && !r.header("Authorization").isEmpty()) return FakeResponse::text("", 401);
        return std::nullopt;
    };
    server.overrideMethod("initialize", unauthorised);
    LogRecorder log;
    auto client = makeClient(server.endpointUrl(), {.bearerToken = QString("tok"), .logCallback = log.callback()});
    test_support::await(client->connect());
    EXPECT_TRUE(client->isConnected());
    EXPECT_FALSE(client->bearerToken().has_value());
    EXPECT_TRUE(log.has("Got 401 on probe, retrying without auth headers"));
    const auto reqs = posts(server);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
    for (size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].header("Authorization"), "") << i;

    // A second 401 ends the test, with the wrapped text.
    server.overrideMethod("initialize", [](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::text("", 401);
    });
    server.http().clearRequests();
    auto second = makeClient(server.endpointUrl(), {.bearerToken = QString("tok")});
    EXPECT_EQ(failureOf(second->connect()), "Connection test failed: Exception: MCP probe failed: HTTP 401");
    EXPECT_EQ(server.http().requestCount(), 2);

    // With a password the retry still authenticates, with an empty user part.
    server.http().clearRequests();
    auto basic = makeClient(server.endpointUrl(), {.bearerToken = QString("tok"), .apiPassword = QString("pw")});
    EXPECT_EQ(failureOf(basic->connect()), "Connection test failed: Exception: MCP probe failed: HTTP 401");
    const auto basicReqs = server.http().requests();
    ASSERT_EQ(basicReqs.size(), 2u);
    EXPECT_EQ(basicReqs[1].header("Authorization"), "Basic " + QByteArray(":pw").toBase64());
}

TEST(Mcp_HttpClientConnectTest, FailuresOfTheHandshakeAndOfToolsListFailTheConnect) {
    FakeMcpHttpServer server;
    server.overrideMethod("initialize", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        if (m["id"] != "probe") return FakeResponse::text("", 500);
        return std::nullopt;
    });
    auto client = makeClient(server.endpointUrl());
    EXPECT_EQ(failureOf(client->connect()), "Initialize failed: HTTP 500");
    EXPECT_FALSE(client->isConnected());

    FakeMcpHttpServer listFails;
    listFails.overrideMethod("tools/list", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::json(FakeMcpHttpServer::errorResponse(m["id"], -32603, "boom"));
    });
    listFails.setResourcesSupported(false);
    auto second = makeClient(listFails.endpointUrl());
    EXPECT_EQ(failureOf(second->connect()), "MCP request failed: Exception: Server error: boom");
    EXPECT_FALSE(second->isConnected());

    // resources/list failing is only logged.
    FakeMcpHttpServer noResources;
    noResources.setResourcesSupported(false);
    LogRecorder log;
    auto third = makeClient(noResources.endpointUrl(), {.logCallback = log.callback()});
    test_support::await(third->connect());
    EXPECT_TRUE(third->isConnected());
    EXPECT_TRUE(
        log.has("Resources not supported by server: Exception: MCP request failed: Exception: Server error: "
                "Method not found",
                false))
        << log.dump().toStdString();
}

TEST(Mcp_HttpClientConnectTest, RefusedConnectionIsReportedAsASocketError) {
    quint16 port;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    auto client = makeClient(QString("http://127.0.0.1:%1/mcp").arg(port));
    const QString failure = failureOf(client->connect());
    EXPECT_TRUE(failure.startsWith("Connection test failed: SocketException: Connection refused"))
        << failure.toStdString();
}

// ---------------------------------------------------------------- requests and tool calls

TEST(Mcp_HttpClientCalls, ToolResultsAreConvertedByShape) {
    FakeMcpHttpServer server;
    server.addTool({{"name", "content"}}, [](const Json&) {
        return Json{{"content", Json::array({{{"type", "text"}, {"text", "a"}},
                                             {{"type", "image"}, {"data", "AA=="}, {"mimeType", "image/png"}}})},
                    {"isError", true}};
    });
    server.addTool({{"name", "string"}}, [](const Json&) { return Json("plain words"); });
    server.addTool({{"name", "object"}}, [](const Json&) { return Json{{"value", 3}, {"content", "not a list"}}; });
    server.addTool({{"name", "empty"}}, [](const Json&) { return Json(); });
    auto client = makeClient(server.endpointUrl());
    test_support::await(client->connect());

    auto content = test_support::await(client->callTool("content", Json::object()));
    EXPECT_TRUE(content.isError());
    ASSERT_EQ(content.content().size(), 2u);
    EXPECT_EQ(content.content()[1].mimeType(), QString("image/png"));

    auto text = test_support::await(client->callTool("string", Json::object()));
    EXPECT_EQ(text.text(), "plain words");
    EXPECT_FALSE(text.isError());

    auto object = test_support::await(client->callTool("object", Json::object()));
    EXPECT_EQ(object.text(), R"({"value":3,"content":"not a list"})");
    EXPECT_FALSE(object.isError());

    auto empty = test_support::await(client->callTool("empty", Json::object()));
    EXPECT_EQ(empty.text(), R"({"success": false, "error": "No response from server"})");
    EXPECT_TRUE(empty.isError());

    const auto calls = server.messagesFor("tools/call");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["params"], Json({{"name", "content"}, {"arguments", Json::object()}}));
}

TEST(Mcp_HttpClientCalls, ServerAndStatusErrorsAreWrapped) {
    FakeMcpHttpServer server;
    seedEcho(server);
    auto client = makeClient(server.endpointUrl());
    test_support::await(client->connect());

    struct Row {
        FakeMcpHttpServer::MethodOverride answer;
        const char* failure;
        bool stillConnected;
    };
    const Row rows[] = {
        {[](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
             return FakeResponse::json(FakeMcpHttpServer::errorResponse(m["id"], -32602, "bad args"));
         },
         "MCP request failed: Exception: Server error: bad args", true},
        {[](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
             return FakeResponse::json({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"error", "flat text"}});
         },
         "MCP request failed: Exception: Server error: flat text", true},
        {[](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
             return FakeResponse::text("oops", 500);
         },
         "MCP request failed: Exception: HTTP 500: Internal Server Error", true},
        // The connection words are looked for in any failure's text.
        {[](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
             return FakeResponse::json(FakeMcpHttpServer::errorResponse(m["id"], -1, "Connection to backend lost"));
         },
         "MCP request failed: Exception: Server error: Connection to backend lost", false},
    };
    for (const auto& row : rows) {
        server.overrideMethod("tools/call", row.answer);
        EXPECT_EQ(failureOf(client->callTool("echo", Json::object())), row.failure);
        EXPECT_EQ(client->isConnected(), row.stillConnected) << row.failure;
    }
    EXPECT_TRUE(client->isReconnecting());
    EXPECT_EQ(client->reconnectAttempts(), 1);
    // The reconnection brings it back.
    server.overrideMethod("tools/call", {});
    EXPECT_TRUE(waitUntil([&] { return client->isConnected() && !client->isReconnecting(); }));
    EXPECT_EQ(test_support::await(client->callTool("echo", {{"message", "hi"}})).text(), "Echo: hi");
}

TEST(Mcp_HttpClientCalls, CallAfterDisconnectSendsNothingAndKeepsTheTools) {
    FakeMcpHttpServer server;
    seedEcho(server);
    auto client = makeClient(server.endpointUrl());
    test_support::await(client->connect());
    test_support::await(client->disconnect());
    const int before = server.http().requestCount();

    EXPECT_EQ(failureOf(client->callTool("echo", Json::object())), "Not connected to MCP server");
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->isHealthCheckRunning());
    EXPECT_FALSE(client->isReconnecting());
    EXPECT_EQ(client->availableTools().size(), 1u);
    QTest::qWait(100);
    EXPECT_EQ(server.http().requestCount(), before);
}

// ---------------------------------------------------------------- event-stream answers

TEST(Mcp_HttpClientSse, AnswerIsTheMessageWithTheRequestIdAndServerRequestsAreAnswered) {
    FakeMcpHttpServer server;
    seedEcho(server);
    server.setSessions(true);
    server.overrideMethod("tools/call", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        const Json id = m["id"];
        return FakeResponse::stream({
            {FakeMcpHttpServer::sseEvent(
                {{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progress", 1}}}})},
            {FakeMcpHttpServer::sseEvent({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "roots/list"}})},
            {FakeMcpHttpServer::sseEvent(
                {{"jsonrpc", "2.0"}, {"id", 8}, {"method", "sampling/createMessage"}, {"params", Json::object()}})},
            {"data: [DONE]\n\n"},
            {FakeMcpHttpServer::sseEvent(
                FakeMcpHttpServer::response("someone-else", FakeMcpHttpServer::textResult("wrong")))},
            // The answer arrives in two pieces, cut inside the line.
            {"event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":\"" + QByteArray::fromStdString(id.get<std::string>()) +
                 "\",",
             100},
            {"\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"right\"}]}}\n\n", 50},
            // The stream stays open well past the answer.
            {": keep-alive\n\n", 8000},
        });
    });
    auto client = makeClient(server.endpointUrl());
    test_support::await(client->connect());

    QElapsedTimer timer;
    timer.start();
    auto result = test_support::await(client->callTool("echo", Json::object()));
    EXPECT_EQ(result.text(), "right");
    EXPECT_LT(timer.elapsed(), 3000);

    ASSERT_TRUE(waitUntil([&] { return server.clientAnswers().size() == 2; }));
    auto answers = server.clientAnswers();
    std::sort(answers.begin(), answers.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(answers[0], Json({{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"roots", Json::array()}}}}));
    EXPECT_EQ(answers[1]["id"], 8);
    EXPECT_EQ(answers[1]["error"]["code"], -32601);
    for (const auto& r : posts(server))
        if (!r.json().contains("method")) {
            EXPECT_EQ(r.header("Mcp-Session-Id"), client->sessionId()->toUtf8());
        }
}

TEST(Mcp_HttpClientSse, StreamWithoutAUsablePayloadFailsAsJson) {
    FakeMcpHttpServer server;
    seedEcho(server);
    auto client = makeClient(server.endpointUrl());
    test_support::await(client->connect());
    server.overrideMethod("tools/call", [](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::stream({{"data: [DONE]\n\n"}});
    });
    const QString failure = failureOf(client->callTool("echo", Json::object()));
    EXPECT_TRUE(failure.startsWith("MCP request failed: FormatException: ")) << failure.toStdString();
    EXPECT_TRUE(client->isConnected());
}

// ---------------------------------------------------------------- health check and reconnection

TEST(Mcp_HttpClientHealth, TicksPingInTheSessionAndANewSessionFollowsAnExpiredOne) {
    FakeMcpHttpServer server;
    server.setSessions(true);
    server.setSseAnswers(true);
    seedEcho(server);
    LogRecorder log;
    auto options = MCPClientOptions{.logCallback = log.callback(), .timings = fastTimings()};
    options.timings.healthCheckInterval = 100ms;
    auto client = makeClient(server.endpointUrl(), options);
    test_support::await(client->connect());
    const QString firstSession = *client->sessionId();

    ASSERT_TRUE(waitUntil([&] { return server.count("ping") >= 3; }));
    EXPECT_TRUE(client->isConnected()) << log.dump().toStdString();
    EXPECT_EQ(server.count("initialize"), 2); // probe and handshake only
    for (const auto& r : posts(server))
        if (r.json().value("method", "") == "ping") {
            EXPECT_EQ(r.header("Mcp-Session-Id"), firstSession.toUtf8());
        }

    server.expireSessions();
    ASSERT_TRUE(waitUntil([&] { return client->sessionId() && *client->sessionId() != firstSession; }));
    ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
    EXPECT_EQ(test_support::await(client->callTool("echo", {{"message", "again"}})).text(), "Echo: again");
    const auto inits = server.messagesFor("initialize");
    EXPECT_EQ(inits.size(), 4u);
    client->dispose();
}

TEST(Mcp_HttpClientHealth, FailedPingDisconnectsAndReconnects) {
    FakeMcpHttpServer server;
    seedEcho(server);
    LogRecorder log;
    auto options = MCPClientOptions{.logCallback = log.callback(), .timings = fastTimings()};
    options.timings.healthCheckInterval = 100ms;
    auto client = makeClient(server.endpointUrl(), options);
    test_support::await(client->connect());
    server.overrideMethod("ping", [](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::text("", 503);
    });
    ASSERT_TRUE(waitUntil([&] { return log.has("Health check failed, attempting reconnection: "); }));
    server.overrideMethod("ping", {});
    // The short request limit also covers the reconnection's own requests, so
    // on a busy machine it may take more than one attempt.
    ASSERT_TRUE(waitUntil([&] { return log.has("Reconnection successful after "); }, 60000))
        << log.dump().toStdString();
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(
        log.has("Health check failed, attempting reconnection: Exception: Health check ping failed: HTTP 503", false));
    EXPECT_TRUE(log.has("Attempting reconnection 1/5 in "));
    client->dispose();
}

TEST(Mcp_HttpClientHealth, TimedOutCallDisconnectsAndReconnects) {
    FakeMcpHttpServer server;
    seedEcho(server);
    LogRecorder log;
    auto options = MCPClientOptions{.logCallback = log.callback(), .timings = fastTimings()};
    options.timings.request = 300ms;
    auto client = makeClient(server.endpointUrl(), options);
    test_support::await(client->connect());
    server.overrideMethod("tools/call", [](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    const QString failure = failureOf(client->callTool("echo", Json::object()));
    EXPECT_TRUE(failure.startsWith("MCP request failed: TimeoutException")) << failure.toStdString();
    EXPECT_FALSE(client->isConnected());
    // The short request limit also covers the reconnection's own requests, so
    // on a busy machine it may take more than one attempt.
    ASSERT_TRUE(waitUntil([&] { return log.has("Reconnection successful after "); }, 60000))
        << log.dump().toStdString();
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->reconnectAttempts(), 0);
}

namespace {
// Exposes the reconnection trigger, which otherwise needs a connected client.
class TriggerableClient : public MCPClient {
public:
    using MCPClient::_attemptReconnection;
    using MCPClient::MCPClient;
};
} // namespace

TEST(Mcp_HttpClientHealth, AttemptsStopAfterFiveFailures) {
    FakeMcpHttpServer server;
    server.overrideMethod("initialize", [](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::text("", 503);
    });
    LogRecorder log;
    auto client = std::make_shared<TriggerableClient>(
        server.endpointUrl(), MCPClientOptions{.logCallback = log.callback(), .timings = fastTimings()});
    for (int n = 1; n <= 7; ++n) {
        client->_attemptReconnection();
        client->_attemptReconnection(); // overlapping triggers start nothing
        ASSERT_TRUE(waitUntil([&] { return !client->isReconnecting(); }));
    }
    EXPECT_EQ(client->reconnectAttempts(), 5);
    EXPECT_EQ(server.count("initialize"), 5);
    EXPECT_EQ(log.countOf("Attempting reconnection "), 5);
    EXPECT_TRUE(log.has("Attempting reconnection 5/5 in "));
    EXPECT_TRUE(log.has("Reconnection attempt 5 failed: Exception: Connection test failed: ", true));
}

TEST(Mcp_HttpClientHealth, DisposeCancelsAPendingReconnectionAndSilencesTheClient) {
    FakeMcpHttpServer server;
    seedEcho(server);
    LogRecorder log;
    auto options = MCPClientOptions{.logCallback = log.callback(), .timings = fastTimings()};
    options.timings.reconnectDelayUnit = 200ms;
    auto client = makeClient(server.endpointUrl(), options);
    test_support::await(client->connect());
    server.overrideMethod("tools/call", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::json(FakeMcpHttpServer::errorResponse(m["id"], -1, "Connection reset"));
    });
    failureOf(client->callTool("echo", Json::object()));
    ASSERT_TRUE(client->isReconnecting());
    const int requests = server.http().requestCount();
    const size_t lines = log.lines->size();
    int notified = 0;
    client->addListener([&] { ++notified; });

    client->dispose();
    QTest::qWait(600);
    EXPECT_EQ(server.http().requestCount(), requests);
    EXPECT_EQ(log.lines->size(), lines);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(client->listenerCount(), 0);
    EXPECT_EQ(notified, 0);
}
