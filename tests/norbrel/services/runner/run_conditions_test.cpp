// Routing conditions: the comparison operators on text and numbers, the
// verdict read from a model's answer, and a judgement by the scripted model
// (its prompt, its verdict, its time limit).
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/location_service.h"
#include "tests/norbrel/services/runner/run_fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using norbrel::evaluateCondition;
using run_test::reply;
using test_support::await;

// No model, location or manager is passed, as these operators are decided from the two texts
// alone.
TEST(Runner_Conditions, OperatorsCompareNumbersWhenBothParseElseLowerCasedTexts) {
    struct Case {
        const char* op;
        // The left operand of the ordering operators: "more" with output 10 and value 9.5 asks
        // whether 10 > 9.5.
        const char* output;
        const char* value;
        bool holds;
    };
    // Both sides have to parse for a numeric comparison. "!=" on 2 and 2.0 is therefore false,
    // though the texts differ, while 3.0 against 3.00x falls back to text. Exponents and a missing
    // leading zero parse too: -1e2 is -100, and .5 equals 0.5. An operator that is not recognised
    // yields false instead of an error.
    const Case cases[] = {
        {"always", "", "", true},
        {"sequential", "x", "", true},
        {"contains", "  The Answer is YES ", "yes", true},
        {"not_contains", "The answer", "YES", true},
        {"equals", "3.0", "3", true},       // numbers
        {"==", " Yes ", "yes", true},       // texts
        {"equals", "3.0", "3.00x", false},  // one is no number: texts differ
        {"not_equals", "NaN", "NaN", true}, // NaN equals nothing, itself included
        {"!=", "2", "2.0", false},
        {"not_equal", "abc", "ABC", false},
        {"greater_than", "high", "1", false}, // no number, no ordering
        {"more", "10", "9.5", true},
        {">", "NaN", "1", false},
        {"greater_or_equals", "5", "5", true},
        {"less_than", "-1e2", "0", true},
        {"less_or_equals", "0.5", ".5", true},
        {"<", "1", "NaN", false},
        {"stop", "x", "x", false},     // the callers handle it
        {"Contains", "x", "x", false}, // operators are case-sensitive
        {"unknown", "x", "x", false},
    };
    for (const auto& c : cases) {
        const bool holds = await(evaluateCondition(nullptr, nullptr, nullptr, c.op, c.output, c.value));
        // The message spells out the whole row, since the loop sets no trace to tell which case
        // failed.
        EXPECT_EQ(holds, c.holds) << c.op << " '" << c.output << "' '" << c.value << "'";
    }
}

// The rules run from the most explicit form to the loosest, and the first that decides wins: a
// RESULT marker, a "result" member, the last line, then the first whole word anywhere. No verdict
// at all, or an empty answer, counts as false.
TEST(Runner_Conditions, TheVerdictCascadeOfAJudgesAnswer) {
    struct Case {
        const char* answer;
        bool holds;
    };
    // "RESULT:FALSE but later true" ends at the marker, so the later word is not considered. The
    // capital FALSE in the second member case is not valid JSON, yet it must be understood.
    // "neither true nor false" leaves the last line undecided, so the "true" that opens the answer
    // settles it.
    const Case cases[] = {
        {"Reasoning: 7 > 5\nRESULT: TRUE", true},
        {"Reasoning: no\nRESULT: true", true}, // rule 1 ignores case
        {"RESULT:FALSE but later true", false},
        {"{\"result\": true}", true}, // the JSON member
        {"{\"result\" : FALSE, \"note\": \"true\"}", false},
        {"Looks fine.\nSo this is true", true}, // the last line
        {"Looks fine.\nfalse\n\n", false},
        {"true at first\nthis is neither true nor false", true}, // both words: the first whole word
        {"untrue, false\nboth true and false", false},           // "untrue" is no whole word
        {"I cannot tell.", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(norbrel::conditionVerdictOf(QString::fromUtf8(c.answer)), c.holds) << c.answer;
}

namespace {

// Runs the judging operator through a real LLM service, set up by the runner's own configuration
// step to talk to the rig's scripted provider.
class Runner_ConditionJudge : public ::testing::Test {
protected:
    void SetUp() override {
        auto configuring = norbrel::TaskRunnerService(rig.options())._configureLlm(llm, run_test::task("t", {}));
        await(std::move(configuring));
        // Stops early if the settings led elsewhere: with another provider the judgements would
        // not reach the scripted one and its queued replies would go unused.
        ASSERT_EQ(llm->provider(), norbrel::LLMProvider::openaiCompatible);
    }
    // Runs before the members are destroyed, so both services are shut down while the rig and its
    // provider still exist.
    void TearDown() override {
        manager->dispose();
        llm->dispose();
    }
    // The long default keeps a slow machine from turning an ordinary judgement into a timeout,
    // which would also read as false.
    bool judge(const QString& output, const QString& value, std::chrono::milliseconds limit = 120s) {
        return await(evaluateCondition(llm, location, manager, QStringLiteral("llm_eval"), output, value, limit));
    }

    // Stays the first member, so that it is destroyed after the services that use its provider.
    run_test::RunRig rig;
    std::shared_ptr<norbrel::LLMService> llm = std::make_shared<norbrel::LLMService>();
    std::shared_ptr<norbrel::LocationService> location = std::make_shared<norbrel::LocationService>();
    std::shared_ptr<norbrel::MultiMCPManager> manager = std::make_shared<norbrel::MultiMCPManager>();
};

} // namespace

TEST_F(Runner_ConditionJudge, TheModelJudgesTheTrimmedOutputAgainstTheCondition) {
    rig.provider.enqueue(reply("Reasoning: 42 is above 10\nRESULT: TRUE"));
    EXPECT_TRUE(judge(QStringLiteral("  42 apples \n"), QStringLiteral(" more than 10 apples ")));
    const QString sent = run_test::userPrompts(rig.provider).back();
    // The full text is compared, so any change of wording shows up here. Output and condition both
    // appear without their outer blanks: "  42 apples \n" arrives as "42 apples". The RESULT form
    // it asks for is the one the verdict cascade tries first.
    EXPECT_EQ(sent, QStringLiteral("Analyze the following Task Result and check if the given Condition is met.\n"
                                   "Provide a brief one-line reasoning (perform any math/checks step-by-step), and "
                                   "then conclude with exactly \"RESULT: TRUE\" or \"RESULT: FALSE\".\n\nCondition: "
                                   "more than 10 apples\n\nTask Result:\n42 apples\n\nFormat:\nReasoning: <brief "
                                   "reasoning>\nRESULT: <TRUE or FALSE>"));

    // The bare marker is enough; a missing reasoning line does not matter to the verdict.
    rig.provider.enqueue(reply("RESULT: FALSE"));
    EXPECT_FALSE(judge(QStringLiteral("3 apples"), QStringLiteral("more than 10 apples")));
}

TEST_F(Runner_ConditionJudge, AJudgementPastItsLimitDoesNotHoldAndItsRequestIsAborted) {
    test_support::LogCapture logs;
    rig.provider.enqueueHang();
    // The timeout comes back as false and does not throw, so a caller sees the same value as for a
    // condition that is not met. The log line checked below is what tells the two apart.
    EXPECT_FALSE(judge(QStringLiteral("x"), QStringLiteral("y"), 500ms));
    EXPECT_TRUE(rig.provider.server().waitForClosedConnections(1, 10000)) << "the model request was not aborted";
    EXPECT_TRUE(logs.contains(QStringLiteral(
        "[TaskRunner] LLM condition evaluation failed: TimeoutException: LLM Condition evaluation timed out.")));
}
