// Evaluation runs of the playground's model: the default tasks against a
// scripted model on loopback, progress, grading and the one-run rule.

#include "mcp_ui_core/services/eval_controller.h"

#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

using mcp_core::EvalTask;
using mcp_ui_core::EvalController;
namespace openai = test_support::openai;

namespace {

class Playground_Eval : public ::testing::Test {
protected:
    mcp_core::LlmConfig config() const {
        mcp_core::LlmConfig::Fields f;
        f.provider = mcp_core::LlmProvider::openaiCompatible;
        f.model = "bench-model";
        f.baseUrl = fake.url("/v1");
        return mcp_core::LlmConfig(f);
    }
    void answer(const std::string& text) { fake.enqueue(openai::completionResponse({text})); }

    test_support::FakeLlmProvider fake;
    EvalController eval;
};

QStringList idsOf(const std::vector<EvalTask>& tasks) {
    QStringList ids;
    for (const auto& t : tasks) ids << t.id();
    return ids;
}

} // namespace

TEST_F(Playground_Eval, DefaultTasksComeBackInTheirOrder) {
    const QStringList defaults{"eval-math-sanity", "eval-format-json", "eval-tool-lookup"};
    EXPECT_EQ(idsOf(eval.tasks()), defaults);
    const auto tasks = eval.tasks();
    EXPECT_EQ(tasks[1].prompt(),
              QString("Output a JSON object with keys \"status\" (\"ok\") and \"code\" (200). Output nothing else."));
    EXPECT_EQ(tasks[1].expectedOutput(), std::optional<QString>("{\"status\": \"ok\", \"code\": 200}"));
    EXPECT_TRUE(tasks[2].description().isEmpty());

    int notified = 0;
    eval.addListener([&] { ++notified; });
    for (const auto& id : defaults) eval.removeTask(id);
    EXPECT_TRUE(eval.tasks().empty());
    EXPECT_FALSE(test_support::await(eval.runEvaluationSuite(config(), "Empty")));
    EXPECT_EQ(notified, 3); // the empty run notified nobody
    eval.resetTasksToDefault();
    EXPECT_EQ(idsOf(eval.tasks()), defaults);
}

TEST_F(Playground_Eval, ARunReportsProgressAndGradesByContainment) {
    answer("56,088");
    answer("Sure: {\"status\": \"ok\", \"code\": 200}");
    answer("The word is mcp_agent_pass.");
    std::vector<double> progress;
    std::vector<std::optional<QString>> names;
    eval.addListener([&] {
        progress.push_back(eval.progress());
        names.push_back(eval.currentTaskName());
    });

    auto run = eval.runEvaluationSuite(config(), "Agent Benchmark (bench-model)");
    EXPECT_TRUE(eval.isRunning());
    // A second run while one goes on gives none at once and leaves the first alone.
    EXPECT_FALSE(test_support::await(eval.runEvaluationSuite(config(), "Second")));
    const auto report = test_support::await(std::move(run));

    ASSERT_TRUE(report);
    EXPECT_EQ(report->suiteName, QString("Agent Benchmark (bench-model)"));
    EXPECT_EQ(report->totalTasks, 3);
    EXPECT_EQ(report->passedTasks, 2);
    ASSERT_EQ(report->results.size(), 3u);
    EXPECT_FALSE(report->results[0].isSuccess()); // the thousands separator hides 56088
    EXPECT_TRUE(report->results[1].isSuccess());
    EXPECT_TRUE(report->results[2].isSuccess());
    EXPECT_EQ(fake.requestCount(), 3);
    EXPECT_EQ(fake.requests()[0].json()["model"], "bench-model");

    const std::vector<double> expected{0.0, 1.0 / 3, 2.0 / 3, 1.0, 1.0};
    ASSERT_EQ(progress.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(progress[i], expected[i]) << i;
    EXPECT_EQ(names[1], std::optional<QString>("Reasoning: Precise Calculation"));
    EXPECT_EQ(names[3], std::optional<QString>("Tool Execution: Echo / Lookup"));
    EXPECT_FALSE(names.back());
    EXPECT_FALSE(eval.isRunning());
    ASSERT_TRUE(eval.lastReport());
    EXPECT_EQ(eval.lastReport()->passedTasks, 2);
}

TEST_F(Playground_Eval, AnAnswerThatContainsTheProductPasses) {
    eval.removeTask("eval-format-json");
    eval.removeTask("eval-tool-lookup");
    answer("123 * 456 = 56088");
    const auto report = test_support::await(eval.runEvaluationSuite(config(), "One"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->passedTasks, 1);
}
