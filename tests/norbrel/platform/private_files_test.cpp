// The application-support folder and the files the application keeps there
// are the user's alone: made 0700 and 0600 whatever the umask, and tightened
// once (with a log line) when an earlier version left them open to others.
#include "mcp_core/utils/paths.h"
#include "norbrel/platform/preferences_store.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using test_support::await;

namespace {

class Storage_PrivateFiles : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        _umask = ::umask(022); // the usual one, which lets others read what it makes
        norbrel::PreferencesStore::resetInstance();
    }
    void TearDown() override {
        norbrel::PreferencesStore::resetInstance();
        ::umask(_umask);
        StorageFixture::TearDown();
    }
    static int modeOf(const QString& path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
        return int(st.st_mode & 0777);
    }
    QString appSupport() const { return mcp_core::paths::applicationSupportDir(); }
    QString prefsFile() const { return norbrel::PreferencesStore::defaultFilePath(); }
    // Every path that must be the user's alone, with the mode it must have.
    std::vector<std::pair<QString, int>> expected() const {
        return {{appSupport(), 0700},
                {QFileInfo(dbFile()).path(), 0700},
                {dbFile(), 0600},
                {dbFile() + ".wal", 0600},
                {prefsFile(), 0600}};
    }
    // Opens the store, writes a row (so the log exists) and a preference.
    void useEverything() {
        await(db().execute("INSERT OR REPLACE INTO _sys_meta (key, value) VALUES ('probe', 'x')"));
        await(norbrel::PreferencesStore::instance()->setString("app_pref_locale", "en"));
    }

private:
    mode_t _umask = 0;
};

} // namespace

TEST_F(Storage_PrivateFiles, AFreshStartKeepsTheFolderAndItsFilesToTheUser) {
    ASSERT_FALSE(QFileInfo::exists(appSupport()));
    test_support::LogCapture logs;
    useEverything();
    ASSERT_TRUE(QFileInfo::exists(dbFile() + ".wal")) << "nothing was written to the log";
    for (const auto& [path, mode] : expected()) EXPECT_EQ(modeOf(path), mode) << path.toStdString();
    EXPECT_FALSE(logs.contains("[Files] Limited")) << "a fresh file was announced as an old one";
}

TEST_F(Storage_PrivateFiles, FilesOfAnEarlierVersionAreTightenedOnceWithALogLine) {
    {
        auto raw = rawOpen(); // an earlier version's folder and file
        raw->execute("CREATE TABLE older (a VARCHAR)");
    }
    ASSERT_TRUE(
        norbrel::PreferencesStore::writeFileAtomically(prefsFile(), "{\"app_pref_locale\": \"de\"}\n").isEmpty());
    for (const QString& dir : {appSupport(), QFileInfo(dbFile()).path()})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    for (const QString& file : {dbFile(), prefsFile()})
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);

    test_support::LogCapture logs;
    EXPECT_EQ(norbrel::PreferencesStore::instance()->getString("app_pref_locale"), "de");
    useEverything();
    for (const auto& [path, mode] : expected()) EXPECT_EQ(modeOf(path), mode) << path.toStdString();
    for (const QString& path : {appSupport(), dbFile(), prefsFile()})
        EXPECT_EQ(logs.lines().filter("[Files] Limited " + path + " to its owner").size(), 1) << path.toStdString();
    EXPECT_TRUE(logs.contains("[Files] Limited " + dbFile() + " to its owner (was 0644, now 0600)"));
    EXPECT_TRUE(logs.contains("[Files] Limited " + appSupport() + " to its owner (was 0755, now 0700)"));

    logs.clear();
    await(db().close());
    norbrel::PreferencesStore::resetInstance();
    useEverything();
    EXPECT_FALSE(logs.contains("[Files] Limited")) << "tightened again";
    EXPECT_EQ(norbrel::PreferencesStore::instance()->getString("app_pref_locale"), "en");
}
