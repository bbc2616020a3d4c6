// The Agent & Tools tab in a real window under Xvfb: the window opens the
// website group and starts a crawl of the fixture site, which runs to its end;
// then the keyboard walks to "Add Subagent" and opens the sub-agent dialog.
// Each step is photographed.

#include "tests/norbrel/mcp/servers/website_fixtures.h"
#include "tests/support/desktop_flow.h"

#include <gtest/gtest.h>

using test_support::DesktopFlow;

namespace {

TEST(Ui_AgentToolsDesktop, ACrawlRunsAndTheSubAgentDialogOpens) {
    website_test::FixtureSite site;
    ASSERT_TRUE(site.isUp());
    DesktopFlow flow(QStringLiteral(NORBREL_ASSISTANT_SETTINGS_WINDOW_BINARY), QSize(1280, 900));
    if (!flow.available()) GTEST_SKIP() << flow.error().toStdString();
    flow.environment().insert(QStringLiteral("NORBREL_TEST_ASSISTANT_TAB"), QStringLiteral("0"));
    flow.environment().insert(QStringLiteral("NORBREL_TEST_WEBSITE_URL"), site.baseUrl());
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow(QStringLiteral("^Assistant Settings Window$")).isEmpty());
    ASSERT_TRUE(flow.waitForLog("[UI] Dialog shown: assistantSettings")) << flow.log().right(2000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("agentModeButton"))) << flow.log().right(2000).toStdString();
    ASSERT_TRUE(flow.waitForLog("[UI] Crawl: 1 / ")) << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("crawl_running"));
    ASSERT_TRUE(flow.waitForLog("[UI] Index run ended")) << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("crawl_done"));
    EXPECT_GE(site.requestedPaths().size(), 2);

    ASSERT_TRUE(flow.focusOn(QStringLiteral("addSubAgentButton"), QStringLiteral("Tab"), 40))
        << flow.log().right(3000).toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitForLog("[UI] Focus: templateBox")) << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("subagent_dialog"));
    flow.stop();
}

} // namespace
