// Task chains after a run: the finished output reaches the chained task, the
// condition picks the target, a cycle stops at the depth limit, a deleted
// target and a failed run start nothing.
#include "norbrel/services/runner/task_runner_service.h"

#include "tests/norbrel/services/runner/run_fixtures.h"

#include <gtest/gtest.h>

using norbrel_api::TaskChainConfig;
using norbrel_api::WorkflowTask;
using run_test::agent;
using run_test::reply;
using run_test::RunRig;

namespace {

// A chain is configured when at least one target is given; a trigger condition without a target is
// dropped and the task stays unchained. The title is built as "Task " plus the id, which is the
// text the journal checks look for, as in "chain-start: Task t2".
WorkflowTask chained(const QString& id, std::vector<norbrel_api::Agent> agents, TaskChainConfig::Options chain = {},
                     const QString& prompt = QStringLiteral("Task prompt")) {
    WorkflowTask::Options o;
    o.agents = std::move(agents);
    if (chain.onMatchTaskId || chain.onNoMatchTaskId) o.chainConfig = TaskChainConfig(chain);
    return WorkflowTask(id, QStringLiteral("Task ") + id, prompt, norbrel_api::ExecutionPlan(QStringLiteral("@manual")),
                        o);
}

class Runner_Chain : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so queued replies, request counts and
    // journals do not carry over from one test to the next.
    RunRig rig;
};

} // namespace

TEST_F(Runner_Chain, TheFinishedOutputReachesTheChainedTasksFirstAgent) {
    // The two placeholders sit in different places on purpose: ${task_output} in the agent's
    // prompt, which is filled in and sent, and ${task_result} in the task's own prompt, which must
    // come back from the store unchanged.
    const auto next =
        chained("t2", {agent("X", "X got ${task_output}")}, {}, QStringLiteral("Continue ${task_result}"));
    rig.store(next);
    const auto first = chained("t1", {agent("A", "do A")}, {.onMatchTaskId = QStringLiteral("t2")});
    rig.store(first);
    // Replies are served in the order they were queued, so the first answers task t1 and the
    // second the chained t2. The blanks around "out one" must be gone from both the result and the
    // chained prompt.
    rig.provider.enqueue(reply("  out one  "));
    rig.provider.enqueue(reply("out two"));

    const auto result = rig.run(first);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.output, "out one"); // the run's own result, not the chain's
    EXPECT_EQ(run_test::userPrompts(rig.provider), QStringList({"do A", "X got out one"}));
    // The link is recorded in the journal of the task that chains, after its own completion; the
    // target's journal shows an ordinary run.
    EXPECT_EQ(rig.journal("t1"), QStringList({"started", "completed: 0ms", "started: chain-start: Task t2"}));
    EXPECT_EQ(rig.journal("t2"), QStringList({"started", "completed: 0ms"}));
    // The chained run recorded itself; the stored target kept its prompt.
    const auto stored = rig.stored("t2");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->execution().history().size(), 1u);
    EXPECT_EQ(stored->prompt(), "Continue ${task_result}");
}

TEST_F(Runner_Chain, TheConditionChoosesTheTargetAndAWholeWordDecides) {
    rig.store(chained("yes", {agent("Y", "yes path")}));
    struct Case {
        const char* answer;
        // Also picks which link the task gets: when set, the match target is left out. A case
        // therefore has one link, and a verdict on the other side leads to "none".
        std::optional<QString> onNoMatch;
        const char* entry;
        QStringList prompts; // after the condition's own prompt
    };
    // "True." matches in spite of its capital and full stop, while "untrue" holds the letters of
    // true but not the word, so it is no match. In the last case "false" still starts a run,
    // through the no-match link.
    const Case cases[] = {
        {"True.", std::nullopt, "completed: chain-condition: matched -> yes", {"yes path"}},
        {"untrue", std::nullopt, "completed: chain-condition: no-match -> none", {}},
        {"false", QStringLiteral("yes"), "completed: chain-condition: no-match -> yes", {"yes path"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // A fresh id per case (c1, c2, c3) keeps the journals apart, since the rig is shared by
        // the whole loop.
        const QString id = QStringLiteral("c%1").arg(++n);
        const auto first = chained(id, {agent("A", "do A")},
                                   {.triggerCondition = QStringLiteral("the answer is positive"),
                                    .onMatchTaskId = c.onNoMatch ? std::nullopt : std::optional(QStringLiteral("yes")),
                                    .onNoMatchTaskId = c.onNoMatch});
        rig.store(first);
        // The provider's record grows across the cases, so this count marks where the current one
        // begins. Using it as an index into the prompts relies on one user prompt per request.
        const int before = rig.provider.requestCount();
        rig.provider.enqueue(reply("done"));
        rig.provider.enqueue(reply(c.answer));
        // A reply is queued for the chained run just when one is expected; a spare would be left
        // over and answer the next case's first request.
        for (int i = 0; i < c.prompts.size(); ++i) rig.provider.enqueue(reply("chained"));
        EXPECT_TRUE(rig.run(first).success);
        const QStringList sent = run_test::userPrompts(rig.provider).mid(before);
        // Two prompts are certain, the agent's and the condition's, and a chained run adds a
        // third. The assertion also guards the access to sent[1] below.
        ASSERT_EQ(sent.size(), 2 + c.prompts.size());
        EXPECT_TRUE(
            sent[1].startsWith("Evaluate this condition based on the task result below.\nCondition: the "
                               "answer is positive\n\nTask result:\n```\ndone\n```"))
            << sent[1].toStdString();
        EXPECT_EQ(sent.mid(2), c.prompts);
        EXPECT_TRUE(rig.journal(id).contains(QString::fromUtf8(c.entry))) << rig.journal(id).join('|').toStdString();
    }
}

TEST_F(Runner_Chain, ACycleOfTwoTasksStopsAtTheDepthLimit) {
    rig.store(chained("ping", {agent("P", "ping")}, {.onMatchTaskId = QStringLiteral("pong")}));
    rig.store(chained("pong", {agent("Q", "pong")}, {.onMatchTaskId = QStringLiteral("ping")}));
    // The first run is not itself a link, hence the extra one: a limit of 10 gives 11 runs.
    const int runs = norbrel::TaskRunnerService::kMaxChainDepth + 1;
    for (int i = 0; i < runs; ++i) rig.provider.enqueue(reply("again"));
    // Hitting the limit does not turn the first run into a failure: its own step had finished
    // well.
    EXPECT_TRUE(rig.run(*rig.stored("ping")).success);
    EXPECT_EQ(rig.provider.requestCount(), runs);
    // The eleventh run (ping, an even number of links from pong) ends the chain.
    const QStringList ping = rig.journal("ping");
    EXPECT_EQ(ping.back(), "failed: chain-error: chain depth limit 10 reached") << ping.join('|').toStdString();
    // Runs 1, 3, 5, 7, 9 and 11 are ping's and runs 2, 4, 6, 8 and 10 are pong's, which makes 6
    // and 5. The refused link leaves a journal entry but no history record.
    EXPECT_EQ(rig.stored("ping")->execution().history().size(), 6u);
    EXPECT_EQ(rig.stored("pong")->execution().history().size(), 5u);
}

TEST_F(Runner_Chain, ADeletedTargetIsJournalledAndAFailedRunChainsNothing) {
    // No task with the id "gone" is ever stored, which to the runner looks the same as a target
    // deleted after the chain was set up.
    const auto first = chained("lost", {agent("A", "do A")}, {.onMatchTaskId = QStringLiteral("gone")});
    rig.store(first);
    rig.provider.enqueue(reply("fine"));
    EXPECT_TRUE(rig.run(first).success);
    EXPECT_EQ(rig.journal("lost").back(), "failed: chain-error: target task gone not found");

    rig.store(chained("after", {agent("Z", "never")}));
    const auto failing = chained("fails", {agent("A", "do A")}, {.onMatchTaskId = QStringLiteral("after")});
    // The provider delivers this as a normal reply; it is the "AI Error:" text that makes the run
    // count as failed.
    rig.provider.enqueue(reply("AI Error: down"));
    EXPECT_FALSE(rig.run(failing).success);
    // One request for each of the two runs: the failure asked for nothing more, although its
    // target exists in the store.
    EXPECT_EQ(rig.provider.requestCount(), 2);
    EXPECT_TRUE(rig.journal("after").isEmpty());
}
