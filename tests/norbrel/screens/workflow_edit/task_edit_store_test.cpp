// The editor's save through the task list into a real database file with the
// real cipher: what is stored reads back as saved, keys are sealed, and a run
// recorded while the editor was open is not undone by the save.
#include "norbrel/screens/workflow_edit/task_edit_state.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/providers/app_scope.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/coro.h"

#include <nlohmann/json.hpp>

namespace {

using norbrel::TaskEditEnvironment;
using norbrel::TaskEditState;
using norbrel_api::Agent;
using norbrel_api::ExecutionPlan;
using norbrel_api::TaskExecution;
using norbrel_api::TaskLlmConfig;
using norbrel_api::WorkflowTask;
using test_support::await;
using Json = mcp_core::Json;

// Each test edits through a TaskEditState, writes through the scope's task list and reads back
// through store(), so an assertion sees what reached the database and not what the editor or the
// list still holds in memory.
class Ui_TaskEditStore : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        useRealCipher();
        // The scope comes last, once storage and cipher are in place; TearDown goes the other way
        // round, because the task list reads from that same database.
        scope = std::make_unique<norbrel::AppScope>();
    }
    void TearDown() override {
        await(scope->taskList().reload());
        scope.reset();
        StorageFixture::TearDown();
    }

    norbrel::TaskDatabaseService& store() { return norbrel::taskDatabaseService(); }
    void save(TaskEditState& state) {
        const WorkflowTask task = state.buildTask();
        // The flag goes along with the task because the built task alone does not tell whether the
        // schedule was touched; the save needs it to decide if recorded next run times still hold.
        await(scope->taskList().saveEditedTask(task, state.scheduleChanged()));
    }
    // The stored JSON without the time of the last write.
    static Json comparable(const WorkflowTask& t) {
        Json j = t.toJson(norbrel_api::ParamsForm::Plain);
        j.erase("updated_at");
        return j;
    }

    std::unique_ptr<norbrel::AppScope> scope;
};

// The id is fixed at "t1" so tests can read and delete the row by name. No run is recorded yet, so
// a run count of 1 later can only come from the run the test adds.
WorkflowTask twoAgentTask() {
    TaskLlmConfig::Options llm;
    llm.apiKey = QString("sk-agent-one");
    Agent::Options first;
    first.llmConfig = TaskLlmConfig("openai", "gpt-x", llm);
    first.systemPrompt = "Research";
    WorkflowTask::Options o;
    o.agents = {Agent("a1", "Researcher", "Find it", first), Agent("a2", "Writer", "Write it")};
    o.tags = {"weekly"};
    return WorkflowTask("t1", "Digest", "", ExecutionPlan("0 8 * * *"), o);
}

TEST_F(Ui_TaskEditStore, ASavedTaskReopensEqualWithItsKeySealed) {
    TaskEditState state(std::nullopt, TaskEditEnvironment{});
    state.name = "Digest";
    state.fields().prompt = "Find it";
    state.fields().llm.provider = "openai";
    state.fields().llm.model = "gpt-x";
    state.fields().llm.apiKey = "sk-agent-one";
    state.fields().llmEdited = true;
    // The prompt set after this call belongs to the second agent, so the key typed above stays
    // with the first one, at agents[0].
    state.addAgent();
    state.fields().prompt = "Write it";
    // Built once and kept, since both the lookup by id and the comparison need the very task that
    // was saved.
    const WorkflowTask built = state.buildTask();
    await(scope->taskList().saveEditedTask(built, state.scheduleChanged()));

    const auto stored = await(store().getTask(built.id()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(comparable(*stored), comparable(built));
    // Raw SQL goes around the task service, which hands the key back in readable form; only this
    // way does the test see the text as it lies in the table.
    const auto rows = await(norbrel::DuckDbService::instance().query(
        "SELECT json_extract_string(data, '$.agents[0].llm_config.api_key') FROM tasks WHERE id = ?", {built.id()}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][0].toText().startsWith("enc_v1:")) << rows[0][0].toText().toStdString();

    // Opened again and saved without an edit: the same task.
    TaskEditState again(*stored, TaskEditEnvironment{});
    save(again);
    EXPECT_EQ(comparable(*await(store().getTask(built.id()))), comparable(*stored));
    EXPECT_EQ(scope->taskList().tasks().size(), 1u) << "the list reloaded";
}

TEST_F(Ui_TaskEditStore, ARunRecordedWhileEditingSurvivesTheSave) {
    for (const bool changeSchedule : {false, true}) {
        SCOPED_TRACE(changeSchedule ? "schedule changed" : "same schedule");
        const WorkflowTask original = twoAgentTask();
        await(store().saveTask(original));
        // The editor now holds a copy with a run count of 0. Writing that copy back whole would
        // wipe out the run recorded below.
        TaskEditState state(*await(store().getTask("t1")), TaskEditEnvironment{});

        // The scheduler records a run while the editor is open.
        const auto ranAt = *mcp_core::DateTime::fromFields(2026, 3, 5, 8, 0);
        const auto nextAt = *mcp_core::DateTime::fromFields(2026, 3, 6, 8, 0);
        await(store().updateExecutionWith("t1", [ranAt, nextAt](WorkflowTask t) {
            auto run = t.execution().options();
            run.runCount += 1;
            run.lastRun = ranAt;
            run.nextRun = nextAt;
            // The newest run goes to the front of the history.
            run.history.insert(run.history.begin(), norbrel_api::TaskRunRecord(ranAt, true));
            std::vector<Agent> agents = t.agents();
            // Run times are kept twice, on the task and on the agent, so the save has to preserve
            // both.
            agents[0] = agents[0].copyWith({.lastRun = ranAt, .nextRun = nextAt});
            return t.copyWith({.execution = TaskExecution(run), .agents = agents});
        }));

        state.fields().prompt = "Find it faster";
        // The recorded next run, 6 March at 08:00, follows from the old cron line. With the new
        // one at 09:00 it no longer holds and is expected empty, while the last run is history and
        // stays.
        if (changeSchedule) state.cron = "0 9 * * *";
        save(state);

        const auto saved = await(store().getTask("t1"));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->agents()[0].prompt(), "Find it faster");
        EXPECT_EQ(saved->execution().runCount(), 1);
        EXPECT_EQ(saved->execution().history().size(), 1u);
        EXPECT_EQ(saved->execution().lastRun(), ranAt);
        EXPECT_EQ(saved->agents()[0].lastRun(), ranAt);
        if (changeSchedule) {
            EXPECT_EQ(saved->executionPlan().cronExpression(), "0 9 * * *");
            EXPECT_FALSE(saved->execution().nextRun());
            EXPECT_FALSE(saved->agents()[0].nextRun());
        } else {
            EXPECT_EQ(saved->execution().nextRun(), nextAt);
            EXPECT_EQ(saved->agents()[0].nextRun(), nextAt);
        }
        EXPECT_EQ(saved->tags(), QStringList{"weekly"});
        // Clears the row so the second round starts from a fresh "t1" with a run count of 0.
        await(store().deleteTask("t1"));
    }
}

// With the row gone there is no stored run state to merge with, so the save has to write the
// editor's copy as a whole: the new name and both agents, including the one never touched.
TEST_F(Ui_TaskEditStore, ATaskDeletedWhileEditingIsSavedNew) {
    await(store().saveTask(twoAgentTask()));
    TaskEditState state(*await(store().getTask("t1")), TaskEditEnvironment{});
    await(store().deleteTask("t1"));
    state.name = "Digest again";
    save(state);
    const auto saved = await(store().getTask("t1"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name(), "Digest again");
    EXPECT_EQ(saved->agents().size(), 2u);
}

} // namespace
