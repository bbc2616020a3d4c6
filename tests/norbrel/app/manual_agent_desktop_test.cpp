// A later agent run only by hand, in the built program as a new user meets
// it (a first start, so in German), by keyboard: a workflow of two agents
// whose second is given "@manual" and then other retries, saved, then
// "Jetzt ausführen" (Ctrl+R on the list): only the first agent is asked, and
// the run's log says that the sequence ends before the second.
#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/keyring_session.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using test_support::DesktopFlow;

TEST(Ui_ManualAgentDesktop, ASecondAgentSetToManualIsNotRunWithTheFirstAndTheLogSaysWhy) {
    test_support::FakeLlmProvider provider;
    std::atomic<int> asked{0};
    std::atomic<bool> askedFirst{false};
    std::atomic<bool> askedSecond{false};
    provider.server().route("POST", "/v1/chat/completions", [&](const test_support::RecordedRequest& r) {
        if (r.body.contains("Sammle die Zahlen")) askedFirst = true;
        if (r.body.contains("Schreibe den Bericht")) askedSecond = true;
        test_support::openai::Reply reply;
        reply.content = "Antwort " + std::to_string(++asked);
        if (r.json().value("stream", false))
            return test_support::openai::streamResponse(test_support::openai::streamChunks(reply));
        return test_support::openai::completionResponse(reply);
    });
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_FAIL() << flow.error().toStdString();
    {
        // The keyring outlives a test's home: this start is a first start.
        const auto keyring = norbrel::SecureStorage::forBusAddress(test_support::KeyringSession::busAddress());
        for (const QString& key : test_support::await(keyring->readAll()).keys())
            test_support::await(keyring->remove(key));
    }
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        flow.shot(QStringLiteral("failed"));
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    const auto focusOn = [&flow](const char* name) -> ::testing::AssertionResult {
        if (flow.focusOn(QString::fromLatin1(name), QStringLiteral("Tab"), 90)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no focus on " << name << ", at " << flow.focused().toStdString();
    };

    // A first start: the notice that a model is needed, the model set up in the first step's dialog.
    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(logs("[UI] Dialog shown: configurationRequired"));
    flow.keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: startupWizardScreen"));
    ASSERT_TRUE(focusOn("stepButton"));
    flow.keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: llmSettingsDialog"));
    ASSERT_TRUE(focusOn("modelField"));
    flow.keys({"ctrl+a"});
    flow.type("qwen2.5");
    ASSERT_TRUE(focusOn("apiKeyField"));
    flow.type("sk-flow");
    ASSERT_TRUE(focusOn("baseUrlField"));
    flow.keys({"ctrl+a"});
    flow.type(provider.url("/v1"));
    flow.keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog closed: llmSettingsDialog"));

    // A new workflow: "Sammeln", then "Berichten".
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(focusOn("emptyBrowse"));
    flow.keys({"ctrl+n"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "taskName"; })) << flow.focused().toStdString();
    flow.type("Wochenbericht");
    ASSERT_TRUE(focusOn("agentName"));
    flow.keys({"ctrl+a"});
    flow.type("Sammeln");
    flow.keys({"alt+2"});
    ASSERT_TRUE(focusOn("promptField"));
    flow.type("Sammle die Zahlen.");
    ASSERT_TRUE(focusOn("addAgentButton"));
    flow.keys({"space"});
    ASSERT_TRUE(focusOn("agentName"));
    flow.keys({"ctrl+a"});
    flow.type("Berichten");
    flow.keys({"alt+2"});
    ASSERT_TRUE(focusOn("promptField"));
    flow.type("Schreibe den Bericht.");

    // Its schedule: "@manual", then five retries.
    flow.keys({"alt+6"});
    ASSERT_TRUE(focusOn("agentCron"));
    flow.shot("second_agent_runs_with_task");
    flow.type("@manual");
    // "@manual" is the first of the texts typed on the way that passes the check.
    ASSERT_TRUE(logs("[TaskEdit] Agent schedule edited: agent 1"));
    ASSERT_TRUE(focusOn("agentMaxRetries"));
    flow.keys({"ctrl+a"});
    flow.type("5");
    ASSERT_TRUE(logs("[TaskEdit] Agent schedule edited: agent 1", 2));
    flow.shot("second_agent_manual_with_retries");
    flow.keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));
    flow.shot("saved");

    // "Jetzt ausführen".
    ASSERT_TRUE(focusOn("taskTable"));
    flow.keys({"ctrl+r"});
    ASSERT_TRUE(logs("[UI] Dialog shown: ExecutionFlowDialog"));
    ASSERT_TRUE(logs("[ExecDialog] success: Ausführung abgeschlossen."));
    flow.shot("run_done");
    const QString log = QString::fromUtf8(flow.log());
    // The line the run's log shows, in German.
    const QString why = QStringLiteral("[ExecDialog] info: [Sammeln] ") + norbrel::LDe().runNextExecutor() +
                        QStringLiteral("Berichten") + norbrel::LDe().runNextScheduled();
    EXPECT_TRUE(log.contains(why)) << "the log does not say why the run ends:\n" << log.right(6000).toStdString();
    EXPECT_TRUE(askedFirst.load()) << "the first agent was not asked";
    EXPECT_FALSE(askedSecond.load()) << "the second agent ran with the first";
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: ExecutionFlowDialog"));
    EXPECT_EQ(flow.stop(), 0) << flow.log().right(6000).toStdString();

    const auto tasks = test_support::await(norbrel::TaskDatabaseService::instance().getAllTasks());
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_EQ(tasks.front().agents().size(), 2u);
    const auto& plan = tasks.front().agents()[1].executionPlan();
    ASSERT_TRUE(plan) << "the second agent's plan was dropped";
    EXPECT_EQ(plan->cronExpression(), "@manual");
    EXPECT_EQ(plan->maxRetries(), 5);
    test_support::resetProcessWideServices();
}

} // namespace
