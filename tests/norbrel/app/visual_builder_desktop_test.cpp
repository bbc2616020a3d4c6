// The visual builder in the built program, by keyboard, on a wide and on a
// narrow screen: from the task list to the builder, Ctrl+R runs the task, and
// every agent's card turns to success.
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

struct Screen {
    const char* name;
    QSize size;
    // Narrow: the home is the start page, and its "Workflows" leads to the list.
    bool startPage;
    // The list's view on this screen, and the Tab presses from it to the row's "Visual Builder".
    const char* list;
    int tabs;
    // Wide: the run shows its log window over the cards; Ctrl+L puts it away for the picture.
    bool logWindow;
};

TEST(Ui_VisualBuilderDesktop, FromTheListByKeyboardCtrlRRunsTheTaskAndTheCardsTurnGreen) {
    const std::vector<Screen> screens{
        {"wide", QSize(1280, 800), false, "taskTable", 2, true},  // edit, visual builder
        {"narrow", QSize(700, 900), true, "taskCards", 4, false}, // on/off, run, edit, visual builder
    };
    // One model server for both screens: the address saved in the keyring stays the same.
    test_support::FakeLlmProvider provider;
    test_support::openai::Reply answer;
    answer.content = "Erledigt.";
    answer.usage = test_support::openai::Usage{12, 7, 19};
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), screen.size);
        if (!flow.available()) GTEST_SKIP() << flow.error().toStdString();
        const auto logs = [&flow](const QByteArray& line) -> ::testing::AssertionResult {
            if (flow.waitForLog(line)) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                                 << flow.log().right(6000).toStdString();
        };
        provider.enqueueRepeated(test_support::openai::streamResponse(test_support::openai::streamChunks(answer)), 12);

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
        // A start with a model and no tool hints offers to write them first: later.
        ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
        if (screen.startPage) {
            ASSERT_TRUE(logs("[UI] Page shown: homeScreen"));
            ASSERT_TRUE(flow.focusOn("startWorkflows")) << flow.focused().toStdString();
            flow.keys({"space"});
            ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen"));
        } else {
            ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
        }
        ASSERT_TRUE(flow.focusOn(QString::fromLatin1(screen.list))) << flow.focused().toStdString();
        flow.repeat(QStringLiteral("Tab"), screen.tabs);
        flow.keys({"Return"});
        ASSERT_TRUE(logs("[UI] Page shown: visualBuilderScreen"));
        flow.shot(QStringLiteral("%1_builder").arg(QString::fromLatin1(screen.name)));

        flow.keys({"ctrl+r"});
        ASSERT_TRUE(logs("[VisualBuilder] Node state: a running"));
        ASSERT_TRUE(logs("[VisualBuilder] Node state: a success"));
        ASSERT_TRUE(logs("[VisualBuilder] Node state: b success"));
        ASSERT_TRUE(logs("[VisualBuilder] Run ended"));
        EXPECT_EQ(flow.countInLog("[VisualBuilder] Node state: a error"), 0);
        EXPECT_EQ(flow.countInLog("[VisualBuilder] Node state: b error"), 0);
        if (screen.logWindow) flow.keys({"ctrl+l"});
        // A focus change the log reports: the repaints the run's end asked for are done by then.
        ASSERT_TRUE(flow.focusOn("leadingButton")) << flow.focused().toStdString();
        flow.shot(QStringLiteral("%1_cards_green").arg(QString::fromLatin1(screen.name)));
        EXPECT_GE(provider.requestCount(), 2) << "one answer per agent at least";
        EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();
        test_support::resetProcessWideServices();
    }
}

} // namespace
