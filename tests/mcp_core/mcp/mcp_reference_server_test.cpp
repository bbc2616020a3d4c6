// The HTTP client against the MCP reference server (server-everything), so the
// client holds against a real implementation of the protocol and not only
// against our fake.

#include "mcp_core/mcp/multi_mcp_manager.h"
#include "mcp_core/tools/mcp_discovery_tools.h"
#include "mcp_core/utils/error_text.h"
#include "tests/mcp_core/mcp/mcp_fixtures.h"
#include "tests/support/server_everything.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using mcp_core::McpCallToolTool;
using mcp_core::MCPClient;
using mcp_core::MCPClientDef;
using mcp_core::MCPClientOptions;
using mcp_core::MultiMCPManager;
using test_support::ServerEverything;
using Json = nlohmann::ordered_json;
using namespace mcp_test;

namespace {

// Each test gets a fresh fixture, so it talks to a server of its own and reads a log that holds
// only its own client's lines.
class Mcp_ReferenceServer : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes gtest skip the test body, so a server that cannot start
    // gives one clear error instead of a chain of failed calls.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.error().toStdString(); }

    // Returns a client that is not connected yet. It is built directly rather than through
    // makeClient, because that helper replaces the whole timing set when the request limit is
    // still the default, and the health interval given here would be lost.
    std::shared_ptr<MCPClient> client(std::chrono::milliseconds healthInterval = std::chrono::milliseconds(30000)) {
        MCPClientOptions options{.logCallback = log.callback()};
        options.timings.healthCheckInterval = healthInterval;
        return std::make_shared<MCPClient>(server.endpointUrl(), options);
    }

    ServerEverything server;
    // The callback given to a client shares ownership of the recorded lines, so a late log call
    // still writes into a live list.
    LogRecorder log;
};

bool hasTool(const std::vector<mcp_core::MCPTool>& tools, const char* name) {
    return std::any_of(tools.begin(), tools.end(), [&](const auto& t) { return t.name() == name; });
}

} // namespace

TEST_F(Mcp_ReferenceServer, ConnectsListsAndCallsEchoThroughTheRegistryAndTheCallTool) {
    auto c = client();
    test_support::await(c->connect());
    ASSERT_TRUE(c->isConnected()) << log.dump().toStdString();
    EXPECT_TRUE(c->sessionId().has_value());
    const auto tools = c->availableTools();
    EXPECT_TRUE(hasTool(tools, "echo"));
    EXPECT_TRUE(hasTool(tools, "add"));
    EXPECT_TRUE(hasTool(tools, "listRoots")); // offered because the client declares roots
    EXPECT_FALSE(c->resources().empty());

    auto manager = std::make_shared<MultiMCPManager>();
    // The definition carries no cached tools, so the names must come from the list the client
    // fetched when it connected.
    manager->registerClient(MCPClientDef{"everything", c, "Everything", {}});
    const auto direct = test_support::await(manager->callTool("echo", {{"message", "through the registry"}}));
    EXPECT_EQ(direct.text(), "Echo: through the registry");
    EXPECT_FALSE(direct.isError());

    McpCallToolTool callTool(manager, {});
    const auto viaTool =
        test_support::await(callTool.execute({{"tool_name", "add"}, {"arguments", {{"a", 2}, {"b", 3}}}}));
    EXPECT_FALSE(viaTool.isError()) << viaTool.text().toStdString();
    // Only the sum is looked for, 2 + 3 = 5, which leaves the server free to word the sentence
    // around it.
    EXPECT_TRUE(viaTool.text().contains("5")) << viaTool.text().toStdString();
    const auto echoed = test_support::await(
        callTool.execute({{"tool_name", "echo"}, {"arguments", {{"message", "through mcp_call_tool"}}}}));
    EXPECT_EQ(echoed.text(), "Echo: through mcp_call_tool");
    // Disposing the manager also disposes the clients registered with it, so the test does not end
    // c itself.
    manager->dispose();
}

TEST_F(Mcp_ReferenceServer, OneSessionPerConnectAndNoneLeftAfterDisconnectOrDispose) {
    auto c = client();
    test_support::await(c->connect());
    EXPECT_EQ(c->protocolVersion(), "2025-06-18");
    EXPECT_TRUE(hasTool(c->availableTools(), "echo"));
    EXPECT_EQ(test_support::await(c->callTool("echo", {{"message", "one session"}})).text(), "Echo: one session");
    // Polled instead of read once, so a count that reaches the test a little after the client's
    // answer still passes.
    ASSERT_TRUE(waitUntil([&] { return server.sessionsStarted() == 1; })) << server.log().toStdString();

    test_support::await(c->disconnect());
    ASSERT_TRUE(waitUntil([&] { return server.sessionsClosed() == 1; })) << server.log().toStdString();
    EXPECT_EQ(server.openSessions(), 0);

    // Connecting again starts one new session, which dispose ends.
    test_support::await(c->connect());
    EXPECT_EQ(test_support::await(c->callTool("add", {{"a", 1}, {"b", 2}})).isError(), false);
    c->dispose();
    // Both conditions are needed. No session was open after the disconnect above, so an open count
    // of 0 alone could pass before the second session is even counted.
    ASSERT_TRUE(waitUntil([&] { return server.sessionsStarted() == 2 && server.openSessions() == 0; }))
        << server.log().toStdString();
}

TEST_F(Mcp_ReferenceServer, SessionStaysUsableAcrossHealthTicks) {
    auto c = client(std::chrono::milliseconds(300));
    test_support::await(c->connect());
    const auto session = c->sessionId();
    // qWait keeps the event loop running, so timers and replies are handled; a plain sleep would
    // block them. With a tick every 300 ms, they fall at about 300, 600, 900 and 1200 ms.
    QTest::qWait(1300); // four ticks
    EXPECT_TRUE(c->isConnected()) << log.dump().toStdString();
    // Being connected is not enough: a silent reconnect would also end connected, but under a new
    // session id.
    EXPECT_EQ(c->sessionId(), session);
    EXPECT_FALSE(log.has("Health check failed")) << log.dump().toStdString();
    EXPECT_EQ(test_support::await(c->callTool("echo", {{"message", "still here"}})).text(), "Echo: still here");
    c->dispose();
}

TEST_F(Mcp_ReferenceServer, ToolWhoseAnswerStartsWithAServerRequestCompletes) {
    auto c = client();
    test_support::await(c->connect());
    QElapsedTimer timer;
    timer.start();
    // sampleLLM first asks the client for a model completion; the client refuses
    // the request it cannot serve, and the tool answers at once instead of hanging.
    QString outcome;
    // A result and an error are both accepted here. Either one ends up in outcome, and the checks
    // below only rule out a slow end and a time-out.
    try {
        outcome = test_support::await(c->callTool("sampleLLM", {{"prompt", "hi"}, {"maxTokens", 5}})).text();
    } catch (const std::exception& e) {
        outcome = mcp_core::messageOf(e);
    }
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_FALSE(outcome.contains("TimeoutException")) << outcome.toStdString();
    EXPECT_TRUE(c->isConnected());
    // A further call shows that the refused request left the session in working order.
    EXPECT_EQ(test_support::await(c->callTool("echo", {{"message", "after"}})).text(), "Echo: after");
    c->dispose();
}
