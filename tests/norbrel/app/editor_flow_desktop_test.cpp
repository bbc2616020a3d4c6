// The agent sections in the built program, by keyboard: a new workflow with
// the agents "Collect" and "Report", the route between them, a weekday
// schedule with two retries, web search on DuckDuckGo with seven results and
// a "+ Clone" sub-agent; saved, stored as edited and shown again on reopening.
#include "norbrel/database/task_database_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/coro.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/process_wide_services.h"

#include <gtest/gtest.h>

namespace {

using test_support::DesktopFlow;

TEST(Ui_EditorFlow, RoutingScheduleToolsAndASubAgentComeBackAfterReopening) {
    DesktopFlow flow(QStringLiteral(NORBREL_APP_BINARY));
    if (!flow.available()) GTEST_SKIP() << flow.error().toStdString();
    const auto logs = [&flow](const QByteArray& line, int count = 1) -> ::testing::AssertionResult {
        if (flow.waitForLog(line, count)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow.log().right(6000).toStdString();
    };
    const auto focusOn = [&flow](const char* name, const char* key = "Tab") -> ::testing::AssertionResult {
        if (flow.focusOn(QString::fromLatin1(name), QString::fromLatin1(key), 90)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no focus on " << name << ", at " << flow.focused().toStdString();
    };
    // Opening a task may warn about tools without hints, depending on timing: dismissed if so.
    const auto dismissHintWarning = [&flow] {
        const int before = flow.countInLog("[UI] Dialog shown: dialogFrame");
        if (flow.waitForLog("[UI] Dialog shown: dialogFrame", before + 1, 1500)) {
            flow.keys({"Escape"});
            flow.waitForLog("[UI] Dialog closed: dialogFrame", flow.countInLog("[UI] Dialog shown: dialogFrame"));
        }
    };
    {
        auto& llm = norbrel::LlmSettingsService::instance();
        test_support::await(llm.save({.apiKey = "sk-flow",
                                      .baseUrl = "http://127.0.0.1:9/v1",
                                      .model = "qwen2.5",
                                      .provider = norbrel::LlmProvider::openaiCompatible}));
        test_support::resetProcessWideServices();
    }

    ASSERT_TRUE(flow.start());
    ASSERT_FALSE(flow.waitForWindow().isEmpty());
    ASSERT_TRUE(flow.answerHintOfferLater()) << flow.focused().toStdString();
    ASSERT_TRUE(flow.openWorkflows()) << flow.log().right(4000).toStdString();
    ASSERT_TRUE(focusOn("emptyBrowse"));
    flow.keys({"ctrl+n"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    ASSERT_TRUE(flow.waitUntil([&] { return flow.focused() == "taskName"; })) << flow.focused().toStdString();
    flow.type("Weekday digest");

    // 1. Two agents, "Collect" and "Report".
    ASSERT_TRUE(focusOn("agentName"));
    flow.keys({"ctrl+a"});
    flow.type("Collect");
    ASSERT_TRUE(focusOn("addAgentButton"));
    flow.keys({"space"});
    ASSERT_TRUE(focusOn("agentName"));
    flow.keys({"ctrl+a"});
    flow.type("Report");
    flow.keys({"ctrl+Page_Up"});

    // 2. Collect routes to Report: the mode list's third entry.
    flow.keys({"alt+5"});
    ASSERT_TRUE(focusOn("routingMode"));
    flow.keys({"Down", "Down"});
    ASSERT_TRUE(logs("[TaskEdit] Routing mode 2 for agent 0"));
    flow.shot("routing");

    // 3. "Mon-Fri 9am" with two retries.
    flow.keys({"alt+6"});
    ASSERT_TRUE(focusOn("schedulePreset4"));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[TaskEdit] Agent schedule edited: agent 0"));
    ASSERT_TRUE(focusOn("agentMaxRetries"));
    flow.keys({"ctrl+a"});
    flow.type("2");
    flow.shot("schedule");

    // 4. Web search on DuckDuckGo with seven results.
    flow.keys({"alt+1"});
    ASSERT_TRUE(focusOn("switch_web_search"));
    flow.keys({"space"});
    ASSERT_TRUE(focusOn("param_web_search_provider"));
    flow.keys({"Down", "Down", "Down"});
    ASSERT_TRUE(focusOn("param_web_search_maxResults"));
    flow.keys({"ctrl+a"});
    flow.type("7");
    flow.shot("tools");

    // 6. A "+ Clone" sub-agent.
    flow.keys({"alt+4"});
    ASSERT_TRUE(focusOn("subAgentPreset_clone"));
    flow.keys({"space"});
    ASSERT_TRUE(logs("[TaskEdit] Sub-agents of agent 0: 1"));
    flow.shot("sub_agents");
    flow.keys({"alt+3"});
    flow.shot("llm");

    // 7. Saved, then opened again.
    flow.keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));
    ASSERT_TRUE(focusOn("taskTable"));
    flow.keys({"Tab", "Return"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen", 2));
    dismissHintWarning();
    // Each section again, with the focus in it so that it is in view.
    const char* const sections[][3] = {{"alt+5", "routingMode", "reopened_routing"},
                                       {"alt+6", "agentMaxRetries", "reopened_schedule"},
                                       {"alt+4", "subAgentPreset_clone", "reopened_sub_agents"},
                                       {"alt+1", "param_web_search_maxResults", "reopened_tools"}};
    for (const auto& section : sections) {
        flow.keys({QString::fromLatin1(section[0])});
        ASSERT_TRUE(focusOn(section[1]));
        flow.shot(QString::fromLatin1(section[2]));
    }
    // Reopened and left unchanged: no question on the way out.
    flow.keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 3));
    EXPECT_EQ(flow.stop(), 0);

    const auto tasks = test_support::await(norbrel::TaskDatabaseService::instance().getAllTasks());
    ASSERT_EQ(tasks.size(), 1u);
    const auto& t = tasks.front();
    ASSERT_EQ(t.agents().size(), 2u);
    const auto& collect = t.agents()[0];
    const auto& report = t.agents()[1];
    EXPECT_EQ(collect.name(), "Collect");
    EXPECT_EQ(report.name(), "Report");
    ASSERT_EQ(t.edges().size(), 1u);
    EXPECT_EQ(t.edges()[0].sourceAgentId(), collect.id());
    EXPECT_EQ(t.edges()[0].targetAgentId(), report.id());
    EXPECT_EQ(t.edges()[0].op(), "sequential");
    EXPECT_EQ(t.executionPlan().cronExpression(), "0 9 * * 1-5");
    EXPECT_EQ(t.executionPlan().maxRetries(), 2);
    const QString hint = t.executionPlan().scheduleHint().value_or(QString());
    EXPECT_TRUE(hint == "Mon-Fri 9am" || hint == QStringLiteral("Mo–Fr 9 Uhr")) << hint.toStdString();
    ASSERT_EQ(collect.subAgents().size(), 1u);
    EXPECT_EQ(collect.subAgents()[0].key(), "clone");
    EXPECT_TRUE(collect.enableDelegation());
    bool search = false;
    for (const auto& entry : collect.internalMcps())
        if (entry.mcpType() == "web_search" && entry.enabled()) {
            search = true;
            EXPECT_EQ(entry.initParams().value("provider", ""), "duckduckgo");
            EXPECT_EQ(entry.initParams().value("maxResults", 0), 7);
        }
    EXPECT_TRUE(search) << mcp_core::json::dump(t.toJson()).toStdString();
    test_support::resetProcessWideServices();
}

} // namespace
