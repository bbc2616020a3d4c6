// Which tools a synchronisation enables and caches, over the in-memory
// storage and the small stdio MCP server of the fixtures (tools echo, add,
// env, args, fail, plain, spawn; flags make it fail or list no tools).
#include "mcp_ui_core/playground_controller.h"

#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/spin.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using mcp_core::McpServerConfig;
using mcp_core::MCPTool;
using test_support::await;
using test_support::NamedTool;

namespace {

const QString kFixture = QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/mcp/stdio_mcp_server.py");
// Kept in alphabetical order, because cachedAfter and offered are compared with lists that namesOf
// has sorted and are not sorted themselves. A tool added to the script has to go in at its sorted
// place.
const QStringList kFixtureTools = {"add", "args", "echo", "env", "fail", "plain", "spawn"};

// The id starts out as fx, the key under which the tests seed the cache and the initialised set.
// The script path is quoted and may hold spaces; the flags follow outside the quotes, so
// "--exit-on-init 1" remains two words.
McpServerConfig fixtureServer(const QString& flags = {}, bool enabled = true) {
    McpServerConfig::Fields f;
    f.id = "fx";
    f.name = "Fixture";
    f.isLocal = true;
    f.enabled = enabled;
    f.customLaunchCommand = "python3 \"" + kFixture + "\" " + flags;
    return McpServerConfig(f);
}

QStringList sorted(const QSet<QString>& set) {
    QStringList out(set.begin(), set.end());
    out.sort();
    return out;
}

QStringList namesOf(const std::vector<MCPTool>& tools) {
    QStringList out;
    for (const auto& t : tools) out << t.name();
    out.sort();
    return out;
}

using Playground_ToolServerSync = test_support::PlaygroundControllerTest;

// Runs a task that nobody awaits: a QCoro task starts at once and goes on after its handle is
// dropped. Both parameters are taken by value and so live in the coroutine frame, and the shared
// ownership keeps the result valid even if the test body returns first. While the optional is
// empty, the task has not returned a value.
QCoro::Task<void> keepResult(QCoro::Task<QString> task, std::shared_ptr<std::optional<QString>> result) {
    *result = co_await std::move(task);
}

} // namespace

// The tools dialog asks for a server while the tool sync is connecting it:
// the dialog's connect waits for the sync's, and its Cancel ends that wait
// alone. The sync's connect goes on and connects the server, and no second
// handshake reaches it.
TEST_F(Playground_ToolServerSync, ACancelledConnectThatWaitsForTheSyncsLeavesTheSyncsBe) {
    test_support::FakeMcpHttpServer server;
    server.addTool({{"name", "echo"}, {"description", "Echoes"}});
    test_support::HeldAnswers held(server, "initialize");
    auto c = loaded();
    McpServerConfig::Fields f;
    f.id = "remote";
    f.name = "Remote";
    f.url = server.endpointUrl();
    f.mcpEndpoint = "/mcp";
    // Not awaited here: the answer to initialize is held, so awaiting would block the test before
    // it could release it.
    auto adding = c->addServer(McpServerConfig(f)); // its sync connects the server
    // Only once the handshake has arrived is the sync's connect surely under way. A connectServer
    // call made earlier could itself be the one that starts it.
    ASSERT_TRUE(test_support::spinUntil([&] { return held.arrived() == 1; }));

    mcp_core::CancelToken cancel;
    auto failure = std::make_shared<std::optional<QString>>();
    keepResult(c->connectServer("remote", cancel), failure);
    QElapsedTimer clock;
    clock.start();
    cancel.cancel();
    // The wait allows 5000 ms, well beyond the 1000 checked next, so a cancel that is merely slow
    // fails on the measured time and not as a wait that never ended.
    ASSERT_TRUE(test_support::spinUntil([&] { return failure->has_value(); }, 5000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE((*failure)->contains("cancelled")) << (*failure)->toStdString();
    EXPECT_FALSE(adding.isReady()) << "the sync's connect goes on";

    held.release(1);
    ASSERT_TRUE(test_support::spinUntil([&] { return adding.isReady(); }));
    ASSERT_EQ(c->mcpManager().clients().size(), 1u);
    EXPECT_TRUE(c->mcpManager().clients().front()->client->isConnected());
    EXPECT_TRUE(c->enabledTools().contains("echo"));
    // One handshake for two connect requests shows that the dialog's call joined the running
    // connect and that its cancel started no second attempt.
    EXPECT_EQ(server.count("initialize"), 1);
    c->dispose();
}

TEST_F(Playground_ToolServerSync, WhatADiscoveryEnablesAndCaches) {
    struct Case {
        const char* name;
        QString flags;
        QSet<QString> initialized;
        std::vector<MCPTool> cached;
        QSet<QString> enabled;
        QStringList enabledAfter;
        QStringList cachedAfter;
        QStringList offered;
    };
    // The name "mine" belongs to no server here, so it has to survive each sync. In the second row
    // fx is known and echo is on: the enabled set stays at echo, yet the cache grows from one name
    // to all seven. In the fourth row the server fails, so old_a and old_b can only come from the
    // cache, which is left as it was.
    const std::vector<Case> cases = {
        {"a first discovery enables everything",
         "",
         {},
         {},
         {"mine"},
         QStringList{"mine"} + kFixtureTools,
         kFixtureTools,
         kFixtureTools},
        {"a later one enables nothing new while an earlier tool is still on",
         "",
         {"fx"},
         {MCPTool("echo")},
         {"echo"},
         {"echo"},
         kFixtureTools,
         kFixtureTools},
        {"a later one with nothing of it on and nothing cached enables everything",
         "",
         {"fx"},
         {},
         {},
         kFixtureTools,
         kFixtureTools,
         kFixtureTools},
        {"cached tools of which none is on are switched on, even when the server fails",
         "--exit-on-init 1",
         {"fx"},
         {MCPTool("old_a"), MCPTool("old_b")},
         {"mine"},
         {"mine", "old_a", "old_b"},
         {"old_a", "old_b"},
         {"old_a", "old_b"}},
        {"a server listing no tools caches nothing but counts as initialised",
         "--empty-tools",
         {},
         {},
         {"mine"},
         {"mine"},
         {},
         {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each row gets its own storage, filled before loaded() creates the controller, so no row
        // sees what an earlier one saved.
        delegate = std::make_shared<test_support::RecordingDelegate>();
        delegate->servers = {fixtureServer(tc.flags)};
        delegate->initialized = tc.initialized;
        delegate->enabled = tc.enabled;
        if (!tc.cached.empty()) delegate->cached["fx"] = tc.cached;
        const auto c = loaded();
        QStringList enabledAfter = tc.enabledAfter;
        enabledAfter.sort();
        EXPECT_EQ(sorted(c->enabledTools()), enabledAfter);
        EXPECT_EQ(sorted(delegate->enabled), enabledAfter) << "stored";
        EXPECT_EQ(namesOf(delegate->cached["fx"]), tc.cachedAfter);
        EXPECT_EQ(namesOf(c->externalTools()), tc.offered);
        // The rows all end with fx initialised, but for different reasons: the first and the last
        // start without it and gain it from the discovery, while the others have it from storage.
        EXPECT_EQ(sorted(c->initializedClients()), QStringList{"fx"});
        EXPECT_EQ(sorted(delegate->initialized), sorted(c->initializedClients())) << "stored";
        c->dispose();
    }
}

TEST_F(Playground_ToolServerSync, ServerAndToolOperations) {
    delegate->servers = {fixtureServer()};
    delegate->cached["ghost"] = {MCPTool("g1")};
    delegate->enabled = {"fs_read_file"};
    const auto c = loaded(std::nullopt, {std::make_shared<NamedTool>("fs_read_file")});
    ASSERT_TRUE(c->enabledTools().contains("echo"));
    const auto client = c->mcpManager().clients().front()->client;

    // Switching on a tool that is on already still saves, synchronises and notifies.
    const auto saves = delegate->calls.count("saveEnabledTools");
    const int n = notifications;
    c->toggleToolEnabled("echo", true);
    // Checked before anything is awaited, so the one notification comes from the call itself and
    // not from the sync it starts.
    EXPECT_EQ(notifications, n + 1) << "at once";
    await(c->syncMcpServers());
    EXPECT_GT(delegate->calls.count("saveEnabledTools"), saves);
    ASSERT_EQ(c->mcpManager().clients().size(), 1u);
    EXPECT_NE(c->mcpManager().clients().front()->client, client) << "a new client";
    EXPECT_FALSE(client->isConnected()) << "the old one is disconnected";

    // Unknown ids: update and toggle change nothing; remove still takes the names
    // cached under the id and saves the unchanged list.
    delegate->calls.clear();
    McpServerConfig::Fields ghost = fixtureServer().fields();
    ghost.id = "ghost";
    await(c->updateServer(McpServerConfig(ghost)));
    await(c->toggleServer("ghost", false));
    EXPECT_TRUE(delegate->calls.isEmpty()) << delegate->calls.join(",").toStdString();
    // Switched on first, because otherwise the removal would have no name to take out and the two
    // checks after it would prove nothing.
    c->toggleToolEnabled("g1", true);
    await(c->removeServer("ghost"));
    EXPECT_FALSE(c->enabledTools().contains("g1"));
    EXPECT_FALSE(delegate->enabled.contains("g1"));
    EXPECT_EQ(c->servers().size(), 1u);
    EXPECT_TRUE(delegate->calls.contains("saveServers"));

    // Disabling through an update takes the server's names; enabling brings the cached ones back.
    McpServerConfig::Fields off = fixtureServer().fields();
    off.enabled = false;
    await(c->updateServer(McpServerConfig(off)));
    EXPECT_FALSE(c->enabledTools().contains("echo"));
    EXPECT_TRUE(c->enabledTools().contains("fs_read_file")) << "a local tool's name stays";
    EXPECT_TRUE(c->mcpManager().clients().empty());
    off.enabled = true;
    off.name = "Renamed";
    await(c->updateServer(McpServerConfig(off)));
    EXPECT_TRUE(c->enabledTools().contains("echo"));
    ASSERT_EQ(c->mcpManager().clients().size(), 1u);
    EXPECT_EQ(c->mcpManager().clients().front()->name, "Renamed");

    // connectServer connects a client that is not connected, once.
    await(c->mcpManager().clients().front()->client->disconnect());
    await(c->connectServer("fx"));
    EXPECT_TRUE(c->mcpManager().clients().front()->client->isConnected());

    // Local tools: a name already there is not added again and nobody is told.
    const int before = notifications;
    c->addLocalTools({std::make_shared<NamedTool>("fs_read_file")});
    EXPECT_EQ(c->localTools().size(), 1u);
    EXPECT_EQ(notifications, before);
    // Only fs_list is new, so the list grows from 1 to 2 and the call notifies once, not once for
    // each tool passed.
    c->addLocalTools({std::make_shared<NamedTool>("fs_read_file"), std::make_shared<NamedTool>("fs_list")});
    EXPECT_EQ(c->localTools().size(), 2u);
    EXPECT_EQ(notifications, before + 1);
    c->dispose();
}

// A change whose list cannot be stored raises, says so to its hook, and leaves
// the list in memory, the enabled tools and the connections as they were.
TEST_F(Playground_ToolServerSync, AChangeThatCannotBeStoredLeavesEverythingAsStored) {
    // Being disabled, this server gives the "toggle on" row a real change to attempt, and the
    // fixture's client stays the only one.
    McpServerConfig::Fields remote;
    remote.id = "r";
    remote.name = "Remote";
    remote.url = "https://r.example";
    remote.enabled = false;
    delegate->servers = {fixtureServer(), McpServerConfig(remote)};
    const auto c = loaded(std::nullopt, {});
    ASSERT_TRUE(c->enabledTools().contains("echo"));
    const QStringList enabledBefore = sorted(c->enabledTools());
    const auto clientBefore = c->mcpManager().clients().front()->client;
    // Writes each server as id, name and switch, such as fx:Fixture:on and r:Remote:off, so one
    // comparison catches a change of membership, order, name or state.
    const auto shown = [&] {
        QStringList out;
        for (const auto& s : c->servers()) out << s.id() + ":" + s.name() + ":" + (s.enabled() ? "on" : "off");
        return out;
    };
    const QStringList before = shown();
    McpServerConfig::Fields renamed = fixtureServer().fields();
    renamed.name = "Renamed";
    McpServerConfig::Fields added = remote;
    added.id = "new";

    using Op = std::function<QCoro::Task<void>(mcp_ui_core::PlaygroundController::ServerStored)>;
    const struct {
        const char* label;
        Op op;
    } cases[] = {
        {"add", [&](auto hook) { return c->addServer(McpServerConfig(added), std::move(hook)); }},
        {"update", [&](auto hook) { return c->updateServer(McpServerConfig(renamed), std::move(hook)); }},
        {"toggle off", [&](auto hook) { return c->toggleServer("fx", false, std::move(hook)); }},
        {"toggle on", [&](auto hook) { return c->toggleServer("r", true, std::move(hook)); }},
        {"remove", [&](auto hook) { return c->removeServer("fx", std::move(hook)); }},
    };
    // Set after the load, which therefore succeeds. The rows share one controller, so a change
    // left behind by one row would also upset the rows after it.
    delegate->failOn = "saveServers";
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // The outer optional tells whether the hook ran, the inner one carries the failure text.
        // After a successful save the outer one would be filled and the inner one empty.
        std::optional<std::optional<QString>> told;
        EXPECT_THROW(await(row.op([&](const std::optional<QString>& failure) { told = failure; })), std::runtime_error);
        ASSERT_TRUE(told.has_value()) << "the hook hears of the store";
        ASSERT_TRUE(told->has_value());
        EXPECT_TRUE((*told)->contains("boom")) << (*told)->toStdString();
        EXPECT_EQ(shown(), before);
        EXPECT_EQ(sorted(c->enabledTools()), enabledBefore);
        ASSERT_EQ(c->mcpManager().clients().size(), 1u);
        // The same object is required, since a sync replaces the client even when its server has
        // not changed.
        EXPECT_EQ(c->mcpManager().clients().front()->client, clientBefore) << "nothing was reconnected";
    }

    // Stored, the hook hears of it before the reconnect that follows has ended.
    delegate->failOn.clear();
    // Holding the cache read stops the sync that follows the save, so the update cannot finish
    // until the test releases it.
    delegate->holdOn = "loadCachedServerTools";
    bool storedFirst = false;
    // Becomes true only if the hook reports no failure while held is still false, that is, before
    // the sync has reached the cache read.
    auto updating = c->updateServer(McpServerConfig(renamed), [&](const std::optional<QString>& failure) {
        storedFirst = !failure && delegate->held == false;
    });
    ASSERT_TRUE(test_support::spinUntil([&] { return delegate->held; }));
    EXPECT_TRUE(storedFirst);
    EXPECT_EQ(c->servers().front().name(), "Renamed");
    delegate->release();
    await(std::move(updating));
}
