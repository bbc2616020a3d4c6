// The tool server library's outside catalogues in the built program on a
// real X server, by keyboard: from the Settings page's "MCP Server Registry"
// tile to each catalogue tab, every catalogue served by a loopback fake.
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>

namespace {

using test_support::DesktopFlow;
using test_support::FakeResponse;
using test_support::RecordedRequest;

nlohmann::ordered_json fixture(const char* name) {
    QFile f(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/catalog/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return nlohmann::ordered_json::parse(f.readAll().toStdString());
}

TEST(Ui_ToolServerCataloguesDesktop, EachCatalogueTabOnItsFake) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = "http://127.0.0.1:9/v1",
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        test_support::resetProcessWideServices();
    }
    test_support::LoopbackHttpServer fake;
    fake.route("GET", "/registry.json", [](const RecordedRequest&) {
        return FakeResponse::json({{"servers", nlohmann::ordered_json::array()}});
    });
    fake.route("GET", "/v0/servers",
               [](const RecordedRequest&) { return FakeResponse::json(fixture("library_registry_page1.json")); });
    fake.route("GET", "/smithery/servers",
               [](const RecordedRequest&) { return FakeResponse::json(fixture("library_smithery_page.json")); });
    fake.route("GET", "/api/mcp/v1/servers",
               [](const RecordedRequest&) { return FakeResponse::json(fixture("library_glama_page1.json")); });
    auto& env = flow.environment();
    env.insert("NORBREL_GITHUB_MCP_REGISTRY_URL", fake.baseUrl() + "/registry.json");
    env.insert("NORBREL_MCP_REGISTRY_URL", fake.baseUrl());
    env.insert("NORBREL_SMITHERY_REGISTRY_URL", fake.baseUrl() + "/smithery");
    env.insert("NORBREL_SMITHERY_SERVER_URL", fake.baseUrl() + "/hosted");
    env.insert("NORBREL_GLAMA_CATALOG_URL", fake.baseUrl() + "/api/mcp/v1");

    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openSettings()) << flow.log().right(4000).toStdString();

    // The desktop features card's registry tile follows the scripts card's
    // three tiles and the Python tools tile.
    ASSERT_TRUE(flow.focusOn("featureTile", "Tab", 200)) << flow.focused().toStdString();
    for (int tile = 0; tile < 4; ++tile) {
        const int before = flow.countInLog("[UI] Focus: featureTile");
        flow.keys({"Tab"});
        ASSERT_TRUE(flow.waitUntil([&] { return flow.countInLog("[UI] Focus: featureTile") > before; }));
    }
    for (int attempt = 0; attempt < 3 && flow.countInLog("[UI] Page shown: githubMcpRegistryScreen") == 0; ++attempt) {
        flow.keys({"Return"});
        if (flow.waitForLog("[UI] Page shown: githubMcpRegistryScreen", 1, 5000)) break;
        flow.keys({"Tab"});
        ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() != "featureTile"; }));
        ASSERT_TRUE(flow.focusOn("featureTile", "Tab", 200)) << flow.focused().toStdString();
    }
    ASSERT_TRUE(logs("[UI] Page shown: githubMcpRegistryScreen"));

    // Ctrl+Tab walks the sources: My Servers, the curated list, Glama, the registry, Smithery.
    ASSERT_TRUE(flow.focusOn("source_manual", "Tab", 60)) << flow.focused().toStdString();
    flow.keys({"ctrl+Tab", "ctrl+Tab"});
    ASSERT_TRUE(logs("[MCP Registry] Catalogue page loaded: glama (2 entries)"));
    flow.waitUntil([] { return false; }, 500);
    // The curated servers head the tab; the directory's own cards follow them.
    ASSERT_TRUE(flow.focusOn("expandCatalogueCard", "Tab", 80)) << flow.focused().toStdString();
    flow.keys({"space"});
    // Open, its guessed package is the next stop of the keyboard.
    ASSERT_TRUE(flow.focusOn("packageName", "Tab", 5)) << flow.focused().toStdString();
    flow.shot("glama");

    ASSERT_TRUE(flow.focusOn("source_glama", "shift+Tab", 80)) << flow.focused().toStdString();
    flow.keys({"ctrl+Tab"});
    ASSERT_TRUE(logs("[MCP Registry] Catalogue page loaded: pulsemcp (2 entries)"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "source_pulsemcp"; })) << flow.focused().toStdString();
    flow.waitUntil([] { return false; }, 500); // the page drawn before the picture
    flow.shot("official_registry");

    flow.keys({"ctrl+Tab"});
    ASSERT_TRUE(logs("[MCP Registry] Catalogue page loaded: smithery (2 entries)"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "source_smithery"; })) << flow.focused().toStdString();
    flow.waitUntil([] { return false; }, 500); // the page drawn before the picture
    flow.shot("smithery");
    EXPECT_EQ(flow.stop(), 0);
}

} // namespace
