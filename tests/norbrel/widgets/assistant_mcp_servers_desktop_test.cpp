// The MCP Servers tab in a real window under Xvfb, driven by keys: the
// reference server connected and tested, then the catalogue over a loopback
// registry, photographed in English and German.

#include "tests/support/desktop_flow.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/server_everything.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using test_support::DesktopFlow;

namespace {

TEST(Ui_McpServersDesktop, TheTabAndTheCatalogueByKeyboard) {
    test_support::ServerEverything everything;
    if (!everything.start()) GTEST_SKIP() << everything.error().toStdString();
    test_support::LoopbackHttpServer registry;
    registry.route("GET", "/v0/servers", [](const test_support::RecordedRequest&) {
        QFile f(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/catalog/official_registry_servers.json"));
        f.open(QIODevice::ReadOnly);
        return test_support::FakeResponse::json(nlohmann::ordered_json::parse(f.readAll().toStdString()));
    });
    DesktopFlow flow(QStringLiteral(NORBREL_ASSISTANT_SETTINGS_WINDOW_BINARY), QSize(1280, 820));
    if (!flow.available()) GTEST_SKIP() << flow.error().toStdString();
    flow.environment().insert(QStringLiteral("NORBREL_TEST_ASSISTANT_TAB"), QStringLiteral("2"));
    flow.environment().insert(QStringLiteral("NORBREL_TEST_MCP_SERVER"),
                              QStringLiteral("http://127.0.0.1:%1").arg(everything.port()));
    flow.environment().insert(QStringLiteral("NORBREL_MCP_REGISTRY_URL"), registry.baseUrl());

    for (const char* language : {"en", "de"}) {
        flow.environment().insert(QStringLiteral("NORBREL_TEST_LANGUAGE"), QString::fromLatin1(language));
        ASSERT_TRUE(flow.start());
        ASSERT_FALSE(flow.waitForWindow(QStringLiteral("^Assistant Settings Window$")).isEmpty());
        ASSERT_TRUE(flow.waitForLog("[UI] Dialog shown: assistantSettings")) << flow.log().right(2000).toStdString();
        ASSERT_TRUE(flow.focusOn(QStringLiteral("testButton"))) << flow.log().right(2000).toStdString();
        flow.keys({QStringLiteral("space")});
        ASSERT_TRUE(flow.waitForLog("[UI] Server Everything: online")) << flow.log().right(3000).toStdString();
        ASSERT_TRUE(flow.waitForLog("[UI] MCP operation ended")) << flow.log().right(3000).toStdString();
        flow.shot(QStringLiteral("mcp_tab_") + QString::fromLatin1(language));

        const auto asked = registry.requests().size();
        ASSERT_TRUE(flow.focusOn(QStringLiteral("addCatalogButton"), QStringLiteral("shift+Tab")))
            << flow.log().right(2000).toStdString();
        flow.keys({QStringLiteral("space")});
        ASSERT_TRUE(flow.waitUntil([&] { return registry.requests().size() > asked; }));
        // The rows are drawn a moment after the page arrived; the picture only.
        QTest::qWait(800);
        flow.shot(QStringLiteral("catalogue_") + QString::fromLatin1(language));
        flow.stop();
    }
    EXPECT_EQ(registry.lastRequest().query, "limit=40");
}

} // namespace
