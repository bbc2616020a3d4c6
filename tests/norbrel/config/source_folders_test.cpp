// Which local files a tool may read: the home folder without its hidden
// parts, and the output folders, judged after links are followed.

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/source_folders.h"
#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

TEST(Hub_SourceFolders, AllowsDocumentsAndOutputsButNoHiddenOrOutsideFile) {
    test_support::TempHome home;
    QTemporaryDir outside; // the chosen output folder, outside home
    ASSERT_TRUE(outside.isValid());
    test_support::await(norbrel::AppPreferencesService::instance().setDefaultOutputPath(outside.path()));
    const QString h = home.path();
    for (const char* relative :
         {"notes.txt", "Documents/report.csv", "Documents/task_outputs/run_1/output.md", ".ssh/id_rsa",
          ".local/share/keyrings/login.keyring", "Documents/.git/config", "folder/file"})
        touch(h + "/" + relative);
    touch(outside.path() + "/chart.png");
    QFile::link(h + "/.ssh/id_rsa", h + "/Documents/innocent.txt");
    QFile::link(outside.path() + "/chart.png", h + "/chart-link.png");

    struct Case {
        QString path;
        bool allowed;
    } cases[] = {
        {h + "/notes.txt", true},
        {h + "/Documents/report.csv", true},
        {h + "/Documents/task_outputs/run_1/output.md", true},
        {outside.path() + "/chart.png", true},
        {h + "/chart-link.png", true}, // a link into the output folder
        {h + "/.ssh/id_rsa", false},
        {h + "/.local/share/keyrings/login.keyring", false},
        {h + "/Documents/.git/config", false},
        {h + "/Documents/innocent.txt", false}, // a link to a key
        {h + "/Documents/../.ssh/id_rsa", false},
        {h + "/folder", false}, // a folder, not a file
        {h + "/missing.txt", false},
        {"/etc/hostname", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(norbrel::isAllowedSourceFile(c.path), c.allowed) << c.path.toStdString();
}

} // namespace
