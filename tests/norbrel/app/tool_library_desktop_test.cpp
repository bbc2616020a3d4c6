// The tool server library in the built program on a real X server, by
// keyboard: from the first start's notice to the settings page's "MCP Server
// Registry" tile, the catalogue served on loopback, and its fixture card
// installed from the loopback npm registry.
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_npm_registry.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using test_support::DesktopFlow;

class Ui_ToolServerLibraryDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY));
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
    }
    ::testing::AssertionResult logs(const QByteArray& line) {
        if (flow->waitForLog(line)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }
    std::unique_ptr<DesktopFlow> flow;
};

TEST_F(Ui_ToolServerLibraryDesktop, InstallTheFixtureCardFromTheSettingsPage) {
    test_support::FakeNpmRegistry npm;
    QString published;
    ASSERT_TRUE(npm.publishFixtureServer("1.0.0", &published)) << published.toStdString();
    test_support::LoopbackHttpServer catalogue;
    const nlohmann::ordered_json servers = {
        {"servers", nlohmann::ordered_json::array({{{"name", "stdio-fixture"},
                                                    {"displayName", "Fixture Server"},
                                                    {"description", "Echoes what it is given"},
                                                    {"packageName", test_support::FakeNpmRegistry::kFixturePackage},
                                                    {"language", "nodejs"},
                                                    {"installType", "npm"},
                                                    {"category", "other"}}})}};
    catalogue.route("GET", "/registry.json", [servers](const test_support::RecordedRequest&) {
        return test_support::FakeResponse::json(servers);
    });
    auto& env = flow->environment();
    env.insert("NORBREL_GITHUB_MCP_REGISTRY_URL", catalogue.baseUrl() + "/registry.json");
    env.insert("npm_config_registry", npm.url());
    env.insert("npm_config_prefix", flow->home().file("npm"));
    env.insert("npm_config_cache", flow->home().file("npm-cache"));
    env.insert("npm_config_audit", "false");
    env.insert("npm_config_fund", "false");
    env.insert("npm_config_update_notifier", "false");

    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();

    // The desktop features card's tiles; the registry tile opens the library.
    // It follows the scripts card's three tiles and the Python tools tile:
    // each Tab that lands on the next tile is one more focus line.
    ASSERT_TRUE(flow->focusOn("featureTile", "Tab", 200)) << flow->focused().toStdString();
    for (int tile = 0; tile < 4; ++tile) {
        const int before = flow->countInLog("[UI] Focus: featureTile");
        flow->keys({"Tab"});
        ASSERT_TRUE(flow->waitUntil([&] { return flow->countInLog("[UI] Focus: featureTile") > before; }));
    }
    for (int attempt = 0; attempt < 3 && flow->countInLog("[UI] Page shown: githubMcpRegistryScreen") == 0; ++attempt) {
        flow->keys({"Return"});
        if (flow->waitForLog("[UI] Page shown: githubMcpRegistryScreen", 1, 5000)) break;
        flow->keys({"Tab"});
        ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() != "featureTile"; }));
        ASSERT_TRUE(flow->focusOn("featureTile", "Tab", 200)) << flow->focused().toStdString();
    }
    ASSERT_TRUE(logs("[UI] Page shown: githubMcpRegistryScreen"));
    flow->shot("my_servers");

    ASSERT_TRUE(flow->focusOn("source_norbrel", "Tab", 60)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->focusOn("expandCard", "Tab", 60)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->focusOn("installServer", "Tab", 60)) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[GhMcpRuntime] npm install done: stdio-fixture-server"));
    // The picture waits for the card to show its installed state.
    ASSERT_TRUE(logs("[Registry] Card installed: "));
    flow->shot("installed_card");
    EXPECT_EQ(flow->stop(), 0);
}

} // namespace
