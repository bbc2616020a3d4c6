// The tools dialog of a remote server in the built program, in German, as a
// user meets a server that has passed its first probe and not yet sent its
// tool list: the dialog waits for the synchronisation's connect, says that it
// queries the server (no process starts for a remote server), and its
// Abbrechen leaves the cancelled state with its retry, never an empty list.
// Once the server answers, the dialog shows the tool.
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_mcp_http_server.h"

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

TEST(Ui_ToolsDialogCancelDesktop, ACancelRightAfterTheProbeShowsTheCancelledStateInGerman) {
    test_support::FakeMcpHttpServer server;
    server.addTool({{"name", "echo"}, {"description", "Gibt den Text zurück."}});
    test_support::HeldAnswers held(server, "tools/list");
    test_support::FakeLlmProvider provider;
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    const auto focus = [&flow](const QString& name) -> ::testing::AssertionResult {
        if (flow.focusOn(name, QStringLiteral("Tab"), 80)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "no focus on " << name.toStdString() << ", at " << flow.focused().toStdString();
    };

    app_test::saveDefaultProfile(provider.url("/v1"));
    app_test::saveLanguage(QStringLiteral("de"));
    mcp_core::McpServerConfig::Fields f;
    f.id = QStringLiteral("probed");
    f.name = QStringLiteral("Geprüft");
    f.url = server.baseUrl();
    f.mcpEndpoint = QStringLiteral("/mcp");
    app_test::savePlaygroundServers({mcp_core::McpServerConfig(f)});

    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(logs(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
    // The synchronisation's connect has passed the probe and the handshake and waits for the list.
    ASSERT_TRUE(flow.waitUntil([&] { return held.arrived() >= 1; })) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(app_test::openAssistantSettings(flow)) << flow.log().right(3000).toStdString();
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() != "playgroundSettings"; }));
    flow.repeat("ctrl+Tab", 2); // the third tab, "MCP-Server"

    const QByteArray shown = "[UI] Dialog shown: ";
    ASSERT_TRUE(focus("discoverButton"));
    const int dialogs = flow.countInLog(shown);
    flow.keys({"space"});
    ASSERT_TRUE(logs(shown, dialogs + 1));
    // Waiting for the synchronisation's connect: the dialog offers its Cancel.
    ASSERT_TRUE(focus("connectCancel"));
    flow.shot("tools_querying_de");

    flow.keys({"space"});
    // The cancelled state takes its retry; no list was read.
    ASSERT_TRUE(focus("retryButton"));
    flow.shot("tools_cancelled_de");

    // The server answers: the synchronisation reads the list, and the dialog shows it.
    held.release(1);
    ASSERT_TRUE(flow.waitUntil([&] { return flow.log().contains("Loaded 1 tools"); }))
        << flow.log().right(4000).toStdString();
    ASSERT_TRUE(focus("serverToolsClose"));
    flow.shot("tools_listed_de");
    flow.keys({"space"});
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: assistantSettingsDialog"));
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();
}

} // namespace
