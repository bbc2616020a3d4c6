// The tools dialog of a remote server in the built program, by keyboard, as
// a user meets a server that takes the connection and never answers: closing
// the dialog makes the playground synchronise its servers again, and the
// dialog opened once more waits for that synchronisation's connect. Its
// Cancel leaves the dialog idle at once, and sends nothing to the server.
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/loopback_http_server.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

TEST(Ui_ServerToolsDesktop, CancelWhileTheSyncConnectsASilentServerLeavesTheDialogIdle) {
    test_support::LoopbackHttpServer silent;
    silent.setFallback([](const test_support::RecordedRequest&) {
        test_support::FakeResponse r;
        r.noResponse = true;
        return r;
    });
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
    app_test::saveLanguage(QStringLiteral("en"));
    mcp_core::McpServerConfig::Fields f;
    f.id = QStringLiteral("silent");
    f.name = QStringLiteral("Silent");
    f.url = silent.baseUrl();
    f.mcpEndpoint = QStringLiteral("/mcp");
    app_test::savePlaygroundServers({mcp_core::McpServerConfig(f)});

    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(logs(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
    ASSERT_TRUE(app_test::openAssistantSettings(flow)) << flow.log().right(3000).toStdString();
    // The third tab, "MCP Servers".
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() != "playgroundSettings"; }));
    flow.repeat("ctrl+Tab", 2);

    // Opened and closed: the close synchronises the servers, whose connect then waits on the server.
    const QByteArray shown = "[UI] Dialog shown: ";
    ASSERT_TRUE(focus("discoverButton"));
    int dialogs = flow.countInLog(shown);
    flow.keys({"space"});
    ASSERT_TRUE(logs(shown, dialogs + 1));
    ASSERT_TRUE(focus("serverToolsClose"));
    const int before = silent.requestCount();
    flow.keys({"space"});
    ASSERT_TRUE(silent.waitForRequests(before + 1, DesktopFlow::kWaitMs)) << "the synchronisation's connect";

    // Opened again while that connect waits: this dialog's connect waits for it.
    ASSERT_TRUE(focus("discoverButton"));
    dialogs = flow.countInLog(shown);
    flow.keys({"space"});
    ASSERT_TRUE(logs(shown, dialogs + 1));
    ASSERT_TRUE(focus("connectCancel"));
    flow.shot("tools_connecting");

    const QByteArray ended = "[Playground] Failed to connect/discover tools for Silent: CancelledException";
    const int endedBefore = flow.countInLog(ended);
    const int requests = silent.requestCount();
    flow.keys({"space"});
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(logs(ended, endedBefore + 1));
    // Without the Cancel the connect would wait out the dialog's 30 s limit; the bound leaves room for
    // the key's delivery and the log's reading on a loaded machine.
    EXPECT_LT(clock.elapsed(), 10000) << "the dialog's connect ended at its Cancel";
    // The retry of the idle dialog takes the focus once it is drawn.
    ASSERT_TRUE(focus("retryButton"));
    flow.shot("tools_cancelled");
    EXPECT_EQ(silent.requestCount(), requests) << "the Cancel started no handshake";

    ASSERT_TRUE(focus("serverToolsClose"));
    flow.keys({"space"});
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: assistantSettingsDialog"));
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();
}

} // namespace
