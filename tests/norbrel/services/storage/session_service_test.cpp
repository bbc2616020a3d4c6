// Chat session files: real JSON files in real temporary folders, the settings
// over a real preferences file.
#include "norbrel/services/storage/session_service.h"

#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>
#include <map>

using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::PreferencesStore;
using norbrel::SessionData;
using norbrel::SessionFileError;
using norbrel::SessionService;
using norbrel::SessionSettings;
using test_support::await;
using test_support::ScopedEnv;

namespace {

// Changes the process's working folder for a scope.
class ScopedCwd {
public:
    // The old folder is read in the initializer, before the change. The destructor puts it back
    // even when a failed assertion leaves the test early, which matters because the working folder
    // belongs to the whole process.
    explicit ScopedCwd(const QString& dir) : _old(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~ScopedCwd() { QDir::setCurrent(_old); }

private:
    QString _old;
};

// A plain struct that each test creates in its body, so that guards declared after it are undone
// before the temporary home goes away. The members rely on their order: the environment is set up
// before the store asks for its default path.
struct Fixture {
    test_support::TempHome home;
    // Folder resolution looks at USERPROFILE before HOME, so a value from the machine running the
    // tests would lead the service out of the temporary home.
    ScopedEnv noProfile{"USERPROFILE", std::nullopt};
    std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(PreferencesStore::defaultFilePath());
    std::shared_ptr<SessionService> service = std::make_shared<SessionService>(store);
    int notifications = 0;
    Fixture() {
        // The listener holds the address of this object, so a Fixture must stay where it was
        // created and not be copied or moved.
        service->addListener([this] { ++notifications; });
    }

    // Creates the folder, whereas home.file() only gives a path; tests use the latter when a
    // folder has to be missing.
    QString dir(const QString& relative) const {
        const QString path = home.file(relative);
        QDir().mkpath(path);
        return path;
    }
};

// Returns void because the ASSERT macros need it. A failed assertion here ends only this helper:
// the calling test is marked as failed but goes on.
void writeFile(const QString& path, const QByteArray& bytes, std::optional<QDateTime> modified = std::nullopt) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    // The write sits in the file's buffer until flushed; flushing after the time is set would stamp it with now.
    ASSERT_TRUE(f.flush());
    if (modified) {
        ASSERT_TRUE(f.setFileTime(*modified, QFileDevice::FileModificationTime));
    }
    f.close();
    // Checked again after closing, because the tests for the newest file mean nothing if the file
    // system changed or rounded the time.
    if (modified) {
        ASSERT_EQ(QFileInfo(path).lastModified(), *modified) << path.toStdString();
    }
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Ids are the prefix plus the index and the roles alternate from user: conversation(3, "c") gives
// c0, c1 and c2 as user, assistant, user. A count of 0 gives an empty conversation. The prefix
// lets a test tell whose messages ended up in a file.
std::vector<ChatMessage> conversation(int count, const QString& prefix = "m") {
    std::vector<ChatMessage> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(prefix + QString::number(i), "text " + QString::number(i),
                         i % 2 ? ChatRole::assistant : ChatRole::user, DateTime::now());
    return out;
}

// Gives bare names sorted by name, and an empty list for a folder that does not exist.
QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

// Fixed times in the past, five months apart, so a test can add a few days to kOld and still be
// older than kNew.
const QDateTime kOld = QDateTime::fromString("2024-01-01T10:00:00", Qt::ISODate);
const QDateTime kNew = QDateTime::fromString("2024-06-01T10:00:00", Qt::ISODate);

} // namespace

TEST(Storage_SessionData, WritesKeysInOrderAndReadsItBack) {
    SessionData::Fields f;
    f.id = "s1";
    f.title = "T";
    // The first time is local and is written without a suffix; the second has the UTC flag set and
    // must be written with a Z.
    f.createdAt = *DateTime::fromFields(2025, 3, 4, 15, 6, 7);
    f.updatedAt = *DateTime::fromFields(2025, 3, 4, 16, 0, 0, 0, true);
    f.llmModel = "gpt-x";
    f.messages = conversation(2);
    const SessionData session(f);
    // version and mode were not set above and are still written from their defaults, while llmName
    // has no value and its key is left out.
    const Json json = session.toJson();
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "title", "mode", "createdAt", "updatedAt", "llmModel",
                                              "messages"}));
    EXPECT_EQ(json["createdAt"], "2025-03-04T15:06:07.000");
    EXPECT_EQ(json["updatedAt"], "2025-03-04T16:00:00.000Z");
    EXPECT_EQ(SessionData::fromJson(json), session);
}

TEST(Storage_SessionData, ReadingDefaultsAndErrors) {
    // Taken before reading, as a lower limit for each value that falls back to the present time.
    const std::int64_t before = DateTime::now().millisSinceEpoch();
    // The list has a number, a message and a string; only the middle element is an object, so one
    // message is read.
    const SessionData bare = SessionData::fromJson(Json::parse(
        R"({"createdAt": "not a time", "messages": [7, {"id": "a", "content": "hi", "role": "user",
            "timestamp": "2025-01-01T00:00:00.000", "type": "text"}, "x"]})"));
    EXPECT_EQ(bare.version(), "1.0");
    EXPECT_EQ(bare.title(), "Norbrel Session");
    EXPECT_EQ(bare.mode(), "code");
    bool digits = false;
    // The default id is the present time in milliseconds written as digits, so it converts back to
    // a number no smaller than the one taken before.
    const qint64 idMillis = bare.id().toLongLong(&digits);
    EXPECT_TRUE(digits) << bare.id().toStdString();
    EXPECT_GE(idMillis, before);
    EXPECT_GE(bare.createdAt().millisSinceEpoch(), before) << "an unreadable time becomes now";
    ASSERT_EQ(bare.messages().size(), 1u) << "elements that are not objects are skipped";
    EXPECT_EQ(bare.messages()[0].content(), "hi");
    EXPECT_FALSE(bare.llmName().has_value());

    // Elements that are not objects are skipped, but a message object with a field of the wrong
    // type is an error, as the fourth text shows. So is a messages value that is not a list.
    for (const char* bad : {R"({"messages": {}})", R"({"title": 5})", R"({"llmModel": true})",
                            R"({"messages": [{"id": "a", "content": 5, "role": "user"}]})", R"({"createdAt": 12})"}) {
        EXPECT_THROW(SessionData::fromJson(Json::parse(bad)), mcp_core::JsonReadError) << bad;
    }
}

TEST(Storage_SessionFiles, InitReadsStoredSettingsOnceAndRetriesAfterAStoreError) {
    Fixture f;
    await(f.store->setString("session_auto_save_pattern", "chat_{id}.json"));
    await(f.store->setInt("session_max_turns", 50));
    await(f.store->setString("session_max_size_mb", "big")); // wrong type: the store throws on reading it
    test_support::LogCapture logs;
    await(f.service->init());
    EXPECT_FALSE(f.service->isInitialized());
    EXPECT_EQ(f.notifications, 0);
    EXPECT_TRUE(logs.contains("[SessionService] init error: ")) << logs.lines().join("\n").toStdString();
    // The two checks fix the order of reading: the pattern comes before the size that throws, the
    // turn limit after it, so the stored 50 is not taken yet. A different order in init() would
    // break them.
    EXPECT_EQ(f.service->autoSavePattern(), "chat_{id}.json") << "values read before the error are kept";
    EXPECT_EQ(f.service->maxTurns(), 200) << "values after the error keep their old value";

    // The failed init() left the service uninitialized, so the next call reads everything again.
    // The removed key then gives the default of 10, and listeners are told once, for the run that
    // succeeded.
    await(f.store->remove("session_max_size_mb"));
    await(f.service->init());
    EXPECT_TRUE(f.service->isInitialized());
    EXPECT_EQ(f.notifications, 1);
    EXPECT_EQ(f.service->maxTurns(), 50);
    EXPECT_EQ(f.service->maxSizeMb(), 10);
    EXPECT_TRUE(f.service->autoSaveEnabled());
    EXPECT_TRUE(f.service->promptContinueLast());

    // Changes the store behind the service's back, to show that an initialized service no longer
    // looks there.
    await(f.store->setInt("session_max_turns", 7));
    await(f.service->init());
    EXPECT_EQ(f.service->maxTurns(), 50) << "a second init reads nothing";
    EXPECT_EQ(f.notifications, 1);
}

TEST(Storage_SessionFiles, UpdateSettingsTrimsStoresAllSixKeysAndNotifies) {
    Fixture f;
    // The folder has blanks at both ends, which are trimmed. The pattern is nothing but blanks, so
    // trimming leaves it empty and the default pattern takes its place.
    await(f.service->updateSettings(SessionSettings{.autoSaveEnabled = false,
                                                    .autoSaveDir = "  /tmp/x  ",
                                                    .autoSavePattern = "   ",
                                                    .promptContinueLast = false,
                                                    .maxSizeMb = 3,
                                                    .maxTurns = 40}));
    EXPECT_EQ(f.notifications, 1);
    EXPECT_EQ(f.service->autoSaveDir(), "/tmp/x");
    EXPECT_EQ(f.service->autoSavePattern(), "session_{timestamp}.json");
    // Reads the file through a new store. The list comparison covers the order of writing too, and
    // proves that false and changed numbers are written out as well.
    const PreferencesStore reread(f.store->filePath());
    EXPECT_EQ(reread.keys(),
              (QStringList{"session_auto_save_enabled", "session_auto_save_dir", "session_auto_save_pattern",
                           "session_prompt_continue_last", "session_max_size_mb", "session_max_turns"}));
    EXPECT_EQ(reread.getBool("session_auto_save_enabled"), false);
    EXPECT_EQ(reread.getString("session_auto_save_dir"), "/tmp/x");
    EXPECT_EQ(reread.getString("session_auto_save_pattern"), "session_{timestamp}.json");
    EXPECT_EQ(reread.getInt("session_max_size_mb"), 3);
    EXPECT_EQ(reread.getInt("session_max_turns"), 40);
}

TEST(Storage_SessionFiles, GeneratedFileNames) {
    Fixture f;
    // Only the shape of the time text can be checked, since its value depends on the clock.
    const QRegularExpression stamp("\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}");
    struct Case {
        QString pattern;
        QString shape; // a whole-name pattern, with TS for the time text
    };
    // The third pattern has the placeholder twice, so a replacement that stopped after the first
    // one would fail. The last has none and must come out unchanged.
    const std::vector<Case> cases = {
        {"session_{timestamp}.json", "session_TS\\.json"},
        {"chat_{id}_{timestamp}.json", "chat_[0-9a-f]{8}_TS\\.json"},
        {"{id}-{id}.md", "[0-9a-f]{8}-[0-9a-f]{8}\\.md"},
        {"fixed.json", "fixed\\.json"},
    };
    for (const auto& c : cases) {
        await(f.service->updateSettings(SessionSettings{.autoSavePattern = c.pattern}));
        const QString name = f.service->generateFilename();
        QString shape = c.shape;
        // Puts the time expression in place of TS; the anchors added below make the whole name
        // match, so leftover text around a placeholder is caught.
        shape.replace("TS", stamp.pattern());
        EXPECT_TRUE(QRegularExpression("^" + shape + "$").match(name).hasMatch())
            << c.pattern.toStdString() << " -> " << name.toStdString();
    }
    EXPECT_EQ(f.service->generateFilename(), f.service->generateFilename()) << "no placeholder: the same name";
}

// Walks down the order of choice by taking away the better candidate each time: an existing
// configured folder, the workspace, USERPROFILE, HOME, and last the working folder.
TEST(Storage_SessionFiles, SessionFolderResolutionOrder) {
    Fixture f;
    const QString work = f.dir("work");
    const QString cwd = f.dir("cwd");
    const QString profile = f.dir("profile");
    const QString configured = f.dir("configured");
    // Declared after the fixture, so the process leaves this folder before the temporary home is
    // destroyed.
    ScopedCwd inCwd(cwd);

    await(f.service->updateSettings(SessionSettings{.autoSaveDir = configured}));
    EXPECT_EQ(f.service->resolveSessionsDirectory(work), configured) << "an existing configured folder wins";

    // home.file() does not create the folder, and a configured folder that does not exist is
    // passed over, not created.
    await(f.service->updateSettings(SessionSettings{.autoSaveDir = f.home.file("missing")}));
    EXPECT_EQ(f.service->resolveSessionsDirectory(work), work + "/.norbrel/sessions");
    EXPECT_EQ(f.service->resolveSessionsDirectory(QString()), f.home.path() + "/.norbrel/sessions")
        << "an empty workspace counts as none";
    {
        // HOME is still set here, so this shows that USERPROFILE comes first. The inner scope
        // removes the variable again before the next step.
        ScopedEnv withProfile("USERPROFILE", profile);
        EXPECT_EQ(f.service->resolveSessionsDirectory(), profile + "/.norbrel/sessions");
    }
    // With both variables gone only the working folder is left. This guard is undone before the
    // fixture's own change to the environment.
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(f.service->resolveSessionsDirectory(), cwd + "/.norbrel/sessions");
}

TEST(Storage_SessionFiles, SaveWritesIndentedJsonThroughARenameAndLoadReadsIt) {
    Fixture f;
    SessionData::Fields fields;
    fields.id = "abc";
    fields.messages = conversation(3);
    const SessionData session(fields);

    // Cleaning gives deep/a/s.json: "." and the double slash vanish, and "b/.." cancels out. It
    // works on the text alone, as a folder "b" never exists.
    const QString given = f.home.file("deep/./a//b/../s.json");
    const QString target = f.home.file("deep/a/s.json");
    // A file already at the target shows that saving replaces it and does not fail or append.
    writeFile(target, "old content that must be replaced");
    EXPECT_EQ(await(f.service->saveSession(session, given)), target);
    EXPECT_EQ(f.service->currentSessionFile(), target);
    const QByteArray bytes = readFile(target);
    // The start of the file fixes both the indentation of two spaces and the order of the first
    // keys.
    EXPECT_TRUE(bytes.startsWith("{\n  \"version\": \"1.0\",\n  \"id\": \"abc\"")) << bytes.left(60).toStdString();
    EXPECT_EQ(filesIn(f.home.file("deep/a")), QStringList{"s.json"}) << "no temporary file is left";

    // A second service has no memory of the save, so the session and the current file it reports
    // both come from loadSession().
    auto reader = std::make_shared<SessionService>(f.store);
    EXPECT_EQ(await(reader->loadSession(given)), session);
    EXPECT_EQ(reader->currentSessionFile(), target);
}

TEST(Storage_SessionFiles, LoadFailuresLeaveTheCurrentFileAlone) {
    Fixture f;
    const QString good = f.home.file("s/good.json");
    // Makes good.json the current file, so that a failed load has something it could wrongly
    // replace.
    await(f.service->saveSession(SessionData({.id = "g"}), good));

    const QString missing = f.home.file("s/../s/none.json");
    // Written as try and catch because the error's contents are checked. An exception of another
    // type leaves the test and fails it.
    try {
        await(f.service->loadSession(missing));
        ADD_FAILURE() << "a missing file must fail";
    } catch (const SessionFileError& e) {
        EXPECT_EQ(e.message(), "Session file not found");
        // The ".." part is still there: the error shows what the caller asked for, while saving
        // and loading report the cleaned path.
        EXPECT_EQ(e.path(), missing) << "the path as given";
    }
    // Three ways for a file to exist and still be no session: text that is not JSON, JSON that is
    // not an object, and an object with a field of the wrong type. All end in the same error type,
    // apart from the one for a missing file.
    writeFile(f.home.file("s/notes.md"), "# Notes\n\nsome markdown text");
    writeFile(f.home.file("s/list.json"), "[1, 2, 3]");
    writeFile(f.home.file("s/typed.json"), R"({"title": 1})");
    for (const char* name : {"s/notes.md", "s/list.json", "s/typed.json"})
        EXPECT_THROW(await(f.service->loadSession(f.home.file(name))), mcp_core::JsonReadError) << name;
    EXPECT_EQ(f.service->currentSessionFile(), good);
}

TEST(Storage_SessionFiles, SaveReportsAFolderThatCannotBeMade) {
    Fixture f;
    // A plain file takes the place of the parent folder, so creating the folder must fail on every
    // system, whatever the user's rights.
    writeFile(f.home.file("blocker"), "a file where a folder should be");
    EXPECT_THROW(await(f.service->saveSession(SessionData({.id = "x"}), f.home.file("blocker/s.json"))),
                 SessionFileError);
    // The current file is set only once a save has succeeded, so here it is still empty.
    EXPECT_FALSE(f.service->currentSessionFile().has_value());
}

TEST(Storage_SessionFiles, FindLastSessionFileLooksInEveryCandidateFolder) {
    Fixture f;
    const QString work = f.dir("work");
    const QString cwd = f.dir("cwd");
    ScopedCwd inCwd(cwd);
    // A configured folder that is missing must not end the search; the other candidates are still
    // looked at.
    await(f.service->updateSettings(SessionSettings{.autoSaveDir = f.home.file("configured-but-missing")}));
    EXPECT_EQ(f.service->findLastSessionFile(work), std::nullopt);

    // These 17 bytes are enough for a file to be offered, whereas the 10 bytes of tiny.json are
    // not. The search does not need a complete session in the file.
    const QByteArray body = R"({"id": "session"})";
    writeFile(f.home.file(".norbrel/sessions/home.json"), body, kOld);
    EXPECT_EQ(f.service->findLastSessionFile(QString()), f.home.file(".norbrel/sessions/home.json"));

    // Newer, but never offered: too small, or not a session extension.
    writeFile(work + "/sessions/tiny.json", "0123456789", kNew.addDays(5));
    writeFile(work + "/sessions/notes.txt", body, kNew.addDays(5));
    EXPECT_EQ(f.service->findLastSessionFile(work), f.home.file(".norbrel/sessions/home.json"));

    struct Step {
        QString file;
        QDateTime modified;
    };
    // Each step puts a file one day newer into a folder not used before. If the search left out
    // that folder, the answer would still be the file of the step before. The last name also shows
    // that the extension is matched without regard to case.
    const std::vector<Step> steps = {
        {cwd + "/sessions/cwd.json", kOld.addDays(1)},
        {cwd + "/.norbrel/sessions/cwd-norbrel.json", kOld.addDays(2)},
        {work + "/sessions/work.json", kOld.addDays(3)},
        {work + "/.norbrel/sessions/WORK.MD", kOld.addDays(4)},
    };
    for (const auto& s : steps) {
        writeFile(s.file, body, s.modified);
        EXPECT_EQ(f.service->findLastSessionFile(work), s.file) << "the newest file wins wherever it is";
    }
    const QString configured = f.dir("configured");
    await(f.service->updateSettings(SessionSettings{.autoSaveDir = configured}));
    // kNew is later than kOld plus four days, so this file wins by its time, and it is found with
    // or without a workspace.
    writeFile(configured + "/c.json", body, kNew);
    EXPECT_EQ(f.service->findLastSessionFile(work), configured + "/c.json");
    EXPECT_EQ(f.service->findLastSessionFile(QString()), configured + "/c.json");
}

TEST(Storage_SessionFiles, AutoSaveContinuesTheCurrentFileUntilANewOneIsDue) {
    Fixture f;
    const QString work = f.dir("work");
    // The folder the settings show, not the workspace's: the next start may run elsewhere.
    const QString folder = f.service->resolveSessionsDirectory();
    ASSERT_EQ(folder, f.home.file(".norbrel/sessions"));
    // Fields not named here take the struct's defaults, and updateSettings() stores all six, so
    // each call replaces the earlier settings and does not add to them.
    await(f.service->updateSettings(SessionSettings{.autoSavePattern = "s_{id}.json", .maxTurns = 4}));

    // An empty conversation returns before the folder is created, so not even an empty folder is
    // left.
    await(f.service->autoSaveSession("m1", {}, work));
    EXPECT_FALSE(QDir(folder).exists()) << "nothing to save";

    await(f.service->autoSaveSession("m1", conversation(2), work));
    const QStringList first = filesIn(folder);
    ASSERT_EQ(first.size(), 1);
    await(f.service->autoSaveSession("m2", conversation(3), work));
    EXPECT_EQ(filesIn(folder), first) << "the same file is continued";
    // Loading also makes this the current file, which changes nothing here because it already is.
    const SessionData saved = await(f.service->loadSession(folder + "/" + first[0]));
    EXPECT_EQ(saved.title(), "Norbrel Coding Session");
    EXPECT_EQ(saved.llmModel(), "m2");
    EXPECT_FALSE(saved.llmName().has_value());
    EXPECT_EQ(saved.messages().size(), 3u);

    // A loaded session is continued by the next auto-save.
    const QString opened = f.home.file("elsewhere/opened.json");
    // saveSession() makes the opened file current, so the next auto-save goes there although it
    // lies outside the sessions folder. With 3 messages the limit of 4 is not reached and no new
    // file is started.
    await(f.service->saveSession(SessionData({.id = "o"}), opened));
    await(f.service->autoSaveSession("m3", conversation(3), work));
    EXPECT_EQ(await(f.service->loadSession(opened)).llmModel(), "m3");
    EXPECT_EQ(filesIn(folder).size(), 1);

    // The save that reaches maxTurns starts a new file; the saves after it continue that one.
    await(f.service->autoSaveSession("m4", conversation(4), work));
    EXPECT_EQ(filesIn(folder).size(), 2);
    // Counts 4, 5 and 6 are all at or over the limit, yet only the save with 4 opens a file.
    // Comparing the count alone on each save would have made a new file for 5 and for 6 too.
    await(f.service->autoSaveSession("m4", conversation(5), work));
    await(f.service->autoSaveSession("m4", conversation(6), work));
    EXPECT_EQ(filesIn(folder).size(), 2);

    await(f.service->updateSettings(SessionSettings{.autoSaveEnabled = false}));
    await(f.service->autoSaveSession("m5", conversation(1), work));
    EXPECT_EQ(filesIn(folder).size(), 2) << "auto-save off";
    // The workspace was passed to every auto-save above, and still no folder was made in it.
    EXPECT_FALSE(QDir(work + "/.norbrel").exists());

    // A configured folder is the one written to, and the one the offer finds.
    const QString configured = f.dir("configured");
    // Leaving out autoSaveEnabled switches saving on again, since the default is true.
    await(f.service->updateSettings(SessionSettings{.autoSaveDir = configured, .autoSavePattern = "c_{id}.json"}));
    // As after a restart: a new service over the same settings, started in another folder.
    auto fresh = std::make_shared<SessionService>(f.store);
    // The new service knows the configured folder and the pattern only after init() has read them
    // from the store.
    await(fresh->init());
    await(fresh->autoSaveSession("m6", conversation(2), work));
    ASSERT_EQ(filesIn(configured).size(), 1);
    // The workspace given here differs from the one used for saving, as after a start elsewhere,
    // and the file is found all the same.
    EXPECT_EQ(fresh->findLastSessionFile(f.dir("another-start")), configured + "/" + filesIn(configured)[0]);
}

TEST(Storage_SessionFiles, ABurstOfAutoSavesGivesOneExtraWriteWithTheNewestConversation) {
    Fixture f;
    const QString work = f.dir("work");
    const QString folder = f.home.file(".norbrel/sessions");
    // Every file is already at its size limit, so each write goes to a file of its own and can be counted.
    await(f.service->updateSettings(SessionSettings{.autoSavePattern = "s_{id}.json", .maxSizeMb = 0}));

    // The save begins at the call and not at the await, so it is already running when the loop
    // below makes its requests.
    auto first = f.service->autoSaveSession("model", conversation(1, "first"), work);
    for (int i = 2; i <= 6; ++i) {
        // The service keeps only the newest waiting conversation: the one with 6 messages pushes
        // out those with 2 to 5, which are never written.
        auto later = f.service->autoSaveSession("model", conversation(i, "burst"), work);
        EXPECT_TRUE(later.isReady()) << "a request during a run only marks the run as pending";
    }
    // The first save finishes only after the extra run, so both files are on disk once it has been
    // awaited.
    await(std::move(first));
    const QStringList files = filesIn(folder);
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    std::vector<std::size_t> sizes;
    for (const auto& name : files)
        sizes.push_back(await(f.service->loadSession(folder + "/" + name)).messages().size());
    // The names hold generated ids, so their order says nothing about which file was written
    // first.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 6})) << "the extra run writes the newest conversation";
}

// A new conversation gets a file of its own: the earlier one's file keeps
// every byte, also when the earlier conversation's last save still waited
// behind a running one as the new conversation began.
TEST(Storage_SessionFiles, ANewConversationLeavesTheEarlierConversationsFileAsItWas) {
    Fixture f;
    const QString work = f.dir("work");
    const QString folder = f.home.file(".norbrel/sessions");
    await(f.service->updateSettings(SessionSettings{.autoSavePattern = "s_{id}.json"}));

    await(f.service->autoSaveSession("m", conversation(4, "a"), work));
    const QStringList first = filesIn(folder);
    ASSERT_EQ(first.size(), 1);
    const QByteArray earlier = readFile(folder + "/" + first[0]);

    // Without this call the next auto-save would continue the current file and replace the four
    // messages with one.
    f.service->startNewConversation();
    await(f.service->autoSaveSession("m", conversation(1, "b"), work));
    const QStringList both = filesIn(folder);
    ASSERT_EQ(both.size(), 2) << "fewer messages than maxTurns, and still a file of its own";
    EXPECT_EQ(readFile(folder + "/" + first[0]), earlier) << "byte for byte";
    // The generated id may sort before or after the first one, so the new file is found as the one
    // that is not the old.
    const QString second = both[0] == first[0] ? both[1] : both[0];
    EXPECT_EQ(await(f.service->loadSession(folder + "/" + second)).messages().size(), 1u);

    // The earlier conversation's last state waits behind a running save when the next one begins.
    f.service->startNewConversation();
    // Three requests from two conversations meet one running save. If a new request always
    // replaced the waiting one, "d" would push out the last state of "c" and its file would stay
    // at 2 messages.
    auto running = f.service->autoSaveSession("m", conversation(2, "c"), work);
    auto lastOfC = f.service->autoSaveSession("m", conversation(3, "c"), work);
    f.service->startNewConversation();
    auto firstOfD = f.service->autoSaveSession("m", conversation(1, "d"), work);
    // Awaiting the running save also covers the two waiting behind it, as all four files are
    // checked right after.
    await(std::move(running));
    QStringList all = filesIn(folder);
    ASSERT_EQ(all.size(), 4) << all.join(", ").toStdString();
    std::map<QString, std::size_t> sizes;
    for (const QString& name : all) {
        const SessionData saved = await(f.service->loadSession(folder + "/" + name));
        // Names are generated, so each file is identified by the id of its first message. "c" was
        // saved twice, with 2 and then 3 messages, into one file, which is why there are four
        // files and not five.
        sizes[saved.messages().front().id()] = saved.messages().size();
    }
    EXPECT_EQ(sizes, (std::map<QString, std::size_t>{{"a0", 4}, {"b0", 1}, {"c0", 3}, {"d0", 1}}));
    EXPECT_EQ(readFile(folder + "/" + first[0]), earlier);
}

// Two conversations whose new files get one name (the stamp counts seconds; a
// pattern may hold no stamp at all): the second is a file of its own, the first stays.
TEST(Storage_SessionFiles, ANewFileNeverTakesThePlaceOfAnotherConversationsFile) {
    Fixture f;
    const QString work = f.dir("work");
    const QString folder = f.home.file(".norbrel/sessions");
    // A pattern without placeholders makes the two names clash every time, with no dependence on
    // both saves falling in the same second.
    await(f.service->updateSettings(SessionSettings{.autoSavePattern = "session.json"}));

    await(f.service->autoSaveSession("m", conversation(2, "a"), work));
    const QByteArray earlier = readFile(folder + "/session.json");
    f.service->startNewConversation();
    await(f.service->autoSaveSession("m", conversation(1, "b"), work));
    // The number goes in front of the extension, so the second file still counts as a session
    // file.
    EXPECT_EQ(filesIn(folder), (QStringList{"session.json", "session_2.json"}));
    EXPECT_EQ(readFile(folder + "/session.json"), earlier) << "byte for byte";
    EXPECT_EQ(await(f.service->loadSession(folder + "/session_2.json")).messages().size(), 1u);
}

// Before the program ends: the save in flight and the one waiting behind it
// are on disk when the call returns, without the event loop turning.
TEST(Storage_SessionFiles, FinishAutoSavesWritesWhatWaitsBeforeItReturns) {
    Fixture f;
    const QString work = f.dir("work");
    const QString folder = f.home.file(".norbrel/sessions");
    await(f.service->updateSettings(SessionSettings{.autoSavePattern = "s_{id}.json"}));
    // Neither save is awaited before finishAutoSaves(), so what is on disk afterwards was written
    // by that call.
    auto running = f.service->autoSaveSession("m", conversation(2), work);
    auto waiting = f.service->autoSaveSession("m", conversation(5), work);
    EXPECT_TRUE(waiting.isReady()) << "it only waits behind the running one";
    f.service->finishAutoSaves();
    const QStringList files = filesIn(folder);
    ASSERT_EQ(files.size(), 1);
    // The file is read directly and not through an awaited loadSession(), because awaiting could
    // let the running save go on and hide a write that was missing when finishAutoSaves()
    // returned.
    const QByteArray written = readFile(folder + "/" + files[0]);
    EXPECT_EQ(SessionData::fromJson(Json::parse(written.toStdString())).messages().size(), 5u);
    // The save that was under way now runs to its end. It must notice that its work is done:
    // writing its 2 messages now would replace the newer 5.
    await(std::move(running));
    EXPECT_EQ(filesIn(folder), files);
    EXPECT_EQ(readFile(folder + "/" + files[0]), written) << "nothing written twice or out of order";
    EXPECT_EQ(f.service->autoSaveFailures(), 0u);
}

TEST(Storage_SessionFiles, AFailedAutoSaveIsLoggedCountedAndTheNextOneRuns) {
    Fixture f;
    // The sessions folder cannot be made: a file stands where it would be.
    writeFile(f.home.file(".norbrel/sessions"), "x");
    test_support::LogCapture logs;
    // A failed auto-save does not throw to the caller; it shows up in the log, the failure count
    // and the last error text.
    await(f.service->autoSaveSession("m", conversation(1), f.dir("work")));
    EXPECT_TRUE(logs.contains("[SessionService] autoSaveSession failed: ")) << logs.lines().join("\n").toStdString();
    EXPECT_EQ(f.service->autoSaveFailures(), 1u);
    EXPECT_TRUE(f.service->lastAutoSaveError().startsWith("Cannot create folder: "))
        << f.service->lastAutoSaveError().toStdString();

    // Takes the obstacle away to show that a failure does not leave the service stuck as if a save
    // were still running.
    ASSERT_TRUE(QFile::remove(f.home.file(".norbrel/sessions")));
    await(f.service->autoSaveSession("m", conversation(1), f.dir("work")));
    EXPECT_EQ(filesIn(f.home.file(".norbrel/sessions")).size(), 1);
    // The count is a running total: a later success does not set it back to zero.
    EXPECT_EQ(f.service->autoSaveFailures(), 1u);
}
