/*
 * Drives MCPClient against an HTTP server that each test sets up for itself, and compares what the
 * client reports with the requests the server recorded. The tests go from address and header rules
 * through connecting, tool calls, event-stream answers and cancellation to health checks and
 * reconnection. A typical test seeds the server, connects, and then replaces the answer to one
 * method with overrideMethod, where an override that returns nullopt leaves the server's normal
 * answer in place. Background work is polled with waitUntil; where silence is expected, the test
 * waits a fixed time and looks again. Disposing a client ends its session and its background work.
 */
#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/utils/error_text.h"
#include "tests/mcp_core/mcp/mcp_fixtures.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/spin.h"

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

// A call without a message gives "Echo: " because value() falls back to an empty string, so tests
// that only care about the transport can pass an empty object.
void seedEcho(FakeMcpHttpServer& server) {
    server.addTool(echoTool(), [](const Json& args) {
        return FakeMcpHttpServer::textResult("Echo: " + args.value("message", std::string()));
    });
}

// Every request but the GET of the server's own event stream, which a client
// opens without being waited for and which may arrive at any point.
std::vector<RecordedRequest> exchanges(FakeMcpHttpServer& server) {
    // The filter looks at method and path together, so a GET of /health stays in the list. Tests
    // read this list by index, which would be unreliable if a stream request could slip in
    // between.
    std::vector<RecordedRequest> out;
    for (auto& r : server.http().requests())
        if (!(r.method == "GET" && r.path == "/mcp")) out.push_back(r);
    return out;
}

// Keeps the order of arrival. For a client made with the endpoint address, entry 0 after a connect
// is the probe and the later ones belong to the session. GET and DELETE are left out.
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
    // Blanks and trailing slashes are trimmed first. If the path already ends with the endpoint,
    // compared without regard to case, nothing is appended and its spelling is kept: /api/MCP with
    // endpoint "mcp" stays /api/MCP. The health address puts "health" in place of the endpoint,
    // giving /api/health. A query moves behind the new path with its encoding unchanged.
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
        // Nothing has to listen at these addresses: both are worked out from the constructor's
        // arguments, without a request.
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
        // A password switches to Basic, with the token as the user part: tok:pw, or :pw when there
        // is no token. An empty password counts as none and falls back to Bearer, and an empty
        // token gives no header.
        MCPClient client("http://h:1", {.bearerToken = row.token, .apiPassword = row.password});
        // Stays empty when the list holds no Authorization entry, which is what the rows without a
        // header expect.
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
    // The first data line that has text other than [DONE] wins, with blanks and line ends trimmed.
    // In "data: \ndata:  \ndata: z" the first two lines carry nothing, so the answer is z. When no
    // line qualifies the whole body comes back, which lets a plain JSON answer pass through the
    // same function.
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

// Runs once with JSON answers and once with event-stream answers; everything checked here must
// hold for both. It follows one client through connect, disconnect, a second connect and dispose.
TEST_P(Mcp_HttpClientConnect, OneHandshakeMakesTheSessionAndDisconnectEndsIt) {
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
    // The connection test's initialize is the handshake: one session, no second initialize.
    EXPECT_EQ(client->sessionId(), QString("fake-session-1"));
    EXPECT_EQ(server.openSessions(), 1);
    EXPECT_EQ(client->protocolVersion(), "2025-06-18");
    EXPECT_TRUE(client->isHealthCheckRunning());

    const auto msgs = server.messages();
    // The four are initialize, notifications/initialized, tools/list and resources/list. A second
    // initialize would make five. ASSERT, because the lines below read the list by index.
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0]["id"], "probe");
    EXPECT_EQ(msgs[1], Json({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
    EXPECT_EQ(msgs[2]["method"], "tools/list");
    // Empty params are left out of the message altogether and not sent as an empty object.
    EXPECT_FALSE(msgs[2].contains("params"));
    EXPECT_EQ(msgs[3]["method"], "resources/list");
    // Whole messages, members in the order they are written. Only roots are
    // offered: the client answers roots/list and acts on nothing else.
    EXPECT_EQ(msgs[0].dump(),
              R"({"jsonrpc":"2.0","id":"probe","method":"initialize","params":{"protocolVersion":"2025-06-18",)"
              R"("capabilities":{"roots":{}},"clientInfo":{"name":"mcp-core-http-client","version":"1.0.0"}}})");
    // The id of this request is generated, so only the text in front of it is compared. The
    // opening quote shows that it is a string.
    EXPECT_EQ(msgs[2].dump().find(R"({"jsonrpc":"2.0","id":")"), 0u);

    const auto reqs = posts(server);
    // The first request can name neither session nor version, since the server hands out both in
    // its answer to it. From entry 1 on, every POST has to carry them.
    EXPECT_EQ(reqs[0].header("Mcp-Session-Id"), "");
    EXPECT_EQ(reqs[0].header("MCP-Protocol-Version"), "");
    for (size_t i = 1; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].header("Mcp-Session-Id"), "fake-session-1");
        EXPECT_EQ(reqs[i].header("MCP-Protocol-Version"), "2025-06-18");
    }
    for (const auto& r : reqs) {
        EXPECT_EQ(r.header("Authorization"), "Bearer tok");
        EXPECT_EQ(r.header("Accept"), "application/json, text/event-stream");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    EXPECT_TRUE(log.has("Session established: fake-session-1"));
    EXPECT_TRUE(log.has("Loaded 1 tools and 1 resources"));
    EXPECT_TRUE(log.has("Connected successfully via HTTP", false));

    test_support::await(client->disconnect());
    EXPECT_EQ(server.openSessions(), 0);
    EXPECT_EQ(server.endedSessions(), 1);
    // Disconnecting ends the session with one DELETE, which needs the same session, version and
    // authorization headers as the requests before it.
    const auto deletes = server.requestsOf("DELETE");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].header("Mcp-Session-Id"), "fake-session-1");
    EXPECT_EQ(deletes[0].header("MCP-Protocol-Version"), "2025-06-18");
    EXPECT_EQ(deletes[0].header("Authorization"), "Bearer tok");
    // The session id is forgotten at once, so a later connect cannot send the ended one.
    EXPECT_FALSE(client->sessionId().has_value());
    EXPECT_EQ(client->availableTools().size(), 1u); // the tools stay

    // Connecting again makes one new session, and disposing ends it.
    test_support::await(client->connect());
    EXPECT_EQ(client->sessionId(), QString("fake-session-2"));
    EXPECT_EQ(server.openSessions(), 1);
    client->dispose();
    // dispose is not awaited, so the server may see the end of the session a little later; hence
    // the polling.
    EXPECT_TRUE(waitUntil([&] { return server.openSessions() == 0; }));
    EXPECT_EQ(server.count("initialize"), 2);
}

// Bool() gives false and then true, so the two runs are named json and sse in that order.
INSTANTIATE_TEST_SUITE_P(Mcp_Answers, Mcp_HttpClientConnect, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "sse" : "json"; });

// The tool sync and a dialog may ask one client to connect at once: one
// handshake serves both, and every request goes in its session.
TEST(Mcp_HttpClientConnectTest, AConnectAskedForWhileOneIsUnderWayWaitsForIt) {
    FakeMcpHttpServer server;
    server.setSessions(true);
    seedEcho(server);
    auto client = makeClient(server.endpointUrl(), {});

    auto first = client->connect();
    // A QCoro task starts running when it is called, so this second call finds the first one under
    // way although neither has been awaited.
    auto second = client->connect();
    // The waiting connect is awaited first on purpose: it has to finish on the result of the other
    // one, which gets on without being awaited.
    test_support::await(std::move(second));
    EXPECT_TRUE(client->isConnected());
    test_support::await(std::move(first));
    EXPECT_EQ(server.count("initialize"), 1);
    EXPECT_EQ(server.openSessions(), 1);
    // No session was ended either, so the single open one is not the remainder of two.
    EXPECT_EQ(server.endedSessions(), 0);
    const auto reqs = posts(server);
    for (size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].header("Mcp-Session-Id"), "fake-session-1") << i;
    EXPECT_EQ(client->availableTools().size(), 1u);

    // Once it has ended, a connect makes a session of its own again.
    test_support::await(client->connect());
    EXPECT_EQ(client->sessionId(), QString("fake-session-2"));
    EXPECT_EQ(server.count("initialize"), 2);
    client->dispose();
}

// Past its probe the client speaks to the server, yet has not read what the
// server offers: it counts as connected only once its tool list is in, and
// whoever looks meanwhile never reads an empty list as the server's answer.
TEST(Mcp_HttpClientConnectTest, ConnectedOnlyOnceTheToolListIsIn) {
    FakeMcpHttpServer server;
    seedEcho(server);
    // Holds back the answer to tools/list until it is released. This freezes the client between
    // its handshake and its tool list, a moment too short to catch otherwise.
    test_support::HeldAnswers held(server, "tools/list");
    auto client = makeClient(server.endpointUrl(), {});
    // The connect is tracked and not awaited, because awaiting it here would wait for an answer
    // that only a later line lets go.
    const auto connecting = track(client->connect());
    ASSERT_TRUE(waitUntil([&] { return held.arrived() == 1; }));
    EXPECT_FALSE(client->isConnected()) << "the probe and the handshake passed, the list is not in";
    EXPECT_TRUE(client->availableTools().empty());

    held.release(1);
    ASSERT_TRUE(waitUntil([&] { return connecting->done; }));
    EXPECT_EQ(connecting->failure(), QString());
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->availableTools().size(), 1u);
    client->dispose();
}

// The tools dialog's connect waits for the tool sync's; its Cancel is its own:
// it ends the wait at once, the sync's connect goes on to its session, and
// the cancelled one starts no handshake of its own.
TEST(Mcp_HttpClientConnectTest, AWaitingConnectCancelledEndsItsWaitAlone) {
    FakeMcpHttpServer server;
    seedEcho(server);
    test_support::HeldAnswers held(server, "initialize");
    auto client = makeClient(server.endpointUrl(), {});

    const auto first = track(client->connect());
    // Once the first initialize is at the server, the second connect is certain to find one under
    // way and becomes the waiter.
    ASSERT_TRUE(waitUntil([&] { return held.arrived() == 1; }));
    mcp_core::CancelToken mine;
    const auto second = track(client->connect(mine));
    QElapsedTimer clock;
    clock.start();
    mine.cancel();
    ASSERT_TRUE(waitUntil([&] { return second->done; }, 5000));
    // The wait above allows 5 s while the cancel must take less than 1 s. A slow cancel is
    // therefore reported here as slow and does not merely run out of time.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(second->cancelled()) << second->failure().toStdString();
    // The first connect's answer is still held, so it could be done here only if the cancel had
    // reached it as well.
    EXPECT_FALSE(first->done) << "the connect waited for goes on";

    held.release(1);
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_EQ(first->failure(), QString());
    EXPECT_TRUE(client->isConnected());
    // A request after it: anything the cancelled connect had sent is in by now.
    EXPECT_EQ(test_support::await(client->callTool("echo", {{"message", "hi"}})).text(), "Echo: hi");
    EXPECT_EQ(server.count("initialize"), 1);
    // The held answers count arrivals too: one initialize came in, so the cancelled connect sent
    // none, not even one that was given up early.
    EXPECT_EQ(held.arrived(), 1);

    // A token cancelled before the call starts nothing at all.
    mcp_core::CancelToken already;
    already.cancel();
    const auto none = track(client->connect(already));
    ASSERT_TRUE(waitUntil([&] { return none->done; }));
    EXPECT_TRUE(none->cancelled());
    EXPECT_EQ(server.count("initialize"), 1);
    client->dispose();
}

// When the connect waited for fails, the waiter tries once, under its own
// token: its Cancel then ends its own handshake.
TEST(Mcp_HttpClientConnectTest, AWaiterTriesOnceWhenTheConnectItWaitedForFails) {
    // Each case fails the first handshake and differs in what happens to the waiter's own. A
    // status of 0 leaves the server's normal answer in place, so {500, 0} means the first
    // initialize fails and the second succeeds.
    struct Case {
        const char* what;
        std::vector<int> statuses; // the server's answer to each initialize
        bool cancelOwnTry;
        bool waiterConnects;
    };
    const std::vector<Case> cases = {
        {"the second handshake succeeds", {500, 0}, false, true},
        {"the second fails too and is not repeated", {500, 503}, false, false},
        {"the waiter's cancel ends its own handshake", {500, 0}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMcpHttpServer server;
        seedEcho(server);
        test_support::HeldAnswers held(server, "initialize", c.statuses);
        auto client = makeClient(server.endpointUrl(), {});

        const auto first = track(client->connect());
        ASSERT_TRUE(waitUntil([&] { return held.arrived() == 1; }));
        mcp_core::CancelToken mine;
        // The waiter joins while the first answer is still held. Releasing that answer then fails
        // the first connect with the waiter already in place.
        const auto second = track(client->connect(mine));
        held.release(1);
        ASSERT_TRUE(waitUntil([&] { return first->done; }));
        EXPECT_TRUE(first->failure().contains("HTTP 500")) << first->failure().toStdString();
        // A second arrival at the server shows that the waiter has begun a handshake of its own,
        // so a cancel from here on meets a request in flight.
        ASSERT_TRUE(waitUntil([&] { return held.arrived() == 2; })) << "the waiter's own handshake";

        if (c.cancelOwnTry) {
            // Taken before the cancel, so that connections closed earlier do not count as the
            // aborted one.
            const int closed = server.http().closedConnections();
            QElapsedTimer clock;
            clock.start();
            mine.cancel();
            ASSERT_TRUE(waitUntil([&] { return second->done; }, 5000));
            EXPECT_LT(clock.elapsed(), 1000);
            EXPECT_TRUE(second->cancelled()) << second->failure().toStdString();
            // The server's thread, let go, finds the connection closed by the client.
            held.release(2);
            EXPECT_TRUE(server.http().waitForClosedConnections(closed + 1)) << "its request was aborted";
        } else {
            held.release(2);
            ASSERT_TRUE(waitUntil([&] { return second->done; }));
            EXPECT_EQ(second->error == nullptr, c.waiterConnects) << second->failure().toStdString();
        }
        EXPECT_EQ(client->isConnected(), c.waiterConnects);
        // Two in every case: the waiter tries once, and neither a 503 nor its own cancel leads to
        // a third handshake.
        EXPECT_EQ(server.count("initialize"), 2);
        client->dispose();
    }
}

TEST(Mcp_HttpClientConnectTest, BaseUrlIsCheckedByHealthGetThenFallsBackToTheProbe) {
    FakeMcpHttpServer server;
    seedEcho(server);
    {
        // An address without the endpoint path is tested by a GET of /health. When that passes
        // there has been no handshake yet, so a plain initialize with a generated id follows.
        auto client = makeClient(server.baseUrl() + "/");
        test_support::await(client->connect());
        const auto reqs = exchanges(server);
        EXPECT_EQ(reqs[0].method, "GET");
        EXPECT_EQ(reqs[0].path, "/health");
        EXPECT_EQ(reqs[0].header("Accept"), "application/json");
        EXPECT_EQ(reqs[1].json()["method"], "initialize");
        EXPECT_NE(reqs[1].json()["id"], "probe"); // the health GET passed: no probe
        client->dispose();
    }
    // The indexes below count from zero again. The health address now fails, which sends the next
    // connect on to the probe.
    server.http().clearRequests();
    server.setHealthStatus(503);
    {
        auto client = makeClient(server.baseUrl());
        test_support::await(client->connect());
        const auto reqs = exchanges(server);
        EXPECT_EQ(reqs[0].path, "/health");
        EXPECT_EQ(reqs[1].json()["id"], "probe");
        EXPECT_EQ(reqs[2].json()["method"], "notifications/initialized"); // the probe was the handshake
        EXPECT_TRUE(client->isConnected());
        client->dispose();
    }
    // Only the probe is turned away, and any other initialize would still get the normal answer,
    // so the failure below comes from the probe alone.
    server.overrideMethod("initialize", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        if (m["id"] == "probe") return FakeResponse::text("no", 502);
        return std::nullopt;
    });
    LogRecorder log;
    auto client = makeClient(server.baseUrl(), {.logCallback = log.callback()});
    // The health address still answers 503 from the block above, so the probe decides. Its own
    // failure text appears inside the text of the connection test.
    EXPECT_EQ(failureOf(client->connect()), "Connection test failed: Exception: MCP endpoint test failed: 502");
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(log.has("Failed to connect: Exception: Connection test failed: ", true));
}

TEST(Mcp_HttpClientConnectTest, HealthAnsweredWithAStreamThatStaysOpenIsNotWaitedFor) {
    FakeMcpHttpServer server;
    server.setHealthStream(true);
    server.setGetStreams(true);
    server.setSessions(true);
    seedEcho(server);
    auto options = MCPClientOptions{.timings = fastTimings()};
    options.timings.healthGet = 10s; // what waiting for the stream's end would cost
    auto client = makeClient(server.baseUrl(), options);
    QElapsedTimer timer;
    timer.start();
    test_support::await(client->connect());
    // Half of the 10 s set for the health request. Finishing sooner shows that the client did not
    // sit out that limit on a stream that never ends.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(waitUntil([&] { return server.openGetStreams() == 1; })); // held open, and not waited for
    client->dispose();
}

TEST(Mcp_HttpClientConnectTest, UnauthorisedProbeRetriesOnceWithoutTheBearerToken) {
    FakeMcpHttpServer server;
    seedEcho(server);
    // Answers 401 only to a probe that carries an Authorization header, so the same probe without
    // the header passes.
    auto unauthorised = [](const Json& m, const RecordedRequest& r) -> std::optional<FakeResponse> {
        if (m["id"] == "probe" && !r.header("Authorization").isEmpty()) return FakeResponse::text("", 401);
        return std::nullopt;
    };
    server.overrideMethod("initialize", unauthorised);
    LogRecorder log;
    auto client = makeClient(server.endpointUrl(), {.bearerToken = QString("tok"), .logCallback = log.callback()});
    test_support::await(client->connect());
    EXPECT_TRUE(client->isConnected());
    // The token is dropped from the client itself and not only from the retry, which is why the
    // requests after the first go out without the header.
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
    // Two probes, one with the token and one without, and no third. Only POSTs are counted.
    EXPECT_EQ(posts(server).size(), 2u); // (the first client's own stream may still be opening)

    // With a password the retry still authenticates, with an empty user part.
    server.http().clearRequests();
    auto basic = makeClient(server.endpointUrl(), {.bearerToken = QString("tok"), .apiPassword = QString("pw")});
    EXPECT_EQ(failureOf(basic->connect()), "Connection test failed: Exception: MCP probe failed: HTTP 401");
    const auto basicReqs = posts(server);
    ASSERT_EQ(basicReqs.size(), 2u);
    EXPECT_EQ(basicReqs[1].header("Authorization"), "Basic " + QByteArray(":pw").toBase64());
}

TEST(Mcp_HttpClientConnectTest, FailuresOfTheHandshakeAndOfToolsListFailTheConnect) {
    FakeMcpHttpServer server;
    server.setSessions(true);
    // A probe that passes without a usable answer leaves the handshake to a second
    // initialize, and the session it opened is ended at once.
    server.overrideMethod("initialize", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        // The answer succeeds as HTTP and opens a session, but its body "ok" is no initialize
        // result, so the client has to send a second initialize, which gets the 500.
        if (m["id"] == "probe") return FakeResponse::text("ok").withHeader("Mcp-Session-Id", "probe-session");
        return FakeResponse::text("", 500);
    });
    auto client = makeClient(server.endpointUrl());
    EXPECT_EQ(failureOf(client->connect()), "Initialize failed: HTTP 500");
    EXPECT_FALSE(client->isConnected());
    // The DELETE may reach the server after the connect has failed, so it is polled for. It must
    // name the probe's session, the only one that was handed out.
    ASSERT_TRUE(waitUntil([&] { return server.requestsOf("DELETE").size() == 1; }));
    EXPECT_EQ(server.requestsOf("DELETE")[0].header("Mcp-Session-Id"), "probe-session");

    FakeMcpHttpServer listFails;
    listFails.overrideMethod("tools/list", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::json(FakeMcpHttpServer::errorResponse(m["id"], -32603, "boom"));
    });
    listFails.setResourcesSupported(false);
    auto second = makeClient(listFails.endpointUrl());
    // The text is built in layers: the server's message "boom" becomes "Server error: boom", and
    // the request puts its own prefix in front. A tool list that fails ends the connect, unlike
    // the resource list further down.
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

// A session id that would end its header line is never taken: it would go
// back on every request with a header of the server's making after it.
TEST(Mcp_HttpClientConnectTest, ASessionIdThatWouldEndItsLineIsNotTaken) {
    FakeMcpHttpServer server;
    seedEcho(server);
    server.overrideMethod("initialize", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        // Apart from the session header this is a complete and valid initialize answer, so only
        // that header can make the connect fail.
        const Json result{{"protocolVersion", "2025-06-18"},
                          {"capabilities", {{"tools", Json::object()}}},
                          {"serverInfo", {{"name", "fake-mcp"}, {"version", "1.0.0"}}}};
        return FakeResponse::json(FakeMcpHttpServer::response(m["id"], result))
            .withHeader("Mcp-Session-Id", "abc\rX-Injected: 1");
    });
    auto client = makeClient(server.endpointUrl());
    const QString failure = failureOf(client->connect());
    // The text of the failure is left open; what matters is that the connect fails and that
    // neither part of the header value comes back on a later request.
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->sessionId().has_value());
    test_support::spinFor(100); // a farewell or a retry would arrive meanwhile
    for (const RecordedRequest& r : server.http().requests()) {
        EXPECT_EQ(r.header("Mcp-Session-Id"), "") << r.method.toStdString() << " " << r.path.toStdString();
        EXPECT_EQ(r.header("X-Injected"), "");
    }
}

TEST(Mcp_HttpClientConnectTest, OnlyWhatTheServerDeclaresIsAskedFor) {
    struct Row {
        const char* name;
        Json capabilities;
        std::vector<std::string> asked;
    };
    // A list is asked for only when its capability is declared. With prompts alone nothing is
    // asked after the handshake, and the client still counts as connected.
    const Row rows[] = {
        {"tools only", {{"tools", Json::object()}}, {"tools/list"}},
        {"both", {{"tools", {{"listChanged", true}}}, {"resources", Json::object()}}, {"tools/list", "resources/list"}},
        {"prompts only", {{"prompts", Json::object()}}, {}},
    };
    for (const auto& row : rows) {
        FakeMcpHttpServer server;
        seedEcho(server);
        server.setCapabilities(row.capabilities);
        auto client = makeClient(server.endpointUrl());
        test_support::await(client->connect());
        EXPECT_TRUE(client->isConnected()) << row.name;
        EXPECT_EQ(client->serverCapabilities(), row.capabilities) << row.name;
        // Notifications have no id and the probe is the handshake itself, so what remains are the
        // requests made after it, in order.
        std::vector<std::string> asked;
        for (const auto& m : server.messages())
            if (m.contains("id") && m["id"] != "probe") asked.push_back(m["method"]);
        EXPECT_EQ(asked, row.asked) << row.name;
        client->dispose();
    }
}

TEST(Mcp_HttpClientConnectTest, TheNegotiatedVersionIsSpokenAndAnUnknownOneEndsTheConnect) {
    struct Row {
        std::vector<std::string> serverVersions; // newest first; the server answers the first it has
        const char* spoken;                      // empty: the connect fails
        const char* versionHeader;               // on the requests after the handshake
        const char* failure;
    };
    // The client offers 2025-06-18. In the first row the server knows that version and takes it,
    // although it has a newer one. In the next two it answers with an older version, which the
    // client accepts, and the version header is then left out. The unknown version ends the
    // connect.
    const Row rows[] = {
        {{"2025-11-25", "2025-06-18", "2025-03-26"}, "2025-06-18", "2025-06-18", ""},
        {{"2025-03-26", "2024-11-05"}, "2025-03-26", "", ""},
        {{"2024-11-05"}, "2024-11-05", "", ""},
        {{"2099-01-01"},
         "",
         "",
         "Initialize failed: the server answered protocol version \"2099-01-01\", which this client does not speak "
         "(it offered \"2025-06-18\")"},
    };
    for (const auto& row : rows) {
        const std::string label = row.serverVersions.front();
        FakeMcpHttpServer server;
        server.setSessions(true);
        server.setProtocolVersions(row.serverVersions);
        seedEcho(server);
        auto client = makeClient(server.endpointUrl());
        // Tests the first character, so an empty string means that the connect should succeed.
        if (*row.failure) {
            EXPECT_EQ(failureOf(client->connect()), row.failure) << label;
            EXPECT_FALSE(client->isConnected()) << label;
            // The session the refused handshake opened does not stay open.
            EXPECT_TRUE(waitUntil([&] { return server.endedSessions() == 1; })) << label;
            EXPECT_EQ(server.openSessions(), 0) << label;
            continue;
        }
        test_support::await(client->connect());
        EXPECT_EQ(client->protocolVersion(), row.spoken) << label;
        EXPECT_EQ(test_support::await(client->callTool("echo", {{"message", "hi"}})).text(), "Echo: hi") << label;
        const auto reqs = posts(server);
        // Starts at 1 because the probe goes out before a version has been agreed.
        for (size_t i = 1; i < reqs.size(); ++i)
            EXPECT_EQ(reqs[i].header("MCP-Protocol-Version"), row.versionHeader) << label << " request " << i;
        client->dispose();
    }

    // An answer without a version at all is refused the same way.
    FakeMcpHttpServer bare;
    // The answer is a proper result that lacks only the version. The failure then says none,
    // without quotes, where an unknown version would be quoted.
    bare.overrideMethod("initialize", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::json(FakeMcpHttpServer::response(m["id"], {{"capabilities", Json::object()}}));
    });
    auto client = makeClient(bare.endpointUrl());
    EXPECT_EQ(failureOf(client->connect()),
              "Initialize failed: the server answered protocol version none, which this client does not speak (it "
              "offered \"2025-06-18\")");
}

TEST(Mcp_HttpClientConnectTest, RefusedConnectionIsReportedAsASocketError) {
    // The system picks a free port for the listening socket, and the end of the block closes it.
    // That leaves a port number on which a connect should be refused.
    quint16 port;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    auto client = makeClient(QString("http://127.0.0.1:%1/mcp").arg(port));
    const QString failure = failureOf(client->connect());
    // Only the start is compared, as the rest of the text is not fixed here.
    EXPECT_TRUE(failure.startsWith("Connection test failed: SocketException: Connection refused"))
        << failure.toStdString();
}

// ---------------------------------------------------------------- requests and tool calls

TEST(Mcp_HttpClientCalls, ToolResultsAreConvertedByShape) {
    // Results are told apart by shape. A content list is taken item by item together with its
    // isError flag, a string becomes one text, an object without a content list becomes its JSON
    // text, and null becomes an error.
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
    // The object has a content member, but it is a string and not a list, so the whole object is
    // written out. The members keep the order in which the tool set them.
    EXPECT_EQ(object.text(), R"({"value":3,"content":"not a list"})");
    EXPECT_FALSE(object.isError());

    auto empty = test_support::await(client->callTool("empty", Json::object()));
    // A fixed text and not a dump of an object: a compact dump would have no blanks after the
    // colons and commas.
    EXPECT_EQ(empty.text(), R"({"success": false, "error": "No response from server"})");
    EXPECT_TRUE(empty.isError());

    const auto calls = server.messagesFor("tools/call");
    ASSERT_EQ(calls.size(), 4u);
    // Empty arguments are sent as an empty object and not left out.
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
    // Each row replaces the answer to tools/call and gives the text the caller sees. The last row
    // has to stay last, because it leaves the client disconnected and a later call would fail
    // before reaching the server.
    const Row rows[] = {
        {[](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
             return FakeResponse::json(FakeMcpHttpServer::errorResponse(m["id"], -32602, "bad args"));
         },
         "MCP request failed: Exception: Server error: bad args", true},
        {[](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
             // The error is a plain string here and not an object with a message, and it is then
             // used as it stands.
             return FakeResponse::json({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"error", "flat text"}});
         },
         "MCP request failed: Exception: Server error: flat text", true},
        {[](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
             // The body "oops" does not show up in the failure; the text is made from the status.
             return FakeResponse::text("oops", 500);
         },
         "MCP request failed: Exception: HTTP 500: Internal Server Error", true},
        // The connection words are looked for in any failure's text.
        {[](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
             // The server answered properly, yet the word "Connection" in its message is enough
             // for the client to count itself as disconnected and to begin reconnecting.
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
    // Both conditions are waited for, so that the call below does not meet a reconnection still
    // under way.
    EXPECT_TRUE(waitUntil([&] { return client->isConnected() && !client->isReconnecting(); }));
    EXPECT_EQ(test_support::await(client->callTool("echo", {{"message", "hi"}})).text(), "Echo: hi");
}

TEST(Mcp_HttpClientCalls, CallAfterDisconnectSendsNothingAndKeepsTheTools) {
    FakeMcpHttpServer server;
    seedEcho(server);
    auto client = makeClient(server.endpointUrl());
    test_support::await(client->connect());
    test_support::await(client->disconnect());
    // Counted after the disconnect, so anything the disconnect itself posted is already included
    // and the later comparison sees only what the refused call might add.
    const size_t before = posts(server).size();

    EXPECT_EQ(failureOf(client->callTool("echo", Json::object())), "Not connected to MCP server");
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(client->isHealthCheckRunning());
    EXPECT_FALSE(client->isReconnecting());
    EXPECT_EQ(client->availableTools().size(), 1u);
    // Gives a late request, a ping or a reconnection time to reach the server before the count is
    // compared.
    QTest::qWait(100);
    EXPECT_EQ(posts(server).size(), before);
    EXPECT_TRUE(server.requestsOf("DELETE").empty()); // no session, nothing to end
}

// ---------------------------------------------------------------- event-stream answers

TEST(Mcp_HttpClientSse, AnswerIsTheMessageWithTheRequestIdAndServerRequestsAreAnswered) {
    FakeMcpHttpServer server;
    seedEcho(server);
    server.setSessions(true);
    server.overrideMethod("tools/call", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        const Json id = m["id"];
        // A notification, two requests of the server, an end marker and an answer with another id
        // all come before the real answer, and none of them may be taken for it. The generated id
        // is copied into the answer by hand, because the message is cut in two inside its data
        // line.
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
    // The last piece belongs to a pause of 8 s, so staying below 3 s shows that the call returns
    // on its answer and not at the end of the stream.
    EXPECT_LT(timer.elapsed(), 3000);

    ASSERT_TRUE(waitUntil([&] { return server.clientAnswers().size() == 2; }));
    auto answers = server.clientAnswers();
    // The two answers are posted separately and may arrive in either order, so they are sorted by
    // id before they are compared.
    std::sort(answers.begin(), answers.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(answers[0], Json({{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"roots", Json::array()}}}}));
    EXPECT_EQ(answers[1]["id"], 8);
    // -32601 is the JSON-RPC code for a method that is not found. The client refuses the sampling
    // request with it and does not leave the server waiting.
    EXPECT_EQ(answers[1]["error"]["code"], -32601);
    // An answer is a POST whose body has no method member. Such a POST must carry the session
    // header just as a request does.
    for (const auto& r : posts(server))
        if (!r.json().contains("method")) {
            EXPECT_EQ(r.header("Mcp-Session-Id"), client->sessionId()->toUtf8());
        }
}

TEST(Mcp_HttpClientSse, AStreamEndedBeforeTheAnswerIsResumedAfterTheServersRetry) {
    FakeMcpHttpServer server;
    server.setSessions(true);
    server.setSseAnswers(true);
    seedEcho(server);
    // Ends the answer's stream before the result is sent and names a retry time of 300 ms, the
    // wait that the elapsed time below is measured against.
    server.interruptAnswers("tools/call", 300);
    auto client = makeClient(server.endpointUrl());
    test_support::await(client->connect());

    QElapsedTimer timer;
    timer.start();
    const auto result = test_support::await(client->callTool("echo", {{"message", "later"}}));
    EXPECT_EQ(result.text(), "Echo: later");
    // The server's retry is waited before resuming (Qt's coarse timers may
    // fire up to 5 % early).
    EXPECT_GE(timer.elapsed(), 280);
    EXPECT_TRUE(client->isConnected());

    const auto gets = server.requestsOf("GET");
    // The client's own stream is a GET too and may be in the list, but it has no event to resume
    // from, so the resuming request is found by its Last-Event-ID header.
    const auto resume = std::find_if(gets.begin(), gets.end(),
                                     [](const RecordedRequest& r) { return !r.header("Last-Event-ID").isEmpty(); });
    ASSERT_NE(resume, gets.end());
    EXPECT_EQ(resume->header("Last-Event-ID"), "s1-1");
    EXPECT_EQ(resume->header("Accept"), "text/event-stream");
    EXPECT_EQ(resume->header("Mcp-Session-Id"), client->sessionId()->toUtf8());
    EXPECT_EQ(resume->header("MCP-Protocol-Version"), "2025-06-18");
    EXPECT_EQ(server.count("tools/call"), 1); // resumed, not sent again
    client->dispose();
}

TEST(Mcp_HttpClientSse, AStreamThatCannotBeResumedIsAConnectionFailure) {
    struct Row {
        const char* name;
        QByteArray body;
        const char* failure; // the start of the failure
        bool stillConnected;
    };
    // In the first three rows the stream ends without an answer and there is nothing it can be
    // resumed from, which counts as a lost connection. In the last row an answer did arrive and
    // was merely unreadable, so the request fails and the connection is kept.
    const Row rows[] = {
        {"only the end marker", "data: [DONE]\n\n", "MCP request failed: SocketException: Connection closed before",
         false},
        {"a notification, then the end",
         FakeMcpHttpServer::sseEvent({{"jsonrpc", "2.0"}, {"method", "notifications/message"}}),
         "MCP request failed: SocketException: Connection closed before", false},
        {"an event id the server does not resume", "id: gone-1\nretry: 10\ndata: \n\n",
         "MCP request failed: SocketException: Connection closed before", false},
        {"an answer that is not JSON", "data: {broken\n\n", "MCP request failed: FormatException: ", true},
    };
    for (const auto& row : rows) {
        FakeMcpHttpServer server;
        seedEcho(server);
        auto options = MCPClientOptions{.timings = fastTimings()};
        options.timings.reconnectDelayUnit = 1h; // the reconnection is not under test
        auto client = makeClient(server.endpointUrl(), options);
        test_support::await(client->connect());
        // The override captures its own copy of the bytes, because it runs later, when the server
        // answers.
        const QByteArray body = row.body;
        server.overrideMethod("tools/call", [body](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
            return FakeResponse::stream({{body}});
        });
        const QString failure = failureOf(client->callTool("echo", Json::object()));
        EXPECT_TRUE(failure.startsWith(row.failure)) << row.name << ": " << failure.toStdString();
        EXPECT_EQ(client->isConnected(), row.stillConnected) << row.name;
        // The two states are opposites here: a lost connection starts a reconnection, and the
        // delay unit of one hour keeps it waiting while it is looked at.
        EXPECT_EQ(client->isReconnecting(), !row.stillConnected) << row.name;
        client->dispose();
    }
}

TEST(Mcp_HttpClientSse, ServerStreamRefreshesToolsAndGetsAnswersAndIsResumed) {
    FakeMcpHttpServer server;
    server.setSessions(true);
    server.setGetStreams(true);
    server.setCapabilities({{"tools", {{"listChanged", true}}}});
    seedEcho(server);
    auto options = MCPClientOptions{.timings = fastTimings()};
    options.timings.streamRetry = 50ms;
    auto client = makeClient(server.endpointUrl(), options);
    int notified = 0;
    // Added before the connect, so a notice sent during the connect would count as well. The test
    // expects exactly one after the first change of the tool list.
    client->addListener([&] { ++notified; });
    test_support::await(client->connect());
    // Waits for both ends. What the server sends before its stream is open would reach nobody, and
    // the client's flag may follow a little later.
    ASSERT_TRUE(waitUntil([&] { return server.openGetStreams() == 1 && client->isServerStreamOpen(); }));
    const RecordedRequest get = server.requestsOf("GET").front();
    EXPECT_EQ(get.header("Accept"), "text/event-stream");
    EXPECT_EQ(get.header("Mcp-Session-Id"), "fake-session-1");
    EXPECT_EQ(get.header("MCP-Protocol-Version"), "2025-06-18");

    // The server's message says only that the list has changed; the new tool can reach the client
    // only by its asking for the list again.
    server.addTool({{"name", "added"}, {"description", "New"}});
    server.notifyToolsChanged();
    ASSERT_TRUE(waitUntil([&] { return client->availableTools().size() == 2; }));
    EXPECT_EQ(client->availableTools()[1].name(), "added");
    EXPECT_TRUE(waitUntil([&] { return notified == 1; }));

    // Requests of the server on the stream get the answers the client gives.
    server.sendOnGetStreams({{"jsonrpc", "2.0"}, {"id", 11}, {"method", "ping"}});
    server.sendOnGetStreams({{"jsonrpc", "2.0"}, {"id", 12}, {"method", "roots/list"}});
    server.sendOnGetStreams({{"jsonrpc", "2.0"}, {"id", 13}, {"method", "elicitation/create"}});
    ASSERT_TRUE(waitUntil([&] { return server.clientAnswers().size() == 3; }));
    auto answers = server.clientAnswers();
    std::sort(answers.begin(), answers.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    // A ping is answered with an empty result, which differs from the error given for a method the
    // client does not offer.
    EXPECT_EQ(answers[0], Json({{"jsonrpc", "2.0"}, {"id", 11}, {"result", Json::object()}}));
    EXPECT_EQ(answers[1]["result"], Json({{"roots", Json::array()}}));
    EXPECT_EQ(answers[2]["error"]["code"], -32601);

    // A stream the server ends is opened again from the last event seen.
    server.endGetStreams();
    ASSERT_TRUE(waitUntil([&] { return server.requestsOf("GET").size() == 2 && server.openGetStreams() == 1; }));
    // Four events went out on the first stream, one notice of changed tools and three requests, so
    // the last one seen is g4 and the new stream starts from there.
    EXPECT_EQ(server.requestsOf("GET")[1].header("Last-Event-ID"), "g4");
    server.notifyToolsChanged(); // and it carries on
    EXPECT_TRUE(waitUntil([&] { return notified == 2; }));

    test_support::await(client->disconnect());
    // The disconnect has to close the client's own stream as well, or the server would go on
    // holding it open.
    EXPECT_TRUE(waitUntil([&] { return server.openGetStreams() == 0; }));
    EXPECT_FALSE(client->isServerStreamOpen());
}

TEST(Mcp_HttpClientSse, AServerWithoutAStreamOfItsOwnIsNotAskedAgain) {
    FakeMcpHttpServer server; // GET answers 405
    seedEcho(server);
    auto options = MCPClientOptions{.timings = fastTimings()};
    options.timings.streamRetry = 10ms;
    auto client = makeClient(server.endpointUrl(), options);
    test_support::await(client->connect());
    ASSERT_TRUE(waitUntil([&] { return server.requestsOf("GET").size() == 1; }));
    QTest::qWait(200); // twenty retry intervals
    EXPECT_EQ(server.requestsOf("GET").size(), 1u);
    EXPECT_FALSE(client->isServerStreamOpen());
    // The refused stream costs nothing else: calls still work on their own requests.
    EXPECT_EQ(test_support::await(client->callTool("echo", {{"message", "x"}})).text(), "Echo: x");
    client->dispose();
}

// ---------------------------------------------------------------- cancellation

TEST(Mcp_HttpClientCancel, ATimedOutOrAbandonedRequestIsCancelledOnTheServer) {
    FakeMcpHttpServer server;
    server.setSessions(true);
    seedEcho(server);
    server.addTool({{"name", "slow"}});
    server.overrideMethod("tools/call", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        // Other tools get the normal answer; only the slow one is left hanging.
        if (m["params"]["name"] != "slow") return std::nullopt;
        FakeResponse r;
        // The request is taken in and never answered, so only a limit or a cancel on the client's
        // side can end it.
        r.noResponse = true;
        return r;
    });
    auto options = MCPClientOptions{.timings = fastTimings()};
    // This limit covers the requests of the connect too, not just the slow call.
    options.timings.request = 300ms;
    options.timings.reconnectDelayUnit = 1h; // the reconnection is not under test
    auto client = makeClient(server.endpointUrl(), options);
    test_support::await(client->connect());

    const QString failure = failureOf(client->callTool("slow", Json::object()));
    EXPECT_TRUE(failure.startsWith("MCP request failed: TimeoutException")) << failure.toStdString();
    ASSERT_TRUE(waitUntil([&] { return server.count("notifications/cancelled") == 1; }));
    const Json call = server.messagesFor("tools/call").back();
    const Json cancelled = server.messagesFor("notifications/cancelled").back();
    // The cancellation has to name the id of the very call that timed out, or the server could not
    // tell which work to stop.
    EXPECT_EQ(cancelled["params"], Json({{"requestId", call["id"]}, {"reason", "Request timed out"}}));
    // In JSON-RPC a message without an id is a notification, so the client expects no answer to
    // it.
    EXPECT_FALSE(cancelled.contains("id"));

    // A request still running when the client is disposed is cancelled before the session ends.
    FakeMcpHttpServer second;
    second.setSessions(true);
    second.addTool({{"name", "slow"}});
    second.overrideMethod("tools/call", [](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    auto disposed = makeClient(second.endpointUrl());
    test_support::await(disposed->connect());
    std::optional<QString> outcome;
    // The lambda captures nothing and takes all it needs as parameters, because a coroutine keeps
    // its parameters in its own frame while captures live in the lambda object. The shared pointer
    // passed by value keeps the client alive until the call has ended; the outcome is a reference
    // and has to outlive it.
    auto pending = [](std::shared_ptr<MCPClient> c, std::optional<QString>& out) -> QCoro::Task<void> {
        try {
            const QString tool = QStringLiteral("slow");
            co_await c->callTool(tool, Json::object());
            // An empty text stands for success, so the outcome has a value on both paths and the
            // wait for it below ends either way.
            out = QString();
        } catch (const std::exception& e) {
            out = mcp_core::errorText(e);
        }
    };
    auto running = pending(disposed, outcome);
    // The call must have reached the server before the dispose, otherwise there would be no
    // running request to cancel.
    ASSERT_TRUE(waitUntil([&] { return second.count("tools/call") == 1; }));
    disposed->dispose();
    ASSERT_TRUE(waitUntil([&] { return second.openSessions() == 0; }));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->contains("closed")) << outcome->toStdString();
    ASSERT_EQ(second.count("notifications/cancelled"), 1);
    EXPECT_EQ(second.messagesFor("notifications/cancelled")[0]["params"],
              Json({{"requestId", second.messagesFor("tools/call")[0]["id"]}, {"reason", "Client disposed"}}));
    // The cancellation went before the end of the session.
    const auto all = second.http().requests();
    // If no DELETE were found both positions would stay 0 and the comparison would fail. That a
    // cancellation exists was made certain by the count above.
    size_t cancelAt = 0, deleteAt = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].method == "DELETE") deleteAt = i;
        else if (all[i].body.contains("notifications/cancelled")) cancelAt = i;
    }
    EXPECT_LT(cancelAt, deleteAt);
}

TEST(Mcp_HttpClientCancel, EndingTheSessionIsBestEffort) {
    struct Row {
        const char* name;
        bool deletionAllowed;
        bool serverGone;
    };
    // Two ways for the farewell to go wrong: the server refuses to end the session, or it is no
    // longer there when the client says goodbye.
    const Row rows[] = {{"405", false, false}, {"gone", true, true}};
    for (const auto& row : rows) {
        // Held by a pointer so that a row can destroy the server between the connect and the
        // disconnect.
        auto server = std::make_unique<FakeMcpHttpServer>();
        server->setSessions(true);
        server->setSessionDeletion(row.deletionAllowed);
        seedEcho(*server);
        auto client = makeClient(server->endpointUrl());
        test_support::await(client->connect());
        if (row.serverGone) server.reset();
        test_support::await(client->disconnect()); // completes, and raises nothing
        EXPECT_FALSE(client->isConnected()) << row.name;
        EXPECT_FALSE(client->sessionId().has_value()) << row.name;
        if (server) {
            // A refused DELETE is not repeated.
            EXPECT_EQ(server->requestsOf("DELETE").size(), 1u) << row.name;
        }
    }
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
    // Copied, since the client's own id changes once the session has expired.
    const QString firstSession = *client->sessionId();

    // Several pings are awaited, so that the checks below cover a running series and not just the
    // first tick.
    ASSERT_TRUE(waitUntil([&] { return server.count("ping") >= 3; }));
    EXPECT_TRUE(client->isConnected()) << log.dump().toStdString();
    EXPECT_EQ(server.count("initialize"), 1); // the handshake only
    for (const auto& r : posts(server))
        if (r.json().value("method", "") == "ping") {
            EXPECT_EQ(r.header("Mcp-Session-Id"), firstSession.toUtf8());
        }

    // The test makes no call here. The next ping comes upon the expired session, and the client
    // has to open a new one by itself.
    server.expireSessions();
    // The id may be empty between the two sessions, so it is checked for a value before it is
    // read.
    ASSERT_TRUE(waitUntil([&] { return client->sessionId() && *client->sessionId() != firstSession; }));
    ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
    EXPECT_EQ(test_support::await(client->callTool("echo", {{"message", "again"}})).text(), "Echo: again");
    // One handshake for each session: the expired one is replaced by a single new initialize.
    EXPECT_EQ(server.count("initialize"), 2);
    EXPECT_EQ(server.openSessions(), 1);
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
    // Only the ping fails, while initialize and the lists still work, so a reconnection can
    // succeed even though the health check does not.
    server.overrideMethod("ping", [](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::text("", 503);
    });
    // The override must stay until the failure has been logged. Removing it sooner could let every
    // ping pass, and nothing would be reconnected.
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
    options.timings.request = 1500ms;
    auto client = makeClient(server.endpointUrl(), options);
    test_support::await(client->connect());
    // Left in place to the end: the reconnection sends no tools/call, so it is not held up by
    // this.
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
    // A successful reconnection sets the count back to zero, so a later loss starts with the full
    // number of attempts again.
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
    // Every initialize is refused, the probe included, so each attempt ends at its first request
    // and the number of initializes equals the number of attempts.
    server.overrideMethod("initialize", [](const Json&, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::text("", 503);
    });
    LogRecorder log;
    auto client = std::make_shared<TriggerableClient>(
        server.endpointUrl(), MCPClientOptions{.logCallback = log.callback(), .timings = fastTimings()});
    // Seven rounds against a limit of five: rounds 6 and 7 must start nothing, which leaves the
    // counter, the requests and the log lines at 5.
    for (int n = 1; n <= 7; ++n) {
        client->_attemptReconnection();
        client->_attemptReconnection(); // overlapping triggers start nothing
        // Each round waits for its attempt to end. Without that the next trigger would overlap and
        // be ignored, and the limit would not be reached.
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
    // Long enough for the dispose below to come while the first attempt is still waiting for its
    // delay.
    options.timings.reconnectDelayUnit = 200ms;
    auto client = makeClient(server.endpointUrl(), options);
    test_support::await(client->connect());
    server.overrideMethod("tools/call", [](const Json& m, const RecordedRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::json(FakeMcpHttpServer::errorResponse(m["id"], -1, "Connection reset"));
    });
    // The failure text is of no interest here; the call is made because the word "Connection" in
    // the error starts a reconnection.
    failureOf(client->callTool("echo", Json::object()));
    ASSERT_TRUE(client->isReconnecting());
    // Requests and log lines are counted just before the dispose, so the comparison later shows
    // anything that came after it.
    const size_t requests = exchanges(server).size();
    const size_t lines = log.lines->size();
    int notified = 0;
    // Added after the connection was lost, so it counts only what the dispose and the time after
    // it would send.
    client->addListener([&] { ++notified; });

    client->dispose();
    // Three times the delay unit, so an attempt that had survived the dispose would have begun by
    // now.
    QTest::qWait(600);
    EXPECT_EQ(exchanges(server).size(), requests);
    EXPECT_EQ(log.lines->size(), lines);
    EXPECT_FALSE(client->isConnected());
    // The dispose also lets go of the listeners, and they are not called while that happens.
    EXPECT_EQ(client->listenerCount(), 0);
    EXPECT_EQ(notified, 0);
}
