// The playground's tool servers over the application's real storage (a
// preferences file, the cipher keyed from a test keyring, a DuckDB skill
// table) and the MCP reference server, started over stdio as a local server
// and in its HTTP mode as a remote one. Every process the controller starts
// carries a tag in its environment, so the test counts them.
#include "mcp_ui_core/playground_controller.h"

#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/mcp_ui_core/playground_storage_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/process_gone.h"
#include "tests/support/server_everything.h"
#include "tests/support/temp_home.h"

#include "mcp_core/utils/uuid.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;
using mcp_core::McpServerConfig;
using mcp_ui_core::PlaygroundController;
using norbrel::NorbrelDatabaseStorageDelegate;
using test_support::await;
using test_support::spinUntil;

namespace {

using test_support::everythingEntry;
using test_support::localEverything;
using test_support::names;

McpServerConfig remote(const QString& id, const QString& url) {
    McpServerConfig::Fields f;
    f.id = id;
    f.name = "Remote " + id;
    f.url = url;
    f.mcpEndpoint = "/mcp";
    return McpServerConfig(f);
}

class Playground_ToolServers : public test_support::PlaygroundRealStorageTest {};

} // namespace

TEST_F(Playground_ToolServers, ALocalServerIsDiscoveredCachedToggledAndRestoredByALaterController) {
    REQUIRE_SERVER_EVERYTHING();
    auto c = controller();
    await(c->addServer(localEverything()));

    // The first discovery enables and caches every tool and marks the server initialised.
    const QStringList offered = names(c->externalTools());
    ASSERT_TRUE(offered.contains("echo")) << offered.join(",").toStdString();
    for (const auto& name : offered) EXPECT_TRUE(c->enabledTools().contains(name)) << name.toStdString();
    EXPECT_TRUE(c->initializedClients().contains("everything"));
    EXPECT_EQ(names(await(lastDelegate->loadCachedServerTools("everything"))), offered);
    EXPECT_TRUE(await(lastDelegate->loadInitializedClients()).contains("everything"));
    EXPECT_TRUE(await(lastDelegate->loadEnabledTools()).contains("echo"));
    EXPECT_EQ(serverProcesses(), 1);

    // Off: the names go and so does the process; on again: the cached names come back.
    await(c->toggleServer("everything", false));
    for (const auto& name : offered) EXPECT_FALSE(c->enabledTools().contains(name)) << name.toStdString();
    EXPECT_TRUE(c->mcpManager().clients().empty());
    EXPECT_TRUE(serverProcessesGone());
    EXPECT_FALSE(await(lastDelegate->loadServers()).front().enabled());

    await(c->toggleServer("everything", true));
    for (const auto& name : offered) EXPECT_TRUE(c->enabledTools().contains(name)) << name.toStdString();
    EXPECT_EQ(serverProcesses(), 1);

    c->dispose();
    c.reset();
    EXPECT_TRUE(serverProcessesGone()) << "dispose leaves no server process";

    // A later controller over a fresh delegate offers the cached tools before
    // the server answers.
    std::optional<QStringList> beforeConnecting;
    auto delegate = std::make_shared<NorbrelDatabaseStorageDelegate>(&skills);
    auto later = std::make_unique<PlaygroundController>(mcp_core::McpLocalToolList{}, std::nullopt, delegate);
    PlaygroundController* seen = later.get();
    later->addListener([&] {
        const auto defs = seen->mcpManager().clients();
        if (!beforeConnecting && !defs.empty() && !defs.front()->client->isConnected())
            beforeConnecting = names(seen->externalTools());
    });
    ASSERT_TRUE(spinUntil([&] { return !later->isLoading(); }));
    ASSERT_TRUE(beforeConnecting) << later->error().value_or("no load error").toStdString();
    EXPECT_EQ(*beforeConnecting, offered);
    EXPECT_EQ(later->servers().size(), 1u);
    EXPECT_TRUE(later->mcpManager().clients().front()->client->isConnected());
    later->dispose();
    later.reset();
    EXPECT_TRUE(serverProcessesGone());
}

TEST_F(Playground_ToolServers, RapidToolTogglesLeaveOneClientAndOneProcess) {
    REQUIRE_SERVER_EVERYTHING();
    auto c = controller();
    await(c->addServer(localEverything()));
    ASSERT_EQ(serverProcesses(), 1);
    for (int i = 0; i < 10; ++i) c->toggleToolEnabled("echo", i % 2 == 1);
    await(c->syncMcpServers()); // waits for the runs the toggles started
    EXPECT_EQ(c->mcpManager().clients().size(), 1u);
    EXPECT_TRUE(c->mcpManager().clients().front()->client->isConnected());
    EXPECT_EQ(serverProcesses(), 1) << "every replaced client's process has ended";
    EXPECT_TRUE(c->enabledTools().contains("echo"));
    EXPECT_TRUE(await(lastDelegate->loadEnabledTools()).contains("echo"));

    // Removing the server takes its names and its process.
    await(c->removeServer("everything"));
    EXPECT_FALSE(c->enabledTools().contains("echo"));
    EXPECT_TRUE(c->servers().empty());
    EXPECT_TRUE(serverProcessesGone());
    c->dispose();
}

TEST_F(Playground_ToolServers, ARemoteServerOverHttpAndABlankUrlOneThatIsSkipped) {
    REQUIRE_SERVER_EVERYTHING();
    test_support::ServerEverything peer;
    ASSERT_TRUE(peer.start()) << peer.error().toStdString();
    auto c = controller();
    await(c->addServer(remote("blank", "  ")));
    EXPECT_TRUE(c->mcpManager().clients().empty()) << "a blank address is not synchronised";

    await(c->addServer(remote("http", QStringLiteral("http://127.0.0.1:%1").arg(peer.port()))));
    ASSERT_EQ(c->mcpManager().clients().size(), 1u);
    EXPECT_EQ(c->mcpManager().clients().front()->id, "http");
    const QStringList offered = names(c->externalTools());
    ASSERT_TRUE(offered.contains("echo")) << offered.join(",").toStdString();
    EXPECT_TRUE(c->enabledTools().contains("echo"));
    EXPECT_EQ(c->initializedClients(), QSet<QString>{"http"});
    EXPECT_EQ(names(await(lastDelegate->loadCachedServerTools("http"))), offered);

    // A second synchronisation replaces the client: one session stays open.
    await(c->syncMcpServers());
    ASSERT_TRUE(spinUntil([&] { return peer.openSessions() == 1; })) << peer.log().toStdString();
    EXPECT_EQ(c->mcpManager().clients().size(), 1u);

    c->dispose();
    ASSERT_TRUE(spinUntil([&] { return peer.openSessions() == 0; })) << "dispose ends the session";
}

TEST_F(Playground_ToolServers, DisposeWhileTheServerStartsLeavesNoProcess) {
    REQUIRE_SERVER_EVERYTHING();
    auto c = controller();
    auto adding = c->addServer(localEverything()); // runs on while the test watches
    ASSERT_TRUE(spinUntil([&] { return serverProcesses() == 1; }));
    c->dispose();
    c.reset();
    EXPECT_TRUE(serverProcessesGone());
    ASSERT_TRUE(spinUntil([&] { return adding.isReady(); })) << "the abandoned operation ends by itself";
}

TEST_F(Playground_ToolServers, TheSettingsSwitchesWorkOnTheControllersOwnSet) {
    auto c = controller();
    c->toggleToolsEnabled({"a", "b"});
    await(NorbrelDatabaseStorageDelegate::setToolsEnabled(*c, {"b"}, false));
    EXPECT_EQ(c->enabledTools(), QSet<QString>{"a"});

    // "Enable all" afterwards leaves the switched-off name off, at once.
    c->toggleToolsEnabled({"a", "b", "c"});
    EXPECT_EQ(c->enabledTools(), (QSet<QString>{"a", "c"}));
    await(c->syncMcpServers());
    EXPECT_EQ(await(lastDelegate->loadEnabledTools()), (QSet<QString>{"a", "c"}));

    await(NorbrelDatabaseStorageDelegate::setToolsEnabled(*c, {"b"}, true));
    EXPECT_TRUE(c->enabledTools().contains("b"));
    c->dispose();
}
