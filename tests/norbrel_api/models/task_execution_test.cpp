// Run state and run history of a task.

#include "norbrel_api/models/task_execution.h"

#include "tests/norbrel_api/models/records_fixtures.h"

#include <gtest/gtest.h>

using namespace norbrel_api;
using mcp_core::DateTime;
using records_test::compact;
using records_test::J;

// The exact run time can't be known here, so the recorded timestamp is checked against two clock
// reads taken before and after the call. Both bounds are inclusive, as all three reads may fall on
// the same clock tick.
TEST(Records_TaskExecution, RecordingASuccessOnTheDefaultState) {
    const TaskExecution fresh;
    const DateTime before = DateTime::nowUtc();
    // Designated initializers must follow the order in which the fields are declared. These run
    // options take outputFilePaths before durationMs, while the options of TaskRunRecord take them
    // the other way round, so an initializer list can't be moved from one to the other unchanged.
    const auto after =
        fresh.recordRun(true, std::nullopt, {.result = "done", .outputFilePaths = {"/tmp/a.md"}, .durationMs = 1200});
    const DateTime later = DateTime::nowUtc();

    EXPECT_EQ(after.runCount(), 1);
    EXPECT_EQ(after.consecutiveFailures(), 0);
    EXPECT_FALSE(after.lastError());
    EXPECT_EQ(after.lastResult(), "done");
    EXPECT_FALSE(after.isRunning());
    EXPECT_FALSE(after.nextRun());
    // ASSERT ends the test here if the history is empty, so that element 0 is not read from an
    // empty container.
    ASSERT_EQ(after.history().size(), 1u);
    const auto& rec = after.history()[0];
    EXPECT_TRUE(rec.success());
    EXPECT_TRUE(rec.timestamp().isUtc());
    EXPECT_FALSE(rec.timestamp().isBefore(before));
    EXPECT_FALSE(rec.timestamp().isAfter(later));
    ASSERT_TRUE(after.lastRun());
    // Exact equality holds only if one clock value serves both the state and its new record.
    // Reading the clock twice inside recordRun could make the two differ.
    EXPECT_EQ(*after.lastRun(), rec.timestamp());
    EXPECT_EQ(rec.durationMs(), 1200);
    EXPECT_EQ(rec.outputFilePaths(), QStringList{"/tmp/a.md"});
    // The state it was called on is unchanged.
    EXPECT_EQ(fresh, TaskExecution());
}

TEST(Records_TaskExecution, ConsecutiveFailuresCountUpAndASuccessResetsThem) {
    // The start state has the running flag set, so that the check for false further down proves
    // that recording a run clears it. Starting from the default state would prove nothing, since
    // the flag is false there.
    const auto isRunning = TaskExecution({.isRunning = true});
    // Each call returns a new state, and the next call works on that one, so the counters go 1, 2,
    // 3 along the chain.
    auto s = isRunning.recordRun(false, "e1").recordRun(false, "e2").recordRun(false, "timeout", {.result = "partial"});
    EXPECT_EQ(s.consecutiveFailures(), 3);
    EXPECT_EQ(s.runCount(), 3);
    EXPECT_EQ(s.lastError(), "timeout");
    // The last result comes from the newest run whatever its outcome: a failed run may leave a
    // partial result next to its error.
    EXPECT_EQ(s.lastResult(), "partial");
    EXPECT_FALSE(s.isRunning());

    // An error handed in with a success stays in the record but is no last error.
    s = s.recordRun(true, "warning only");
    EXPECT_EQ(s.consecutiveFailures(), 0);
    EXPECT_EQ(s.runCount(), 4);
    EXPECT_FALSE(s.lastError());
    EXPECT_FALSE(s.lastResult()); // none given this time
    EXPECT_EQ(s.history()[0].error(), "warning only");
}

TEST(Records_TaskExecution, HistoryKeepsTheTenNewestRuns) {
    TaskExecution s;
    // Eleven runs are one more than the history holds. New records go to the front, so "run 1"
    // falls off the back and the list runs from "run 11" down to "run 2".
    for (int i = 1; i <= 11; ++i) s = s.recordRun(true, std::nullopt, {.result = QString("run %1").arg(i)});
    ASSERT_EQ(s.history().size(), 10u);
    EXPECT_EQ(s.history().front().result(), "run 11");
    EXPECT_EQ(s.history().back().result(), "run 2");
    // The run count is kept apart from the history and goes on rising after old records are
    // dropped.
    EXPECT_EQ(s.runCount(), 11);

    // A longer history read from JSON is kept as stored until the next run.
    mcp_core::Json j = s.toJson();
    // Two more copies of the newest record bring the stored ten to twelve, which is over the
    // limit.
    j["history"].push_back(j["history"][0]);
    j["history"].push_back(j["history"][0]);
    const auto read = TaskExecution::fromJson(j);
    EXPECT_EQ(read.history().size(), 12u);
    // The new run makes thirteen records and the cut brings them down to ten at once. Dropping
    // just one record per run would leave twelve.
    EXPECT_EQ(read.recordRun(true, std::nullopt).history().size(), 10u);
}

TEST(Records_TaskExecution, UtcTimesAreWrittenWithZAndReadBackAsLocal) {
    const auto next = DateTime::fromFields(2025, 7, 1, 9, 30, 0, 0, /*utc=*/false);
    ASSERT_TRUE(next);
    // The two times start out in different forms: recordRun stamps the run in UTC, while the next
    // run is handed in as local time. Writing turns both into UTC text.
    const auto s = TaskExecution().recordRun(false, "boom", {.nextRun = *next});
    const auto j = s.toJson();
    EXPECT_TRUE(j["last_run"].get<std::string>().ends_with("Z"));
    // 09:30 in Berlin summer time is 07:30 UTC.
    EXPECT_EQ(j["next_run"], "2025-07-01T07:30:00.000Z");
    EXPECT_TRUE(j["history"][0]["timestamp"].get<std::string>().ends_with("Z"));

    const auto read = TaskExecution::fromJson(j);
    ASSERT_TRUE(read.lastRun() && read.nextRun());
    EXPECT_FALSE(read.lastRun()->isUtc());
    // The read value is local and the original is UTC, so the moments are compared and not the
    // fields or the written text.
    EXPECT_TRUE(read.lastRun()->isAtSameMomentAs(*s.lastRun()));
    // The expected text holds only when the process runs in the Berlin time zone: 07:30 UTC plus
    // two hours of summer time gives 09:30.
    EXPECT_EQ(read.nextRun()->toIso8601(), "2025-07-01T09:30:00.000");
    EXPECT_FALSE(read.history()[0].timestamp().isUtc());
    // Writing a state that was read gives the local form without Z. A read followed by a write
    // therefore changes the text of last_run, though not the moment it stands for.
    EXPECT_FALSE(read.toJson()["last_run"].get<std::string>().ends_with("Z"));
}

TEST(Records_TaskRunRecord, GoldenFormsWithSixAndThirteenKeys) {
    const auto at = DateTime::fromFields(2025, 3, 1, 10, 0, 0, 0, /*utc=*/true);
    ASSERT_TRUE(at);
    // Only the first six keys are written every time, with null or an empty list where nothing was
    // given. The other seven, from raw_output on, appear only when they are set.
    const TaskRunRecord minimal(*at, false, {.error = "failed"});
    // The comparison is made on the dumped text, so the order of the keys counts as well as their
    // values.
    EXPECT_EQ(minimal.toJson().dump(),
              compact(R"({"timestamp":"2025-03-01T10:00:00.000Z","success":false,"result":null,"error":"failed",
                          "duration_ms":null,"output_file_paths":[]})"));

    const TaskRunRecord full(*at, true,
                             {.result = "ok",
                              .durationMs = 5,
                              .outputFilePaths = {"/o/1.md", "/o/2.csv"},
                              .rawOutput = "raw",
                              .tokensUsed = 1500,
                              .toolCallCount = 3,
                              .messageCount = 7,
                              .sentChars = 9000,
                              .lastRequestCostUsd = 0.0125,
                              .sessionCostUsd = 0.5});
    const char* golden = R"({"timestamp":"2025-03-01T10:00:00.000Z","success":true,"result":"ok","error":null,
        "duration_ms":5,"output_file_paths":["/o/1.md","/o/2.csv"],"raw_output":"raw","tokens_used":1500,
        "tool_call_count":3,"message_count":7,"sent_chars":9000,"last_request_cost_usd":0.0125,"session_cost_usd":0.5})";
    EXPECT_EQ(full.toJson().dump(), compact(golden));
    const auto read = TaskRunRecord::fromJson(J(golden));
    // Reading turns the UTC timestamp into local time, so the moment is compared here and the
    // other fields through options().
    EXPECT_TRUE(read.timestamp().isAtSameMomentAs(*at));
    EXPECT_EQ(read.options(), full.options());
}

TEST(Records_TaskRunRecord, CostsTakeAnyNumber) {
    // Both costs arrive as JSON integers, 2 and 0, and must come out as reals. The integer fields
    // are stricter: a duration_ms of 12.0 makes the read fail. The 0 also checks that a zero cost
    // is kept as a value.
    const auto r = TaskRunRecord::fromJson(
        J(R"({"timestamp":"2025-03-01T10:00:00.000","success":true,"session_cost_usd":2,"last_request_cost_usd":0})"));
    EXPECT_EQ(r.sessionCostUsd(), 2.0);
    EXPECT_EQ(r.lastRequestCostUsd(), 0.0);
}
