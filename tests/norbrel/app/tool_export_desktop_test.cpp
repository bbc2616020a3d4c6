// The tool list export in the built program, by keyboard: from the first
// start's settings page, the built-in tools card's export of all tools, the
// Markdown form chosen in the format menu, copied, and the sheet closed by Esc.
#include "tests/support/desktop_flow.h"

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

TEST(Ui_ToolExportDesktop, AllBuiltInToolsAsMarkdownByKeyboard) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };

    // A first start: the notice that a model is needed leads to the settings page.
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[UI] Dialog shown: configurationRequired"));
    flow.keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: startupWizardScreen"));

    ASSERT_TRUE(flow.focusOn("exportAllButton", "Tab", 80)) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog shown: toolListExportSheet"));
    flow.shot("export_sheet_openai");

    ASSERT_TRUE(flow.focusOn("exportFormat")) << flow.focused().toStdString();
    flow.keys({"Down", "Down"});
    flow.shot("export_sheet_markdown");
    ASSERT_TRUE(flow.focusOn("exportCopy", "shift+Tab")) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(logs("[ToolExport] Copied the markdown text of "));
    flow.shot("export_sheet_copied");

    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: toolListExportSheet"));
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();
}

} // namespace
