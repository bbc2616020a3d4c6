// The Registry tab of the assistant settings in the built program, by
// keyboard: the catalogue over a loopback registry, the form of "Filesystem"
// with the program's working folder, and its install running against an npm
// registry that never answers, until Cancel ends it.
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_wide_services.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;
using test_support::FakeResponse;
using test_support::RecordedRequest;

TEST(Ui_LocalServersDesktop, TheRegistryTabTheFormAndARunningInstall) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    const auto focus = [&flow](const QString& name,
                               const QString& key = QStringLiteral("Tab")) -> ::testing::AssertionResult {
        if (flow.focusOn(name, key, 80)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no focus on " << name.toStdString() << ", at " << flow.focused().toStdString();
    };

    test_support::LoopbackHttpServer registry;
    registry.route("GET", "/v0.1/servers", [](const RecordedRequest&) {
        nlohmann::ordered_json body;
        body["servers"] = nlohmann::ordered_json::array(
            {{{"server",
               {{"name", "io.example/weather"},
                {"title", "Hosted Weather"},
                {"description", "Forecasts over streamable HTTP"},
                {"remotes", {{{"type", "streamable-http"}, {"url", "https://weather.example/mcp"}}}}}}}});
        return FakeResponse::json(body);
    });
    // An npm registry that takes the request and never answers: the install keeps running.
    test_support::LoopbackHttpServer silentNpm;
    silentNpm.setFallback([](const RecordedRequest&) {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    flow.environment().insert("NORBREL_MCP_REGISTRY_URL", registry.baseUrl());
    flow.environment().insert("npm_config_registry", silentNpm.baseUrl() + "/");
    flow.environment().insert("npm_config_prefix", flow.home().path() + "/npm-prefix");
    flow.environment().insert("npm_config_cache", flow.home().path() + "/npm-cache");
    flow.environment().insert("npm_config_fetch_retries", "0");
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = "http://127.0.0.1:9/v1",
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        test_support::resetProcessWideServices();
    }

    ASSERT_TRUE(flow.start());
    const QString window = flow.waitForWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    // A start with a model opens on the Assistant page.
    ASSERT_TRUE(logs(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
    ASSERT_TRUE(focus("playgroundSettings"));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: assistantSettingsDialog"));
    // The fourth tab, "Registry".
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() != "playgroundSettings"; }));
    flow.repeat("ctrl+Tab", 3);
    // The two views are one exclusive group: the arrow keys move between them.
    ASSERT_TRUE(focus("viewMyServers"));
    flow.keys({"Right"});
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "viewRegistry"; })) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(registry.waitForRequests(1, DesktopFlow::kWaitMs)) << flow.log().right(4000).toStdString();
    EXPECT_TRUE(registry.lastRequest().header("User-Agent").startsWith("Norbrel/"));
    // The picture once the cross-fade has ended.
    ASSERT_TRUE(logs("[McpServerRegistryTab] View shown: registryView"));
    flow.shot("registry_tab");

    // The first row is "Filesystem": opened, installed, it asks for its folder first.
    ASSERT_TRUE(focus("rowExpand"));
    flow.keys({"space"});
    ASSERT_TRUE(focus("rowInstall"));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: editLocalMcpDialog"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "nameField"; })) << flow.focused().toStdString();
    flow.shot("filesystem_form");

    ASSERT_TRUE(focus("executeButton"));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: installProgressDialog"));
    ASSERT_TRUE(silentNpm.waitForRequests(1, DesktopFlow::kWaitMs)) << flow.log().right(4000).toStdString();
    flow.shot("install_running");
    // Esc leaves it running; its Cancel ends it.
    flow.keys({"Escape"});
    ASSERT_TRUE(focus("installCancel"));
    flow.keys({"space"});
    ASSERT_TRUE(focus("installClose"));
    flow.shot("install_cancelled");
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog closed: installProgressDialog"));
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: assistantSettingsDialog"));

    EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();
}

} // namespace
