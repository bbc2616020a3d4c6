// The remote MCP servers page in the built program on a real X server, by
// keyboard: from the first start's settings page to "Open Remote Servers",
// the MCP reference server added through the form and tested, and its tools
// opened in the viewer; in German, the same server tested from its card.
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/server_everything.h"

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

class Ui_ExternalToolsDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY));
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
    }
    ::testing::AssertionResult logs(const QByteArray& line, int count = 1) {
        if (flow->waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow->log().right(6000).toStdString();
    }
    std::unique_ptr<DesktopFlow> flow;
};

TEST_F(Ui_ExternalToolsDesktop, AddTheReferenceServerAndOpenItsTools) {
    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(everything.port());

    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();
    // The third step's button is "Open Remote Servers".
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    for (int step = 2; step <= 3; ++step) {
        flow->keys({"Tab"});
        // The focus has left the step's button before the next one is looked for.
        ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() != "stepButton"; })) << flow->focused().toStdString();
        ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    }
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: ExternalToolsSettingsScreen"));

    ASSERT_TRUE(flow->focusOn("nameField")) << flow->focused().toStdString();
    flow->type("Everything");
    flow->keys({"Tab"});
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() == "serverUrlField"; })) << flow->focused().toStdString();
    flow->type(base);
    flow->keys({"Return"}); // runs the test
    ASSERT_TRUE(flow->focusOn("addButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->focusOn("discoverButton")) << flow->focused().toStdString();
    flow->shot("server_list");
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Page shown: McpToolsViewerScreen"));
    // The line tells that a session began, never its id.
    ASSERT_TRUE(logs("[MCP Tools Viewer] Session established (Mcp-Session-Id: ***)"));
    ASSERT_TRUE(flow->focusOn("expandButton")) << flow->focused().toStdString();
    flow->shot("tools_viewer");
    flow->keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Page shown: ExternalToolsSettingsScreen", 2));
}

} // namespace

// In German: the reference server added without a key and tested from its
// card: the card says no key is needed and its dot is green.
TEST_F(Ui_ExternalToolsDesktop, AKeylessServerTestedFromItsCardInGerman) {
    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(everything.port());
    // A screen tall enough for the whole card below the form.
    flow = std::make_unique<DesktopFlow>(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 1100));
    ASSERT_TRUE(flow->available()) << flow->error().toStdString();
    app_test::saveLanguage(QStringLiteral("de"));

    ASSERT_TRUE(flow->startAtFirstRunPage()) << flow->log().right(4000).toStdString();
    ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    for (int step = 2; step <= 3; ++step) {
        flow->keys({"Tab"});
        ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() != "stepButton"; })) << flow->focused().toStdString();
        ASSERT_TRUE(flow->focusOn("stepButton")) << flow->focused().toStdString();
    }
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: ExternalToolsSettingsScreen"));
    ASSERT_TRUE(flow->focusOn("nameField")) << flow->focused().toStdString();
    flow->type("Everything");
    flow->keys({"Tab"});
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focused() == "serverUrlField"; })) << flow->focused().toStdString();
    flow->type(base);
    ASSERT_TRUE(flow->focusOn("addButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(flow->focusOn("testServerButton")) << flow->focused().toStdString();
    flow->shot("card_before_test");
    flow->keys({"space"});
    ASSERT_TRUE(logs("[ExternalTools] Card test of Everything answered"));
    flow->waitUntil([] { return false; }, 800); // what was just drawn is on the picture
    flow->shot("card_after_test");
    EXPECT_EQ(flow->stop(), 0);
}
