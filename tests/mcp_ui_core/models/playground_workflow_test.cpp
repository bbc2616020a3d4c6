/*
 * Checks two records by their JSON form: a saved workflow, written with snake_case keys and read
 * back from either key style, and a sub-agent run that moves from running to completed or failed.
 * Each test builds a record, turns it into JSON or reads it from a literal, and compares the
 * outcome with exact text or values. The workflow's times are written in UTC and read back as
 * local time, so the expected hours hold only when the process runs in the Berlin time zone. The
 * tests share no state, so their order does not matter.
 */
#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/models/playground_workflow.h"
#include "mcp_ui_core/models/sub_agent_execution.h"

#include <gtest/gtest.h>

using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;
using mcp_core::LlmConfig;
using mcp_core::LlmProvider;
using mcp_core::SubPromptStep;
using mcp_ui_core::PlaygroundWorkflow;
using mcp_ui_core::SubAgentExecution;

namespace {

// Parses a literal that must be valid JSON, so an exception seen in a test comes from the record's
// own reading and not from the text.
Json j(const char* text) { return Json::parse(text); }

// The step objects keep camelCase keys inside the snake_case record, and a step without its own
// tool list writes null, not an empty array.
TEST(Records_PlaygroundWorkflow, GoldenSnakeCaseJsonAndRoundTrip) {
    // 10:00 in Berlin (winter) is 09:00 UTC.
    const DateTime created = *DateTime::fromFields(2025, 1, 15, 10, 0, 0);
    // The microseconds show both time formats: 11:30:00 plus 250123 µs is written as
    // 10:30:00.250123Z, while the whole second above gets just three digits, .000Z.
    const DateTime updated = *DateTime::fromFields(2025, 1, 15, 11, 30, 0, 250123);
    const PlaygroundWorkflow wf(PlaygroundWorkflow::Fields{
        .id = "w1",
        .name = "Flow",
        .description = "two steps",
        .steps = {SubPromptStep("fetch"), SubPromptStep("sum ${tool_result}", QStringList{"t"}, true)},
        .systemPrompt = "sys",
        .initialPrompt = "go",
        .useCustomLlm = true,
        .customLlmConfig = LlmConfig(LlmProvider::gemini, "g", "k", ""),
        .enabledToolNames = {"t"},
        .activeSkillId = "sk",
        .chatMode = true,
        .createdAt = created,
        .updatedAt = updated});
    Json written = wf.toJson();
    // The nested config is taken out and replaced by a marker, so the golden text does not depend
    // on that type's fields. The copy is compared with the config's own toJson() further down.
    Json llm = written["custom_llm_config"];
    written["custom_llm_config"] = "<llm>";
    EXPECT_EQ(written.dump(),
              R"({"id":"w1","name":"Flow","description":"two steps","steps":[)"
              R"({"text":"fetch","enabledToolNames":null,"stopAfterToolCall":false},)"
              R"({"text":"sum ${tool_result}","enabledToolNames":["t"],"stopAfterToolCall":true}],)"
              R"("system_prompt":"sys","initial_prompt":"go","use_custom_llm":true,"custom_llm_config":"<llm>",)"
              R"("enabled_tool_names":["t"],"active_skill_id":"sk","active_skill_name":null,"chat_mode":true,)"
              R"("created_at":"2025-01-15T09:00:00.000Z","updated_at":"2025-01-15T10:30:00.250123Z"})");
    EXPECT_EQ(llm, wf.customLlmConfig()->toJson());

    // toJson() is called again because the earlier copy now holds the marker instead of the config
    // object.
    const PlaygroundWorkflow back = PlaygroundWorkflow::fromJson(wf.toJson());
    EXPECT_EQ(back, wf);
    // Equality alone would not show which zone the times are in: they were written with a Z, yet
    // must come back as local times.
    EXPECT_FALSE(back.createdAt().isUtc());
}

TEST(Records_PlaygroundWorkflow, SnakeCaseFirstThenCamelCase) {
    struct Case {
        const char* json;
        const char* systemPrompt;
    };
    // The snake_case key wins when both are present, but a null there counts as absent and lets
    // the camelCase value through. With neither key the prompt is an empty string.
    const Case cases[] = {
        {R"({"id":"a","name":"n","systemPrompt":"camel"})", "camel"},
        {R"({"id":"a","name":"n","system_prompt":"snake","systemPrompt":"camel"})", "snake"},
        {R"({"id":"a","name":"n","system_prompt":null,"systemPrompt":"camel"})", "camel"},
        {R"({"id":"a","name":"n"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(PlaygroundWorkflow::fromJson(j(c.json)).systemPrompt(), c.systemPrompt);
    }

    // Reads a record that has camelCase keys only. The number 2 in the tool list is turned into
    // the text "2" rather than refused, and the missing steps key gives an empty list.
    const PlaygroundWorkflow camel = PlaygroundWorkflow::fromJson(
        j(R"({"id":"a","name":"n","initialPrompt":"i","useCustomLlm":true,"customLlmConfig":{"provider":"claude"},)"
          R"("enabledToolNames":["x",2],"activeSkillId":"s","activeSkillName":"S","chatMode":true})"));
    EXPECT_EQ(camel.initialPrompt(), "i");
    EXPECT_TRUE(camel.useCustomLlm());
    EXPECT_EQ(camel.customLlmConfig()->provider(), LlmProvider::claude);
    EXPECT_EQ(camel.enabledToolNames(), (QStringList{"x", "2"}));
    EXPECT_EQ(camel.activeSkillId(), QString("s"));
    EXPECT_EQ(camel.activeSkillName(), QString("S"));
    EXPECT_TRUE(camel.chatMode());
    EXPECT_TRUE(camel.steps().isEmpty());
}

TEST(Records_PlaygroundWorkflow, TimesAreStrictAndLocal) {
    const PlaygroundWorkflow w =
        PlaygroundWorkflow::fromJson(j(R"({"id":"a","name":"n","created_at":"2025-07-01T12:00:00Z"})"));
    EXPECT_FALSE(w.createdAt().isUtc());
    // 12:00 UTC plus the two hours of Berlin summer time is 14.
    EXPECT_EQ(w.createdAt().fields().hour, 14); // summer time in Berlin

    // Taken before parsing, so it is a lower bound: a missing updated_at is filled with the
    // current time, which cannot be earlier.
    const DateTime before = DateTime::now();
    const PlaygroundWorkflow noTimes = PlaygroundWorkflow::fromJson(j(R"({"id":"a","name":"n"})"));
    EXPECT_FALSE(noTimes.updatedAt().isBefore(before));

    // Each document has one defect. A missing time is fine, but an empty or numeric one throws.
    // The chat_mode row shows the limit of the key fallback: a snake_case value of the wrong type
    // throws even though a valid camelCase value stands beside it.
    for (const char* doc :
         {R"({"id":"a","name":"n","created_at":"not a date"})", R"({"id":"a","name":"n","updated_at":""})",
          R"({"id":"a","name":"n","created_at":1700000000})", R"({"id":"a","name":"n","steps":["text"]})",
          R"({"id":"a","name":"n","steps":{}})", R"({"id":"a","name":"n","steps":[{"text":1}]})", R"({"name":"n"})",
          R"({"id":"a","name":"n","chat_mode":"true","chatMode":true})",
          R"({"id":"a","name":"n","customLlmConfig":[]})"}) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(PlaygroundWorkflow::fromJson(j(doc)), JsonReadError);
    }
}

// Unlike the workflow, this record writes camelCase keys and local times without a Z, so 08:00
// stays 08:00.
TEST(Records_SubAgentExecution, LifecycleJsonAndText) {
    const DateTime start = *DateTime::fromFields(2025, 2, 1, 8, 0, 0);
    SubAgentExecution e("e1", start, "summarise");
    EXPECT_EQ(e.toJson().dump(),
              R"({"id":"e1","task":"summarise","depth":1,"startedAt":"2025-02-01T08:00:00.000","completedAt":null,)"
              R"("status":"running","result":null,"error":null,"progressUpdates":[],"toolCalls":[]})");
    // The accessors hand out the stored lists themselves, so what is appended here shows up in the
    // JSON further down.
    e.progressUpdates().push_back("half way");
    e.toolCalls().push_back("search");
    e.complete("done");
    EXPECT_EQ(e.status(), "completed");
    EXPECT_EQ(e.result(), QString("done"));
    ASSERT_TRUE(e.completedAt());
    const Json done = e.toJson();
    EXPECT_EQ(done["completedAt"], e.completedAt()->toIso8601().toStdString());
    EXPECT_EQ(done["progressUpdates"], j(R"(["half way"])"));
    EXPECT_EQ(done["toolCalls"], j(R"(["search"])"));

    // A failed run sets the error and the completion time but leaves the result unset.
    SubAgentExecution f("e2", start, "x");
    f.fail("boom");
    EXPECT_EQ(f.status(), "failed");
    EXPECT_EQ(f.error(), QString("boom"));
    EXPECT_FALSE(f.result());
    EXPECT_TRUE(f.completedAt());

    // Forty characters is the longest task shown whole; the forty-first makes the text end in
    // "..." after the first forty.
    const QString forty(40, u'a');
    EXPECT_EQ(SubAgentExecution("i", start, forty).toString(),
              "SubAgentExecution(id: i, depth: 1, status: running, task: " + forty + ")");
    EXPECT_EQ(SubAgentExecution("i", start, forty + "b").toString(),
              "SubAgentExecution(id: i, depth: 1, status: running, task: " + forty + "...)");
    // Percent signs and "%1" in a task must come out unchanged, not be taken as placeholders for
    // formatting.
    EXPECT_EQ(SubAgentExecution("i", start, "50% %1 done").toString(),
              "SubAgentExecution(id: i, depth: 1, status: running, task: 50% %1 done)");
}

} // namespace
