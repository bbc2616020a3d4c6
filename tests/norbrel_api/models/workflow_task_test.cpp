// The workflow task: golden round trips of the current and the older forms,
// strict reading, defaults and copies.

#include "norbrel_api/models/workflow_task.h"

#include "mcp_core/utils/clock.h"
#include "tests/norbrel_api/models/records_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QUuid>

#include <functional>

using namespace norbrel_api;
using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;
using records_test::compact;
using records_test::J;

namespace {

Json fixture(const char* name) {
    QFile f(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/tasks/") + name);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return Json::object();
    }
    return Json::parse(f.readAll().toStdString());
}

std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The smallest task that reads.
Json minimalTask() {
    return J(R"({"id":"t1","name":"Task","execution_plan":{"cron_expression":"@manual"},
                 "created_at":"2025-01-01T10:00:00.000","updated_at":"2025-01-01T10:00:00.000"})");
}

} // namespace

TEST(Records_WorkflowTask, CurrentFormRoundTripsUnchanged) {
    const Json stored = fixture("current_task.json");
    const auto task = WorkflowTask::fromJson(stored);
    const Json written = task.toJson();
    // Same keys in the same order, same values: a stored task survives every save.
    EXPECT_EQ(written.dump(2), stored.dump(2));
    EXPECT_EQ(written.size(), 26u);

    EXPECT_EQ(task.agents().size(), 2u);
    EXPECT_EQ(task.edges()[0].op(), "llm_eval");
    EXPECT_FALSE(task.agents()[0].lastRun()->isUtc());
    // Task dates keep the zone the text gives.
    EXPECT_FALSE(task.createdAt().isUtc());
    EXPECT_TRUE(task.updatedAt().isUtc());
    EXPECT_EQ(WorkflowTask::fromJson(written), task);
}

TEST(Records_WorkflowTask, KeysStandInTheirOrderWithChainSettingsBetweenTagsAndCreation) {
    const std::vector<std::string> expected = {"id",
                                               "name",
                                               "description",
                                               "agent_id",
                                               "system_prompt",
                                               "prompt",
                                               "llm_config",
                                               "enabled",
                                               "chat_mode",
                                               "stop_after_tool_call",
                                               "execution_plan",
                                               "mcp_tools",
                                               "internal_mcps",
                                               "providers",
                                               "execution",
                                               "notification",
                                               "tags",
                                               "created_at",
                                               "updated_at",
                                               "agents",
                                               "edges",
                                               "enable_delegation",
                                               "sub_agents",
                                               "enable_episodic_memory",
                                               "memory_scope"};
    const WorkflowTask plain("t1", "Task", "", ExecutionPlan("@manual"));
    EXPECT_EQ(keysOf(plain.toJson()), expected);

    const WorkflowTask chained("t2", "Task", "", ExecutionPlan("@manual"),
                               {.chainConfig = TaskChainConfig({.isSubtask = true})});
    auto withChain = expected;
    withChain.insert(withChain.begin() + 17, "chain_config");
    EXPECT_EQ(keysOf(chained.toJson()), withChain);
    EXPECT_EQ(chained.toJson()["chain_config"].dump(), R"({"is_subtask":true})");
}

TEST(Records_WorkflowTask, OlderAgentAndEdgeKeysAreReadAndWrittenInTheCurrentForm) {
    const auto task = WorkflowTask::fromJson(fixture("legacy_executors_task.json"));
    EXPECT_EQ(task.toJson().dump(2), fixture("legacy_executors_task.expected.json").dump(2));
}

TEST(Records_WorkflowTask, ASinglePromptTaskGetsOneAgentWithANewIdOnEveryRead) {
    const Json stored = fixture("legacy_single_prompt_task.json");
    const auto first = WorkflowTask::fromJson(stored);
    const auto second = WorkflowTask::fromJson(stored);
    ASSERT_EQ(first.agents().size(), 1u);
    ASSERT_EQ(second.agents().size(), 1u);
    const QString id = first.agents()[0].id();
    EXPECT_NE(id, second.agents()[0].id());
    EXPECT_EQ(id, id.toLower());
    EXPECT_EQ(QUuid::fromString(id).version(), QUuid::Random);

    Json written = first.toJson();
    written["agents"][0]["id"] = "<synthesised>";
    EXPECT_EQ(written.dump(2), fixture("legacy_single_prompt_task.expected.json").dump(2));
}

TEST(Records_WorkflowTask, WhichAgentListIsRead) {
    const Json executors = J(R"([{"id":"x","name":"X","prompt":"p"}])");
    struct Case {
        const char* doc;
        std::function<void(Json&)> edit;
        std::vector<QString> agentNames;
    };
    const Case cases[] = {
        {"no agents, empty prompt", [](Json&) {}, {}},
        {"no agents, a prompt", [](Json& j) { j["prompt"] = "do it"; }, {"Task"}},
        {"agents absent, executors given", [&](Json& j) { j["executors"] = executors; }, {"X"}},
        {"agents null, executors given",
         [&](Json& j) {
             j["agents"] = nullptr;
             j["executors"] = executors;
         },
         {"X"}},
        {"agents empty hides executors",
         [&](Json& j) {
             j["agents"] = Json::array();
             j["executors"] = executors;
         },
         {}},
        {"agents empty hides executors, a prompt adds one",
         [&](Json& j) {
             j["agents"] = Json::array();
             j["executors"] = executors;
             j["prompt"] = "p";
         },
         {"Task"}},
        {"agents win over executors",
         [&](Json& j) {
             j["agents"] = J(R"([{"id":"a","name":"A","prompt":"p"}])");
             j["executors"] = executors;
         },
         {"A"}},
        {"agents given, a prompt adds nothing",
         [&](Json& j) {
             j["executors"] = executors;
             j["prompt"] = "p";
         },
         {"X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        Json j = minimalTask();
        c.edit(j);
        std::vector<QString> names;
        const WorkflowTask task = WorkflowTask::fromJson(j);
        for (const auto& a : task.agents()) names.push_back(a.name());
        EXPECT_EQ(names, c.agentNames);
    }
}

TEST(Records_WorkflowTask, AMinimalTaskReadsWithTheDefaults) {
    const auto task = WorkflowTask::fromJson(minimalTask());
    EXPECT_TRUE(task.enabled());
    EXPECT_EQ(task.prompt(), "");
    EXPECT_EQ(task.memoryScope(), "workflow_shared");
    EXPECT_TRUE(task.agents().empty());
    EXPECT_EQ(task.toJson().dump(), compact(R"({"id":"t1","name":"Task","description":null,"agent_id":null,
        "system_prompt":null,"prompt":"","llm_config":null,"enabled":true,"chat_mode":false,
        "stop_after_tool_call":false,"execution_plan":{"cron_expression":"@manual","timezone":null,
        "schedule_hint":null,"retry_on_failure":false,"max_retries":3,"retry_delay_minutes":15,
        "execute_immediately":false},"mcp_tools":[],"internal_mcps":[],
        "providers":{"email":null,"web_search":null,"custom":{}},
        "execution":{"last_run":null,"next_run":null,"last_result":null,"last_error":null,"run_count":0,
        "consecutive_failures":0,"is_running":false,"history":[]},
        "notification":{"email":null,"download":null,"upload":null,"push":null,"slack":null,"whats_app":null,
        "sftp_output":null,"add_execution_log":false,"zip_output_files":false},"tags":[],
        "created_at":"2025-01-01T10:00:00.000","updated_at":"2025-01-01T10:00:00.000","agents":[],"edges":[],
        "enable_delegation":false,"sub_agents":[],"enable_episodic_memory":false,"memory_scope":"workflow_shared"})"));
}

TEST(Records_WorkflowTask, AnyMissingRequiredKeyOrWrongKindFailsTheWholeRead) {
    const std::pair<const char*, std::function<void(Json&)>> cases[] = {
        {"no id", [](Json& j) { j.erase("id"); }},
        {"no name", [](Json& j) { j.erase("name"); }},
        {"no execution_plan", [](Json& j) { j.erase("execution_plan"); }},
        {"no created_at", [](Json& j) { j.erase("created_at"); }},
        {"no updated_at", [](Json& j) { j["updated_at"] = nullptr; }},
        {"created_at no date", [](Json& j) { j["created_at"] = "last tuesday"; }},
        {"created_at a number", [](Json& j) { j["created_at"] = 1735725600000; }},
        {"enabled as text", [](Json& j) { j["enabled"] = "true"; }},
        {"prompt a number", [](Json& j) { j["prompt"] = 5; }},
        {"memory_scope a number", [](Json& j) { j["memory_scope"] = 1; }},
        {"execution_plan a list", [](Json& j) { j["execution_plan"] = Json::array(); }},
        {"tags an object", [](Json& j) { j["tags"] = Json::object(); }},
        {"tags with a number", [](Json& j) { j["tags"] = J("[\"a\", 1]"); }},
        {"agents an object", [](Json& j) { j["agents"] = Json::object(); }},
        {"executors an object", [](Json& j) { j["executors"] = Json::object(); }},
        {"agent without prompt", [](Json& j) { j["agents"] = J(R"([{"id":"a","name":"A"}])"); }},
        {"agent not an object", [](Json& j) { j["agents"] = J(R"(["a"])"); }},
        {"agent next_run no date",
         [](Json& j) { j["agents"] = J(R"([{"id":"a","name":"A","prompt":"p","next_run":"soon"}])"); }},
        {"agent enabled delegation as text",
         [](Json& j) { j["agents"] = J(R"([{"id":"a","name":"A","prompt":"p","enable_delegation":"false"}])"); }},
        {"edge without value",
         [](Json& j) {
             j["edges"] = J(
                 R"([{"id":"e","source_agent_id":"a","variable":"task_result","operator":"stop","target_agent_id":""}])");
         }},
        {"edge without any target",
         [](Json& j) {
             j["routing_rules"] =
                 J(R"([{"id":"e","source_executor_id":"a","variable":"v","operator":"o","value":""}])");
         }},
        {"edges an object", [](Json& j) { j["edges"] = Json::object(); }},
        {"llm_config max_tokens real",
         [](Json& j) { j["llm_config"] = J(R"({"provider":"openai","model":"m","max_tokens":1000.0})"); }},
        {"internal_mcps without mcp_type", [](Json& j) { j["internal_mcps"] = J(R"([{"id":"x"}])"); }},
        {"mcp_tools without server_url", [](Json& j) { j["mcp_tools"] = J(R"([{"name":"x"}])"); }},
        {"execution run_count real", [](Json& j) { j["execution"] = J(R"({"run_count":3.0})"); }},
        {"notification email without recipients", [](Json& j) { j["notification"] = J(R"({"email":{}})"); }},
        {"providers a list", [](Json& j) { j["providers"] = Json::array(); }},
        {"sub_agents max_turns as text", [](Json& j) { j["sub_agents"] = J(R"([{"max_turns":"5"}])"); }},
        {"chain_config flag as text", [](Json& j) { j["chain_config"] = J(R"({"is_subtask":"yes"})"); }},
    };
    ASSERT_NO_THROW(WorkflowTask::fromJson(minimalTask()));
    for (const auto& [doc, edit] : cases) {
        SCOPED_TRACE(doc);
        Json j = minimalTask();
        edit(j);
        EXPECT_THROW(WorkflowTask::fromJson(j), JsonReadError);
    }
}

TEST(Records_WorkflowTask, ConstructorStampsBothDatesWithTheSameLocalTime) {
    const WorkflowTask task("t", "n", "p", ExecutionPlan(""));
    EXPECT_EQ(task.createdAt(), task.updatedAt());
    EXPECT_FALSE(task.createdAt().isUtc());
    EXPECT_EQ(task.toString(), "WorkflowTask(t, n, enabled=true)");
}

TEST(Records_WorkflowTask, CopyWithTakesExecutorsOverAgentsAndAlwaysMovesUpdatedAtForward) {
    const Agent a("a", "A", "p"), x("x", "X", "p");
    const auto task = WorkflowTask::fromJson(fixture("current_task.json"));

    const auto copy = task.copyWith({.agents = std::vector<Agent>{a}, .executors = std::vector<Agent>{x}});
    ASSERT_EQ(copy.agents().size(), 1u);
    EXPECT_EQ(copy.agents()[0].id(), "x");
    EXPECT_TRUE(copy.updatedAt().isAfter(task.updatedAt()));
    EXPECT_FALSE(copy.updatedAt().isUtc());
    EXPECT_EQ(copy.chainConfig(), task.chainConfig());
    // Everything not named is taken over.
    EXPECT_EQ(copy.name(), task.name());
    EXPECT_EQ(copy.tags(), task.tags());
    EXPECT_EQ(copy.notification(), task.notification());
    EXPECT_EQ(copy.createdAt(), task.createdAt());

    const auto cleared = task.copyWith({.id = "t-new", .enabled = true, .clearChainConfig = true});
    EXPECT_FALSE(cleared.chainConfig());
    EXPECT_EQ(cleared.id(), "t-new");
    EXPECT_TRUE(cleared.enabled());
    EXPECT_EQ(cleared.agents(), task.agents());

    // A copy of a copy made straight away is still newer.
    const WorkflowTask fresh("t", "n", "p", ExecutionPlan(""));
    const auto c1 = fresh.copyWith({});
    EXPECT_TRUE(c1.updatedAt().isAfter(fresh.updatedAt()));
    EXPECT_TRUE(c1.copyWith({}).updatedAt().isAfter(c1.updatedAt()));
}

// Whatever orders saves by this time must never take a copy for older than
// its source: not when the clock stands within one microsecond, nor when it
// was set back behind the source.
TEST(Records_WorkflowTask, CopiesStayInOrderUnderAStandingOrSetBackClock) {
    const struct {
        const char* name;
        std::int64_t stepMicros; // how the clock moves between two copies
    } cases[] = {{"standing clock", 0}, {"clock set back a second each copy", -1'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<mcp_core::ManualClock>();
        mcp_core::Clock::setInstance(clock);
        WorkflowTask task("t", "n", "p", ExecutionPlan(""), {.updatedAt = clock->now()});
        for (int i = 0; i < 1000; ++i) {
            clock->setNow(DateTime::fromMicrosSinceEpoch(clock->now().microsSinceEpoch() + c.stepMicros));
            const WorkflowTask copy = task.copyWith({});
            ASSERT_TRUE(copy.updatedAt().isAfter(task.updatedAt())) << "copy " << i;
            ASSERT_FALSE(copy.updatedAt().isUtc());
            task = copy;
        }
        // Once the clock is ahead again, the copy takes its time.
        const DateTime later = DateTime::fromMicrosSinceEpoch(task.updatedAt().microsSinceEpoch() + 5'000'000);
        clock->setNow(later);
        EXPECT_EQ(task.copyWith({}).updatedAt(), later);
        mcp_core::Clock::resetInstance();
    }
}

TEST(Records_WorkflowTask, TheHooksApplyToEveryBuiltInServerOfTaskAndAgentsUnlessPlainIsAsked) {
    records_test::ScopedFakeCipherHooks hooks;
    const auto task = WorkflowTask::fromJson(fixture("current_task.json"));
    ASSERT_EQ(task.internalMcps()[0].initParams()["apiKey"], "wk");

    const Json stored = task.toJson();
    EXPECT_TRUE(stored["internal_mcps"][0]["init_params"]["apiKey"].get<std::string>().starts_with("enc_v1:"));
    EXPECT_EQ(stored["internal_mcps"][0]["init_params"]["city"], "Berlin");
    EXPECT_EQ(WorkflowTask::fromJson(stored).internalMcps()[0].initParams()["apiKey"], "wk");

    const Json plain = task.toJson(ParamsForm::Plain);
    EXPECT_EQ(plain["internal_mcps"][0]["init_params"]["apiKey"], "wk");

    const Agent agent("a", "A", "p",
                      {.internalMcps = {InternalMcpEntry("e", "ssh", {.initParams = J(R"({"password":"pw"})")})}});
    const WorkflowTask withAgent("t", "n", "", ExecutionPlan(""), {.agents = {agent}});
    EXPECT_TRUE(
        withAgent.toJson()["agents"][0]["internal_mcps"][0]["init_params"]["password"].get<std::string>().starts_with(
            "enc_v1:"));
    EXPECT_EQ(withAgent.toJson(ParamsForm::Plain)["agents"][0]["internal_mcps"][0]["init_params"]["password"], "pw");
}

TEST(Records_TaskChainConfig, OptionalKeysAndText) {
    const auto read = TaskChainConfig::fromJson(J(R"({"on_no_match_task_id":"t9"})"));
    EXPECT_FALSE(read.isSubtask());
    EXPECT_EQ(read.toJson().dump(), R"({"is_subtask":false,"on_no_match_task_id":"t9"})");
    EXPECT_EQ(read.toString(), "TaskChainConfig(isSubtask=false, condition=null, onMatch=null, onNoMatch=t9)");
}
