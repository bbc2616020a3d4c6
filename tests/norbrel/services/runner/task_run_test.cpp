// The workflow run against the scripted provider in a temporary home with the
// real task store: failure texts, routing along the edges, the run record and
// journal, time-outs that really stop the step, and recording two runs of one
// task at once.
#include "norbrel/services/runner/task_runner_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/models/py_tool_definition.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/runner/cron_schedule.h"
#include "norbrel/services/runner/scheduler_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/services/storage/workflow_memory_service.h"
#include "tests/norbrel/services/runner/run_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_gone.h"
#include "tests/support/spin.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QUuid>

using namespace std::chrono_literals;
using norbrel::TaskRunnerService;
using norbrel_api::Agent;
using norbrel_api::ExecutionPlan;
using norbrel_api::WorkflowTask;
using run_test::agent;
using run_test::edge;
using run_test::reply;
using run_test::RunRig;
using test_support::await;

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so the queued answers, request counts
// and clock position held by rig do not carry over from one test to the next.
class Runner_Run : public ::testing::Test {
protected:
    RunRig rig;
};

} // namespace

// The two helpers are checked independently on the same text. A list holding an error object, for
// instance, does not count as a failure, yet its inner text is still the one extracted.
TEST_F(Runner_Run, WhichOutputsFailAndTheMessageAUserIsShown) {
    struct Case {
        const char* output;
        bool fails;
        // An empty text here means that the message is not checked for this row.
        const char* message;
    };
    // The rows pin the order in which a message is found. With "message": null the search moves on
    // to detail, whose object is printed as {reason: x}. An object with only a status falls back
    // to "Task failed.". The prefix "ai error" counts in any case, while the network text is an
    // ordinary answer. Text that does not parse as JSON can still fail when it contains an "error"
    // entry.
    const Case cases[] = {
        {"All done.", false, "All done."},
        {"", true, ""},
        {"AI Error: the model is gone", true, "AI Error: the model is gone"},
        {"ai error", true, "ai error"},
        {"Network connection error. Please check your internet connection and try again.", false,
         "Network connection error. Please check your internet connection and try again."},
        {R"({"error": {"message": "Quota exceeded", "code": 429}})", true, "Quota exceeded"},
        {R"(  {"status": "error"})", true, "Task failed."},
        {R"({"statusCode": 500, "detail": "upstream down"})", true, "upstream down"},
        {R"({"status_code": 502, "message": null, "detail": {"reason": "x"}})", true, "{reason: x}"},
        {R"({"error": "plain text"})", true, "plain text"},
        {R"([{"error": "in a list"}])", false, "in a list"},
        {R"({"error": [1, true, 2.5]})", true, "[1, true, 2.5]"},
        {R"({not json "error": "broken")", true, "broken"},
        {R"({not json at all)", false, "Task failed."},
    };
    for (const auto& c : cases) {
        const QString output = QString::fromUtf8(c.output);
        EXPECT_EQ(TaskRunnerService::_isFailedOutput(output), c.fails) << c.output;
        // Tests the first character: for "" it is the terminating zero, so the row with an empty
        // output checks only that it fails.
        if (*c.message) {
            EXPECT_EQ(TaskRunnerService::_extractCleanMessage(output), QString::fromUtf8(c.message)) << c.output;
        }
    }
}

namespace {

// Delivery to a disk folder with the execution log, and a push.
WorkflowTask::Options deliveredTo(const QString& folder) {
    norbrel_api::TaskNotificationOptions n;
    n.download = norbrel_api::DownloadNotification(norbrel_api::DownloadNotificationOptions{folder, std::nullopt});
    norbrel_api::PushNotificationOptions push;
    push.condition = "always";
    n.push = norbrel_api::PushNotification(push);
    // This is what makes execution_log.md appear among the delivered files in the end-to-end test.
    n.addExecutionLog = true;
    WorkflowTask::Options o;
    o.notification = norbrel_api::TaskNotification(n);
    return o;
}

// Numbers from 1 up to and including n, so answers(50) ends with "answer 50", the output the cycle
// case expects. With n below 1 the list is empty.
QStringList answers(int n, const QString& stem = QStringLiteral("answer ")) {
    QStringList list;
    for (int i = 1; i <= n; ++i) list << stem + QString::number(i);
    return list;
}

} // namespace

// Each case queues one scripted answer per step it expects, runs the task and compares the prompts
// that reached the provider. The route is thus proved by what was sent and not only by the final
// output.
TEST_F(Runner_Run, RoutingFollowsTheEdgesInOrderAndStopsWhereTheyEnd) {
    // In list order an agent with its own schedule is passed over. An explicit edge does reach
    // one, as the test of the run record shows with its agent B.
    const Agent::Options scheduled{.executionPlan = ExecutionPlan(QStringLiteral("0 9 * * *"))};
    struct Case {
        const char* why;
        std::vector<Agent> agents;
        std::vector<norbrel_api::Edge> edges;
        // Left empty, the run starts with the first agent in the list.
        std::optional<QString> start;
        // One per expected model request, so the length of this list is also the expected number
        // of steps.
        QStringList answers;
        // May be left empty to check only how many prompts were sent, as the cycle case does.
        QStringList prompts; // the agents' prompts as sent, in order
        bool success;
        // For a failing case this is also the expected message of the result.
        QString output;
    };
    const auto A = agent("A", "do A"), B = agent("B", "do B"), C = agent("C", "do C");
    // Edge order matters except for stop. In the second case A answers "go on": "zzz" is not in
    // it, "GO" matches regardless of case, so C runs and the always edge to B is not reached. In
    // the first case the stop edge wins although it is listed after an always edge that also
    // holds.
    std::vector<Case> cases = {
        {"a stop edge wins over an edge that holds",
         {A, B},
         {edge("A", "always", "", "B"), edge("A", "stop", "", "")},
         {},
         {"a"},
         {"do A"},
         true,
         "a"},
        {"the first edge that holds routes",
         {A, B, C},
         {edge("A", "contains", "zzz", "B"), edge("A", "contains", "GO", "C"), edge("A", "always", "", "B")},
         {},
         {"go on", "c"},
         {"do A", "do C"},
         true,
         "c"},
        {"no edge holds: the run ends", {A, B}, {edge("A", "contains", "zzz", "B")}, {}, {"a"}, {"do A"}, true, "a"},
        {"without edges the next agent in the list runs", {A, B}, {}, {}, {"a", "b"}, {"do A", "do B"}, true, "b"},
        {"a next agent with its own schedule is not run",
         {A, agent("B", "do B", scheduled)},
         {},
         {},
         {"a"},
         {"do A"},
         true,
         "a"},
        {"a next agent run only by hand is not run either",
         {A, agent("B", "do B", {.executionPlan = ExecutionPlan(QStringLiteral("@manual"))})},
         {},
         {},
         {"a"},
         {"do A"},
         true,
         "a"},
        {"an unknown target ends the run", {A, B}, {edge("A", "always", "", "X")}, {}, {"a"}, {"do A"}, true, "a"},
        {"an unknown start agent starts with the first",
         {A, B},
         {},
         QStringLiteral("nope"),
         {"a", "b"},
         {"do A", "do B"},
         true,
         "b"},
        {"a start agent runs first, then the one after it",
         {A, B, C},
         {},
         QStringLiteral("B"),
         {"b", "c"},
         {"do B", "do C"},
         true,
         "c"},
        {"a failing step ends the run with its message",
         {A, B},
         {},
         {},
         {"AI Error: boom"},
         {"do A"},
         false,
         "AI Error: boom"},
        {"a cycle of always edges ends after the 50th step",
         {A, B},
         {edge("A", "always", "", "B"), edge("B", "always", "", "A")},
         {},
         answers(50),
         {},
         true,
         "answer 50"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The provider keeps the requests of the earlier cases, so this count marks where the new
        // ones begin. After a first case with one request, the second case reads from index 1.
        const int before = rig.provider.requestCount();
        for (const auto& a : c.answers) rig.provider.enqueue(reply(a.toStdString()));
        const auto t = run_test::task(QStringLiteral("routing"), c.agents, c.edges);
        const auto result = rig.run(t, c.start);
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.output, c.output);
        const QStringList sent = run_test::userPrompts(rig.provider).mid(before);
        // Catches both a step too few and a step too many. The cycle queues 50 answers, so a 51st
        // step would show here as one more request.
        EXPECT_EQ(sent.size(), c.answers.size());
        if (!c.prompts.isEmpty()) {
            EXPECT_EQ(sent, c.prompts);
        }
        if (!c.success) {
            EXPECT_EQ(result.message.value_or(QString()), c.output);
        }
    }
}

TEST_F(Runner_Run, PlaceholdersCarryThePreviousOutputAndATaskWithoutAgentsRunsAsDefault) {
    // The first step has no previous output, so both placeholders become empty text and "Start
    // ${task_output}[tool_result]." is sent as "Start .".
    const auto first = agent("A", "Start ${task_output}[tool_result].");
    // Three bracket styles and three names stand for the same value, so "alpha" has to appear
    // three times.
    const auto second = agent("B", "Got ${task_output} / [task_result] / $(tool_output)");
    rig.provider.enqueue(reply("alpha"));
    rig.provider.enqueue(reply("beta"));
    EXPECT_TRUE(rig.run(run_test::task("p", {first, second})).success);
    const QStringList sent = run_test::userPrompts(rig.provider);
    // Has to stop the test on a mismatch, because the next lines index into the list.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0], "Start .");
    EXPECT_EQ(sent[1], "Got alpha / alpha / alpha");

    WorkflowTask::Options o;
    o.systemPrompt = QStringLiteral("You summarise.");
    // With no agents in the task, its own prompt and system prompt make up the single step. That
    // step is a first step too, so its placeholder is emptied in the same way.
    const WorkflowTask bare(QStringLiteral("bare"), QStringLiteral("Bare"), QStringLiteral("Summarise ${task_output}"),
                            ExecutionPlan(QStringLiteral("@manual")), o);
    rig.provider.enqueue(reply("summary"));
    const auto result = rig.run(bare);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.output, "summary");
    // The list still holds the two prompts of the run above, so only the last one belongs to this
    // task.
    EXPECT_EQ(run_test::userPrompts(rig.provider).back(), "Summarise ");
    const std::string system = rig.provider.lastJson()["messages"][0].value("content", std::string());
    // Searches instead of comparing, so the system message may hold more text than the task's own.
    EXPECT_NE(system.find("You summarise."), std::string::npos) << system;
}

// The run's memory is read while its first step sets up; a read that fails
// still fails the run with the database's error before any prompt is sent,
// also when the step would have failed for want of a model.
TEST_F(Runner_Run, ARunWhoseMemoryCannotBeReadFailsWithTheDatabasesErrorBeforeAnyPrompt) {
    // The application-support folder cannot be made: the database never opens.
    QFile blocker(rig.home.file("not-a-folder"));
    // An ordinary file is enough: no folder can be created below a path that names a file.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Must be in place before the probe and the runs, so that both meet the same failure. The
    // guard has to live until the end of the test for the same reason.
    test_support::ScopedEnv data("XDG_DATA_HOME", rig.home.file("not-a-folder"));
    QString expected;
    // The expected text is taken from a direct call to the memory service, so the test does not
    // depend on the exact wording of the database or the system.
    try {
        await(norbrel::WorkflowMemoryService().createMemoryStoreForRun("probe", "t"));
    } catch (...) {
        expected = mcp_core::errorText(std::current_exception());
    }
    // If the probe did not throw, the text is still empty and the comparisons below would prove
    // nothing.
    ASSERT_FALSE(expected.isEmpty());

    // This step has a second reason to fail. Expecting the same text for both rows shows that the
    // memory error is reported first.
    Agent::Options noModel;
    noModel.llmConfig = norbrel_api::TaskLlmConfig(QStringLiteral("none"), QString(), {});
    const std::pair<const char*, Agent> cases[] = {
        {"a step with a model", agent("a", "Summarise")},
        {"a first step without a model", agent("a", "Summarise", noModel)},
    };
    for (const auto& [why, first] : cases) {
        const auto result = rig.run(run_test::task("t", {first}));
        EXPECT_FALSE(result.success) << why;
        EXPECT_EQ(result.message, std::optional<QString>(expected)) << why;
    }
    // A failed result alone would not tell when the run failed; the empty request list shows that
    // it was before the model was asked.
    EXPECT_TRUE(rig.provider.requests().empty()) << "a prompt reached the model";
}

TEST_F(Runner_Run, TheRunIsRecordedOnTheStoredTaskWithItsUsageAndJournal) {
    // The next agent has its own schedule: started from it, it is stamped.
    const Agent::Options own{.executionPlan = ExecutionPlan(QStringLiteral("0 9 * * *"))};
    auto t = run_test::task("rec", {agent("A", "do A"), agent("B", "do B", own)}, {edge("A", "always", "", "B")},
                            QStringLiteral("30 * * * *"));
    rig.store(t);
    rig.provider.enqueue(reply("first", {}, {100, 20, 120}));
    rig.provider.enqueue(reply("second", {}, {200, 30, 230}));
    ASSERT_TRUE(rig.run(t).success);

    auto stored = rig.stored("rec");
    ASSERT_TRUE(stored);
    const auto& e = stored->execution();
    ASSERT_EQ(e.history().size(), 1u);
    const auto& record = e.history().front();
    EXPECT_TRUE(record.success());
    // The record keeps the output of the last step that ran, not that of A.
    EXPECT_EQ(record.result(), "second");
    EXPECT_EQ(record.rawOutput(), "second");
    // The compatible path's stream carries no usage, so the conversation
    // estimates it; the run sums what its conversations report.
    ASSERT_TRUE(record.tokensUsed());
    // Only a value above zero is asked for, since an estimate need not equal the 350 tokens that
    // the two scripted answers name.
    EXPECT_GT(*record.tokensUsed(), 0);
    EXPECT_GE(record.messageCount().value_or(0), 4); // at least a prompt and an answer per step
    EXPECT_EQ(record.toolCallCount(), 0);
    EXPECT_EQ(e.runCount(), 1);
    ASSERT_TRUE(e.nextRun());
    // The schedule "30 * * * *" also matches 08:30 itself, but the next run has to lie after the
    // present minute, hence 09:30.
    EXPECT_EQ(e.nextRun()->toLocal(), run_test::local(2026, 3, 2, 9, 30)); // the clock reads 08:30
    // The duration comes out as 0ms because the rig's clock stands still unless a test advances
    // it.
    EXPECT_EQ(rig.journal("rec"), QStringList({"started", "completed: 0ms"}));

    // A failed first step: its usage counted all the same, the failure journalled.
    rig.provider.enqueue(reply("AI Error: no quota"));
    // Starting at B skips A. The same copy of the task is passed again, without the first run in
    // it, so finding two history entries below shows that the new record was added to the stored
    // task.
    const auto failed = rig.run(t, QStringLiteral("B"));
    EXPECT_FALSE(failed.success);
    stored = rig.stored("rec");
    ASSERT_EQ(stored->execution().history().size(), 2u);
    // The newest record is at the front of the history, while the newest journal line is at the
    // back.
    const auto& last = stored->execution().history().front();
    EXPECT_FALSE(last.success());
    EXPECT_EQ(last.error(), "AI Error: no quota");
    ASSERT_TRUE(last.tokensUsed()) << "the failed step's answer spent tokens";
    EXPECT_GT(*last.tokensUsed(), 0);
    EXPECT_GE(last.messageCount().value_or(0), 2);
    // The earlier success does not count here; only the failure since then does.
    EXPECT_EQ(stored->execution().consecutiveFailures(), 1);
    EXPECT_EQ(rig.journal("rec").back(), "failed: AI Error: no quota");
    // The start agent got its stamps, the other agent none.
    EXPECT_FALSE(stored->agents()[0].lastRun());
    ASSERT_TRUE(stored->agents()[1].lastRun());
    // Follows B's own schedule "0 9 * * *", not the task's, whose next slot would be 09:30.
    EXPECT_EQ(stored->agents()[1].nextRun()->toLocal(), run_test::local(2026, 3, 2, 9, 0));
}

TEST_F(Runner_Run, TwoRunsOfOneTaskRecordedAtOnceKeepBothEntriesAndTheStoredNextRun) {
    auto t = run_test::task("both", {agent("A", "do A")});
    rig.store(t);
    // This time is written only to the database, after the copy t was made. A run that saved its
    // whole copy back would lose it.
    const auto planned = run_test::local(2026, 3, 3, 7, 0).toUtc();
    {
        norbrel_api::TaskExecution::Options o;
        o.nextRun = planned;
        await(norbrel::TaskDatabaseService::instance().updateExecution("both", norbrel_api::TaskExecution(o)));
    }
    rig.provider.enqueue(reply("one"));
    rig.provider.enqueue(reply("two"));
    // Both runs start from the same (now stale) copy and overlap.
    auto together = [&]() -> QCoro::Task<void> {
        TaskRunnerService first(rig.options()), second(rig.options());
        // A QCoro task starts running when it is called. Both runs are therefore started before
        // the first co_await; awaiting a before creating b would run them one after the other and
        // test nothing.
        auto a = first.run(t);
        auto b = second.run(t);
        co_await std::move(a);
        co_await std::move(b);
    };
    await(together());
    const auto stored = rig.stored("both");
    ASSERT_TRUE(stored);
    // With a plain read, change and write of the task, the later writer would overwrite the
    // earlier one and leave a single entry.
    EXPECT_EQ(stored->execution().history().size(), 2u);
    EXPECT_EQ(stored->execution().runCount(), 2);
    ASSERT_TRUE(stored->execution().nextRun());
    // Compares the instant in microseconds, so the time zone in which the stored value is
    // represented does not matter.
    EXPECT_EQ(stored->execution().nextRun()->microsSinceEpoch(), planned.microsSinceEpoch());
}

// The step is cut off while it waits for the model. The test then checks from outside that neither
// the connection nor the server process is left behind.
TEST_F(Runner_Run, AStepWhoseModelNeverAnswersTimesOutAndEndsItsServers) {
    // A fresh value for each run of the test, so the search for processes cannot find a server
    // started by another test or another test program.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run_test::registerEverything(tag);
    Agent::Options o;
    o.internalMcps = {norbrel_api::InternalMcpEntry(QStringLiteral("e1"), QStringLiteral("gh_mcp_everything"))};
    const auto t = run_test::task("slow", {agent("A", "do A", o)});
    rig.store(t);
    // The provider takes the request and sends no answer, so only the step limit can end the wait.
    rig.provider.enqueueHang();
    auto options = rig.options();
    options.stepLimit = 1s;
    options.serverInitLimit = 120s; // node's start is not under test
    const auto result = rig.run(t, std::nullopt, options);
    EXPECT_FALSE(result.success);
    // No answer text arrived, so the output stays empty and the reason is found only in the
    // message.
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.message, "TimeoutException: Task step timed out.");
    // The close reaches the server's side some time after the client aborts, so the check waits up
    // to ten seconds instead of looking once.
    EXPECT_TRUE(rig.provider.server().waitForClosedConnections(1, 10000)) << "the model request was not aborted";
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s)) << "the server still runs";
    EXPECT_EQ(rig.journal("slow").back(), "failed: TimeoutException: Task step timed out.");
}

// Five model requests are expected, in the order of the queued answers: A asking for tools, A with
// the tool results, B, the judge of B's edge, and C.
TEST_F(Runner_Run, ThreeAgentsEndToEndWithARegistryServerMemoryAndAJudgedEdge) {
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run_test::registerEverything(tag);
    Agent::Options withServer;
    withServer.internalMcps = {
        norbrel_api::InternalMcpEntry(QStringLiteral("e1"), QStringLiteral("gh_mcp_everything"))};
    const auto t = run_test::task("e2e",
                                  {agent("A", "Collect the facts", withServer), agent("B", "Review: ${task_output}"),
                                   agent("C", "Render the page")},
                                  {edge("A", "always", "", "B"), edge("B", "llm_eval", "the review is positive", "C")},
                                  QStringLiteral("0 9 * * *"), deliveredTo(rig.home.file("out")));
    rig.store(t);

    // A calls the server's echo and image tools and stores a memory, then answers.
    rig.provider.enqueue(reply("", {{"c1", "echo", R"({"message":"hello"})"},
                                    {"c2", "getTinyImage", "{}"},
                                    {"c3", "store_memory", R"({"key":"fact","value":"the sky is blue"})"}}));
    // This answer, not the tool turn before it, is A's output and so what replaces the placeholder
    // in B's prompt.
    rig.provider.enqueue(reply("A found: the sky is blue"));
    rig.provider.enqueue(reply("A fine and positive review"));
    // The judge's verdict lets the edge from B to C hold. Without it the run would end after B and
    // C's answer would stay queued.
    rig.provider.enqueue(reply("Reasoning: it praises\nRESULT: TRUE"));
    // The fence stays in the run's output, while the delivery turns this answer into a file ending
    // in .html.
    rig.provider.enqueue(reply("```html\n<h1>Report</h1>\n```"));

    auto options = rig.options();
    options.serverInitLimit = 120s; // node's start is not under test
    const auto result = rig.run(t, std::nullopt, options);
    ASSERT_TRUE(result.success) << result.message.value_or(QString()).toStdString();
    EXPECT_EQ(result.output, "```html\n<h1>Report</h1>\n```");

    // The tools ran: their results went back to the model with A's next turn.
    const std::string toolTurn = rig.provider.requests()[1].body.toStdString();
    EXPECT_NE(toolTurn.find("Echo: hello"), std::string::npos);
    EXPECT_NE(toolTurn.find("This is a tiny image:"), std::string::npos);
    // B's prompt carries A's answer; the judge saw B's output; C ran.
    const QStringList prompts = run_test::userPrompts(rig.provider);
    // A's prompt is counted twice, since its second turn sends the conversation again. B's prompt
    // is therefore at index 2, the judge's at 3 and C's at 4.
    ASSERT_EQ(prompts.size(), 5);
    EXPECT_EQ(prompts[2], "Review: A found: the sky is blue");
    EXPECT_TRUE(prompts[3].contains("Task Result:\nA fine and positive review")) << prompts[3].toStdString();
    EXPECT_EQ(prompts[4], "Render the page");

    const auto stored = rig.stored("e2e");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->execution().history().size(), 1u);
    EXPECT_TRUE(stored->execution().history().front().success());
    EXPECT_GT(stored->execution().history().front().toolCallCount().value_or(0), 0);
    EXPECT_EQ(stored->execution().nextRun()->toLocal(), run_test::local(2026, 3, 2, 9, 0));
    const QStringList journal = rig.journal("e2e");
    EXPECT_EQ(journal.front(), "started");
    // The push entry is looked for in the same journal further down, so it has to be written
    // before the completion line.
    EXPECT_TRUE(journal.back().startsWith("completed: ") && journal.back().endsWith("ms"))
        << journal.join('|').toStdString();

    // Reads the table directly instead of asking the memory service, which shows that the tool
    // call really stored the row.
    const auto rows = await(norbrel::DuckDbService::instance().query(
        "SELECT memory_value, created_by, scope FROM workflow_memory_store WHERE workflow_id = ? AND memory_key = ?",
        {QStringLiteral("e2e"), QStringLiteral("fact")}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(0).toText(), "the sky is blue");
    // The tool call gave only a key and a value; the author and the scope checked next were filled
    // in by the run.
    EXPECT_EQ(rows[0].at(1).toText(), "Agent A");
    EXPECT_EQ(rows[0].at(2).toText(), "workflow_shared");

    // The delivery's files are recorded and exist.
    const QStringList files = stored->execution().history().front().outputFilePaths();
    QStringList names;
    for (const auto& f : files) {
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
        EXPECT_TRUE(f.startsWith(rig.home.file("out"))) << f.toStdString();
        names << QFileInfo(f).fileName();
    }
    EXPECT_TRUE(names.contains("output.md")) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains("execution_log.md")) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains("Agent C_output.html")) << names.join(',').toStdString();
    // The image comes from the tool call in A's first turn, so this shows that tool results are
    // delivered along with the agents' answers.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const QString& n) { return n.endsWith(".png"); }))
        << names.join(',').toStdString();
    EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [](const QString& l) { return l.endsWith("push-sent"); }))
        << journal.join('|').toStdString();

    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s)) << "the server still runs";
}

TEST_F(Runner_Run, AScheduledRunThroughTheAppSchedulerRecordsItselfAndArmsTheNextSlot) {
    const auto t =
        run_test::task("every15", {agent("A", "do A"), agent("B", "do B")}, {}, QStringLiteral("*/15 * * * *"));
    rig.store(t);
    rig.provider.enqueue(reply("a"));
    rig.provider.enqueue(reply("b"));
    auto& scheduler = norbrel::appScheduler();
    // The task has to be stored before this call, because the scheduler is given what the database
    // lists at that moment.
    await(scheduler.syncAllTasks(await(norbrel::TaskDatabaseService::instance().getTaskSummaries())));
    ASSERT_TRUE(scheduler.isArmed("every15"));

    rig.clock->advanceTo(run_test::local(2026, 3, 2, 8, 45, 1)); // past the 08:45 slot
    // Runs the event loop while waiting, which the run needs to make progress. It would also
    // return at once if nothing had fired, so the counts below have to prove that something did.
    ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler.firesInProgress() == 0; }, 60000));

    EXPECT_EQ(rig.provider.requestCount(), 2);
    EXPECT_EQ(rig.journal("every15"), QStringList({"fired: foreground-timer", "started", "completed: 0ms"}));
    const auto stored = rig.stored("every15");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->execution().history().size(), 1u);
    ASSERT_TRUE(stored->execution().nextRun());
    EXPECT_EQ(stored->execution().nextRun()->toLocal(), run_test::local(2026, 3, 2, 9, 0));
    EXPECT_TRUE(scheduler.isArmed("every15"));
    ASSERT_TRUE(rig.clock->nextDue());
    // The stored next run and the timer on the clock are separate values; both have to name 09:00.
    EXPECT_EQ(*rig.clock->nextDue(), run_test::local(2026, 3, 2, 9, 0));
}

namespace {

// A stream that stops without its end: the text so far, then the connection closes.
test_support::FakeResponse cutStream(const std::string& textSoFar) {
    test_support::openai::Reply r;
    r.content = textSoFar;
    auto chunks = test_support::openai::streamChunks(r, 4);
    // Needs at least one chunk to remove. The finish chunk is there even for an empty text, so
    // cutStream("") works as well.
    chunks.pop_back(); // no finish chunk
    auto response = test_support::openai::streamResponse(chunks, test_support::Chunking::perEvent(), false);
    // The test below also reads this flag to decide how strictly to count the requests.
    response.dropConnection = true;
    return response;
}

// An error the provider sends inside its stream, as OpenAI-compatible servers do.
test_support::FakeResponse errorInStream(const std::string& message) {
    const auto error = test_support::Json{
        {"error", {{"message", message}, {"type", "timeout"}, {"param", nullptr}, {"code", "timeout"}}}};
    return test_support::openai::streamResponse({error}, test_support::Chunking::perEvent(), false);
}

} // namespace

// For each way a turn can fail, checks that the run reports the provider's text and that nothing
// follows from the failed step: no second agent, no chained task and no delivered file.
TEST_F(Runner_Run, AModelTurnThatFailsAnywhereFailsTheStepWithTheProvidersText) {
    using test_support::FakeResponse;
    // A valid first turn that asks for a tool. Put before a failing answer, it moves the failure
    // to the turn that carries the tool's result.
    const auto toolBatch = reply("", {{"c1", "get_current_time", "{}"}});
    struct Case {
        const char* why;
        std::vector<FakeResponse> answers;
        const char* providerText; // part of the run's message
    };
    // Four answers, one for every try of the same turn. Together with the tool batch that makes
    // five requests, and the count below would reveal a try more or less.
    std::vector<FakeResponse> http500(4, test_support::openai::errorResponse(500, "upstream exploded", "server_error"));
    const std::vector<Case> cases = {
        {"the first turn fails",
         {test_support::openai::errorResponse(401, "the key was refused", "invalid_api_key")},
         "the key was refused"},
        {"the turn after a tool batch gets HTTP 500 on every try",
         [&] {
             // A braced list cannot take in the elements of another vector, so this row is built
             // by a lambda that is called on the spot.
             std::vector<FakeResponse> a{toolBatch};
             a.insert(a.end(), http500.begin(), http500.end());
             return a;
         }(),
         "upstream exploded"},
        {"the turn after a tool batch loses its stream", {toolBatch, cutStream("")}, "OpenAI-compatible provider"},
        {"the turn after a tool batch times out at the provider",
         {toolBatch, errorInStream("Request timed out after 600 seconds")},
         "Request timed out after 600 seconds"},
        {"the stream breaks mid-answer", {cutStream("Half of the ans")}, "OpenAI-compatible provider"},
    };

    // Stored so that a chain that did start would find its target and leave traces in the prompts
    // and the journal.
    const auto next = run_test::task("next", {agent("X", "chained step")});
    rig.store(next);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new folder name for each case, so that if the folder exists afterwards, this very case
        // must have delivered something.
        const QString folder = rig.home.file(QStringLiteral("out-") + QUuid::createUuid().toString(QUuid::Id128));
        auto o = deliveredTo(folder);
        // Both outcomes of the chain name the same task, so whichever way it were decided, a
        // started chain would be noticed.
        o.chainConfig = norbrel_api::TaskChainConfig(
            {.onMatchTaskId = QStringLiteral("next"), .onNoMatchTaskId = QStringLiteral("next")});
        auto t = run_test::task("failing", {agent("A", "what time is it"), agent("B", "never runs")}, {},
                                QStringLiteral("@manual"), o);
        rig.store(t);
        for (const auto& a : c.answers) rig.provider.enqueue(a);
        const int before = rig.provider.requestCount();

        const auto result = rig.run(t);
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.output.startsWith("AI Error: ")) << result.output.toStdString();
        // Text that belongs to the tool turn before the failure must not be mixed into the error.
        EXPECT_FALSE(result.output.contains("Calling tool")) << result.output.toStdString();
        const QString message = result.message.value_or(QString());
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.providerText))) << message.toStdString();
        // B never ran, the chain started nothing and nothing was delivered.
        // A dropped connection can reset before the client has read the head it
        // was sent; the request then failed before any answer, and the client
        // rightly tries again. Every other failure is asked once.
        if (c.answers.back().dropConnection) {
            EXPECT_GE(rig.provider.requestCount(), before + static_cast<int>(c.answers.size()));
        } else {
            EXPECT_EQ(rig.provider.requestCount(), before + static_cast<int>(c.answers.size()));
        }
        // QStringList::contains compares whole entries, so the text has to be exactly B's prompt.
        EXPECT_FALSE(run_test::userPrompts(rig.provider).contains("never runs"));
        EXPECT_FALSE(run_test::userPrompts(rig.provider).contains("chained step"));
        EXPECT_FALSE(QFileInfo::exists(folder)) << "a failed provider turn was delivered";

        const auto stored = rig.stored("failing");
        ASSERT_TRUE(stored);
        const auto& last = stored->execution().history().front();
        EXPECT_FALSE(last.success());
        // The result, the stored record and the journal must all carry the same text.
        EXPECT_EQ(last.error().value_or(QString()), message);
        EXPECT_EQ(rig.journal("failing").back(), "failed: " + message);
        EXPECT_TRUE(rig.journal("next").isEmpty());
    }
}

// Every tool here starts a second process besides the one that waits. Ending only the process that
// was started directly would leave the other one asleep, still carrying the tag.
TEST_F(Runner_Run, AStepTimeOutWithAToolInFlightEndsTheToolsWholeProcessGroup) {
    struct Case {
        const char* why;
        const char* server;
        test_support::openai::ToolCall call;
    };
    const auto sleeper = await(norbrel::PyToolLibraryService::instance().save(norbrel::PyToolDefinition::create(
        {.code = "import subprocess, time\nsubprocess.Popen(['sleep', '600'])\ntime.sleep(600)\n",
         .description = {},
         .inputSchema = mcp_core::Json::object(),
         .name = "Sleeper",
         .isActive = true})));
    // Each call allows itself 300 or 86400 seconds and the processes sleep for 600, so an end
    // within seconds can come only from the step limit.
    const std::vector<Case> cases = {
        {"a bash command",
         "local_shell",
         {"c1", "execute_local_command", R"({"command":"sleep 600 & sleep 600","timeoutSeconds":300})"}},
        {"a library script asking for a day",
         "local_shell",
         {"c1", "run_local_script", R"({"scriptName":"nap","timeoutSeconds":86400})"}},
        {"a Python tool", "py_bridge", {"c1", "py_sleeper", R"({"timeoutSeconds":86400})"}},
    };
    // The second row calls this script by its name, so it has to be in the library before the loop
    // starts.
    await(norbrel::LocalShellScriptService::instance().addScript(
        norbrel::NewScript{QStringLiteral("sleep 600 &\nsleep 600\n"), {}, QStringLiteral("nap"), {}, {}}));
    ASSERT_FALSE(sleeper.id().isEmpty());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Child processes inherit the environment, so everything the tool starts carries the tag.
        // A new tag in each round keeps the rounds apart.
        test_support::ScopedEnv marked("NORBREL_TEST_TAG", tag);
        Agent::Options o;
        o.internalMcps = {norbrel_api::InternalMcpEntry(QStringLiteral("s1"), QString::fromUtf8(c.server))};
        const auto t = run_test::task("sleepy", {agent("A", "take a nap", o)});
        rig.store(t);
        rig.provider.enqueue(reply("", {c.call}));
        auto options = rig.options();
        // Long enough for the server to start and the tool to be running, so that the time-out
        // really hits a tool call.
        options.stepLimit = 5s;

        // The tool's processes are seen while the step runs.
        bool seen = false;
        // The timer fires while the run spins the event loop. It is declared after the flag its
        // handler writes to, so it is destroyed first.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!test_support::processesWithEnv("NORBREL_TEST_TAG", tag).isEmpty()) seen = true;
        });
        watch.start(50);
        QElapsedTimer timer;
        timer.start();
        const auto result = rig.run(t, std::nullopt, options);
        watch.stop();
        EXPECT_EQ(result.message, "TimeoutException: Task step timed out.");
        EXPECT_TRUE(seen) << "the tool never ran";
        // Within the kill grace of the time-out, far from the tool's own limits.
        EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s))
            << "a process of the tool's group outlived the step";
        // A wide bound for slow machines that is still far below the 300 seconds of the shortest
        // tool limit.
        EXPECT_LT(timer.elapsed(), 60000);
    }
}

// In server mode the app's scheduler arms no index timer (the task server
// keeps the index); the switch to server mode drops an armed one, and the
// way back to local mode, which syncs the tasks, arms it again.
TEST_F(Runner_Run, NoIndexTimerIsArmedInServerModeAndTheWayBackArmsIt) {
    auto& sources = norbrel::DataSourcesSettingsService::instance();
    await(sources.load());
    norbrel::DocumentIndexOptions documents;
    // One minute after the time the rig's clock shows, so a wrongly armed timer would be due at
    // the advance further down.
    documents.cron = QStringLiteral("31 8 * * *");
    await(sources.saveDocumentIndex(rig.home.file("docs"), documents));
    auto& prefs = *norbrel::PreferencesStore::instance();
    auto& scheduler = norbrel::appScheduler();

    // The mode is stored before each call to the scheduler, because that call decides by it.
    await(prefs.setString(QStringLiteral("server_mode"), QStringLiteral("remote")));
    await(scheduler.syncIndexJobs());
    EXPECT_FALSE(scheduler.isIndexJobArmed("document"));

    await(prefs.setString(QStringLiteral("server_mode"), QStringLiteral("local")));
    // The list of tasks is empty, which shows that the index job is armed on its own account and
    // not because of a task.
    await(scheduler.syncAllTasks({}));
    EXPECT_TRUE(scheduler.isIndexJobArmed("document"));

    await(prefs.setString(QStringLiteral("server_mode"), QStringLiteral("remote")));
    await(scheduler.cancelAll());
    EXPECT_FALSE(scheduler.isIndexJobArmed("document"));
    // A timer that had survived the switch would fire now; the next line gives such a run the
    // chance to begin before the checks.
    rig.clock->advanceTo(run_test::local(2026, 3, 2, 8, 31));
    QCoreApplication::processEvents();
    EXPECT_EQ(scheduler.firesInProgress(), 0);
    EXPECT_FALSE(sources.documentIndexLastIndexedAt());
    // The app scheduler is not part of the rig, so it is reset here, while the rig it worked with
    // still exists.
    norbrel::resetAppScheduler();
}

TEST_F(Runner_Run, AnIndexScheduleDueInTheNextMinuteRunsOnceOnTheAppSchedulerAndManualNever) {
    auto& sources = norbrel::DataSourcesSettingsService::instance();
    await(sources.load());
    const QString folder = rig.home.file("docs");
    QDir().mkpath(folder);
    {
        QFile file(folder + "/note.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("indexed by the schedule");
    }
    test_support::LoopbackHttpServer site; // the website job is "@manual": never asked
    site.setFallback([](const test_support::RecordedRequest&) { return test_support::FakeResponse::text("hi"); });
    norbrel::DocumentIndexOptions documents;
    // Matches the extension of note.txt; the row counted below comes from that file.
    documents.fileTypes = QStringLiteral("txt");
    documents.cron = QStringLiteral("31 8 * * *"); // the clock reads 08:30
    await(sources.saveDocumentIndex(folder, documents));
    await(sources.saveWebsiteIndex(QStringLiteral("@manual"), 5, site.baseUrl()));

    // Starts before the sync so that the line written while arming is captured.
    test_support::LogCapture logs;
    auto& scheduler = norbrel::appScheduler();
    await(scheduler.syncIndexJobs());
    EXPECT_TRUE(scheduler.isIndexJobArmed("document"));
    EXPECT_FALSE(scheduler.isIndexJobArmed("website"));
    EXPECT_TRUE(logs.contains("[Scheduler/Win] Document index armed (cron: 31 8 * * *), next run 2026-03-02 08:31"))
        << logs.lines().join('\n').toStdString();

    // COUNT(*) gives exactly one row even for an empty table, so the first cell can be read
    // without a check.
    const auto indexedRows = [] {
        return await(norbrel::DuckDbService::instance().query(
                         "SELECT COUNT(*) FROM document_index WHERE content_text = 'indexed by the schedule'"))
            .at(0)
            .at(0)
            .toInteger();
    };
    rig.clock->advanceTo(run_test::local(2026, 3, 2, 8, 31));
    // Waits for the index time first and for the end of the job second, so that the checks below
    // do not look while the job is still finishing its work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sources.documentIndexLastIndexedAt().has_value(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler.firesInProgress() == 0; }, 60000));
    EXPECT_EQ(indexedRows(), 1);
    EXPECT_EQ(sources.documentIndexLastIndexedAt()->toLocal(), run_test::local(2026, 3, 2, 8, 31));
    // Armed again for tomorrow; nothing more today.
    EXPECT_TRUE(scheduler.isIndexJobArmed("document"));
    ASSERT_TRUE(rig.clock->nextDue());
    // The schedule is daily, so after the 08:31 run the next one falls on the following day.
    EXPECT_EQ(*rig.clock->nextDue(), run_test::local(2026, 3, 3, 8, 31));
    // Moves past more than an hour without a slot. The unchanged index time below shows that no
    // second run took place.
    rig.clock->advanceTo(run_test::local(2026, 3, 2, 9, 45));
    QCoreApplication::processEvents();
    EXPECT_EQ(scheduler.firesInProgress(), 0);
    EXPECT_EQ(sources.documentIndexLastIndexedAt()->toLocal(), run_test::local(2026, 3, 2, 8, 31));
    EXPECT_EQ(site.requestCount(), 0);
    norbrel::resetAppScheduler();
}

// Another process holds the journal's lock and never lets go: the run still
// ends, its entries wait in memory and reach the file with the next entry.
TEST_F(Runner_Run, AJournalLockedByAnotherProcessDelaysTheEntriesNotTheRun) {
    const WorkflowTask t = run_test::task("held", {agent("A", "Go")});
    rig.store(t);
    const QString path = norbrel::SchedulerLogService::journalPath(*norbrel::PreferencesStore::instance());
    // Opening the journal for appending creates the file but not the folder it lies in.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess holder;
    holder.start("python3", {"-c",
                             "import fcntl, sys, time\n"
                             "f = open(sys.argv[1], 'a')\n"
                             "fcntl.flock(f, fcntl.LOCK_EX)\n"
                             "print('held', flush=True)\n"
                             "time.sleep(600)\n",
                             path});
    ASSERT_TRUE(holder.waitForStarted());
    // The script prints this only once it has the lock, and flushes it because output to a pipe is
    // buffered. Going on earlier could let the run write first.
    ASSERT_TRUE(test_support::spinUntil([&] { return holder.readAllStandardOutput().contains("held"); }, 30000));
    // Each attempt to get the lock now gives up after a tenth of a second, so the run is not held
    // up for long.
    norbrel::SchedulerLogService::setLockLimit(100ms);
    // The limit is shared by the whole program. A destructor puts it back even when a failed
    // ASSERT leaves the test early.
    struct Restore {
        ~Restore() { norbrel::SchedulerLogService::setLockLimit(norbrel::SchedulerLogService::kLockLimit); }
    } restore;

    rig.provider.enqueue(reply("done"));
    const auto result = rig.run(t);
    EXPECT_TRUE(result.success);
    QFile file(path);
    // The lock is advisory, so it does not prevent this plain read. The file exists because the
    // other process opened it for appending.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().isEmpty()) << "the lock was never given";
    file.close();
    EXPECT_EQ(rig.journal("held"), QStringList({"started", "completed: 0ms"})) << "read from memory meanwhile";

    holder.kill();
    // The system releases the lock when the process ends, so the end has to be awaited before the
    // next entry is written.
    holder.waitForFinished();
    await(norbrel::SchedulerLogService::instance().addEntry(norbrel::SchedulerEventType::fired, "held", "held",
                                                            QStringLiteral("foreground-timer")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each entry takes one line, so the line breaks count the entries.
    EXPECT_EQ(file.readAll().count('\n'), 3) << "the two held back, then the new one";
    // Drops what is held in memory, so that the last check reads the three entries, and their
    // order, from the file.
    norbrel::SchedulerLogService::resetInstance();
    EXPECT_EQ(rig.journal("held"), QStringList({"started", "completed: 0ms", "fired: foreground-timer"}));
}
