// The agent editor in the built program, by keyboard, on a wide and on a
// narrow screen: from the builder's card to the editor, a conditional branch
// to the next agent, Ctrl+S, and the builder draws the branch's model badge;
// the Tools tab and a device push chosen on the Output tab; the second of two
// agents saved untouched, after which a run still goes through both.
#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/norbrel/screens/visual_builder/builder_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using test_support::DesktopFlow;

TEST(Ui_AgentEditorDesktop, ConfigureAConditionalBranchSaveAndTheGraphShowsIt) {
    struct Screen {
        const char* name;
        QSize size;
        // Narrow: the home is the start page, and its "Workflows" leads to the list.
        bool startPage;
        // The list's view on this screen, and the Tab presses from it to the row's "Visual Builder".
        const char* list;
        int tabs;
    };
    const std::vector<Screen> screens{
        {"wide", QSize(1280, 800), false, "taskTable", 2},
        {"narrow", QSize(700, 900), true, "taskCards", 4},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), screen.size);
        if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
        const auto logs = [&flow](const QByteArray& line) -> ::testing::AssertionResult {
            if (flow.waitForLog(line)) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                                 << flow.log().right(6000).toStdString();
        };
        {
            // A model (never asked here: the start then offers tool hints, not the set-up).
            test_support::await(
                norbrel::LlmSettingsService::instance().save({.apiKey = "sk-flow",
                                                              .baseUrl = "http://127.0.0.1:9/v1",
                                                              .model = "qwen2.5",
                                                              .provider = norbrel::LlmProvider::openaiCompatible}));
            // Two agents without routing: A stops, B waits.
            const auto t = builder_test::task(
                {builder_test::agent(QStringLiteral("a")), builder_test::agent(QStringLiteral("b"))}, {"a>:stop"});
            test_support::await(norbrel::TaskDatabaseService::instance().saveTask(t));
            test_support::resetProcessWideServices();
        }
        ASSERT_TRUE(flow.start());
        ASSERT_FALSE(flow.waitForWindow().isEmpty());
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
        // The canvas focuses the task's card first; Tab moves to agent A, Return configures it.
        ASSERT_TRUE(flow.focusOn(QStringLiteral("builderCanvas"))) << flow.focused().toStdString();
        flow.keys({"Tab", "Return"});
        ASSERT_TRUE(logs("[UI] Page shown: AgentEditScreen"));
        flow.keys({"alt+4"});
        ASSERT_TRUE(flow.focusOn(QStringLiteral("routingMode"))) << flow.focused().toStdString();
        flow.shot(QStringLiteral("%1_editor").arg(QString::fromLatin1(screen.name)));
        // From "None" down to "Conditional": one branch to B appears.
        flow.keys({"Down", "Down"});
        ASSERT_TRUE(logs("[TaskEdit] Routing mode 3 for agent 0"));
        flow.keys({"ctrl+s"});
        ASSERT_TRUE(logs("[AgentEdit] Saving agent a of task t1"));
        // The builder is shown again once the save has closed the editor.
        ASSERT_TRUE(flow.waitForLog("[UI] Page shown: visualBuilderScreen", 2)) << flow.log().right(4000).toStdString();
        ASSERT_TRUE(flow.focusOn(QStringLiteral("leadingButton"))) << flow.focused().toStdString();
        flow.shot(QStringLiteral("%1_graph_with_branch").arg(QString::fromLatin1(screen.name)));
        EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();

        const auto saved = test_support::await(norbrel::TaskDatabaseService::instance().getTask("t1"));
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->edges().size(), 1u);
        EXPECT_EQ(saved->edges()[0].op(), "llm_eval");
        EXPECT_EQ(saved->edges()[0].targetAgentId(), "b");
        test_support::resetProcessWideServices();
    }
}

TEST(Ui_AgentEditorDesktop, ToolsAndOutputTabsByKeyboardSaveADevicePush) {
    struct Screen {
        const char* name;
        QSize size;
        bool startPage;
        const char* list;
        int tabs;
    };
    const std::vector<Screen> screens{
        {"wide", QSize(1280, 800), false, "taskTable", 2},
        {"narrow", QSize(700, 900), true, "taskCards", 4},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), screen.size);
        if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
        const auto logs = [&flow](const QByteArray& line) -> ::testing::AssertionResult {
            if (flow.waitForLog(line)) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                                 << flow.log().right(6000).toStdString();
        };
        {
            test_support::await(
                norbrel::LlmSettingsService::instance().save({.apiKey = "sk-flow",
                                                              .baseUrl = "http://127.0.0.1:9/v1",
                                                              .model = "qwen2.5",
                                                              .provider = norbrel::LlmProvider::openaiCompatible}));
            const auto t = builder_test::task(
                {builder_test::agent(QStringLiteral("a")), builder_test::agent(QStringLiteral("b"))}, {"a>:stop"});
            test_support::await(norbrel::TaskDatabaseService::instance().saveTask(t));
            test_support::resetProcessWideServices();
        }
        ASSERT_TRUE(flow.start());
        ASSERT_FALSE(flow.waitForWindow().isEmpty());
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
        ASSERT_TRUE(flow.focusOn(QStringLiteral("builderCanvas"))) << flow.focused().toStdString();
        flow.keys({"Tab", "Return"});
        ASSERT_TRUE(logs("[UI] Page shown: AgentEditScreen"));
        // Alt+1: the Tools tab, the Toolbox switch first.
        flow.keys({"alt+1"});
        ASSERT_TRUE(flow.focusOn(QStringLiteral("switch_toolbox"))) << flow.focused().toStdString();
        flow.shot(QStringLiteral("%1_tools").arg(QString::fromLatin1(screen.name)));
        // Alt+6: the Output tab's channel choice; the last of the seven is the device push.
        flow.keys({"alt+6"});
        ASSERT_TRUE(flow.focusOn(QStringLiteral("outputChannel"))) << flow.focused().toStdString();
        flow.repeat(QStringLiteral("Down"), 6);
        ASSERT_TRUE(flow.focusOn(QStringLiteral("pushTitle"))) << flow.focused().toStdString();
        flow.type(QStringLiteral("Report ready"));
        flow.shot(QStringLiteral("%1_output_push").arg(QString::fromLatin1(screen.name)));
        flow.keys({"ctrl+s"});
        ASSERT_TRUE(logs("[AgentEdit] Saving agent a of task t1"));
        // The builder is shown again once the save has closed the editor.
        ASSERT_TRUE(flow.waitForLog("[UI] Page shown: visualBuilderScreen", 2)) << flow.log().right(4000).toStdString();
        ASSERT_TRUE(flow.focusOn(QStringLiteral("leadingButton"))) << flow.focused().toStdString();
        EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();

        const auto saved = test_support::await(norbrel::TaskDatabaseService::instance().getTask("t1"));
        ASSERT_TRUE(saved);
        const auto& push = saved->agents().front().notification().push();
        ASSERT_TRUE(push);
        EXPECT_EQ(push->title().value_or(""), "Report ready");
        EXPECT_FALSE(saved->agents().front().notification().email());
        test_support::resetProcessWideServices();
    }
}

// Two agents that follow each other by the list's order: the second agent's
// editor saved with no edit, then a run from the builder. The chain stays
// whole: both agents are asked, the run's log does not end the sequence at
// the second, and the stored task is the one from before the save.
TEST(Ui_AgentEditorDesktop, AnUntouchedSaveOfTheSecondAgentKeepsTheChain) {
    test_support::FakeLlmProvider provider;
    std::atomic<int> asked{0};
    std::atomic<bool> askedA{false};
    std::atomic<bool> askedB{false};
    provider.server().route("POST", "/v1/chat/completions", [&](const test_support::RecordedRequest& r) {
        if (r.body.contains("Prompt of A")) askedA = true;
        if (r.body.contains("Prompt of B")) askedB = true;
        test_support::openai::Reply reply;
        reply.content = "answer " + std::to_string(++asked);
        if (r.json().value("stream", false))
            return test_support::openai::streamResponse(test_support::openai::streamChunks(reply));
        return test_support::openai::completionResponse(reply);
    });
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY), QSize(1280, 800));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        flow.shot(QStringLiteral("failed"));
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    {
        test_support::await(
            norbrel::LlmSettingsService::instance().save({.apiKey = "sk-flow",
                                                          .baseUrl = provider.url("/v1"),
                                                          .model = "qwen2.5",
                                                          .provider = norbrel::LlmProvider::openaiCompatible}));
        // The agents carry an entry for every offered built-in server, as the editor's first save writes them.
        const auto withOffered = [](norbrel_api::Agent a) {
            int n = 0;
            const auto entries =
                norbrel::tools_tab::withOfferedEntries({}, norbrel::InternalMcpRegistry::instance().availableServers(),
                                                       false, [&] { return QStringLiteral("e%1").arg(++n); });
            return a.copyWith({.internalMcps = entries});
        };
        const auto t = builder_test::task({withOffered(builder_test::agent(QStringLiteral("a"))),
                                           withOffered(builder_test::agent(QStringLiteral("b")))});
        test_support::await(norbrel::TaskDatabaseService::instance().saveTask(t));
        test_support::resetProcessWideServices();
    }
    const auto before = test_support::await(norbrel::TaskDatabaseService::instance().getTask("t1"));
    ASSERT_TRUE(before);
    test_support::resetProcessWideServices();
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(flow.focusOn(QStringLiteral("taskTable"))) << flow.focused().toStdString();
    flow.repeat(QStringLiteral("Tab"), 2);
    flow.keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: visualBuilderScreen"));
    // The task's card, agent A, agent B: Return configures B.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("builderCanvas"))) << flow.focused().toStdString();
    flow.keys({"Tab", "Tab", "Return"});
    ASSERT_TRUE(logs("[UI] Page shown: AgentEditScreen"));
    flow.shot(QStringLiteral("second_agent_editor"));
    flow.keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: visualBuilderScreen", 2));
    ASSERT_TRUE(flow.focusOn(QStringLiteral("builderCanvas"))) << flow.focused().toStdString();
    flow.shot(QStringLiteral("builder_after_save"));
    flow.keys({"ctrl+r"});
    ASSERT_TRUE(logs("[VisualBuilder] Run ended"));
    EXPECT_EQ(flow.countInLog("[VisualBuilder] Node state: a success"), 1);
    EXPECT_EQ(flow.countInLog("[VisualBuilder] Node state: b success"), 1) << "the second agent's card did not run";
    EXPECT_TRUE(askedA.load() && askedB.load()) << "A asked: " << askedA << ", B asked: " << askedB;
    // The run's log as the user copies it from the log window beside the cards.
    ASSERT_TRUE(flow.focusOn(QStringLiteral("logWindowCopy"))) << flow.focused().toStdString();
    flow.shot(QStringLiteral("builder_after_run"));
    const QString runLog = flow.copiedBy({QStringLiteral("space")});
    ASSERT_FALSE(runLog.isEmpty()) << "nothing copied from the run's log";
    for (const QString& ended : {norbrel::LEn().runNextScheduled(), norbrel::LDe().runNextScheduled()})
        EXPECT_FALSE(runLog.contains(ended)) << runLog.toStdString();
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();

    const auto saved = test_support::await(norbrel::TaskDatabaseService::instance().getTask("t1"));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->agents()[1].executionPlan());
    EXPECT_EQ(saved->toJson().dump(2), before->toJson().dump(2)) << "the save with no edit changed the task";
    test_support::resetProcessWideServices();
}

} // namespace
