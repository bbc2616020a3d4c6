// The clean-up of old run outputs on a temporary tree whose modification
// times the test sets: what goes in the application's own output folder, and
// that in the user's default output folder only run folders go.
#include "norbrel/services/delivery/task_output_file_service.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/platform/preferences_store.h"

#include "mcp_core/utils/paths.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

using norbrel::TaskOutputFileService;
using test_support::await;

namespace {

constexpr std::int64_t kDay = 24 * 3600;

void write(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Sets the entry's own modification time (a link's own, not its target's) `age` seconds back.
void age(const QString& path, std::int64_t seconds) {
    const timespec when{static_cast<time_t>(std::time(nullptr) - seconds), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

class Delivery_OutputCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        own = await(TaskOutputFileService::getOutputDirectory());
        await(norbrel::AppPreferencesService::instance().setOutputRetentionDays(7));
    }
    bool exists(const QString& path) const { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

    test_support::TempHome home;
    QString own;
};

TEST_F(Delivery_OutputCleanup, OutputFolderIsUnderDocumentsAndMadeOnDemand) {
    EXPECT_EQ(own, mcp_core::paths::documentsDir() + "/task_outputs");
    EXPECT_TRUE(QFileInfo(own).isDir());
}

TEST_F(Delivery_OutputCleanup, RemovesOldEntriesOfTheOutputFolderAsWholes) {
    // A run folder 8 days old goes with its content; one of 6 days stays,
    // whatever the age of the files in it.
    write(own + "/old_20250101_120000/report.md");
    age(own + "/old_20250101_120000", 8 * kDay);
    write(own + "/recent_20250101_120000/ancient.md");
    age(own + "/recent_20250101_120000/ancient.md", 30 * kDay);
    age(own + "/recent_20250101_120000", 6 * kDay);
    write(own + "/loose.txt");
    age(own + "/loose.txt", 9 * kDay);
    // A link inside an old folder and an old link of its own: removed as
    // links, their targets stay whole.
    write(home.file("outside/keep.txt"));
    write(own + "/linked_20250101_120000/a.md");
    ASSERT_TRUE(QFile::link(home.file("outside"), own + "/linked_20250101_120000/into"));
    age(own + "/linked_20250101_120000", 8 * kDay);
    ASSERT_TRUE(QFile::link(home.file("outside"), own + "/old_link"));
    age(own + "/old_link", 8 * kDay);
    test_support::LogCapture logs;

    await(TaskOutputFileService::cleanupOldFiles());

    EXPECT_FALSE(exists(own + "/old_20250101_120000"));
    EXPECT_TRUE(exists(own + "/recent_20250101_120000/ancient.md"));
    EXPECT_FALSE(exists(own + "/loose.txt"));
    EXPECT_FALSE(exists(own + "/linked_20250101_120000"));
    EXPECT_FALSE(exists(own + "/old_link"));
    EXPECT_TRUE(exists(home.file("outside/keep.txt")));
    EXPECT_TRUE(logs.contains("[TaskOutputFiles] Cleanup: removed 4 old item(s) (retention=7 days)"));
}

TEST_F(Delivery_OutputCleanup, ARunFolderIsMadeFreshWithItsMarker) {
    const QString base = home.file("out/deeper");
    const QString first = TaskOutputFileService::makeRunFolder(base, "daily_20250101_120000");
    const QString second = TaskOutputFileService::makeRunFolder(base, "daily_20250101_120000");
    EXPECT_EQ(first, base + "/daily_20250101_120000");
    EXPECT_EQ(second, base + "/daily_20250101_120000_2");
    for (const QString& folder : {first, second}) {
        EXPECT_TRUE(QFileInfo(folder + "/.norbrel-run").isFile()) << folder.toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{".norbrel-run"});
    }
    EXPECT_FALSE(TaskOutputFileService::isRunOutputFile(".norbrel-run"));
    EXPECT_TRUE(TaskOutputFileService::isRunOutputFile("output_log.md"));
    write(home.file("file"));
    EXPECT_THROW(TaskOutputFileService::makeRunFolder(home.file("file"), "x_20250101_120000"), std::runtime_error);
}

TEST_F(Delivery_OutputCleanup, InTheDefaultOutputFolderOnlyRunFoldersGo) {
    // The user's home as default output folder, with the user's own old things in it.
    await(norbrel::AppPreferencesService::instance().setDefaultOutputPath(home.path()));
    const QString root = home.path();
    // A folder of the user's named like a run folder, and one from before run folders were marked.
    write(root + "/Photos_20240101_120000/beach.jpg");
    age(root + "/Photos_20240101_120000", 30 * kDay);
    write(root + "/notes.txt");
    age(root + "/notes.txt", 30 * kDay);
    write(root + "/Photos/a.jpg");
    age(root + "/Photos", 30 * kDay);
    write(root + "/x_2025/a.md");
    age(root + "/x_2025", 30 * kDay);
    // Run folders this program made: an old one and a recent one.
    TaskOutputFileService::makeRunFolder(root, "x_20250101_120000");
    ASSERT_EQ(TaskOutputFileService::makeRunFolder(root, "x_20250101_120000"), root + "/x_20250101_120000_2");
    write(root + "/x_20250101_120000_2/a.md");
    age(root + "/x_20250101_120000_2", 8 * kDay);
    age(root + "/x_20250101_120000", 8 * kDay);
    TaskOutputFileService::makeRunFolder(root, "daily_20250101_120000");
    write(root + "/daily_20250101_120000/a.md");
    age(root + "/daily_20250101_120000", 6 * kDay);
    // A link named like a run folder is not a run folder.
    write(root + "/target/keep.txt");
    ASSERT_TRUE(QFile::link(root + "/target", root + "/y_20250101_120000"));
    age(root + "/y_20250101_120000", 30 * kDay);

    test_support::LogCapture logs;

    await(TaskOutputFileService::cleanupOldFiles());

    EXPECT_TRUE(exists(root + "/notes.txt"));
    EXPECT_TRUE(exists(root + "/Photos/a.jpg"));
    EXPECT_TRUE(exists(root + "/Photos_20240101_120000/beach.jpg"));
    EXPECT_TRUE(exists(root + "/x_2025/a.md"));
    EXPECT_FALSE(exists(root + "/x_20250101_120000"));
    EXPECT_FALSE(exists(root + "/x_20250101_120000_2"));
    EXPECT_TRUE(exists(root + "/daily_20250101_120000/a.md"));
    EXPECT_TRUE(exists(root + "/y_20250101_120000"));
    EXPECT_TRUE(exists(root + "/target/keep.txt"));
    EXPECT_TRUE(logs.contains("[TaskOutputFiles] Cleanup: left 1 old folder(s) without the run marker in " + root))
        << logs.lines().join("\n").toStdString();
}

TEST_F(Delivery_OutputCleanup, DefaultFoldersThatAreBlankOrMissingCountNothing) {
    for (const QString path : {"   ", "/nonexistent/norbrel/outputs"}) {
        await(norbrel::AppPreferencesService::instance().setDefaultOutputPath(path));
        test_support::LogCapture logs;
        await(TaskOutputFileService::cleanupOldFiles());
        EXPECT_FALSE(logs.contains("[TaskOutputFiles] Cleanup"))
            << path.toStdString() << logs.lines().join("\n").toStdString();
    }
    EXPECT_EQ(await(TaskOutputFileService::_cleanupDirectory(home.file("missing"), mcp_core::DateTime::now())), 0);
}

TEST_F(Delivery_OutputCleanup, AStoredRetentionOfZeroDaysKeepsTodaysOutputs) {
    await(norbrel::PreferencesStore::instance()->setInt(norbrel::AppPreferencesService::kOutputRetentionDaysKey, 0));
    norbrel::AppPreferencesService::resetInstance();
    await(norbrel::AppPreferencesService::instance().load());
    write(own + "/today_20250101_120000/a.md");
    age(own + "/today_20250101_120000", 12 * 3600);
    write(own + "/older_20250101_120000/a.md");
    age(own + "/older_20250101_120000", 2 * kDay);
    await(TaskOutputFileService::cleanupOldFiles());
    EXPECT_TRUE(exists(own + "/today_20250101_120000"));
    EXPECT_FALSE(exists(own + "/older_20250101_120000"));
}

} // namespace
