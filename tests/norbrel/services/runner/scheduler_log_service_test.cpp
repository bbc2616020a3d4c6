// The scheduler log in a real preferences file of a temporary home, under a
// manual clock.
#include "norbrel/services/runner/scheduler_log_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using mcp_core::Clock;
using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::ManualClock;
using norbrel::PreferencesStore;
using norbrel::SchedulerEventType;
using norbrel::SchedulerLogEntry;
using norbrel::SchedulerLogService;
using test_support::await;

namespace {

class Runner_SchedulerLog : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setInstance(clock);
        PreferencesStore::setInstance(std::make_shared<PreferencesStore>(home.file("prefs/preferences.json")));
        SchedulerLogService::resetInstance();
    }
    void TearDown() override {
        SchedulerLogService::resetInstance();
        PreferencesStore::resetInstance();
        Clock::resetInstance();
    }

    SchedulerLogService& log() { return SchedulerLogService::instance(); }
    std::shared_ptr<PreferencesStore> prefs() { return PreferencesStore::instance(); }
    Json stored() { return Json::parse(prefs()->getString(SchedulerLogService::kPreferenceKey).value().toStdString()); }
    void store(const Json& list) {
        await(prefs()->setString(SchedulerLogService::kPreferenceKey, QString::fromStdString(list.dump())));
    }

    test_support::TempHome home;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(*DateTime::fromFields(2026, 3, 2, 8, 15, 30));
};

Json entry(const std::string& ts, const std::string& task, const std::string& event) {
    return Json{{"ts", ts}, {"taskId", task}, {"taskName", "Task " + task}, {"event", event}};
}

} // namespace

TEST_F(Runner_SchedulerLog, EntriesRoundTripNewestFirstInTheStoredForm) {
    await(log().addEntry(SchedulerEventType::started, "t1", "Morning report"));
    clock->advance(1500ms);
    await(log().addEntry(SchedulerEventType::completed, "t1", "Morning report", QStringLiteral("1500ms")));
    clock->advance(1ms);
    await(log().addEntry(SchedulerEventType::alarm, SchedulerLogService::kHeartbeatTaskId, "Heartbeat",
                         QStringLiteral("0 due")));

    // The stored text: newest first, keys in their order, no "detail" when there is none,
    // local time without a zone.
    const Json text = stored();
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(
        text[0].dump(),
        R"({"ts":"2026-03-02T08:15:31.501","taskId":"__heartbeat__","taskName":"Heartbeat","event":"alarm","detail":"0 due"})");
    EXPECT_EQ(text[2].dump(),
              R"({"ts":"2026-03-02T08:15:30.000","taskId":"t1","taskName":"Morning report","event":"started"})");

    // A fresh store over the same file reads what was written.
    PreferencesStore::setInstance(std::make_shared<PreferencesStore>(home.file("prefs/preferences.json")));
    const auto all = await(log().readAll());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].event, SchedulerEventType::alarm);
    EXPECT_EQ(all[1].detail, QStringLiteral("1500ms"));
    EXPECT_EQ(all[2].detail, std::nullopt);
    EXPECT_EQ(all[2].timestamp, *DateTime::fromFields(2026, 3, 2, 8, 15, 30));
    EXPECT_EQ(norbrel::toString(SchedulerEventType::completed), QStringLiteral("SchedulerEventType.completed"));
}

TEST_F(Runner_SchedulerLog, OnlyTheLast48HoursAreKeptWhenAnEntryIsWritten) {
    await(log().addEntry(SchedulerEventType::fired, "old", "Old", QStringLiteral("foreground-timer")));
    clock->advance(1h + 1s);
    await(log().addEntry(SchedulerEventType::fired, "kept", "Kept", QStringLiteral("foreground-timer")));
    clock->advance(47h);
    // The first entry is now 48 h 1 s old, the second 47 h.
    EXPECT_EQ(await(log().readAll()).size(), 2u) << "entries age out only when one is written";
    EXPECT_EQ(await(log().readRecent48h()).size(), 1u);

    await(log().addEntry(SchedulerEventType::started, "new", "New"));
    const auto all = await(log().readAll());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].taskId, QStringLiteral("new"));
    EXPECT_EQ(all[1].taskId, QStringLiteral("kept"));
}

TEST_F(Runner_SchedulerLog, StoredItemsThatAreNotEntriesAreLeftOutAndTheRestKept) {
    test_support::LogCapture lines;
    Json list = Json::array();
    list.push_back(entry("2026-03-02T08:00:00.000", "a", "completed"));
    list.push_back(42);
    list.push_back("text");
    list.push_back(entry("2026-03-02T07:00:00.000", "b", "rebooted")); // no member name: fired
    list.push_back(entry("not a date", "c", "failed"));
    list.push_back(Json{{"ts", "2026-03-02T06:00:00.000"}, {"taskId", 7}, {"taskName", "x"}, {"event", "failed"}});
    list.push_back(entry("2026-03-02T05:00:00.000Z", "d", "skipped")); // a zone is honoured
    list.push_back(entry("2026-03-02T04:00:00.000", "e", "scheduled"));
    store(list);

    const auto all = await(log().readAll());
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].event, SchedulerEventType::completed);
    EXPECT_EQ(all[1].event, SchedulerEventType::fired);
    EXPECT_EQ(all[2].timestamp.microsSinceEpoch(),
              DateTime::fromFields(2026, 3, 2, 5, 0, 0, 0, true)->microsSinceEpoch());
    EXPECT_FALSE(all[2].timestamp.isUtc()) << "timestamps are local";
    EXPECT_TRUE(lines.contains(QStringLiteral("[SchedulerLog] skipped unreadable entry")));

    // The next entry keeps the readable ones; the damaged ones go.
    await(log().addEntry(SchedulerEventType::started, "f", "F"));
    EXPECT_EQ(await(log().readAll()).size(), 5u);
    EXPECT_EQ(stored().size(), 5u);

    // Only scheduled entries of a task: nothing for that task.
    EXPECT_TRUE(await(log().readForTask(QStringLiteral("e"))).empty());
    EXPECT_EQ(await(log().readForTask(QStringLiteral("a"))).size(), 1u);
}

TEST_F(Runner_SchedulerLog, OneBadTimestampAmongFiveKeepsFourAndTheNewEntry) {
    Json list = Json::array();
    for (int hour : {7, 6, 5, 4, 3})
        list.push_back(entry("2026-03-02T0" + std::to_string(hour) + ":00:00.000", "t", "completed"));
    list[2]["ts"] = "yesterday";
    store(list);

    await(log().addEntry(SchedulerEventType::failed, "t", "T", QStringLiteral("unknown error")));
    const auto all = await(log().readAll());
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].event, SchedulerEventType::failed);
    EXPECT_EQ(all[1].timestamp, *DateTime::fromFields(2026, 3, 2, 7, 0, 0));
}

TEST_F(Runner_SchedulerLog, UnreadableTextReadsAsEmptyAndTheNextEntryReplacesIt) {
    await(prefs()->setString(SchedulerLogService::kPreferenceKey, QStringLiteral("{not json")));
    EXPECT_TRUE(await(log().readAll()).empty());
    await(log().addEntry(SchedulerEventType::started, "t", "T"));
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(Runner_SchedulerLog, ReadAllSeesWhatAnotherProcessWrote) {
    await(log().addEntry(SchedulerEventType::started, "mine", "Mine"));
    // Another process's copy of the store writes the file.
    {
        PreferencesStore other(home.file("prefs/preferences.json"));
        Json list = stored();
        list.insert(list.begin(), entry("2026-03-02T08:15:40.000", "theirs", "alarm"));
        await(other.setString(SchedulerLogService::kPreferenceKey, QString::fromStdString(list.dump())));
    }
    const auto all = await(log().readAll());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].taskId, QStringLiteral("theirs"));

    // The next entry of this process builds on what the file now holds, not on
    // the entries it wrote itself.
    clock->advance(20s);
    await(log().addEntry(SchedulerEventType::completed, "mine", "Mine"));
    const Json text = stored();
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0]["event"], "completed");
    EXPECT_EQ(text[1]["taskId"], "theirs");
    EXPECT_EQ(text[2]["event"], "started");
}

TEST_F(Runner_SchedulerLog, AWriteFailureIsLoggedAndNeverRaised) {
    // A plain file where the store's folder should be: it cannot write there.
    QFile blocker(home.file("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PreferencesStore::setInstance(std::make_shared<PreferencesStore>(home.file("blocker/preferences.json")));
    test_support::LogCapture lines;
    EXPECT_NO_THROW(await(log().addEntry(SchedulerEventType::started, "t", "T")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[SchedulerLog] write failed: ")));
}
