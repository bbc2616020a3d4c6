// The remote MCP servers of an agent step: the real reference server over
// streamable HTTP, and loopback recorders for the addresses, keys and a peer
// that never answers.
#include "norbrel/services/runner/task_runner_service.h"

#include "norbrel/mcp/mcp_client.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/server_everything.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using norbrel::ExternalToolsSettingsService;
using norbrel::MultiMCPManager;
using norbrel::TaskRunnerService;
using norbrel_api::Agent;
using norbrel_api::McpToolConfig;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;

namespace {

// Address and endpoint are passed on untouched, blanks and slashes included, because cleaning them
// up is what the tests below check. A name of nullopt leaves the server unnamed, so its client id
// has to come from the address.
McpToolConfig server(const QString& url, const QString& endpoint = {}, std::optional<QString> name = std::nullopt,
                     std::optional<QString> key = std::nullopt) {
    McpToolConfig::Options o;
    o.mcpEndpoint = endpoint;
    o.name = std::move(name);
    o.apiKey = std::move(key);
    return McpToolConfig(url, o);
}

Agent agentWith(std::vector<McpToolConfig> servers) {
    Agent::Options o;
    o.mcpTools = std::move(servers);
    return Agent(QStringLiteral("a1"), QStringLiteral("Agent"), QStringLiteral("Work"), o);
}

// The keyring session is ensured once for the suite; the settings are reloaded for each test.
class Runner_RemoteMcp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    // The fixture's members are built before SetUp runs, so the two singletons start over with the
    // temporary home already in place. The load is awaited, so no connection attempt can start on
    // half-loaded settings.
    void SetUp() override {
        norbrel::SecureStorage::resetInstance();
        ExternalToolsSettingsService::resetInstance();
        await(ExternalToolsSettingsService::instance().load());
    }
    // The clients are reached through the manager's list, so they are disposed while the manager
    // still holds them, and the manager follows. The services are then reset in the reverse order
    // of SetUp.
    void TearDown() override {
        for (const auto& def : manager->clients()) def.client->dispose();
        manager->dispose();
        ExternalToolsSettingsService::resetInstance();
        norbrel::SecureStorage::resetInstance();
    }

    // The runner lives for this call alone, while whatever connected stays in the manager, where
    // the tests look for it. Awaiting the step means clients() can be read right after the return,
    // with no polling. The limit is a parameter so that the silent-peer test need not wait 15
    // seconds.
    void connect(std::vector<McpToolConfig> servers, std::chrono::milliseconds limit = 15s) {
        TaskRunnerService runner{TaskRunnerService::Options{.hostLookup = nullptr, .mcpConnectLimit = limit}};
        await(runner._connectExternalMcps(manager, agentWith(std::move(servers))));
    }

    // Declared before the manager and so destroyed after it: members go in reverse order of
    // declaration.
    test_support::TempHome home;
    std::shared_ptr<MultiMCPManager> manager = std::make_shared<MultiMCPManager>();
};

} // namespace

TEST_F(Runner_RemoteMcp, AnAgentsServerConnectsListsAndCallsThroughTheManager) {
    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    // The blanks around the address and the three trailing slashes are deliberate: a connection
    // proves that they were cleaned off before use.
    const QString base = QStringLiteral("  http://127.0.0.1:%1///  ").arg(everything.port());

    // One server is registered three times, once with a name and twice without. The two unnamed
    // entries share a host, which forces the id clash that the checks on clients[1] and clients[2]
    // look at.
    connect({server(base, QString(), QStringLiteral("everything")), server(base), server(base)});

    const auto clients = manager->clients();
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[0].id, QStringLiteral("everything"));
    EXPECT_EQ(clients[0].label, QStringLiteral("everything"));
    // Unnamed servers go by the host of their address; repeats get a number.
    EXPECT_EQ(clients[1].id, QStringLiteral("127.0.0.1"));
    // The derived id does not become a label: a label is present when the configuration gave a
    // name.
    EXPECT_EQ(clients[1].label, std::nullopt);
    EXPECT_EQ(clients[2].id, QStringLiteral("127.0.0.1_2"));

    bool hasEcho = false;
    for (const auto& tool : *manager->allAvailableTools()) hasEcho = hasEcho || tool.name() == QStringLiteral("echo");
    EXPECT_TRUE(hasEcho);
    // The call gives the tool's name and no client, although three connected clients lead to a
    // server offering echo; choosing one is left to the manager.
    const auto result = await(manager->callTool(QStringLiteral("echo"), mcp_core::Json{{"message", "over HTTP"}}));
    // Stops the test here on an empty result, since front() on an empty container is undefined.
    ASSERT_FALSE(result.content().empty());
    EXPECT_EQ(result.content().front().text(), QStringLiteral("Echo: over HTTP"));
}

TEST_F(Runner_RemoteMcp, AddressesAndKeysReachTheServerAsConfigured) {
    LoopbackHttpServer plain;
    LoopbackHttpServer hosted; // stands for the Smithery-hosted servers
    // Addresses under this root count as hosted, so the variable has to be set before connect()
    // and stay set while it runs. The plain recorder lies outside the root and shows the ordinary
    // treatment.
    test_support::ScopedEnv hostedRoot("NORBREL_SMITHERY_SERVER_URL", hosted.baseUrl());
    // Capture starts before the connections, or their failure lines would be missed.
    test_support::LogCapture lines;
    const QString p = plain.baseUrl();

    // Five http addresses and one of another scheme. Traced through the checks below: "/path///"
    // with no endpoint becomes /path/mcp; "/mcp" stays as it is, even with "/sse" configured; "/x"
    // with " rpc " becomes /x/rpc, trimmed and joined by a slash. The key " secret-1 " is trimmed
    // too.
    connect({
        server(QStringLiteral("  ") + p + QStringLiteral("/path///  "), QString()),
        server(p + QStringLiteral("/mcp"), QStringLiteral("/sse")),
        server(p + QStringLiteral("/x"), QStringLiteral(" rpc ")),
        server(p + QStringLiteral("/keyed"), QString(), QStringLiteral("keyed"), QStringLiteral(" secret-1 ")),
        server(QStringLiteral("capability://local/notes")),
        server(hosted.baseUrl() + QStringLiteral("/@me/srv?profile=a"), QString(), std::nullopt,
               QStringLiteral("sk-hosted")),
    });
    EXPECT_TRUE(manager->clients().empty()) << "the recorders answer 404: nothing connects";

    // The first POST of each connection attempt shows the address it used.
    auto firstOf = [](const LoopbackHttpServer& s, const QByteArray& pathPrefix) -> test_support::RecordedRequest {
        for (const auto& r : s.requests())
            if (r.method == "POST" && r.path.startsWith(pathPrefix)) return r;
        // With no match the result is an empty record, so a path check fails with a readable
        // difference instead of crashing.
        return {};
    };
    EXPECT_EQ(firstOf(plain, "/path").path, "/path/mcp");
    EXPECT_EQ(firstOf(plain, "/mcp").path, "/mcp");
    EXPECT_EQ(firstOf(plain, "/x").path, "/x/rpc");
    EXPECT_EQ(firstOf(plain, "/keyed").header("Authorization"), "Bearer secret-1");
    // An empty record would pass this check as well; it counts because the path check on the same
    // request above shows that one arrived.
    EXPECT_EQ(firstOf(plain, "/path").header("Authorization"), "");

    const auto onHosted = firstOf(hosted, "/@me");
    // The endpoint is added to the path, ahead of the query: "/@me/srv?profile=a" becomes
    // "/@me/srv/mcp" and keeps profile beside the added api_key.
    EXPECT_EQ(onHosted.path, "/@me/srv/mcp");
    EXPECT_EQ(onHosted.queryValue(QStringLiteral("api_key")), QStringLiteral("sk-hosted"));
    EXPECT_EQ(onHosted.queryValue(QStringLiteral("profile")), QStringLiteral("a"));
    EXPECT_EQ(onHosted.header("Authorization"), "") << "a hosted server takes its key in the query only";

    // Failures are logged by name or host and port, never with the path, the query or a key.
    EXPECT_TRUE(lines.contains(QStringLiteral("[TaskRunner] MCP connect failed keyed: ")));
    // This server has no name, so host and port identify it; the port tells it from the plain
    // recorder, which shares the host.
    EXPECT_TRUE(lines.contains(QStringLiteral("[TaskRunner] MCP connect failed 127.0.0.1:%1: ").arg(hosted.port())));
    // All captured lines are searched, not just the failure lines, so a key or path written by
    // another log call during the connections fails here too.
    for (const QString& line : lines.lines()) {
        EXPECT_FALSE(line.contains(QLatin1String("sk-hosted"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("secret-1"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("profile=a"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("/@me/srv"))) << line.toStdString();
    }
}

TEST_F(Runner_RemoteMcp, APeerThatNeverAnswersIsDroppedAfterTheLimitAndReleased) {
    LoopbackHttpServer silent;
    // The request is accepted and left open, so nothing but the runner's own limit can end the
    // attempt.
    silent.setFallback([](const test_support::RecordedRequest&) {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    test_support::LogCapture lines;
    connect({server(silent.baseUrl(), QString(), std::nullopt, QStringLiteral("k"))}, 500ms);

    EXPECT_TRUE(manager->clients().empty()) << "an unconnected client is not registered";
    EXPECT_TRUE(lines.contains(QStringLiteral("[TaskRunner] Timeout MCP: 127.0.0.1:%1").arg(silent.port())));
    // The attempt was aborted: the peer sees its connection closed.
    EXPECT_TRUE(silent.waitForClosedConnections(1));
}
