// The task editor's form against the run: what it shows and saves is what the
// next run sends to the model (the scripted provider), for a task without
// agents, with one agent, and with several.
#include "norbrel/screens/workflows/workflow_edit_screen.h"

#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/workflows/local_run.h"
#include "tests/norbrel/services/runner/run_fixtures.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

using norbrel::WorkflowEditScreen;
using norbrel_api::Agent;
using norbrel_api::ExecutionPlan;
using norbrel_api::WorkflowTask;
using run_test::reply;
using test_support::await;

// A task goes in through the rig's store, is changed through the form, and is then judged twice:
// as read back from the store and as the prompts the provider received.
class Ui_WorkflowEdit : public ::testing::Test {
protected:
    void TearDown() override {
        // Let a reload the saves started finish before the database closes.
        await(scope->taskList().reload());
        // Reset here rather than left to the destructor, so the scope is gone while the rig still
        // exists.
        scope.reset();
    }

    // The stored task after the form, opened on `task`, saved these edits.
    WorkflowTask edit(const WorkflowTask& task, const QString& name, const QString& prompt, const QString& systemPrompt,
                      const QString& cron) {
        // Stored first, so the save works on an existing task and the read by id below finds the
        // saved version.
        rig.store(task);
        WorkflowEditScreen form(task, &scope->taskList());
        form.nameField()->setText(name);
        form.promptField()->setPlainText(prompt);
        form.systemPromptField()->setPlainText(systemPrompt);
        form.cronField()->setText(cron);
        await(form.save());
        const auto stored = rig.stored(task.id());
        EXPECT_TRUE(stored);
        // A missing task is already recorded by the check above; returning the unedited one lets
        // the caller's comparisons fail instead of dereferencing an empty optional.
        return stored.value_or(task);
    }
    // The user prompts the provider received for one run of the stored task.
    QStringList runPrompts(const WorkflowTask& task, int answers) {
        // One answer per expected request: a run of two agents needs answers = 2.
        for (int i = 0; i < answers; ++i) rig.provider.enqueue(reply("done " + std::to_string(i)));
        // The provider keeps the requests of earlier runs. With one request already made, before
        // is 1 and mid(1) leaves only this run's prompts.
        const int before = rig.provider.requestCount();
        auto local = std::make_shared<norbrel::LocalRun>(task, norbrel::RunLogSink{});
        EXPECT_TRUE(await(local->run()));
        return run_test::userPrompts(rig.provider).mid(before);
    }
    // Collected in request order, so last() belongs to the newest run. A request without messages
    // adds nothing.
    QStringList systemPrompts() const {
        QStringList out;
        for (const auto& request : rig.provider.requests())
            for (const auto& m : request.json().value("messages", mcp_core::Json::array()))
                if (m.value("role", "") == "system") out << QString::fromStdString(m.value("content", std::string()));
        return out;
    }

    run_test::RunRig rig;
    std::unique_ptr<norbrel::AppScope> scope = std::make_unique<norbrel::AppScope>();
};

TEST_F(Ui_WorkflowEdit, TheEditedPromptIsWhatTheNextRunSends) {
    struct Case {
        const char* what;
        WorkflowTask task;
    };
    // The agent has its own schedule and system prompt, both different from the values typed
    // below, so one that the save left alone would show.
    Agent::Options scheduled;
    scheduled.executionPlan = ExecutionPlan("0 8 * * *");
    scheduled.systemPrompt = QStringLiteral("Old system");
    WorkflowTask::Options oneAgent;
    oneAgent.agents = {Agent("a1", "Daily", "Old prompt", scheduled)};
    const std::vector<Case> cases = {
        {"no agents (an example or a copy)", run_test::task("none", {})},
        {"one agent named after the task",
         WorkflowTask("one", "Daily", "Old prompt", ExecutionPlan("0 8 * * *"), oneAgent)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WorkflowTask saved = edit(c.task, "Renamed", "New prompt", "New system", "@manual");
        ASSERT_EQ(saved.agents().size(), 1u);
        const Agent& agent = saved.agents().front();
        EXPECT_EQ(agent.prompt(), "New prompt");
        EXPECT_EQ(agent.systemPrompt(), std::optional<QString>("New system"));
        EXPECT_EQ(agent.name(), "Renamed") << "the lone agent carries the task's name";
        // An agent's own plan is optional: it must follow the new schedule when there is one,
        // while the task's plan is checked in both cases.
        if (agent.executionPlan()) {
            EXPECT_EQ(agent.executionPlan()->cronExpression(), "@manual");
        }
        EXPECT_EQ(saved.executionPlan().cronExpression(), "@manual");
        EXPECT_EQ(runPrompts(saved, 1), QStringList{"New prompt"});
        EXPECT_TRUE(systemPrompts().last().contains("New system"));
    }
}

// With two agents the form's prompt belongs to the first one only, and the new task name "Team"
// must not rename "Researcher", unlike the lone agent above.
TEST_F(Ui_WorkflowEdit, SeveralAgentsShowAndTakeTheFirstAgentsPromptAndKeepTheOthers) {
    const Agent second("a2", "Writer", "Write it");
    const WorkflowTask task = run_test::task("team", {Agent("a1", "Researcher", "Find it"), second},
                                             {run_test::edge("a1", "always", "", "a2")});
    {
        WorkflowEditScreen form(task, &scope->taskList());
        EXPECT_EQ(form.promptField()->toPlainText(), "Find it") << "the form shows what runs first";
    }
    const WorkflowTask saved = edit(task, "Team", "Find it quickly", "", "@manual");
    ASSERT_EQ(saved.agents().size(), 2u);
    EXPECT_EQ(saved.agents()[0].name(), "Researcher");
    EXPECT_EQ(saved.agents()[0].prompt(), "Find it quickly");
    EXPECT_EQ(saved.agents()[1], second);
    // The edge from a1 to a2 makes the second agent run after the first, hence two queued answers
    // and two prompts.
    EXPECT_EQ(runPrompts(saved, 2), (QStringList{"Find it quickly", "Write it"}));
}

// nullopt means there is no task to start from. The cron field is left untouched, so the schedule
// checked at the end is the form's default.
TEST_F(Ui_WorkflowEdit, ANewTaskGetsOneAgentNamedAgentOne) {
    WorkflowEditScreen form(std::nullopt, &scope->taskList());
    form.nameField()->setText("Fresh");
    form.promptField()->setPlainText("Say hi");
    const WorkflowTask t = form.editedTask();
    ASSERT_EQ(t.agents().size(), 1u);
    EXPECT_EQ(t.agents().front().name(), "Agent 1");
    EXPECT_EQ(t.agents().front().prompt(), "Say hi");
    EXPECT_EQ(t.executionPlan().cronExpression(), "0 8 * * *");
}

} // namespace
