// The run dialog's server-mode run against the loopback task server, on a
// manual clock: polls, live-log mirroring, the end of the wait and the summary.
#include "norbrel/screens/workflows/remote_run.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/l10n/l.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/spin.h"
#include "tests/support/temp_home.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using norbrel::RemoteRun;
using Json = nlohmann::ordered_json;

struct Entry {
    QString kind, text;
    std::optional<QString> details;
};

// Keeps the event loop turning until the condition holds or the limit in real milliseconds runs
// out. The requests to the loopback server take real time even though the run's waits are on the
// manual clock.
bool pumpUntil(const std::function<bool()>& done, int ms = 30000) { return test_support::spinUntil(done, ms); }

class Ui_RemoteRun : public ::testing::Test {
protected:
    void SetUp() override {
        norbrel::L::setActiveLocale(QStringLiteral("en")); // the log's texts in English
        // Installed before any run is created, so the run's waits are timers on this clock and
        // pass only when a test advances it.
        clock = std::make_shared<mcp_core::ManualClock>(*mcp_core::DateTime::fromFields(2026, 3, 2, 8, 30));
        mcp_core::Clock::setInstance(clock);
        putTask(std::nullopt);
    }
    // Replaces the server's copy of t1 as a whole. A changed lastRun is how a test shows that the
    // server has finished a run.
    void putTask(std::optional<mcp_core::DateTime> lastRun, std::optional<QString> lastError = std::nullopt) {
        norbrel_api::TaskExecution::Options e;
        e.lastRun = lastRun;
        e.lastError = lastError;
        norbrel_api::WorkflowTask::Options o;
        o.execution = norbrel_api::TaskExecution(e);
        server.putTask(
            norbrel_api::WorkflowTask("t1", "Remote", "p", norbrel_api::ExecutionPlan("@manual"), o).toJson());
    }
    void setRunning(bool running) {
        server.editState([running](Json& st) { st["runs"]["t1"]["running"] = running; });
    }
    // Replaces live lines and history together; leaving out the second argument empties the
    // history.
    void setLogs(Json liveLogs, Json history = Json::array()) {
        server.editState([&](Json& st) {
            st["execution_logs"]["t1"] = Json{{"live_logs", liveLogs}, {"execution_history", history}};
        });
    }
    // Starts the run; it stops at its first wait.
    void start() {
        norbrel::RunLogSink sink;
        // Local copies of the shared pointers are captured instead of the fixture, so the
        // callbacks do not depend on its lifetime. The same is done with the outcome below.
        auto entries = collected;
        sink.add = [entries](const QString& k, const QString& t, const std::optional<QString>& d) {
            entries->push_back({k, t, d});
        };
        run = std::make_shared<RemoteRun>(
            norbrel_api::WorkflowTask("t1", "Remote", "p", norbrel_api::ExecutionPlan("@manual")),
            norbrel_api::ServerApiClient(server.baseUrl(), QString()), sink);
        auto done = outcome;
        auto task = run->run();
        // The result arrives through the event loop, with context as the receiver that bounds the
        // callback's life. Until then outcome stays empty, which is how the tests tell a waiting
        // run from an ended one.
        QCoro::connect(std::move(task), &context, [done](bool ok) { *done = ok; });
        ASSERT_TRUE(waitForPoll());
    }
    // Waits until the run sleeps before its next poll, or has ended.
    bool waitForPoll() {
        // A pending timer on the manual clock means that the run has finished its requests and is
        // asleep, so a test can change the server's state without racing a poll.
        return pumpUntil([&] { return outcome->has_value() || clock->pendingTimers() > 0; });
    }
    // Lets one poll happen and waits for the next wait (or the end).
    void poll(std::chrono::milliseconds by = 3s) {
        // Advancing the clock fires the run's timer; the poll's requests then need the event loop,
        // so the wait has to follow.
        clock->advance(by);
        ASSERT_TRUE(waitForPoll());
    }
    QStringList texts(const QString& kind = QString()) const {
        QStringList out;
        for (const auto& e : *collected)
            if (kind.isEmpty() || e.kind == kind) out << e.text;
        return out;
    }

    test_support::TempHome home;
    test_support::FakeTaskServer server;
    std::shared_ptr<mcp_core::ManualClock> clock;
    QObject context;
    std::shared_ptr<RemoteRun> run;
    std::shared_ptr<std::vector<Entry>> collected = std::make_shared<std::vector<Entry>>();
    // Empty while the run is going, then its success. This is why the tests read it as **outcome:
    // once for the shared pointer, once for the optional.
    std::shared_ptr<std::optional<bool>> outcome = std::make_shared<std::optional<bool>>();
};

TEST_F(Ui_RemoteRun, ARunNeverSeenAndWithoutARecentHistoryEntryTimesOut) {
    struct Case {
        const char* what;
        Json history;
    };
    // Neither history entry may be taken for this run's result: one cannot be dated, the other is
    // older than the start. Both report success, so accepting either would turn the timeout into a
    // completed run.
    const std::vector<Case> cases{
        {"no history", Json::array()},
        {"an entry without a time stamp", Json::array({Json{{"success", true}, {"result", "old"}}})},
        {"an entry from before the start",
         Json::array({Json{{"timestamp", "2026-03-02T07:00:00Z"}, {"success", true}}})},
    };
    for (const auto& c : cases) {
        // The fixture is shared by the cases, so the log and the outcome of the previous one must
        // be cleared. Otherwise the wait in start() would see the old outcome and return at once.
        collected->clear();
        outcome->reset();
        setLogs(Json::array(), c.history);
        start();
        setRunning(false); // the server never shows the run
        // One jump over the whole limit, in place of many polls.
        poll(RemoteRun::kWaitLimit);
        ASSERT_TRUE(outcome->has_value()) << c.what;
        EXPECT_FALSE(**outcome) << c.what;
        EXPECT_EQ(texts("error"), QStringList{"Timed out waiting for server result."}) << c.what;
    }
}

TEST_F(Ui_RemoteRun, ARunFinishedBetweenTwoPollsIsFoundThroughItsNewLastRun) {
    // Gives the run an older last run to compare with; the end is noticed because the value read
    // later differs from it.
    putTask(*mcp_core::DateTime::fromFields(2026, 3, 1, 8, 0));
    start();
    // Finished before the first poll: never seen running, but a new last run.
    setRunning(false);
    putTask(mcp_core::DateTime::fromFields(2026, 3, 2, 7, 30)->toUtc());
    // The time in brackets is dropped from each live line, and the rest is sorted by its prefix
    // into user prompt and assistant text.
    setLogs(Json::array({"[08:30:01] User Prompt: hello", "[08:30:02] Assistant: hi"}),
            Json::array({Json{{"timestamp", "2026-03-02T07:30:00Z"},
                              {"success", true},
                              {"duration_ms", 1234.0},
                              {"tokens_used", 42},
                              {"tool_calls", 1},
                              {"result", "the answer"}}}));
    server.editState([](Json& st) {
        Json files = Json::array();
        // Seven files, two more than the summary names: the line gives the full count and lists
        // f1.md to f5.md.
        for (int i = 1; i <= 7; ++i) files.push_back(Json{{"filename", "f" + std::to_string(i) + ".md"}, {"size", 10}});
        st["output_files"]["t1"] = Json{{"files", files}};
        // The entry of the other task comes first and reports a failure, so a summary that took
        // the first entry without comparing task_id would show the wrong result.
        st["scheduler_log"] = Json::array(
            {Json{{"task_id", "other"}, {"success", false}, {"message", "no"}},
             Json{{"task_id", "t1"}, {"started_at", "2026-03-02T07:29:00Z"}, {"success", true}, {"message", "done"}}});
    });
    poll();
    ASSERT_TRUE(outcome->has_value());
    EXPECT_TRUE(**outcome);
    const QStringList all = texts();
    EXPECT_TRUE(all.contains("User prompt: hello"));
    EXPECT_TRUE(all.contains("Server execution log: 2026-03-02T07:30:00Z | duration=1234ms | tokens=42 | tools=1"));
    EXPECT_TRUE(all.contains("Server scheduler: success at 2026-03-02T07:29:00Z | done"));
    EXPECT_TRUE(
        all.contains("Server output files (7): f1.md (10B), f2.md (10B), f3.md (10B), f4.md (10B), f5.md (10B)"));
    // "hi" comes from the live log and "the answer" from the history entry's result, which is
    // added once the run has ended.
    EXPECT_EQ(texts("assistant"), QStringList({"hi", "the answer"}));
    EXPECT_EQ(texts("success"), QStringList{"Execution completed."});
}

TEST_F(Ui_RemoteRun, FailedPollsAreShownAtTheFirstFifthAndTenthAndLiveLinesOnlyOnce) {
    start();
    // Ten polls whose task read fails, then the run shows and ends.
    for (int i = 0; i < 10; ++i)
        server.http().enqueue("GET", "/api/v1/tasks/t1",
                              test_support::FakeResponse::json(Json{{"error", "busy"}}, 503));
    // Ten failures in a row neither end the run nor fill the log: those numbered 1, 5 and 10 are
    // shown, which gives the three lines checked below.
    for (int i = 0; i < 10; ++i) poll();
    setLogs(Json::array({"[1] Assistant: one"}));
    poll(); // running, first line
    setLogs(Json::array({"[1] Assistant: one", "[2] Assistant: two"}));
    poll();
    // Two lines have been shown by now. A shorter list must not lower that mark, or "two" would be
    // mirrored again when the longer list returns.
    setLogs(Json::array({"[1] Assistant: one"})); // shorter than what was shown
    poll();
    setLogs(Json::array({"[1] Assistant: one", "[2] Assistant: two", "[3] Assistant: three"}));
    // The third line and the end of the run come with the same poll, so the last live lines have
    // to be mirrored before the run is closed.
    setRunning(false);
    poll();
    ASSERT_TRUE(outcome->has_value());
    const QStringList delayed = texts("info").filter("Server poll delayed");
    ASSERT_EQ(delayed.size(), 3) << delayed.join('\n').toStdString();
    EXPECT_TRUE(delayed[0].startsWith("Server poll delayed (1), retrying: "));
    EXPECT_TRUE(delayed[1].startsWith("Server poll delayed (5), retrying: "));
    EXPECT_TRUE(delayed[2].startsWith("Server poll delayed (10), retrying: "));
    EXPECT_EQ(texts("assistant"), QStringList({"one", "two", "three"}));
    // Without a history entry the last error decides.
    EXPECT_FALSE(**outcome);
    // The reason comes first and the general closing line after it, the same order as in a local
    // run.
    EXPECT_EQ(texts("error"), (QStringList{"AI error: No response from LLM received.", "Execution failed."}));
}

TEST(Ui_RemoteRunPieces, EachLiveLogLineForm) {
    const QString prompt(200, 'p');
    struct Case {
        QString line, kind, text;
        std::optional<QString> details;
    };
    // A system prompt of 200 characters is cut to 150 plus three dots, with the full text in the
    // details. Arguments are cut from a tool call, but a call line without them is shown as it is.
    // Of a tool's result only the first line, "42", goes to the details. A line without a bracket
    // is kept whole, and an unknown form loses just its bracket; both are logged as info.
    const std::vector<Case> cases{
        {"[t] System Prompt: " + prompt, "system", norbrel::L::of().runSystemPromptPrefix() + prompt.left(150) + "...",
         prompt},
        {"[t] User Prompt:  hi ", "info", norbrel::L::of().runUserPromptPrefix() + "hi", std::nullopt},
        {"[t] Assistant: sure", "assistant", "sure", std::nullopt},
        {"[t] Calling tool \"get\" with arguments: {\"a\":1}", "info", "Calling tool \"get\"", std::nullopt},
        {"[t] Calling tool \"get\" oddly", "info", "Calling tool \"get\" oddly", std::nullopt},
        {"[t] Tool \"get\" returned: 42\nmore", "tool", "Tool \"get\" returned", QStringLiteral("42")},
        {"no bracket at all", "info", "no bracket at all", std::nullopt},
        {"[x] something else", "info", "something else", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto e = RemoteRun::mirrorOf(c.line);
        EXPECT_EQ(e.kind, c.kind) << c.line.toStdString();
        EXPECT_EQ(e.text, c.text) << c.line.toStdString();
        EXPECT_EQ(e.details, c.details) << c.line.toStdString();
    }
}

} // namespace
