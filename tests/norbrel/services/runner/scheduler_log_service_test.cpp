// The scheduler log in a real journal file beside the preferences file of a
// temporary home, under a manual clock.
#include "norbrel/services/runner/scheduler_log_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/spin.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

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
    QString journal() { return SchedulerLogService::journalPath(*prefs()); }
    QByteArray journalBytes() {
        QFile file(journal());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The journal's lines, newest first.
    Json stored() {
        Json list = Json::array();
        for (const QByteArray& line : journalBytes().split('\n'))
            if (!line.isEmpty()) list.insert(list.begin(), Json::parse(line.toStdString()));
        return list;
    }
    ino_t inode() {
        struct stat st {};
        return ::stat(QFile::encodeName(journal()).constData(), &st) == 0 ? st.st_ino : 0;
    }
    void appendToJournal(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(journal()).absolutePath());
        QFile file(journal());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    }
    // The journal as an older version kept it, in the preferences.
    void store(const Json& list) {
        await(prefs()->setString(SchedulerLogService::kPreferenceKey, QString::fromStdString(list.dump())));
    }

    // Another process takes the journal's lock (flock, as the journal's writers do) and keeps it until killed.
    void holdTheLock(QProcess& holder) {
        QDir().mkpath(QFileInfo(journal()).absolutePath());
        holder.start("python3", {"-c",
                                 "import fcntl, sys, time\n"
                                 "f = open(sys.argv[1], 'a')\n"
                                 "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                 "print('held', flush=True)\n"
                                 "time.sleep(600)\n",
                                 journal()});
        ASSERT_TRUE(holder.waitForStarted());
        ASSERT_TRUE(test_support::spinUntil([&] { return holder.readAllStandardOutput().contains("held"); }, 30000));
    }
    // The journal's entries, oldest first, as "event taskId".
    QStringList journalEvents() {
        QStringList out;
        for (const QByteArray& line : journalBytes().split('\n'))
            if (!line.isEmpty()) {
                const Json e = Json::parse(line.toStdString());
                out << QString::fromStdString(e["event"].get<std::string>() + " " + e["taskId"].get<std::string>());
            }
        return out;
    }
    QString setAside() { return QFileInfo(journal()).absolutePath() + "/scheduler_log_v1.held.jsonl"; }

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
    // Another process appends its entry to the same file.
    appendToJournal(QByteArray::fromStdString(entry("2026-03-02T08:15:40.000", "theirs", "alarm").dump()) + '\n');
    const auto all = await(log().readAll());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].taskId, QStringLiteral("theirs"));

    // The next entry of this process follows theirs.
    clock->advance(20s);
    await(log().addEntry(SchedulerEventType::completed, "mine", "Mine"));
    const Json text = stored();
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0]["event"], "completed");
    EXPECT_EQ(text[1]["taskId"], "theirs");
    EXPECT_EQ(text[2]["event"], "started");
}

TEST_F(Runner_SchedulerLog, AnEntryIsAppendedWithoutRewritingTheEntriesBefore) {
    await(log().addEntry(SchedulerEventType::started, "t", "T"));
    const QByteArray before = journalBytes();
    const auto first = inode();
    clock->advance(1s);
    await(log().addEntry(SchedulerEventType::completed, "t", "T", QStringLiteral("1000ms")));
    const QByteArray after = journalBytes();
    EXPECT_TRUE(after.startsWith(before));
    EXPECT_TRUE(after.endsWith("\"detail\":\"1000ms\"}\n")) << after.toStdString();
    EXPECT_EQ(inode(), first) << "the file was replaced";
    EXPECT_EQ(QFileInfo(journal()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(Runner_SchedulerLog, ALineCutShortByACrashIsSkippedAndSpoilsNoOtherEntry) {
    const std::string torn = entry("2026-03-02T08:10:00.000", "torn", "completed").dump();
    // Cut short in several places: in the middle of a key, a value, after the last value.
    for (size_t cut : {size_t(5), torn.size() / 2, torn.size() - 1}) {
        SCOPED_TRACE(cut);
        QFile::remove(journal());
        appendToJournal(QByteArray::fromStdString(entry("2026-03-02T08:00:00.000", "a", "completed").dump()) + '\n' +
                        QByteArray::fromStdString(torn.substr(0, cut)));
        auto all = await(log().readAll());
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].taskId, QStringLiteral("a"));

        // The next entry starts a line of its own, after the torn one.
        await(log().addEntry(SchedulerEventType::started, "b", "B"));
        all = await(log().readAll());
        ASSERT_EQ(all.size(), 2u) << journalBytes().toStdString();
        EXPECT_EQ(all[0].taskId, QStringLiteral("b"));
        EXPECT_EQ(all[1].taskId, QStringLiteral("a"));
    }
}

TEST_F(Runner_SchedulerLog, AGrownJournalIsReplacedByItsYoungEntries) {
    // Past the size, with entries that aged out two days ago and a few young ones.
    QByteArray bytes;
    int old = 0;
    while (bytes.size() < SchedulerLogService::kCompactAtBytes) {
        bytes +=
            QByteArray::fromStdString(entry("2026-02-27T10:00:00.000", "old" + std::to_string(old++), "fired").dump());
        bytes += '\n';
    }
    for (const char* id : {"y1", "y2"})
        bytes += QByteArray::fromStdString(entry("2026-03-01T10:00:00.000", id, "completed").dump()) + '\n';
    appendToJournal(bytes);
    const auto first = inode();

    await(log().addEntry(SchedulerEventType::started, "new", "New"));
    EXPECT_NE(inode(), first) << "replaced by rename, not cut in place";
    const Json text = stored();
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0]["taskId"], "new");
    EXPECT_EQ(text[1]["taskId"], "y2");
    EXPECT_EQ(text[2]["taskId"], "y1");
    EXPECT_LT(QFileInfo(journal()).size(), 1000);
    EXPECT_EQ(QFileInfo(journal()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // Young entries are all kept however many there are, and a journal that
    // holds only young ones is not rewritten again at the next entry.
    bytes.clear();
    int young = 0;
    while (bytes.size() < SchedulerLogService::kCompactAtBytes) {
        bytes +=
            QByteArray::fromStdString(entry("2026-03-02T08:00:00.000", "y" + std::to_string(young++), "fired").dump());
        bytes += '\n';
    }
    appendToJournal(bytes);
    const auto grown = inode();
    clock->advance(1s);
    await(log().addEntry(SchedulerEventType::completed, "new", "New"));
    EXPECT_NE(inode(), grown);
    EXPECT_EQ(stored().size(), size_t(young) + 4);
    const auto compacted = inode();
    clock->advance(1s);
    await(log().addEntry(SchedulerEventType::completed, "new", "New"));
    EXPECT_EQ(inode(), compacted);
    EXPECT_EQ(await(log().readAll()).size(), size_t(young) + 5);
}

TEST_F(Runner_SchedulerLog, TheJournalAnOlderVersionKeptInThePreferencesMovesIntoTheFile) {
    Json list = Json::array();
    list.push_back(entry("2026-03-02T08:00:00.000", "b", "completed"));
    list.push_back(entry("2026-03-02T07:00:00.000", "a", "started"));
    list.push_back(entry("2026-02-28T08:10:00.000", "aged", "started")); // over 48 h before now
    store(list);
    EXPECT_EQ(await(log().readAll()).size(), 3u) << "read as it was stored until the next entry";

    await(log().addEntry(SchedulerEventType::fired, "c", "C"));
    EXPECT_FALSE(prefs()->containsKey(SchedulerLogService::kPreferenceKey));
    PreferencesStore::setInstance(std::make_shared<PreferencesStore>(home.file("prefs/preferences.json")));
    EXPECT_FALSE(prefs()->containsKey(SchedulerLogService::kPreferenceKey)) << "the removal reached the file";
    const Json text = stored();
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0]["taskId"], "c");
    EXPECT_EQ(text[1], list[0]);
    EXPECT_EQ(text[2], list[1]);

    // A move cut short before the preference went shows no entry twice.
    store(list);
    const auto all = await(log().readAll());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].taskId, QStringLiteral("c"));
    EXPECT_EQ(all[2].taskId, QStringLiteral("a"));
}

TEST_F(Runner_SchedulerLog, TwoEntriesAddedTogetherMoveTheOlderJournalOnce) {
    Json list = Json::array();
    list.push_back(entry("2026-03-02T08:00:00.000", "b", "completed"));
    list.push_back(entry("2026-03-02T07:00:00.000", "a", "started"));
    store(list);

    // Both are asked for before either has written: both find the preference.
    auto first = log().addEntry(SchedulerEventType::fired, "c", "C");
    auto second = log().addEntry(SchedulerEventType::started, "c", "C");
    await(std::move(first));
    await(std::move(second));

    EXPECT_FALSE(prefs()->containsKey(SchedulerLogService::kPreferenceKey));
    const Json text = stored();
    ASSERT_EQ(text.size(), 4u) << text.dump();
    EXPECT_EQ(text[0]["event"], "started");
    EXPECT_EQ(text[1]["event"], "fired");
    EXPECT_EQ(text[2], list[0]);
    EXPECT_EQ(text[3], list[1]);
    EXPECT_EQ(await(log().readAll()).size(), 4u);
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

// A holder that lets go while nothing more is logged: the held entries reach
// the journal by themselves, in their order.
TEST_F(Runner_SchedulerLog, HeldEntriesReachTheJournalOnceTheLockIsFreeWithoutANewEntry) {
    QProcess holder;
    ASSERT_NO_FATAL_FAILURE(holdTheLock(holder));
    SchedulerLogService::setLockLimit(100ms);
    struct Restore {
        ~Restore() { SchedulerLogService::setLockLimit(SchedulerLogService::kLockLimit); }
    } restore;
    await(log().addEntry(SchedulerEventType::started, "a", "A"));
    clock->advance(1s);
    await(log().addEntry(SchedulerEventType::completed, "a", "A"));
    EXPECT_TRUE(journalBytes().isEmpty());
    holder.kill();
    holder.waitForFinished();
    ASSERT_TRUE(test_support::spinUntil([&] { return journalEvents().size() == 2; }, 30000))
        << journalBytes().toStdString();
    EXPECT_EQ(journalEvents(), (QStringList{"started a", "completed a"}));
}

// The program ends while another process holds the lock past its limit: the
// held entries are kept beside the journal, and after the next start they are
// in the journal, in their order, once, before the entries of that start.
TEST_F(Runner_SchedulerLog, EntriesHeldAtQuitAreInTheJournalAfterTheNextStartInOrderOnce) {
    QProcess holder;
    ASSERT_NO_FATAL_FAILURE(holdTheLock(holder));
    SchedulerLogService::setLockLimit(100ms);
    struct Restore {
        ~Restore() { SchedulerLogService::setLockLimit(SchedulerLogService::kLockLimit); }
    } restore;
    const std::vector<std::pair<SchedulerEventType, const char*>> entries = {{SchedulerEventType::fired, "one"},
                                                                             {SchedulerEventType::started, "two"},
                                                                             {SchedulerEventType::completed, "three"}};
    for (const auto& [event, task] : entries) {
        await(log().addEntry(event, task, task));
        clock->advance(1s);
    }
    // The quit: the lock is still held for longer than its limit.
    SchedulerLogService::finishBeforeExit();
    EXPECT_TRUE(journalBytes().isEmpty());
    ASSERT_TRUE(QFileInfo::exists(setAside()));
    holder.kill();
    holder.waitForFinished();
    // The process is gone with what it held in memory.
    SchedulerLogService::resetInstance();
    auto shown = await(log().readAll());
    ASSERT_EQ(shown.size(), 3u) << "what waits beside the journal is shown meanwhile";
    EXPECT_EQ(shown[0].taskId, "three");

    // The next start.
    await(SchedulerLogService::writeSetAside());
    EXPECT_EQ(journalEvents(), (QStringList{"fired one", "started two", "completed three"}));
    EXPECT_FALSE(QFileInfo::exists(setAside()));
    await(log().addEntry(SchedulerEventType::completed, "four", "four"));
    EXPECT_EQ(journalEvents(), (QStringList{"fired one", "started two", "completed three", "completed four"}));
    shown = await(log().readAll());
    ASSERT_EQ(shown.size(), 4u) << "each entry once";
    EXPECT_EQ(shown[0].taskId, "four");
    EXPECT_EQ(shown[3].taskId, "one");

    // A quit whose lock comes free within the limit writes into the journal itself.
    QProcess briefly;
    ASSERT_NO_FATAL_FAILURE(holdTheLock(briefly));
    await(log().addEntry(SchedulerEventType::failed, "five", "five"));
    SchedulerLogService::setLockLimit(30000ms);
    briefly.kill(); // the holder ends while the program quits
    SchedulerLogService::finishBeforeExit();
    briefly.waitForFinished();
    EXPECT_EQ(journalEvents().value(4), "failed five");
    EXPECT_EQ(journalEvents().size(), 5);
    EXPECT_FALSE(QFileInfo::exists(setAside()));
}
