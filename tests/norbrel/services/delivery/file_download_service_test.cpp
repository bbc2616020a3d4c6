// Downloads of files a tool names: read through the tool manager or from an
// allowed local file, saved through a fake zenity on PATH (the desktop's save
// dialog) or, unattended, into the default output folder; the progress
// reports each case gives.
#include "norbrel/services/delivery/file_download_service.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/multi_mcp_manager.h"

#include "tests/norbrel/mcp/hub_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using norbrel::DownloadProgress;
using norbrel::FileDownloadService;
using norbrel::SaveTarget;
using test_support::await;

namespace {

// A file that cannot be opened reads as empty bytes, so a missing save shows up as a mismatch
// against the non-empty content a test expects.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Parent folders are made first because QFile does not create them. A failed ASSERT_TRUE only
// returns from this helper, and the calling test carries on.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A source whose read_file answers with `text`, or fails when it is unset.
class ReadFileSource : public hub_test::FakeSource {
public:
    ReadFileSource() : hub_test::FakeSource("files", {norbrel_api::MCPTool("read_file")}) {}
    QCoro::Task<norbrel_api::MCPToolResult> callTool(QString toolName, norbrel_api::Json arguments) override {
        // Recorded before the failure check, so a call that goes on to throw is still counted.
        calls.push_back({toolName, arguments});
        // The co_return below makes this a coroutine, so the exception is held in the task and
        // reaches whoever awaits it, not the plain call.
        if (!text) throw std::runtime_error("no such file on the server");
        co_return norbrel_api::MCPToolResult({norbrel_api::MCPContent::textBlock(*text)});
    }
    // Unset by default, so a test that leaves it alone gets a failing read_file.
    std::optional<QString> text;
};

class Delivery_Download : public ::testing::Test {
protected:
    // The dialog titles in English, whatever language an earlier test left active.
    void SetUp() override {
        norbrel::L::setActiveLocale(QStringLiteral("en"));
        // The manager gets the same shared source the fixture holds, so a test can set its text or
        // inspect its calls after registration.
        manager->registerClient({"files", source, std::nullopt});
    }
    void TearDown() override { manager->dispose(); }

    // Waits for the download to end, which keeps the captured vector alive for each callback. If
    // the download throws, the collected reports are lost with the return value.
    std::vector<DownloadProgress> download(bool asBase64, const QString& path, const QString& name,
                                           SaveTarget target = SaveTarget::dialog) {
        std::vector<DownloadProgress> reports;
        await(service->downloadFile(asBase64, path, name, target,
                                    [&reports](const DownloadProgress& p) { reports.push_back(p); }));
        return reports;
    }

    // Members are built in this order and destroyed in reverse: the PATH override needs the fake's
    // folder, and the service needs the manager.
    test_support::TempHome home;
    test_support::FakeZenity zenity;
    test_support::ScopedEnv path{"PATH", zenity.folder()};
    test_support::ScopedEnv desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
    std::shared_ptr<norbrel::MultiMCPManager> manager = std::make_shared<norbrel::MultiMCPManager>();
    std::shared_ptr<ReadFileSource> source = std::make_shared<ReadFileSource>();
    std::shared_ptr<FileDownloadService> service = FileDownloadService::create(manager);
};

TEST_F(Delivery_Download, SavesWhereTheUserChoseWithEachStepReported) {
    // The encoded text is 8 characters long, but the sizes expected below are 5, so progress
    // counts decoded bytes.
    source->text = QByteArray("hello").toBase64();
    const QString target = home.file("chosen/hello.txt");
    QDir().mkpath(home.file("chosen"));
    zenity.answer("echo '" + target.toUtf8() + "'");

    const auto reports = download(true, "/srv/hello.txt", "../hello.txt");

    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(reports[0].downloadId.startsWith("/srv/hello.txt_"));
    EXPECT_EQ(reports[0].fileSize, 5);
    EXPECT_EQ(reports[0].bytesDone, 0);
    // All 5 bytes are counted before the save is finished; only the third report sets complete and
    // carries the path.
    EXPECT_EQ(reports[1].bytesDone, 5);
    EXPECT_FALSE(reports[1].complete);
    EXPECT_TRUE(reports[2].complete);
    EXPECT_EQ(reports[2].savedPath, target);
    EXPECT_EQ(readAll(target), "hello");
    // The name proposed to the user is one safe file name.
    EXPECT_EQ(zenity.arguments(), QStringList({"--file-selection", "--save", "--confirm-overwrite", "--title=Save file",
                                               "--filename=" + home.path() + "/hello.txt"}));
    ASSERT_EQ(source->calls.size(), 1u);
    EXPECT_EQ(source->calls[0].arguments, (norbrel_api::Json{{"path", "/srv/hello.txt"}}));
}

TEST_F(Delivery_Download, ACancelledDialogEndsWithAReportThatSaysSo) {
    source->text = "plain text";
    // Zenity signals a cancel with exit status 1 and no path on its output.
    zenity.answer("exit 1");
    const auto reports = download(false, "/srv/a.txt", "a.txt");
    ASSERT_EQ(reports.size(), 3u);
    const DownloadProgress& last = reports.back();
    EXPECT_EQ(last.error, "Exception: User cancelled file save");
    // The count drops back to 0 on a cancel, while fileSize keeps the 10 bytes of "plain text".
    EXPECT_EQ(last.bytesDone, 0);
    EXPECT_EQ(last.fileSize, 10);
    EXPECT_FALSE(last.complete);
    EXPECT_FALSE(last.savedPath);
}

TEST_F(Delivery_Download, ALocalFileIsSavedByteForByte) {
    // read_file fails, so the file is read from disk: raw bytes, whatever the flag says.
    QByteArray binary;
    // Covers each possible byte value, including NUL and sequences that are not valid UTF-8, so
    // any detour through text would change the result.
    for (int i = 0; i < 256; ++i) binary.append(static_cast<char>(i));
    writeAll(home.file("docs/blob.bin"), binary);
    for (const bool asBase64 : {true, false}) {
        // Each pass has its own target, so the second cannot succeed on the file left by the
        // first.
        const QString target = home.file(asBase64 ? "b64.bin" : "raw.bin");
        zenity.answer("echo '" + target.toUtf8() + "'");
        const auto reports = download(asBase64, home.file("docs/blob.bin"), "blob.bin");
        ASSERT_FALSE(reports.empty());
        EXPECT_TRUE(reports.back().complete) << reports.back().error.value_or("").toStdString();
        EXPECT_EQ(readAll(target), binary) << asBase64;
    }
}

TEST_F(Delivery_Download, FailuresBeforeTheFirstReportEndTheStream) {
    writeAll(home.file(".ssh/id_rsa"), "secret");
    source->text = "%%% not base64";
    struct Case {
        std::string label;
        bool asBase64;
        QString path;
        bool toolAnswers;
        QString error;
    };
    // The first two cases make the tool fail, which leads to the local file. The second file does
    // exist, yet gives the same message as a missing one. The third gets an answer from the tool
    // and fails on decoding it.
    const std::vector<Case> cases = {
        {"missing everywhere", true, home.file("nothing.txt"), false,
         "Could not read file: " + home.file("nothing.txt")},
        {"outside the allowed folders", true, home.file(".ssh/id_rsa"), false,
         "Could not read file: " + home.file(".ssh/id_rsa")},
        {"not base64", true, "/srv/x", true, "The file content is not valid base64"},
    };
    zenity.answer("exit 1");
    for (const auto& c : cases) {
        source->text = c.toolAnswers ? std::optional<QString>("%%% not base64") : std::nullopt;
        // Declared outside the lambda so it can still be checked after the exception. These errors
        // are thrown without the "Exception: " prefix seen in failure reports.
        std::vector<DownloadProgress> reports;
        const std::string error = test_support::errorOf([&] {
            await(service->downloadFile(c.asBase64, c.path, "x", SaveTarget::dialog,
                                        [&reports](const DownloadProgress& p) { reports.push_back(p); }));
        });
        EXPECT_EQ(error, c.error.toStdString()) << c.label;
        EXPECT_TRUE(reports.empty()) << c.label;
    }
}

TEST_F(Delivery_Download, UnattendedSavesGoToTheDefaultOutputFolderOrFail) {
    source->text = "report";
    // Would hand back a path if a dialog were opened, so the empty argument lists below show that
    // none was.
    zenity.answer("echo /should/not/be/used");
    // No default output folder: no dialog, and the last report names why.
    auto reports = download(false, "/srv/r.md", "r.md", SaveTarget::none);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.back().error, "Exception: No save location in an unattended run");
    EXPECT_TRUE(zenity.arguments().isEmpty());

    await(norbrel::AppPreferencesService::instance().setDefaultOutputPath(home.file("outputs")));
    // Takes the name r.md in advance, so the download has to move on to r_2.md and leave the
    // existing file as it was.
    writeAll(home.file("outputs/r.md"), "the user's own");
    reports = download(false, "/srv/r.md", "r.md", SaveTarget::none);
    ASSERT_TRUE(reports.back().complete);
    EXPECT_EQ(reports.back().savedPath, home.file("outputs/r_2.md"));
    EXPECT_EQ(readAll(home.file("outputs/r_2.md")), "report");
    EXPECT_EQ(readAll(home.file("outputs/r.md")), "the user's own");
    EXPECT_TRUE(zenity.arguments().isEmpty());

    // The remote-file save follows the same rule, and a cancel there is no error.
    EXPECT_EQ(await(service->saveRemoteFile("bytes", "remote.bin", SaveTarget::none)), home.file("outputs/remote.bin"));
    // Replaces the earlier answer, since the next call does open a dialog. Its cancel comes back
    // as nullopt, where downloadFile puts an error in its last report.
    zenity.answer("exit 1");
    EXPECT_EQ(await(service->saveRemoteFile("bytes", "remote.bin", SaveTarget::dialog)), std::nullopt);
    EXPECT_TRUE(zenity.arguments().contains("--title=Save downloaded file"));
}

} // namespace
