// Where the keyboard is after each change of page in the built program, on a
// wide screen with the unpinned sidebar: after Ctrl+S in the task editor and
// after Back from the builder it is in the list and the sidebar stays folded;
// Esc on an open drop-down in the editor closes the drop-down and nothing
// more; Ctrl+R in the builder runs the task at once, also on coming back from
// the agent editor.
#include "norbrel/database/task_database_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/norbrel/screens/visual_builder/builder_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

// The sidebar is folded: it was never expanded, or its last change folded it.
bool sidebarFolded(const DesktopFlow& flow) {
    const QByteArray all = flow.log();
    return all.lastIndexOf("[UI] Sidebar expanded") < all.lastIndexOf("[UI] Sidebar folded") ||
           !all.contains("[UI] Sidebar expanded");
}

TEST(Ui_PageFocusDesktop, TheKeyboardStaysInThePageAndEscClosesOnlyTheDropDown) {
    test_support::FakeLlmProvider provider;
    test_support::openai::Reply answer;
    answer.content = "Erledigt.";
    answer.usage = test_support::openai::Usage{12, 7, 19};
    provider.enqueueRepeated(test_support::openai::streamResponse(test_support::openai::streamChunks(answer)), 12);
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(1440, 900));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    // The focus has come to rest on `name` (a focus that moves on is followed to its end).
    const auto focusRestsOn = [&flow](const QString& name) -> ::testing::AssertionResult {
        if (flow.focusOn(name, QStringLiteral("F13"), 0)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the focus is on " << flow.focused().toStdString() << ", not on " << name.toStdString();
    };

    // A model in the keyring and a task of two agents in a row, A then B.
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = provider.url("/v1"),
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        const auto t = builder_test::task(
            {builder_test::agent(QStringLiteral("a")), builder_test::agent(QStringLiteral("b"))}, {"a>b"});
        test_support::await(norbrel::TaskDatabaseService::instance().saveTask(t));
        test_support::resetProcessWideServices();
    }

    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(focusRestsOn("taskTable")) << "the list's page takes the keyboard on its list";
    EXPECT_TRUE(sidebarFolded(flow));

    // The editor by the row's "Edit"; the routing mode's drop-down opened and closed by Esc.
    flow.keys({"Tab", "Return"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    ASSERT_TRUE(flow.dismissMissingHintsWarning()) << flow.focused().toStdString();
    ASSERT_TRUE(focusRestsOn("taskName"));
    flow.keys({"alt+5"});
    ASSERT_TRUE(flow.focusOn("routingMode")) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Popup shown: QComboBoxPrivateContainer"));
    flow.shot("drop_down_open");
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Popup closed: QComboBoxPrivateContainer"));
    ASSERT_TRUE(focusRestsOn("routingMode")) << "the keyboard went back to the drop-down";
    EXPECT_EQ(flow.countInLog("[UI] Page shown: WorkflowListScreen"), 1) << "Esc left the editor too";
    EXPECT_EQ(flow.countInLog("[UI] Dialog shown: unsavedChangesDialog"), 0) << "Esc asked to leave the editor";
    flow.shot("drop_down_closed_editor_open");

    // Ctrl+S saves and goes back: the keyboard is in the list, the sidebar stays folded.
    flow.keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));
    ASSERT_TRUE(focusRestsOn("taskTable"));
    EXPECT_TRUE(sidebarFolded(flow)) << flow.log().right(3000).toStdString();
    flow.shot("list_after_save");

    // The builder by the row's "Visual Builder": Ctrl+R runs the task with no click first.
    flow.keys({"Tab", "Tab", "Return"});
    ASSERT_TRUE(logs("[UI] Page shown: visualBuilderScreen"));
    flow.keys({"ctrl+r"});
    ASSERT_TRUE(logs("[VisualBuilder] Node state: a running"));
    ASSERT_TRUE(logs("[VisualBuilder] Run ended"));

    // Agent A configured and left unchanged: back in the builder, Ctrl+R works at once again.
    ASSERT_TRUE(focusRestsOn("builderCanvas"));
    flow.keys({"Tab", "Return"});
    ASSERT_TRUE(logs("[UI] Page shown: AgentEditScreen"));
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Page shown: visualBuilderScreen", 2));
    ASSERT_TRUE(focusRestsOn("builderCanvas"));
    EXPECT_TRUE(sidebarFolded(flow));
    flow.keys({"ctrl+r"});
    ASSERT_TRUE(logs("[VisualBuilder] Run ended", 2));
    flow.shot("builder_after_second_run");

    // Back from the builder: the list again, with the keyboard, the sidebar folded.
    ASSERT_TRUE(flow.focusOn("leadingButton", QStringLiteral("shift+Tab"))) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 3));
    ASSERT_TRUE(focusRestsOn("taskTable"));
    EXPECT_TRUE(sidebarFolded(flow));
    flow.shot("list_after_builder");
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();
    test_support::resetProcessWideServices();
}

} // namespace
