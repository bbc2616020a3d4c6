// The MCP Servers tab in the built program under Xvfb, opened from the
// Assistant page and driven by keys: the reference server connected and
// tested, then the catalogue over a loopback registry, photographed in
// English and German.

#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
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
    if (!everything.start()) GTEST_FAIL() << everything.error().toStdString();
    test_support::LoopbackHttpServer registry;
    registry.route("GET", "/v0/servers", [](const test_support::RecordedRequest&) {
        QFile f(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/catalog/official_registry_servers.json"));
        f.open(QIODevice::ReadOnly);
        return test_support::FakeResponse::json(nlohmann::ordered_json::parse(f.readAll().toStdString()));
    });
    test_support::FakeLlmProvider provider; // the default model; never asked
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 820));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    flow.environment().insert(QStringLiteral("NORBREL_MCP_REGISTRY_URL"), registry.baseUrl());
    app_test::saveDefaultProfile(provider.url("/v1"));
    mcp_core::McpServerConfig::Fields f;
    f.id = QStringLiteral("everything");
    f.name = QStringLiteral("Everything");
    f.url = QStringLiteral("http://127.0.0.1:%1").arg(everything.port());
    f.description = QStringLiteral("The MCP reference server");
    app_test::savePlaygroundServers({mcp_core::McpServerConfig(f)});

    for (const char* language : {"en", "de"}) {
        app_test::saveLanguage(QString::fromLatin1(language));
        ASSERT_TRUE(flow.start());
        ASSERT_FALSE(flow.waitForWindow().isEmpty());
        ASSERT_TRUE(flow.answerHintOfferLater()) << flow.log().right(4000).toStdString();
        ASSERT_TRUE(flow.waitForLog(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
        ASSERT_TRUE(app_test::openAssistantSettings(flow)) << flow.log().right(3000).toStdString();
        // The third tab.
        flow.keys({QStringLiteral("ctrl+Tab")});
        flow.keys({QStringLiteral("ctrl+Tab")});
        ASSERT_TRUE(flow.focusOn(QStringLiteral("testButton"))) << flow.log().right(2000).toStdString();
        flow.keys({QStringLiteral("space")});
        ASSERT_TRUE(flow.waitUntil([&] { return flow.log().contains("; online=Everything;"); }))
            << flow.log().right(3000).toStdString();
        // The test's own end: the card's buttons are enabled again.
        QTest::qWait(800);
        flow.shot(QStringLiteral("mcp_tab_") + QString::fromLatin1(language));

        const auto asked = registry.requests().size();
        ASSERT_TRUE(flow.focusOn(QStringLiteral("addCatalogButton"), QStringLiteral("shift+Tab")))
            << flow.log().right(2000).toStdString();
        flow.keys({QStringLiteral("space")});
        ASSERT_TRUE(flow.waitUntil([&] { return registry.requests().size() > asked; }));
        // The rows are drawn a moment after the page arrived; the picture only.
        QTest::qWait(800);
        flow.shot(QStringLiteral("catalogue_") + QString::fromLatin1(language));
        EXPECT_EQ(flow.stop(), 0);
    }
    EXPECT_EQ(registry.lastRequest().query, "limit=40");
}

} // namespace
