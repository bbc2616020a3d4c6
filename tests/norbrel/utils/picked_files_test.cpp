// Copies of picked files into an import folder never cost the user a file:
// a file already in the folder stays as it is, a taken name gets the next
// free one, and a copy that fails leaves the earlier file and no partial one.
#include "norbrel/utils/picked_files.h"

#include "norbrel/l10n/l.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

namespace {

using norbrel::copyPickedFiles;
using norbrel::freeFileName;

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

TEST(Files_PickedFiles, FreeNamesNumberBeforeTheSuffixes) {
    QTemporaryDir dir;
    const struct {
        QStringList taken;
        QString name;
        QString expected;
    } cases[] = {
        {{}, "report.pdf", "report.pdf"},
        {{"report.pdf"}, "report.pdf", "report (2).pdf"},
        {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
        {{"a.tar.gz"}, "a.tar.gz", "a (2).tar.gz"},
        {{"README"}, "README", "README (2)"},
        {{".env"}, ".env", ".env (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QTemporaryDir folder;
        for (const QString& t : c.taken) write(folder.filePath(t), "x");
        EXPECT_EQ(freeFileName(folder.path(), c.name), c.expected);
    }
}

TEST(Files_PickedFiles, TwoPicksOfOneNameKeepBothAndAFileInsideStaysWhereItIs) {
    QTemporaryDir home;
    const QString folder = home.filePath("import");
    write(home.filePath("a/report.pdf"), "first");
    write(home.filePath("b/report.pdf"), "second");
    write(folder + "/inside.md", "already here");
    write(folder + "/sub/deeper.md", "below");

    const auto one = copyPickedFiles({home.filePath("a/report.pdf")}, folder);
    EXPECT_EQ(one.copied, 1);
    EXPECT_TRUE(one.failures.isEmpty());
    const auto two = copyPickedFiles({QUrl::fromLocalFile(home.filePath("b/report.pdf")).toString(),
                                      folder + "/inside.md", folder + "/sub/deeper.md"},
                                     folder);
    EXPECT_EQ(two.copied, 1) << "the files inside are not copied again";
    EXPECT_EQ(two.placed, QStringList({folder + "/report (2).pdf", folder + "/inside.md", folder + "/sub/deeper.md"}));
    EXPECT_EQ(read(folder + "/report.pdf"), "first");
    EXPECT_EQ(read(folder + "/report (2).pdf"), "second");
    EXPECT_EQ(read(folder + "/inside.md"), "already here") << "a file picked from inside is never removed";
    EXPECT_EQ(read(folder + "/sub/deeper.md"), "below");
    EXPECT_EQ(entries(folder), QStringList({"inside.md", "report (2).pdf", "report.pdf"}));
    // The picked originals are untouched.
    EXPECT_EQ(read(home.filePath("a/report.pdf")), "first");
}

TEST(Files_PickedFiles, ACopyThatFailsKeepsTheEarlierFileAndLeavesNoPartialOne) {
    QTemporaryDir home;
    const QString folder = home.filePath("import");
    write(folder + "/mem", "earlier copy");
    write(home.filePath("ok.md"), "fine");
    // The kernel refuses to read this file part way (at address 0), as a failing disk would.
    const auto copy = copyPickedFiles({"/proc/self/mem", home.filePath("gone.pdf"), home.filePath("ok.md")}, folder);
    ASSERT_EQ(copy.failures.size(), 2) << copy.failures.join(" | ").toStdString();
    // The reasons are the interface language's, handed over from the window's thread.
    const norbrel::PickedFileReasons reasons = norbrel::pickedFileReasons();
    EXPECT_EQ(copy.failures[0], "mem: " + reasons.notReadable);
    EXPECT_EQ(copy.failures[1], "gone.pdf: " + reasons.notAFile);
    EXPECT_EQ(copy.copied, 1) << "the other files are still copied";
    EXPECT_EQ(read(folder + "/mem"), "earlier copy");
    EXPECT_EQ(entries(folder), QStringList({"mem", "ok.md"})) << "no temporary file is left";

    norbrel::L::setActiveLocale(QStringLiteral("de"));
    const auto german = copyPickedFiles({home.filePath("gone.pdf")}, folder, norbrel::pickedFileReasons());
    norbrel::L::setActiveLocale(QStringLiteral("en"));
    EXPECT_EQ(german.failures, QStringList({"gone.pdf: keine Datei"}));
}

} // namespace
