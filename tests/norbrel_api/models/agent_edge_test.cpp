// Agents, edges and sub-agent settings.

#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/edge.h"
#include "norbrel_api/models/sub_agent_config.h"

#include "tests/norbrel_api/models/records_fixtures.h"

#include <gtest/gtest.h>

#include <QUuid>

using namespace norbrel_api;
using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;
using records_test::compact;
using records_test::J;

TEST(Records_Agent, OptionalKeysAreLeftOutAndTimesAreWrittenInUtc) {
    const Agent bare("a1", "Agent", "Do it.");
    // Comparing the dumped text checks the order of the keys as well as their values. An unset
    // system prompt or model configuration is written as null, while the plan, the two run times
    // and the skill id are left out.
    EXPECT_EQ(bare.toJson().dump(), compact(R"({"id":"a1","name":"Agent","system_prompt":null,"prompt":"Do it.",
        "llm_config":null,"mcp_tools":[],"internal_mcps":[],"chat_mode":false,"stop_after_tool_call":false,
        "notification":{"email":null,"download":null,"upload":null,"push":null,"slack":null,"whats_app":null,
        "sftp_output":null,"add_execution_log":false,"zip_output_files":false},
        "enable_delegation":false,"sub_agents":[],"enable_episodic_memory":false,"memory_scope":"workflow_shared"})"));

    // 08:00 in Berlin winter time is 07:00 UTC.
    const auto local = DateTime::fromFields(2025, 1, 15, 8, 0, 0, 0, /*utc=*/false);
    const Agent full("a1", "Agent", "Do it.",
                     {.executionPlan = ExecutionPlan("0 8 * * *"),
                      .lastRun = local,
                      .nextRun = local->addSecs(86400),
                      .skillDefId = "s1"});
    const Json j = full.toJson();
    // The bare agent writes 14 keys; the four optional fields set here bring it to 18.
    EXPECT_EQ(j.size(), 18u);
    // These values need a local time zone that is one hour ahead of UTC in January. The next run
    // is 86400 seconds, one day, after the last.
    EXPECT_EQ(j["last_run"], "2025-01-15T07:00:00.000Z");
    EXPECT_EQ(j["next_run"], "2025-01-16T07:00:00.000Z");

    const auto read = Agent::fromJson(j);
    // Reading turns the UTC text back into local time: 07:00 with a "Z" becomes 08:00 without one.
    // Writing it again gives the same JSON, so nothing is lost on the way.
    EXPECT_FALSE(read.lastRun()->isUtc());
    EXPECT_EQ(read.lastRun()->toIso8601(), "2025-01-15T08:00:00.000");
    EXPECT_EQ(read.toJson(), j);
}

TEST(Records_Agent, CopyWithClearFlagsWinAndTheIdStays) {
    const Agent agent("a1", "Agent", "p", {.executionPlan = ExecutionPlan("0 8 * * *"), .skillDefId = "s1"});
    // A field left out of copyWith() keeps its old value, as the second copy below shows, so
    // leaving it out cannot empty it. That takes the clear flags, and a flag wins even over a new
    // value given in the same call.
    const auto cleared = agent.copyWith({.executionPlan = ExecutionPlan("0 9 * * *"),
                                         .skillDefId = "s2",
                                         .clearExecutionPlan = true,
                                         .clearSkillDefId = true});
    EXPECT_FALSE(cleared.executionPlan());
    EXPECT_FALSE(cleared.skillDefId());
    EXPECT_EQ(cleared.id(), "a1");

    const auto renamed = agent.copyWith({.name = "Other", .prompt = "q", .memoryScope = "own"});
    EXPECT_EQ(renamed.name(), "Other");
    EXPECT_EQ(renamed.prompt(), "q");
    EXPECT_EQ(renamed.memoryScope(), "own");
    EXPECT_EQ(renamed.executionPlan(), agent.executionPlan());
    EXPECT_EQ(renamed.skillDefId(), "s1");
}

TEST(Records_Edge, OlderEndpointKeysAreReadAndTheCurrentOnesWritten) {
    // The old "executor" names are accepted on reading only; the object is written back with the
    // "agent" names, so a record moves to the current keys when it is saved.
    const auto e = Edge::fromJson(J(R"({"id":"e1","source_executor_id":"x1","variable":"task_result",
        "operator":"sequential","value":"","target_executor_id":"x2"})"));
    EXPECT_EQ(e.sourceAgentId(), "x1");
    EXPECT_EQ(e.targetAgentId(), "x2");
    EXPECT_EQ(e.toJson().dump(), compact(R"({"id":"e1","source_agent_id":"x1","variable":"task_result",
        "operator":"sequential","value":"","target_agent_id":"x2"})"));
    // The current key wins when both are there.
    EXPECT_EQ(Edge::fromJson(J(R"({"id":"e","source_agent_id":"new","source_executor_id":"old","variable":"v",
        "operator":"o","value":"","target_agent_id":"t"})"))
                  .sourceAgentId(),
              "new");

    // The field is called `op` because `operator` is a C++ keyword; the JSON key is still
    // "operator". The id, source and variable are not given and stay as they were.
    const auto c = e.copyWith({.op = "llm_eval", .value = "looks fine", .targetAgentId = "x3"});
    EXPECT_EQ(c, Edge("e1", "x1", "task_result", "llm_eval", "looks fine", "x3"));
}

TEST(Records_SubAgentConfig, AnEmptyObjectReadsAsACloneWithAFreshId) {
    // Two reads of the same input show that the id is made anew for each object and is not a fixed
    // default.
    const auto a = SubAgentConfig::fromJson(J("{}"));
    const auto b = SubAgentConfig::fromJson(J("{}"));
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(QUuid::fromString(a.id()).version(), QUuid::Random);
    EXPECT_EQ(a.key(), "clone");
    EXPECT_EQ(a.name(), "Clone");
    EXPECT_EQ(a.maxTurns(), 5);
    EXPECT_EQ(a.maxToolCallsPerTurn(), 3);
    EXPECT_TRUE(a.enableMemoryAccess());
    EXPECT_FALSE(a.toolWhitelist());
    Json written = a.toJson();
    // The random id is replaced by a fixed one so that the text can be compared. The key already
    // exists, so it keeps its place at the front.
    written["id"] = "x";
    EXPECT_EQ(written.dump(), compact(R"({"id":"x","key":"clone","name":"Clone","max_turns":5,
        "max_tool_calls_per_turn":3,"enable_memory_access":true})"));
    EXPECT_EQ(a.toString(), "SubAgentConfig(clone, name: Clone, model: null)");
}

TEST(Records_SubAgentConfig, TurnLimitsTakeAnyNumberButNoText) {
    // Fractions are cut off, not rounded: 5.9 gives 5. Null gives the default, which is also 5, so
    // the 2.5 below adds a case where the result, 2, differs from its default of 3.
    const std::pair<const char*, std::int64_t> cases[] = {{R"({"max_turns":7.0})", 7},
                                                          {R"({"max_turns":5.9})", 5},
                                                          {R"({"max_turns":12})", 12},
                                                          {R"({"max_turns":null})", 5}};
    for (const auto& [input, turns] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(SubAgentConfig::fromJson(J(input)).maxTurns(), turns);
    }
    EXPECT_EQ(SubAgentConfig::fromJson(J(R"({"max_tool_calls_per_turn":2.5})")).maxToolCallsPerTurn(), 2);
    // Text is refused even when it spells a number, as "5" does. 1e300 is a number but far beyond
    // the 64-bit range of about 9.2e18, so it is refused too instead of being converted.
    for (const char* bad :
         {R"({"max_turns":"5"})", R"({"max_tool_calls_per_turn":true})", R"({"key":3})",
          R"({"tool_whitelist":"web_search"})", R"({"enable_memory_access":"yes"})", R"({"max_turns":1e300})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(SubAgentConfig::fromJson(J(bad)), JsonReadError);
    }
}

TEST(Records_SubAgentConfig, EveryFieldRoundTripsInItsOrder) {
    // All twelve keys are present, and the limits and the memory flag differ from their defaults
    // (9, 4 and false against 5, 3 and true), so a field that was skipped on reading would show in
    // the written text.
    const char* golden = R"({"id":"s1","key":"coder","name":"Coder","system_prompt":"Write code.",
        "model_profile_id":"p1","provider":"claude","model":"sonnet","tool_whitelist":["fs_read_file"],
        "max_turns":9,"max_tool_calls_per_turn":4,"tool_guide":"Read first.","enable_memory_access":false})";
    const auto s = SubAgentConfig::fromJson(J(golden));
    EXPECT_EQ(s.toJson().dump(), compact(golden));
    EXPECT_EQ(s.toString(), "SubAgentConfig(coder, name: Coder, model: sonnet)");
}
