// The Agent & Tools tab in a real window under Xvfb, driven only by keys: the
// website group is expanded, a crawl of the fixture site runs to its end,
// then the sub-agent dialog opens; each step is photographed.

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
    ASSERT_TRUE(flow.focusOn(QStringLiteral("groupExpand:group_tile_website_search"), QStringLiteral("Tab"), 120))
        << flow.log().right(3000).toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitForLog("[UI] Focus: groupExpand:group_tile_website_search", 2));
    // The section's controls follow the rebuilt group in the Tab order.
    const bool reached = flow.focusOn(QStringLiteral("crawlButton"), QStringLiteral("Tab"), 60) ||
                         flow.focusOn(QStringLiteral("crawlButton"), QStringLiteral("shift+Tab"), 160);
    ASSERT_TRUE(reached) << flow.log().right(3000).toStdString();
    flow.keys({QStringLiteral("Return")});
    ASSERT_TRUE(flow.waitForLog("[UI] Crawl: 1 / ")) << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("crawl_running"));
    ASSERT_TRUE(flow.waitForLog("[UI] Index run ended")) << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("crawl_done"));
    EXPECT_GE(site.requestedPaths().size(), 2);

    ASSERT_TRUE(flow.focusOn(QStringLiteral("addSubAgentButton"), QStringLiteral("shift+Tab"), 120))
        << flow.log().right(3000).toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitForLog("[UI] Focus: templateBox")) << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("subagent_dialog"));
    flow.stop();
}

} // namespace
