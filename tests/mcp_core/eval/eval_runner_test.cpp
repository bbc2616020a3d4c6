/*
 * Tests the grading of single answers and the running of whole evaluation suites. A Suite couples
 * a scripted model, an engine holding one agent and a runner; runSuite puts each task to that
 * agent, grades the answer and adds the outcome to an EvalReport. Scripted turns are used up in
 * task order, so they must be queued in the same order as the tasks. The tests then check the
 * totals, the JSON form and the state in which the agent is left.
 */
#include "mcp_core/eval/eval_runner.h"

#include "tests/mcp_core/agents/agent_fixtures.h"

#include <gtest/gtest.h>

using namespace mcp_core;
using namespace agent_test;

namespace {

// Returns the keys in iteration order, so comparisons with a list check the order of the JSON
// fields as well as their presence.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// An answer starting with "ERROR: " is judged before any matching. It fails even when it contains
// the expected word, and it counts as graded even when nothing was expected. Otherwise a missing
// and an empty expectation are treated alike: not graded and not a success.
TEST(Agent_EvalGrader, GradesByCaseInsensitiveContainment) {
    struct Row {
        const char* name;
        QString answer;
        std::optional<QString> expected;
        bool success;
        bool graded;
        double score;
        QString rationale;
    } rows[] = {
        {"match in lower case", "the capital is paris.", "Paris", true, true, 1.0,
         "Output matched expected pattern: \"Paris\""},
        {"no match", "It is Lyon", "Paris", false, true, 0.0,
         "Output did not match expected: \"Paris\". Actual: \"It is Lyon\""},
        {"no expected output", "anything", std::nullopt, false, false, 0.0, "No expected output defined."},
        {"empty expected output", "anything", QString(), false, false, 0.0, "No expected output defined."},
        {"failed run mentioning the answer", "ERROR: Exception: Paris unreachable", "Paris", false, true, 0.0,
         "The agent run failed: Exception: Paris unreachable"},
        {"failed run without expectation", "ERROR: Exception: boom", std::nullopt, false, true, 0.0,
         "The agent run failed: Exception: boom"},
    };
    for (const auto& r : rows) {
        const EvalGradingResult g = ExactMatchGrader::gradeNow(r.answer, EvalTask("t", "T", "p", r.expected));
        EXPECT_EQ(g.isSuccess, r.success) << r.name;
        EXPECT_EQ(g.isGraded, r.graded) << r.name;
        EXPECT_EQ(g.score, r.score) << r.name;
        EXPECT_EQ(g.rationale, r.rationale) << r.name;
    }
}

// Integer rounding to the nearest value: 5/2 = 2.5 gives 3, 9/4 = 2.25 gives 2. A count of zero
// gives 0 instead of dividing by it.
TEST(Agent_EvalRunner, AverageDurationRoundsHalvesUp) {
    struct Row {
        std::int64_t total, count, expected;
    } rows[] = {{33, 3, 11}, {3, 2, 2}, {5, 2, 3}, {10, 4, 3}, {9, 4, 2}, {0, 0, 0}, {7, 1, 7}};
    for (const auto& r : rows)
        EXPECT_EQ(EvalRunner::averageDuration(r.total, r.count), r.expected) << r.total << "/" << r.count;
}

// Members are destroyed in reverse order, so the runner and the engine go before the model they
// were used with.
struct Suite {
    ScriptedModel model;
    McpAgentEngine engine;
    EvalRunner runner;

    Suite() {
        // The agent starts with a step, a tool and non-default flags, so the suite test can tell
        // what a run replaces from what it leaves alone.
        engine.setAgents({makeAgent(ScriptedModel::config(), {SubPromptStep("original")},
                                    {std::make_shared<FakeTool>("x")}, [](Agent::Fields& f) {
                                        f.key = "benchmark-agent";
                                        f.name = "Bench";
                                        f.isSubAgent = true;
                                        f.delegationDepth = 1;
                                    })});
    }
    // Passes an empty value where the three-task test hands in its callback for finished tasks.
    EvalReport run(std::vector<EvalTask> tasks) {
        return test_support::await(runner.runSuite("benchmark-agent", engine, {}, "smoke", std::move(tasks)));
    }
};

TEST(Agent_EvalRunner, ThreeTaskSuiteReport) {
    Suite s;
    // The three turns cover the three outcomes: an answer with reported usage of 15 tokens, a
    // failed call, and an answer without usage for a task that expects nothing.
    s.model.then(Turn{LLMResponse("Paris, of course", {}, LLMUsage(10, 5, 15))})
        .then(Turn{LLMResponse(), {}, true, std::nullopt, QStringLiteral("model down")})
        .then(Turn::text("four"));
    const std::vector<EvalTask> tasks = {EvalTask("t1", "Capital", "Capital of France?", "PARIS"),
                                         EvalTask("t2", "Broken", "Anything?", "x"),
                                         EvalTask("t3", "Open", "Say a number")};
    std::vector<std::pair<QString, size_t>> order;
    const EvalReport report = test_support::await(s.runner.runSuite(
        "benchmark-agent", s.engine,
        [&](const EvalTask& task, const EvalResult& result) {
            order.emplace_back(task.id(), static_cast<size_t>(result.trajectory().size()));
            EXPECT_EQ(result.taskId(), task.id());
        },
        "smoke", tasks));

    EXPECT_EQ(report.suiteName, QString("smoke"));
    EXPECT_EQ(report.totalTasks, 3);
    EXPECT_EQ(report.passedTasks, 1);
    EXPECT_EQ(report.failedTasks, 1);
    EXPECT_EQ(report.ungradedTasks, 1);
    EXPECT_DOUBLE_EQ(report.passRate, 0.5); // one of the two graded tasks
    ASSERT_EQ(report.results.size(), 3u);
    EXPECT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].first, QString("t1"));
    EXPECT_EQ(order[2].first, QString("t3"));

    const EvalResult& r1 = report.results[0];
    EXPECT_TRUE(r1.isSuccess());
    EXPECT_EQ(r1.totalTokens(), 15);
    ASSERT_EQ(r1.trajectory().size(), 2u); // the prompt and the answer
    EXPECT_EQ(r1.trajectory()[0].content(), QString("Capital of France?"));

    const EvalResult& r2 = report.results[1];
    EXPECT_FALSE(r2.isSuccess());
    EXPECT_TRUE(r2.isGraded());
    EXPECT_EQ(r2.rationale(), QString("The agent run failed: Exception: model down"));
    // A failed run leaves no trajectory, not even the prompt, and adds no tokens to the report's
    // total.
    EXPECT_TRUE(r2.trajectory().empty());
    EXPECT_EQ(r2.totalTokens(), 0);

    const EvalResult& r3 = report.results[2];
    EXPECT_FALSE(r3.isGraded());
    EXPECT_FALSE(r3.isSuccess());
    // No usage reported: the engine's estimate counts.
    const qint64 chars = s.model.calls[2].systemPrompt.size() + QString("Say a number").size();
    // Adding 3 before dividing by 4 rounds the input estimate up. The extra 1 is the answer
    // "four", whose four characters make one token.
    EXPECT_EQ(r3.totalTokens(), (chars + 3) / 4 + 1);
    EXPECT_EQ(report.totalTokens, 15 + r3.totalTokens());

    // Each task ran as a fresh one-step agent with the evaluation prompt and no tools.
    ASSERT_EQ(s.model.calls.size(), 3u);
    for (const auto& call : s.model.calls) {
        EXPECT_TRUE(call.systemPrompt.startsWith(EvalRunner::kSystemPrompt + McpAgentEngine::kToolRulesText));
        EXPECT_TRUE(call.tools.empty());
        // A single message per call shows that no conversation carries over from one task to the
        // next.
        EXPECT_EQ(call.messages.size(), 1u);
    }
    // The engine still holds the agent as the last task set it up. Its step "original" and tool
    // "x" are gone, while the name, sub-agent flag and delegation depth are unchanged.
    const Agent last = *s.engine.agent("benchmark-agent");
    EXPECT_EQ(last.prompts().size(), 1u);
    EXPECT_EQ(last.prompts()[0].text(), QString("Say a number"));
    EXPECT_EQ(last.name(), QString("Bench"));
    EXPECT_TRUE(last.isSubAgent());
    EXPECT_EQ(last.delegationDepth(), 1);
    EXPECT_TRUE(last.localTools().empty());

    std::int64_t durations = 0;
    for (const auto& r : report.results) durations += r.durationMs();
    // Real durations vary, so the expected average is worked out again from the reported results.
    EXPECT_EQ(report.averageDurationMs, EvalRunner::averageDuration(durations, 3));

    const Json j = report.toJson();
    EXPECT_EQ(keysOf(j),
              (std::vector<std::string>{"suiteName", "totalTasks", "passedTasks", "failedTasks", "ungradedTasks",
                                        "passRate", "totalTokens", "averageDurationMs", "executedAt", "results"}));
    // A graded result leaves out "isGraded"; the key appears, as false, only for the ungraded
    // third one.
    EXPECT_EQ(keysOf(j["results"][0]), (std::vector<std::string>{"taskId", "isSuccess", "score", "rationale",
                                                                 "totalTokens", "durationMs", "trajectory"}));
    EXPECT_EQ(j["results"][2]["isGraded"], false);
    // "description" is written even though the tasks were built without one, whereas
    // "expectedOutput" is dropped when there is none.
    EXPECT_EQ(keysOf(tasks[0].toJson()),
              (std::vector<std::string>{"id", "name", "description", "prompt", "expectedOutput"}));
    EXPECT_EQ(keysOf(tasks[2].toJson()), (std::vector<std::string>{"id", "name", "description", "prompt"}));
}

TEST(Agent_EvalRunner, EmptySuiteAndUnknownAgent) {
    Suite s;
    const EvalReport empty = s.run({});
    EXPECT_EQ(empty.totalTasks, 0);
    EXPECT_EQ(empty.passedTasks, 0);
    EXPECT_EQ(empty.failedTasks, 0);
    // With no graded tasks the rate is 0 and not the result of a division by zero.
    EXPECT_EQ(empty.passRate, 0.0);
    EXPECT_EQ(empty.averageDurationMs, 0);
    EXPECT_EQ(keysOf(empty.toJson()).size(), 9u); // no ungraded count to report

    // This engine was given no agents, so looking up the key must fail. The try block is used
    // because the text of the exception is checked as well as its type.
    McpAgentEngine other;
    try {
        (void)test_support::await(s.runner.runSuite("missing", other, {}, "x", {EvalTask("t", "T", "p", "e")}));
        ADD_FAILURE() << "an unknown agent must fail the suite";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Agent \"missing\" not found in engine.");
    }
    // Neither the empty suite nor the unknown agent may reach the model.
    EXPECT_TRUE(s.model.calls.empty());
}

} // namespace
