// The preferences file: types survive a restart, a damaged file is kept, a
// process killed while writing leaves the previous file whole.
#include "norbrel/platform/preferences_store.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/paths.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <vector>

using mcp_core::Json;
using norbrel::PreferencesStore;
using norbrel::PreferencesStoreError;
using test_support::await;

namespace {

// Exercises the preferences store against real files in temporary home folders. Most tests write
// through one store and read through a second one on the same path, so that what is checked is the
// file and not the first store's memory. Others damage the file, block its folder or cut off a
// writer in a child process, then check that the last good content is still there. This helper
// returns empty bytes for a file it can't open, so a missing file and an empty one look the same
// to its callers.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folder first, since a new temporary home may not have it yet. The fatal
// assertion needs a void function and leaves only this helper, so the calling test goes on after a
// failure.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Returns bare file names, not paths. Callers must put the folder in front before they open or
// remove one.
QStringList damagedCopies(const QString& path) {
    const QFileInfo info(path);
    return QDir(info.absolutePath()).entryList({info.fileName() + ".damaged-*"}, QDir::Files);
}

TEST(Storage_PreferencesStore, TypesSurviveARestart) {
    test_support::TempHome home;
    const QString path = PreferencesStore::defaultFilePath();
    EXPECT_EQ(path, mcp_core::paths::applicationSupportDir() + "/preferences.json");
    {
        // The inner block ends this store's life before the next one opens the file, as a restart
        // would.
        PreferencesStore store(path);
        await(store.setString("text_three", "3"));
        await(store.setInt("int_three", 3));
        // The file must keep 3.0 apart from 3, because reading this key as an int has to fail
        // further down.
        await(store.setDouble("real_three", 3.0));
        await(store.setDouble("real_half", 0.5));
        await(store.setBool("flag", false));
        await(store.setStringList("list", {"a", "b c"}));
        // This is 2^53 + 1. Passing through a double would round it to 9007199254740992, and the
        // read below would be off by one.
        await(store.setInt("big", 9007199254740993LL)); // beyond a double's exact range
        await(store.setString("empty", ""));
    }
    PreferencesStore store(path);
    EXPECT_EQ(store.getString("text_three"), std::optional<QString>("3"));
    EXPECT_EQ(store.getInt("int_three"), std::optional<qint64>(3));
    EXPECT_EQ(store.getDouble("real_three"), std::optional<double>(3.0));
    EXPECT_EQ(store.getDouble("real_half"), std::optional<double>(0.5));
    EXPECT_EQ(store.getBool("flag"), std::optional<bool>(false));
    EXPECT_EQ(store.getStringList("list"), std::optional<QStringList>(QStringList{"a", "b c"}));
    EXPECT_EQ(store.getInt("big"), std::optional<qint64>(9007199254740993LL));
    EXPECT_EQ(store.getString("empty"), std::optional<QString>(""));
    EXPECT_EQ(store.getDouble("int_three"), std::optional<double>(3.0)); // a whole number is a real too
    // Keys come back in the order they were first set, not sorted.
    EXPECT_EQ(store.keys(),
              (QStringList{"text_three", "int_three", "real_three", "real_half", "flag", "list", "big", "empty"}));
    EXPECT_FALSE(store.containsKey("absent"));
    // An absent key gives no value, whereas a key holding another type throws.
    EXPECT_EQ(store.getString("absent"), std::nullopt);

    // Reading with the wrong type fails instead of converting.
    const std::vector<std::pair<const char*, std::function<void()>>> wrong = {
        {"text as int", [&] { (void)store.getInt("text_three"); }},
        {"real as int", [&] { (void)store.getInt("real_three"); }},
        {"int as text", [&] { (void)store.getString("int_three"); }},
        {"flag as int", [&] { (void)store.getInt("flag"); }},
        {"text as flag", [&] { (void)store.getBool("text_three"); }},
        {"list as text", [&] { (void)store.getString("list"); }},
        {"text as real", [&] { (void)store.getDouble("text_three"); }},
        {"text as list", [&] { (void)store.getStringList("text_three"); }},
    };
    for (const auto& [name, read] : wrong) EXPECT_THROW(read(), PreferencesStoreError) << name;
}

// The file is written by the store's own writer for plain texts: its bytes
// must stay those of the JSON library's two-space form, for every kind of value.
TEST(Storage_PreferencesStore, TheFileIsTheTwoSpaceJsonFormOfTheValues) {
    test_support::TempHome home;
    const QString path = PreferencesStore::defaultFilePath();
    PreferencesStore store(path);
    // A list of pairs keeps the order in which the keys must appear in the file. In the first text
    // the blank after \x1f matters: a hex escape takes every hex digit that follows, so the "d" of
    // "del" would otherwise join it.
    std::vector<std::pair<QString, Json>> values = {
        {"escapes", std::string("quote \" back \\ slash / tab \t nl \n cr \r bs \b ff \f ctl \x01\x1f del \x7f")},
        {"umlaut \"key\"", "Grüße 👋"},
        {"journal", R"([{"ts":"2026-03-02T08:15:30.000","taskId":"t1"}])"},
        {"empty", ""},
        {"list", Json::array({"a", "b \"c\""})},
        {"none", Json::array()},
        {"number", 3},
        {"real", 0.25},
        {"flag", true},
    };
    await(store.setValues(values));
    Json expected = Json::object();
    for (const auto& [key, value] : values) expected[key.toStdString()] = value;
    // The library's form has no newline at its end, so the store's closing one is added here.
    EXPECT_EQ(readBytes(path).toStdString(), expected.dump(2) + "\n");

    await(store.remove(
        QStringList{"escapes", "umlaut \"key\"", "journal", "empty", "list", "none", "number", "real", "flag"}));
    // With the last key gone the file still holds a valid, empty object and is not deleted.
    EXPECT_EQ(readBytes(path).toStdString(), "{}\n");
}

TEST(Storage_PreferencesStore, RemoveOverwriteAndUnstorableValues) {
    test_support::TempHome home;
    const QString path = PreferencesStore::defaultFilePath();
    PreferencesStore store(path);
    await(store.setValues({{"a", Json(1)}, {"b", Json("x")}, {"c", Json(true)}}));
    await(store.setInt("b", 2)); // a new type replaces the old one, the key keeps its place
    await(store.remove("a"));
    await(store.remove("never_there"));
    await(store.remove(QStringList{"c", "also_absent"}));
    // Each check opens a new store, so it sees what reached the file.
    EXPECT_EQ(PreferencesStore(path).keys(), QStringList{"b"});
    EXPECT_EQ(PreferencesStore(path).getInt("b"), std::optional<qint64>(2));

    // NaN and infinity have no JSON number form, and a list may hold only texts. The store must
    // refuse the value before it shows up in memory, so the key stays absent.
    for (const Json& bad : {Json(std::nan("")), Json(INFINITY), Json::object(), Json::array({1, 2}), Json()}) {
        EXPECT_THROW(await(store.setValues({{"bad", bad}})), PreferencesStoreError) << bad.dump();
        EXPECT_FALSE(store.containsKey("bad")) << bad.dump();
    }
}

TEST(Storage_PreferencesStore, DamagedFileIsKeptAsideAndReported) {
    test_support::TempHome home;
    const QString path = PreferencesStore::defaultFilePath();
    // The four kinds of damage are an object cut short, valid JSON that is a list, valid JSON that
    // is a text, and bytes that are not UTF-8. Parsing without an error is therefore not enough;
    // the top level must be an object.
    const std::vector<QByteArray> damaged = {"{\"app_pref_locale\": \"en\", ", "[1, 2]", "\"text\"", "\xff\xfe{}"};
    for (const auto& bytes : damaged) {
        // Clears the copy left by the round before, so that the count of one below belongs to this
        // round.
        for (const auto& old : damagedCopies(path)) QFile::remove(QFileInfo(path).absolutePath() + "/" + old);
        writeBytes(path, bytes);
        // The capture has to exist before the store is opened, or the report of the damage would
        // be missed.
        test_support::LogCapture logs;
        PreferencesStore store(path);
        EXPECT_TRUE(store.keys().isEmpty());
        const QStringList aside = damagedCopies(path);
        ASSERT_EQ(aside.size(), 1) << bytes.toStdString();
        EXPECT_EQ(readBytes(QFileInfo(path).absolutePath() + "/" + aside.front()), bytes);
        EXPECT_TRUE(logs.contains("[Preferences]")) << bytes.toStdString();
        EXPECT_TRUE(logs.contains(aside.front())) << bytes.toStdString();

        // The store goes on with a fresh file; the damaged one stays as it was.
        await(store.setString("app_pref_locale", "de"));
        EXPECT_EQ(PreferencesStore(path).getString("app_pref_locale"), std::optional<QString>("de"));
        // Opening the healthy file again must not set another copy aside.
        EXPECT_EQ(damagedCopies(path).size(), 1);
    }
}

// A write that fails leaves the store as it was before the call, in memory
// and in the file, and the next write of another key carries nothing of it,
// whichever way the store was changed.
TEST(Storage_PreferencesStore, ARefusedWriteLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(PreferencesStore&)> change;
    };
    const std::vector<Case> cases = {
        {"a new key", [](PreferencesStore& s) { return s.setBool("new", true); }},
        {"a changed text", [](PreferencesStore& s) { return s.setString("kept", "refused"); }},
        {"a changed list", [](PreferencesStore& s) { return s.setStringList("list", {"refused"}); }},
        {"a whole number", [](PreferencesStore& s) { return s.setInt("kept", 7); }},
        {"a real number", [](PreferencesStore& s) { return s.setDouble("new", 0.5); }},
        {"several values",
         [](PreferencesStore& s) {
             // The key "kept" appears twice on purpose. Undoing the batch must bring back
             // "stored", the value before the call, and not "refused", the value before the second
             // entry.
             return s.setValues({{"kept", Json("refused")}, {"new", Json(1)}, {"kept", Json("twice")}});
         }},
        {"a removal", [](PreferencesStore& s) { return s.remove("kept"); }},
        {"removals",
         [](PreferencesStore& s) {
             // Removes in the reverse of the stored order and includes a key that isn't there.
             // Undoing it must put "kept" and "list" back in their old places, as the key order is
             // compared afterwards.
             return s.remove(QStringList{"list", "kept", "absent"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempHome home;
        const QString path = home.file("prefs/preferences.json");
        await(PreferencesStore(path).setValues({{"kept", Json("stored")}, {"list", Json::array({"a"})}}));
        // Opened before the file is moved away, so the store holds the good values while its path
        // becomes unwritable.
        PreferencesStore store(path);
        const QStringList keysBefore = store.keys();
        const QByteArray fileBefore = readBytes(path);

        // A folder in the file's place refuses the write.
        ASSERT_TRUE(QFile::rename(path, path + ".aside"));
        ASSERT_TRUE(QDir().mkpath(path));
        EXPECT_THROW(await(c.change(store)), PreferencesStoreError);
        EXPECT_EQ(store.keys(), keysBefore);
        EXPECT_EQ(store.getString("kept"), std::optional<QString>("stored"));
        EXPECT_EQ(store.getStringList("list"), std::optional<QStringList>(QStringList{"a"}));
        EXPECT_FALSE(store.containsKey("new"));
        // The folder has to go before the saved file can take its name back.
        ASSERT_TRUE(QDir(path).removeRecursively());
        ASSERT_TRUE(QFile::rename(path + ".aside", path));
        EXPECT_EQ(readBytes(path), fileBefore);

        // A write stores the whole set of values, so anything left over from the refused change
        // would reach the file now.
        await(store.setBool("unrelated", true));
        PreferencesStore restarted(path);
        EXPECT_EQ(restarted.keys(), keysBefore + QStringList{"unrelated"});
        EXPECT_EQ(restarted.getString("kept"), std::optional<QString>("stored"));
        EXPECT_EQ(restarted.getStringList("list"), std::optional<QStringList>(QStringList{"a"}));
        EXPECT_FALSE(restarted.containsKey("new"));
    }
}

TEST(Storage_PreferencesStore, SettingWhatIsStoredWritesOnlyWhenTheFileMayNotHoldIt) {
    test_support::TempHome home;
    const QString path = home.file("prefs/preferences.json");
    // The writer puts a new file in the old one's place, which changes the inode number. An
    // unchanged number therefore means that nothing was written. A missing file gives 0.
    auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    };
    PreferencesStore store(path);
    await(store.setValues({{"model", Json("m")}, {"count", Json(3)}}));
    const auto first = inode();
    await(store.setValues({{"model", Json("m")}, {"count", Json(3)}}));
    EXPECT_EQ(inode(), first) << "the same values were written again";
    // 3 and 3.0 are equal as numbers, so the check for an unchanged value has to compare the type
    // as well.
    await(store.setDouble("count", 3.0)); // another type: a real number from now on
    EXPECT_NE(inode(), first);
    EXPECT_EQ(PreferencesStore(path).getDouble("count"), std::optional<double>(3.0));
    EXPECT_THROW(PreferencesStore(path).getInt("count"), PreferencesStoreError);

    // After a failed write the file may lack the value: setting it again writes.
    writeBytes(home.file("blocked"), "x");
    // "blocked" is a plain file, so no folder of that name can be made and each write fails.
    PreferencesStore blocked(home.file("blocked/preferences.json"));
    EXPECT_THROW(await(blocked.setBool("flag", true)), PreferencesStoreError);
    // If the store believed the flag was already saved, this second call would skip the write and
    // report success.
    EXPECT_THROW(await(blocked.setBool("flag", true)), PreferencesStoreError);
}

TEST(Storage_PreferencesStore, ProcessWideInstanceFollowsTheHomeFolder) {
    std::shared_ptr<PreferencesStore> first;
    {
        test_support::TempHome home;
        // The shared instance keeps the path it was made with, so it must be dropped after the
        // home folder changes.
        PreferencesStore::resetInstance();
        first = PreferencesStore::instance();
        EXPECT_EQ(first->filePath(), PreferencesStore::defaultFilePath());
        EXPECT_EQ(PreferencesStore::instance(), first);
    }
    test_support::TempHome other;
    PreferencesStore::resetInstance();
    EXPECT_NE(PreferencesStore::instance()->filePath(), first->filePath());
    auto replacement = std::make_shared<PreferencesStore>(other.file("elsewhere.json"));
    PreferencesStore::setInstance(replacement);
    EXPECT_EQ(PreferencesStore::instance(), replacement);
    // Without this, later tests in the process would get a store whose temporary folder is gone.
    PreferencesStore::resetInstance();
}

TEST(Storage_PreferencesStore, WriterDyingMidWriteLeavesTheOldFileWhole) {
    test_support::TempHome home;
    const QString path = PreferencesStore::defaultFilePath();
    await(PreferencesStore(path).setValues({{"kept", Json("before the crash")}, {"count", Json(7)}}));
    const QByteArray before = readBytes(path);

    // A child process writes a new file through the store's writer while a
    // file-size limit makes the kernel end it (SIGXFSZ) in the middle.
    const QByteArray bigger = QByteArray("{\"payload\": \"") + QByteArray(200000, 'x') + "\"}\n";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The limit is set only in the child and so never touches the test process. The child leaves
    // through _exit, which skips the destructors and exit handlers it inherited; running them
    // could remove the parent's temporary home.
    if (pid == 0) {
        // The limit is 16384 bytes and the content is over 200000, so the write is stopped well
        // before its end.
        const rlimit limit{16 * 1024, 16 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        PreferencesStore::writeFileAtomically(path, bigger);
        ::_exit(0); // not reached while the limit holds
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Had the child finished normally, the checks below would say nothing about an interrupted
    // write.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not cut off";

    EXPECT_TRUE(readBytes(path) == before) << "the old file changed";
    // Opened before looking for damaged copies, because it is opening a bad file that creates one.
    PreferencesStore reopened(path);
    EXPECT_TRUE(damagedCopies(path).isEmpty());
    EXPECT_EQ(reopened.getString("kept"), std::optional<QString>("before the crash"));
    EXPECT_EQ(reopened.getInt("count"), std::optional<qint64>(7));
    EXPECT_FALSE(reopened.containsKey("payload"));
}

TEST(Storage_PreferencesStore, ShortWriteIsReportedAndLeavesTheOldFileWhole) {
    test_support::TempHome home;
    const QString path = PreferencesStore::defaultFilePath();
    await(PreferencesStore(path).setValues({{"kept", Json("before")}}));
    const QByteArray before = readBytes(path);

    // With SIGXFSZ ignored the size limit turns into a short write, which the
    // writer must notice instead of renaming a truncated file over the old one.
    // Smaller than the file buffer, so a buffered writer only meets the limit at commit.
    const QByteArray bigger = QByteArray("{\"payload\": \"") + QByteArray(10000, 'x') + "\"}\n";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Here 4096 bytes are allowed and a little over 10000 are written.
        const rlimit limit{4 * 1024, 4 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The writer returns an error text, empty on success. The exit code turns this round: 0
        // means the short write was reported, 1 that it passed as a success.
        const QString error = PreferencesStore::writeFileAtomically(path, bigger);
        ::_exit(error.isEmpty() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << "the writer did not finish";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a short write was reported as success";
    EXPECT_TRUE(readBytes(path) == before) << "the old file changed";
}

} // namespace
