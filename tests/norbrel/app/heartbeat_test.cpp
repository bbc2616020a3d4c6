// The foreground heartbeat and what the window's lifecycle does to the database.
#include "norbrel/app/finish_within.h"
#include "norbrel/app/wistrel_app.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/providers/app_scope.h"
#include "tests/norbrel/app/app_fixtures.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using norbrel::AppLifecycleState;
using norbrel::DuckDbService;
using norbrel::PreferencesStore;
using norbrel::TaskDatabaseService;
using test_support::await;

namespace {

constexpr const char* kKey = "app_is_foreground";

// Empty when the key is absent, so this one value tells both when the last beat was written and
// whether it has been removed.
std::optional<qint64> beat() { return PreferencesStore::instance()->getInt(kKey); }

// The task's save, started now and finished whenever the database gets to it.
QCoro::Task<void> save(norbrel_api::WorkflowTask task, bool& done) {
    // done is a reference held across the suspension, so the caller's flag must outlive the task.
    // It turns true only once the save has returned, not if it throws.
    co_await TaskDatabaseService::instance().saveTask(std::move(task));
    done = true;
}

norbrel_api::WorkflowTask plainTask(const QString& id) {
    return norbrel_api::WorkflowTask(id, "Task " + id, "Say hello", norbrel_api::ExecutionPlan("*/15 * * * *"));
}

class Ui_Heartbeat : public app_test::AppFixture {};

TEST_F(Ui_Heartbeat, BeatsAtCreationAndEveryThirtySecondsAndStopsWhenInactive) {
    auto& clock = manualClock();
    norbrel::AppScope scope;
    norbrel::WistrelApp window(scope);
    const qint64 start = clock.now().millisSinceEpoch();
    EXPECT_EQ(beat(), start) << "written when the root is created";

    // The two steps bracket the period: at 29 s the first beat must still stand, at 30 s the next
    // must be there.
    clock.advance(29s);
    EXPECT_EQ(beat(), start);
    clock.advance(1s);
    EXPECT_EQ(beat(), start + 30000);
    clock.advance(30s);
    EXPECT_EQ(beat(), start + 60000);

    window.didChangeAppLifecycleState(AppLifecycleState::inactive);
    EXPECT_FALSE(beat().has_value()) << "removed when the window leaves the foreground";
    // A missing key alone would not prove the timer stopped, as a later tick could write it again;
    // hence the timer count and 60 s, two whole periods.
    EXPECT_EQ(clock.pendingTimers(), 0);
    clock.advance(60s);
    EXPECT_FALSE(beat().has_value());

    // Two resumes: a beat each, one timer.
    window.didChangeAppLifecycleState(AppLifecycleState::resumed);
    // The 5 s offset tells the timers apart: 25 s after the second resume is 30 s after the first.
    // A timer restarted by the second would tick 5 s later and leave the beat at resumed.
    clock.advance(5s);
    window.didChangeAppLifecycleState(AppLifecycleState::resumed);
    EXPECT_EQ(beat(), clock.now().millisSinceEpoch());
    EXPECT_EQ(clock.pendingTimers(), 1);
    const qint64 resumed = clock.now().millisSinceEpoch();
    clock.advance(25s);
    EXPECT_EQ(beat(), resumed + 25000) << "the first resume's timer ticks, 30 s after it";
}

TEST_F(Ui_Heartbeat, MinimisingKeepsTheDatabaseOpenForTheSchedulersWrite) {
    norbrel::AppScope scope;
    norbrel::WistrelApp window(scope);
    window.show();
    await(DuckDbService::instance().init());

    bool saved = false;
    // Started but not awaited, so the save may still be under way when the window is minimised.
    auto pending = save(plainTask("t1"), saved);
    window.showMinimized();
    window.didChangeAppLifecycleState(AppLifecycleState::hidden);
    EXPECT_FALSE(beat().has_value()) << "hiding stops the heartbeat";
    await(std::move(pending));
    EXPECT_TRUE(saved);
    EXPECT_TRUE(DuckDbService::instance().isOpen()) << "minimised is not closed";
    EXPECT_EQ(await(TaskDatabaseService::instance().getAllTasks()).size(), 1u);
}

TEST_F(Ui_Heartbeat, QuitClosesTheDatabaseAfterItsQueuedWrite) {
    norbrel::AppScope scope;
    norbrel::WistrelApp window(scope);
    window.show();
    await(DuckDbService::instance().init());

    bool saved = false;
    // Nothing awaits pending in this test, so the flag has to be set by the time shutdown()
    // finishes.
    auto pending = save(plainTask("t1"), saved);
    // The order is under test, not the speed: a loaded machine may take longer
    // than the program's own 5 s for the queued write.
    ASSERT_TRUE(norbrel::finishWithin(window.shutdown(), 60s));
    EXPECT_TRUE(saved) << "the write queued before the close has landed";
    EXPECT_FALSE(DuckDbService::instance().isOpen());

    // What the next start reads from disk.
    PreferencesStore reread(PreferencesStore::defaultFilePath());
    EXPECT_FALSE(reread.containsKey(kKey));
    EXPECT_TRUE(reread.containsKey(norbrel::WistrelApp::kGeometryKey));
    // Asked after the close, so a save dropped on the way down would show as 0 tasks.
    EXPECT_EQ(await(TaskDatabaseService::instance().getAllTasks()).size(), 1u);
}

} // namespace
