// The assistant settings' Agent & Tools tab in the built program on a real X
// server, opened from the Assistant page and driven only by keys: the website
// group is opened, the fixture site's address typed in and crawled to its end;
// then the keyboard walks to "Add Subagent" and opens the sub-agent dialog.
// Each step is photographed.

#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/norbrel/mcp/servers/website_fixtures.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

using test_support::DesktopFlow;

namespace {

TEST(Ui_AgentToolsDesktop, ACrawlRunsAndTheSubAgentDialogOpens) {
    website_test::FixtureSite site;
    ASSERT_TRUE(site.isUp());
    test_support::FakeLlmProvider provider;
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 900));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    app_test::saveDefaultProfile(provider.url("/v1"));
    app_test::saveLanguage(QStringLiteral("en"));
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(flow.waitForLog(QByteArray("[UI] Page shown: ") + DesktopFlow::kAssistantPage));
    ASSERT_TRUE(app_test::openAssistantSettings(flow)) << flow.log().right(3000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("agentModeButton"))) << flow.log().right(2000).toStdString();

    // The website group opens; its address field takes the site, Enter adds it.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("groupExpand_website_search"), QStringLiteral("Tab"), 60))
        << flow.log().right(3000).toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.focusOn(QStringLiteral("websiteUrlInput"))) << flow.log().right(3000).toStdString();
    flow.type(site.baseUrl());
    flow.keys({QStringLiteral("Return")});
    ASSERT_TRUE(flow.waitForLog("[UI] Website addresses: 1")) << flow.log().right(3000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("crawlButton"))) << flow.log().right(3000).toStdString();
    flow.keys({QStringLiteral("space")});
    ASSERT_TRUE(flow.waitForLog("[UI] Crawl: 1 / ")) << flow.log().right(3000).toStdString();
    flow.shot(QStringLiteral("crawl_running"));
    ASSERT_TRUE(flow.waitForLog("[UI] Crawl ended")) << flow.log().right(3000).toStdString();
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
