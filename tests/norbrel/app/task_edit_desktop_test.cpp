// The task editor in the built program, by keyboard: a new task with a
// second agent, the question on Esc and on closing the window, and the task
// still listed after a restart.
#include "norbrel/database/task_database_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

TEST(Ui_TaskEditDesktop, ANewTaskAsksOnEscAndOnCloseAndIsListedAfterARestart) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };

    // A model in the keyring, so the first start asks for nothing.
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = "http://127.0.0.1:9/v1",
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        test_support::resetProcessWideServices();
    }

    ASSERT_TRUE(flow.start());
    const QString window = flow.waitForWindow();
    ASSERT_FALSE(window.isEmpty());
    // A start with a model and no tool hints offers to write them first: later.
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(flow.focusOn("emptyBrowse")) << flow.focused().toStdString();

    // Ctrl+N: the editor starts in the name; a second agent by its button.
    flow.keys({"ctrl+n"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "taskName"; })) << flow.focused().toStdString();
    flow.type("Morgenbericht");
    ASSERT_TRUE(flow.focusOn("addAgentButton")) << flow.focused().toStdString();
    flow.keys({"space"});
    flow.shot("new_task_two_agents");

    // Esc asks; "Keep editing" stays in the editor with the edits.
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog shown: unsavedChangesDialog"));
    flow.shot("esc_asks");
    ASSERT_TRUE(flow.focusOn("keepEditingButton")) << flow.focused().toStdString();
    flow.keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog closed: unsavedChangesDialog"));
    EXPECT_EQ(flow.countInLog("[UI] Page shown: WorkflowListScreen"), 1) << "still in the editor";
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "addAgentButton"; })) << flow.focused().toStdString();

    // Closing the window asks too; Enter is "Save", and the program ends by itself.
    ASSERT_TRUE(flow.closeWindow(window)) << flow.log().right(6000).toStdString();
    ASSERT_TRUE(logs("[UI] Dialog shown: unsavedChangesDialog", 2));
    flow.shot("close_asks");
    flow.keys({"Return"});
    ASSERT_TRUE(logs("[UI] Window closes"));
    ASSERT_TRUE(flow.waitForExit()) << "the program stayed open";
    EXPECT_EQ(flow.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(flow.process().exitCode(), 0) << flow.log().right(6000).toStdString();

    // Started again, the list holds the task.
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    // A start with a model and no tool hints offers to write them first: later.
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(flow.focusOn("taskTable")) << flow.focused().toStdString();
    flow.shot("listed_after_restart");
    EXPECT_EQ(flow.stop(), 0);

    const auto tasks = test_support::await(norbrel::TaskDatabaseService::instance().getAllTasks());
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.front().name(), "Morgenbericht");
    EXPECT_EQ(tasks.front().agents().size(), 2u);
    test_support::resetProcessWideServices();
}

} // namespace
