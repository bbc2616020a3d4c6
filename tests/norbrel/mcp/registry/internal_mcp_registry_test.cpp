// The registry of built-in servers: the order of the built-in ids, the
// catalogue that folds the web_crawl alias away, replacing a factory in its
// place, unknown ids, and the ids of installed registry servers.
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/mcp/servers/placeholder_mcp_server.h"

#include "tests/norbrel/mcp/hub_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"

#include "norbrel_api/models/github_mcp_server_definition.h"

#include <gtest/gtest.h>

using hub_test::FakeServer;
using hub_test::FreshRegistry;
using hub_test::Json;
using norbrel::InternalMcpRegistry;
using test_support::LogCapture;

namespace {

const QStringList kBuiltInTypes = {
    "weather",   "document",   "gmail",       "google_calendar", "imap",           "website_search",
    "web_crawl", "web_search", "fetch",       "google_drive",    "toolbox",        "pdf",
    "file",      "chart",      "ssh",         "excel",           "home_assistant", "mermaid",
    "js_bridge", "py_bridge",  "local_shell", "coding_tools"};

norbrel_api::GithubMcpServerDefinition definition(const QString& id, const QString& displayName) {
    norbrel_api::GithubMcpServerDefinition::Options options;
    options.isInstalled = true;
    options.isActive = true;
    return norbrel_api::GithubMcpServerDefinition(id, id, displayName, "pkg-" + id, mcp_core::DateTime::now(), options);
}

} // namespace

TEST(Hub_Registry, BuiltInIdsInOrderWithOneCatalogueEntryPerServerType) {
    LogCapture logs;
    FreshRegistry registry;

    EXPECT_EQ(registry->availableTypes(), kBuiltInTypes);
    EXPECT_EQ(registry->availableTypes().indexOf("web_crawl"), 6);
    EXPECT_TRUE(
        logs.contains("[MCP Registry] Registered 22 internal MCP servers: weather, document, gmail, "
                      "google_calendar, imap, website_search, web_crawl, web_search, fetch, google_drive, "
                      "toolbox, pdf, file, chart, ssh, excel, home_assistant, mermaid, js_bridge, py_bridge, "
                      "local_shell, coding_tools"));

    const auto servers = registry->availableServers();
    ASSERT_EQ(servers.size(), 21u);
    QStringList types;
    for (const auto& info : servers) types << info.type;
    QStringList expected = kBuiltInTypes;
    expected.removeAll("web_crawl");
    EXPECT_EQ(types, expected);
    EXPECT_EQ(servers[5].type, "website_search");

    // The entry is filled from the server's own getters.
    const auto& coding = servers.back();
    EXPECT_EQ(coding.displayName, "Coding Agent Tools");
    EXPECT_EQ(coding.toolCount, 10);
    EXPECT_EQ(coding.toolNames.first(), "fs_find");
    EXPECT_EQ(coding.toolNames.last(), "fetch_web");
    EXPECT_EQ(servers[9].displayName, "Toolbox");
}

TEST(Hub_Registry, CreateMakesNewServersAndTheAliasMakesWebsiteSearch) {
    FreshRegistry registry;
    const auto alias = registry->create("web_crawl");
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->type(), "website_search");

    const auto first = registry->create("weather");
    const auto second = registry->create("weather");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
}

TEST(Hub_Registry, AServerNotInThisBuildIsListedButAnswersThatItIsMissing) {
    FreshRegistry registry;
    // Every built-in server is in this build: a type that is not registered stands in for a missing one.
    ASSERT_FALSE(registry->isRegistered("crystal_ball"));
    registry->registerServer("crystal_ball", [] {
        return std::make_shared<norbrel::PlaceholderMcpServer>(
            norbrel::PlaceholderDescription{"crystal_ball", "Crystal ball", "Sees what is coming.", "psychology", {}});
    });
    const auto listed = registry->availableServers();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back().type, "crystal_ball");
    EXPECT_EQ(listed.back().displayName, "Crystal ball");
    EXPECT_EQ(listed.back().toolCount, 0);

    const auto server = registry->create("crystal_ball");
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->tools().empty());
    const Json answer = test_support::await(server->executeTool("any_tool", Json::object()));
    EXPECT_EQ(answer, Json({{"error", "crystal_ball is not available in this build"}}));
}

TEST(Hub_Registry, UnknownIdGivesNothingAndRegistersNothing) {
    FreshRegistry registry;
    LogCapture logs;
    EXPECT_EQ(registry->create("telepathy"), nullptr);
    EXPECT_TRUE(logs.contains("[MCP Registry] Unknown MCP type: telepathy"));
    EXPECT_EQ(registry->availableTypes(), kBuiltInTypes);
}

TEST(Hub_Registry, RegisteringAnExistingIdReplacesItsFactoryInPlace) {
    FreshRegistry registry;
    registry->registerServer("weather",
                             [] { return std::make_shared<FakeServer>("weather", QStringList{"forecast"}); });

    EXPECT_EQ(registry->availableTypes(), kBuiltInTypes);
    const auto server = registry->create("weather");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->tools().size(), 1u);
    EXPECT_EQ(registry->availableServers().front().toolNames, QStringList{"forecast"});

    // A factory that breaks leaves only its own entry out of the catalogue.
    registry->registerServer("pdf", []() -> norbrel::InternalMcpServerPtr { throw std::runtime_error("no fonts"); });
    LogCapture logs;
    EXPECT_EQ(registry->availableServers().size(), 20u);
    EXPECT_TRUE(logs.contains("[MCP Registry] Could not create pdf: Exception: no fonts"));
}

TEST(Hub_Registry, RegistryServersAreRegisteredOnceAndUnregisteredByDefinitionId) {
    FreshRegistry registry;
    const std::vector<norbrel_api::GithubMcpServerDefinition> active = {definition("a1", "Alpha"),
                                                                        definition("b2", "Beta")};
    {
        LogCapture logs;
        registry->registerGithubMcpServers(active);
        EXPECT_TRUE(logs.contains("[MCP Registry] Registered GitHub MCP: gh_mcp_a1 (Alpha)"));
        EXPECT_TRUE(logs.contains("[MCP Registry] Registered GitHub MCP: gh_mcp_b2 (Beta)"));
    }
    {
        LogCapture logs;
        registry->registerGithubMcpServers(active);
        EXPECT_FALSE(logs.contains("Registered GitHub MCP"));
    }
    QStringList expected = kBuiltInTypes;
    expected << "gh_mcp_a1"
             << "gh_mcp_b2";
    EXPECT_EQ(registry->availableTypes(), expected);

    const auto bridge = registry->create("gh_mcp_a1");
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->type(), "gh_mcp_a1");
    EXPECT_EQ(bridge->displayName(), "Alpha");
    EXPECT_EQ(registry->availableServers().back().toolCount, 0);

    {
        LogCapture logs;
        registry->unregisterGithubMcpServer("a1");
        registry->unregisterGithubMcpServer("never-there");
        EXPECT_TRUE(logs.contains("[MCP Registry] Unregistered GitHub MCP: a1"));
        EXPECT_TRUE(logs.contains("[MCP Registry] Unregistered GitHub MCP: never-there"));
    }
    expected.removeAll("gh_mcp_a1");
    EXPECT_EQ(registry->availableTypes(), expected);
}
