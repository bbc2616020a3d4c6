// The in-process scheduler under a manual clock, with a task list in memory in
// place of the store and a fake runner (the scheduled end-to-end run belongs
// to the runner's own tests). The scheduler log is real, in a temporary home.
#include "norbrel/services/runner/scheduler_service.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_wide_services.h"
#include "tests/support/spin.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using mcp_core::Clock;
using mcp_core::ClockSleep;
using mcp_core::DateTime;
using mcp_core::ManualClock;
using norbrel::PreferencesStore;
using norbrel::SchedulerEventType;
using norbrel::SchedulerLogService;
using norbrel::TaskRunResult;
using norbrel::WindowsSchedulerService;
using norbrel_api::ExecutionPlan;
using norbrel_api::WorkflowTask;
using test_support::await;

namespace {

DateTime local(int y, int mo, int d, int h, int mi, int s = 0) { return *DateTime::fromFields(y, mo, d, h, mi, s); }

WorkflowTask task(const QString& id, const QString& cron, bool enabled = true) {
    WorkflowTask::Options o;
    o.enabled = enabled;
    return WorkflowTask(id, QStringLiteral("Task ") + id, QStringLiteral("Do it"), ExecutionPlan(cron), o);
}

class Runner_Scheduler : public ::testing::Test {
protected:
    struct Run {
        QString id;
        QString cron;
        DateTime at;
        QString prompt;
    };

    void SetUp() override {
        test_support::resetProcessWideServices();
        Clock::setInstance(clock);
        PreferencesStore::setInstance(std::make_shared<PreferencesStore>(home.file("prefs/preferences.json")));
        WindowsSchedulerService::Options o;
        o.readTask = [this](QString id) -> QCoro::Task<std::optional<WorkflowTask>> {
            if (readFails) throw std::runtime_error("store closed");
            ++reads;
            for (const WorkflowTask& t : stored)
                if (t.id() == id) co_return t;
            co_return std::nullopt;
        };
        o.run = [this](WorkflowTask t, std::optional<QString>) -> QCoro::Task<TaskRunResult> {
            runs.push_back({t.id(), t.executionPlan().cronExpression(), clock->now(), t.prompt()});
            if (runFor > 0ms) {
                ++sleeping;
                ClockSleep wait(*clock, runFor);
                co_await wait;
                --sleeping;
            }
            ++finished;
            co_return TaskRunResult{true, QStringLiteral("done"), std::nullopt};
        };
        scheduler = norbrel::createSchedulerService(std::move(o));
    }
    void TearDown() override {
        scheduler.reset();
        test_support::resetProcessWideServices();
    }

    // The fired entry goes to the preferences file before the run starts: the
    // event loop carries each fire on until only runs that wait for the clock
    // are left.
    void settle() {
        test_support::spinUntil([&] { return scheduler->firesInProgress() <= sleeping; }, 20000);
        ASSERT_EQ(scheduler->firesInProgress(), sleeping);
    }
    // Moves the clock timer by timer, letting every fire finish before the next.
    void advanceTo(const DateTime& when) {
        for (auto due = clock->nextDue(); due && !due->isAfter(when); due = clock->nextDue()) {
            clock->advanceTo(*due);
            settle();
        }
        clock->advanceTo(when);
        settle();
    }
    std::vector<norbrel::SchedulerLogEntry> journal() { return await(SchedulerLogService::instance().readAll()); }

    test_support::TempHome home;
    test_support::LogCapture logs;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(local(2026, 1, 5, 10, 7, 30));
    std::vector<WorkflowTask> stored;
    bool readFails = false;
    int reads = 0; // rows read through readTask
    std::chrono::milliseconds runFor{0};
    std::vector<Run> runs;
    int finished = 0;
    int sleeping = 0;
    std::unique_ptr<WindowsSchedulerService> scheduler;
};

} // namespace

TEST_F(Runner_Scheduler, ATimerRunsTheTaskOnceLogsTheFireAndArmsTheNextSlot) {
    stored = {task("a", "*/15 * * * *"), task("off", "*/15 * * * *", false)};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    EXPECT_TRUE(logs.contains(QStringLiteral("[Scheduler/Win] Synced 1 enabled tasks")));
    EXPECT_TRUE(
        logs.contains(QStringLiteral("[Scheduler/Win] Next fire for \"Task a\": 2026-01-05 10:15:00.000 (in 7m 30s)")));
    EXPECT_TRUE(scheduler->isArmed("a"));
    EXPECT_FALSE(scheduler->isArmed("off"));
    EXPECT_EQ(clock->nextDue(), local(2026, 1, 5, 10, 15));

    advanceTo(local(2026, 1, 5, 10, 16));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, "a");
    EXPECT_EQ(runs[0].at, local(2026, 1, 5, 10, 15));
    EXPECT_TRUE(logs.contains(QStringLiteral("[Scheduler/Win] Firing \"Task a\"")));
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].event, SchedulerEventType::fired);
    EXPECT_EQ(entries[0].taskId, "a");
    EXPECT_EQ(entries[0].detail, QStringLiteral("foreground-timer"));
    // Armed again for the following slot, and only once.
    EXPECT_EQ(clock->pendingTimers(), 1);
    EXPECT_EQ(clock->nextDue(), local(2026, 1, 5, 10, 30));
}

TEST_F(Runner_Scheduler, HourlyAtAMinuteRunsEveryHour) {
    stored = {task("h", "15 * * * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    advanceTo(local(2026, 1, 5, 10, 20));
    advanceTo(local(2026, 1, 5, 11, 20));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].at, local(2026, 1, 5, 11, 15));
    EXPECT_FALSE(logs.contains(QStringLiteral("ran too recently")));
}

TEST_F(Runner_Scheduler, SavingWhilePendingLeavesOneTimerAndTheNewSchedule) {
    stored = {task("a", "*/15 * * * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    stored = {task("a", "20 * * * *")};
    await(scheduler->scheduleTask(stored[0]));
    await(scheduler->scheduleTask(stored[0]));
    EXPECT_TRUE(logs.contains(QStringLiteral("[Scheduler/Win] Scheduling \"Task a\" (cron: 20 * * * *)")));
    EXPECT_EQ(clock->pendingTimers(), 1);
    advanceTo(local(2026, 1, 5, 10, 25));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cron, "20 * * * *");
    EXPECT_EQ(runs[0].at, local(2026, 1, 5, 10, 20));
}

TEST_F(Runner_Scheduler, AFireDuringARunIsSkippedAndReArmed) {
    stored = {task("a", "*/15 * * * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    runFor = 20min; // 10:15 to 10:35
    advanceTo(local(2026, 1, 5, 10, 15));
    ASSERT_EQ(runs.size(), 1u);
    // The task list resynchronises during the run: a new timer for 10:30.
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    advanceTo(local(2026, 1, 5, 10, 31));
    EXPECT_TRUE(logs.contains(QStringLiteral("[Scheduler/Win] Skipping \"Task a\" — already running")));
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(scheduler->isArmed("a"));
    advanceTo(local(2026, 1, 5, 10, 40));
    EXPECT_EQ(finished, 1);
    // The timer the skipped fire armed (10:45) stands; the finished run armed nothing of its own.
    EXPECT_EQ(clock->pendingTimers(), 1);
    EXPECT_EQ(clock->nextDue(), local(2026, 1, 5, 10, 45));
    EXPECT_FALSE(logs.contains(QStringLiteral("Stale callback")));
}

TEST_F(Runner_Scheduler, DeletedOrDisabledTasksAreNotArmedAgain) {
    // Deleted from the store while it runs.
    stored = {task("a", "*/15 * * * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    runFor = 5min;
    advanceTo(local(2026, 1, 5, 10, 15));
    ASSERT_EQ(runs.size(), 1u);
    stored.clear();
    advanceTo(local(2026, 1, 5, 10, 21));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(scheduler->isArmed("a"));
    EXPECT_EQ(clock->pendingTimers(), 0);

    // Disabled in the store since it was armed: nothing runs, nothing is
    // journalled, the fire time is still recorded and nothing is armed.
    runFor = 0ms;
    stored = {task("b", "*/15 * * * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    stored = {task("b", "*/15 * * * *", false)};
    advanceTo(local(2026, 1, 5, 10, 30));
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_FALSE(scheduler->isArmed("b"));
    EXPECT_EQ(clock->pendingTimers(), 0);
    EXPECT_EQ(journal().size(), 1u); // only the fire of "a"
    // The recorded fire keeps a second fire within the gap from running.
    stored = {task("b", "*/15 * * * *")};
    clock->advance(5min);
    await(scheduler->_runScheduledTask(stored[0]));
    EXPECT_TRUE(logs.contains(QStringLiteral("[Scheduler/Win] Skipping \"Task b\" — ran too recently (5m ago)")));
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(Runner_Scheduler, TheMinimumGapIsNineTenthsOfTheInterval) {
    const WorkflowTask every15 = task("a", "*/15 * * * *"); // gap round(13.5) = 14 minutes
    stored = {every15};
    await(scheduler->_runScheduledTask(every15));
    ASSERT_EQ(runs.size(), 1u);
    const struct {
        std::chrono::minutes after;
        const char* skipLine; // none: it runs
    } steps[] = {{10min, "ran too recently (10m ago)"}, {3min, "ran too recently (13m ago)"}, {1min, nullptr}};
    std::size_t expected = 1;
    for (const auto& step : steps) {
        clock->advance(step.after);
        logs.clear();
        await(scheduler->_runScheduledTask(every15));
        if (!step.skipLine) ++expected;
        EXPECT_EQ(runs.size(), expected) << step.after.count();
        if (step.skipLine) {
            EXPECT_TRUE(logs.contains(QString::fromUtf8(step.skipLine))) << step.skipLine;
        }
    }
}

TEST_F(Runner_Scheduler, LongDelaysFireOnTheRightDayAndAfterTheMachineSlept) {
    // Day 45 of January is 14 February: a wait of 40 days, longer than a
    // timer's int milliseconds can hold.
    stored = {task("m", "0 9 45 * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    EXPECT_EQ(clock->nextDue(), local(2026, 2, 14, 9, 0));
    advanceTo(local(2026, 2, 14, 8, 59));
    EXPECT_TRUE(runs.empty());
    advanceTo(local(2026, 2, 14, 9, 0));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].at, local(2026, 2, 14, 9, 0));

    // Monthly on the 1st; the machine sleeps through the slot of 1 April and
    // the timer fires as soon as it wakes.
    clock->setNow(local(2026, 3, 20, 12, 0));
    stored = {task("first", "0 9 1 * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    EXPECT_EQ(clock->nextDue(), local(2026, 4, 1, 9, 0));
    clock->setNow(local(2026, 4, 3, 7, 0));
    advanceTo(local(2026, 4, 3, 7, 0));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].id, "first");
    EXPECT_EQ(runs[1].at, local(2026, 4, 3, 7, 0));
    EXPECT_EQ(clock->nextDue(), local(2026, 5, 1, 9, 0));
}

TEST_F(Runner_Scheduler, UnscheduledAndBrokenSchedulesStandBesideGoodOnes) {
    stored = {task("manual", " @Manual "), task("empty", ""), task("bad", "*/0 * * * *"), task("good", "30 * * * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    EXPECT_TRUE(logs.contains(QStringLiteral("[Scheduler/Win] Synced 4 enabled tasks")));
    EXPECT_TRUE(logs.contains(QStringLiteral(
        "[Scheduler/Win] Error running \"Task bad\": Exception: Invalid step in cron expression: */0 * * * *")));
    for (const char* id : {"manual", "empty", "bad"}) EXPECT_FALSE(scheduler->isArmed(id)) << id;
    EXPECT_TRUE(scheduler->isArmed("good"));
    EXPECT_EQ(clock->pendingTimers(), 1);
    advanceTo(local(2026, 1, 6, 11, 0));
    EXPECT_EQ(runs.size(), 25u); // 10:30 of one day to 10:30 of the next, hourly
    for (const auto& run : runs) EXPECT_EQ(run.id, "good");
}

TEST_F(Runner_Scheduler, ForgettingTasksStopsTheirTimersAndAStoreFailureKeepsTheCarriedRecord) {
    stored = {task("a", "*/15 * * * *"), task("b", "*/15 * * * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    await(scheduler->syncAllTasks({stored[1]})); // "a" was deleted
    EXPECT_FALSE(scheduler->isArmed("a"));
    await(scheduler->cancelTask("b"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[Scheduler/Win] Cancelled task b")));
    EXPECT_EQ(clock->pendingTimers(), 0);

    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    await(scheduler->cancelAll());
    EXPECT_EQ(clock->pendingTimers(), 0);

    // The store cannot be read at fire time: the run is skipped and the task
    // is armed again from the record its timer carried.
    await(scheduler->syncAllTasks({stored[0]}));
    readFails = true;
    advanceTo(local(2026, 1, 5, 10, 16));
    EXPECT_TRUE(logs.contains(QStringLiteral("[Scheduler/Win] Error running \"Task a\": Exception: store closed")));
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(clock->nextDue(), local(2026, 1, 5, 10, 30));
}

TEST_F(Runner_Scheduler, ArmedTasksShareOneTimerAndEachFiresAtItsOwnTime) {
    stored = {task("a", "40 * * * *"), task("b", "20 * * * *"), task("c", "20 * * * *"), task("d", "30 * * * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    for (const char* id : {"a", "b", "c", "d"}) EXPECT_TRUE(scheduler->isArmed(id)) << id;
    EXPECT_EQ(clock->pendingTimers(), 1);
    EXPECT_EQ(clock->nextDue(), local(2026, 1, 5, 10, 20));

    // Two tasks due at once fire in the order they were armed, then each later one at its time.
    advanceTo(local(2026, 1, 5, 10, 45));
    const struct {
        const char* id;
        DateTime at;
    } fired[] = {{"b", local(2026, 1, 5, 10, 20)},
                 {"c", local(2026, 1, 5, 10, 20)},
                 {"d", local(2026, 1, 5, 10, 30)},
                 {"a", local(2026, 1, 5, 10, 40)}};
    ASSERT_EQ(runs.size(), std::size(fired));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].id, fired[i].id) << i;
        EXPECT_EQ(runs[i].at, fired[i].at) << i;
    }
    EXPECT_EQ(clock->pendingTimers(), 1);
    EXPECT_EQ(clock->nextDue(), local(2026, 1, 5, 11, 20));

    // Forgetting the earliest moves the timer to the next one; forgetting the last stops it.
    const struct {
        const char* id;
        std::optional<DateTime> next;
    } forgotten[] = {{"b", local(2026, 1, 5, 11, 20)},
                     {"c", local(2026, 1, 5, 11, 30)},
                     {"d", local(2026, 1, 5, 11, 40)},
                     {"a", std::nullopt}};
    for (const auto& step : forgotten) {
        await(scheduler->cancelTask(QString::fromLatin1(step.id)));
        EXPECT_FALSE(scheduler->isArmed(QString::fromLatin1(step.id))) << step.id;
        EXPECT_EQ(clock->nextDue(), step.next) << step.id;
        EXPECT_EQ(clock->pendingTimers(), step.next ? 1 : 0) << step.id;
    }
    advanceTo(local(2026, 1, 5, 12, 0));
    EXPECT_EQ(runs.size(), std::size(fired));
}

// A timer carries only what it was armed with, a summary of the task; a task
// deleted since is never run from that copy.
TEST_F(Runner_Scheduler, AFireRunsTheWholeStoredTaskAndSkipsOneNoLongerStored) {
    // Armed from summaries; what runs is the task as stored at its fire, read by its id alone.
    stored = {task("a", "*/15 * * * *"), task("b", "*/15 * * * *")};
    await(scheduler->syncAllTasks(norbrel_api::summariesOf(stored)));
    EXPECT_EQ(reads, 0) << "arming reads nothing";
    stored[0] = WorkflowTask(QStringLiteral("a"), QStringLiteral("Task a"), QStringLiteral("Edited since"),
                             ExecutionPlan(QStringLiteral("*/15 * * * *")));
    stored.erase(stored.begin() + 1); // "b" deleted before its fire
    advanceTo(local(2026, 1, 5, 10, 16));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, "a");
    EXPECT_EQ(runs[0].prompt, "Edited since");
    EXPECT_TRUE(logs.contains(QStringLiteral("[Scheduler/Win] Skipping \"Task b\" — no longer stored")));
    EXPECT_TRUE(scheduler->isArmed("a"));
    EXPECT_FALSE(scheduler->isArmed("b"));
    // Nor is the deleted task's fire journalled, now or at its next slot.
    advanceTo(local(2026, 1, 5, 10, 31));
    EXPECT_EQ(runs.size(), 2u);
    for (const auto& entry : journal()) EXPECT_EQ(entry.taskId, "a");
}
