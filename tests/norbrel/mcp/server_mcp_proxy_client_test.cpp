// A tool server run on the task server, through the loopback fake of the
// task server: starting (also when it already runs), listing, calling,
// stopping only what was started, and the calls refused before connecting.
#include "norbrel/mcp/server_mcp_proxy_client.h"

#include "norbrel/mcp/multi_mcp_manager.h"
#include "tests/norbrel/mcp/hub_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"

#include "norbrel_api/services/api_exception.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

using hub_test::Json;
using hub_test::textOf;
using norbrel::ServerMcpProxyClient;
using test_support::await;
using test_support::FakeTaskServer;

namespace {

int requestsTo(FakeTaskServer& server, const QByteArray& method, const QByteArray& path) {
    int n = 0;
    for (const auto& r : server.http().requests())
        if (r.method == method && r.path == path) ++n;
    return n;
}

void seedRunningServer(FakeTaskServer& server) {
    server.editState([](Json& st) {
        st["mcp_servers"]["ssh"] = {
            {"running", true},
            {"tools",
             Json::array(
                 {{{"name", "ssh_exec"}, {"description", "Runs a command"}, {"inputSchema", {{"type", "object"}}}}})}};
    });
}

} // namespace

TEST(Hub_Proxy, AServerAlreadyRunningCountsAsStartedAndAnswersCalls) {
    FakeTaskServer server;
    seedRunningServer(server); // the start request is answered with 409
    auto proxy = std::make_shared<ServerMcpProxyClient>(norbrel_api::ServerApiClient(server.baseUrl()), "ssh",
                                                        Json{{"host", "h1"}});
    int notified = 0;
    proxy->addListener([&] { ++notified; });

    await(proxy->connect());
    EXPECT_TRUE(proxy->isConnected());
    EXPECT_EQ(notified, 1);
    ASSERT_EQ(proxy->availableTools().size(), 1u);
    EXPECT_EQ(proxy->availableTools()[0].name(), "ssh_exec");
    EXPECT_EQ(proxy->availableTools()[0].description(), QString("Runs a command"));
    EXPECT_EQ(requestsTo(server, "POST", "/api/v1/mcp/servers/ssh/start"), 1);

    // Through the manager, as a run registers it.
    norbrel::MultiMCPManager manager;
    manager.registerClient({"remote_ssh", proxy, "SSH / SFTP"});
    const auto result = await(manager.callTool("ssh_exec", Json{{"command", "ls"}}));
    EXPECT_FALSE(result.isError());
    EXPECT_EQ(textOf(result), R"(ssh_exec {"command":"ls"})");
    EXPECT_EQ(server.state()["mcp_calls"].size(), 1u);

    await(proxy->disconnect());
    EXPECT_FALSE(proxy->isConnected());
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(requestsTo(server, "POST", "/api/v1/mcp/servers/ssh/stop"), 1);
    EXPECT_FALSE(server.state()["mcp_servers"]["ssh"]["running"].get<bool>());
}

TEST(Hub_Proxy, StartSendsTheParametersAndOtherRefusalsLeaveItUnconnected) {
    FakeTaskServer server;
    server.editState([](Json& st) { st["mcp_servers"]["py_bridge"] = {{"tools", Json::array()}}; });
    auto proxy = std::make_shared<ServerMcpProxyClient>(norbrel_api::ServerApiClient(server.baseUrl()), "py_bridge",
                                                        Json{{"timeoutSeconds", 30}});
    await(proxy->connect());
    EXPECT_EQ(server.state()["mcp_servers"]["py_bridge"]["init_params"], Json({{"timeoutSeconds", 30}}));

    server.http().enqueue("POST", "/api/v1/mcp/servers/js_bridge/start",
                          test_support::FakeResponse::json({{"error", "not allowed"}}, 403));
    auto refused = std::make_shared<ServerMcpProxyClient>(norbrel_api::ServerApiClient(server.baseUrl()), "js_bridge");
    try {
        await(refused->connect());
        ADD_FAILURE() << "connected";
    } catch (const norbrel_api::ApiException& e) {
        EXPECT_EQ(e.statusCode(), 403);
    }
    EXPECT_FALSE(refused->isConnected());
}

TEST(Hub_Proxy, BeforeConnectingCallsFailAndDisconnectSendsNothing) {
    FakeTaskServer server;
    seedRunningServer(server);
    auto proxy = std::make_shared<ServerMcpProxyClient>(norbrel_api::ServerApiClient(server.baseUrl()), "ssh");

    try {
        await(proxy->callTool("ssh_exec", Json::object()));
        ADD_FAILURE() << "the call went through";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Server MCP proxy client is not connected: ssh");
    }
    await(proxy->disconnect());
    proxy->dispose();
    EXPECT_EQ(server.http().requestCount(), 0);
}

TEST(Hub_Proxy, DisposeStopsAConnectedServer) {
    FakeTaskServer server;
    seedRunningServer(server);
    auto proxy = std::make_shared<ServerMcpProxyClient>(norbrel_api::ServerApiClient(server.baseUrl()), "ssh");
    await(proxy->connect());
    int notified = 0;
    proxy->addListener([&] { ++notified; });

    proxy->dispose();
    // The stop runs on by itself and holds the proxy until it has its answer.
    std::weak_ptr<ServerMcpProxyClient> running = proxy;
    proxy.reset();
    QDeadlineTimer limit(10000);
    while (!running.expired() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(running.expired());
    EXPECT_EQ(requestsTo(server, "POST", "/api/v1/mcp/servers/ssh/stop"), 1);
    EXPECT_FALSE(server.state()["mcp_servers"]["ssh"]["running"].get<bool>());
    EXPECT_EQ(notified, 0);
}
