// A file the model downloads, in a run the user watches (the run dialog's
// run on the interactive task context) and in the scheduled run of the same
// task: the watched one asks with the desktop's save dialog (a fake zenity on
// PATH), the scheduled one goes to the default output folder and never asks.
// The tool server is a loopback MCP server with the remote-file server's
// download_file and a read_file.
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/workflows/local_run.h"
#include "tests/norbrel/services/runner/run_fixtures.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_gone.h"
#include "tests/support/spin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

using namespace std::chrono_literals;
using norbrel::LocalRun;
using run_test::agent;
using run_test::reply;
using test_support::await;
using test_support::FakeMcpHttpServer;
using Json = FakeMcpHttpServer::Json;

const QByteArray kBytes = "name,total\nnorth,42\n";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Runner_RunDownloads : public ::testing::Test {
protected:
    Runner_RunDownloads() {
        norbrel::L::setActiveLocale(QStringLiteral("en"));
        const std::string encoded = kBytes.toBase64().toStdString();
        const Json paths = {{"path", {{"type", "string"}}}, {"file_path", {{"type", "string"}}}};
        server.addTool(
            {{"name", "download_file"},
             {"description", "Download a remote file."},
             {"inputSchema", {{"type", "object"}, {"properties", paths}}}},
            [encoded](const Json&) {
                return FakeMcpHttpServer::textResult(Json{{"content", encoded}, {"fileName", "report.csv"}}.dump());
            });
        server.addTool({{"name", "read_file"},
                        {"description", "Read a file."},
                        {"inputSchema", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}}},
                       [encoded](const Json&) { return FakeMcpHttpServer::textResult(encoded); });
    }
    ~Runner_RunDownloads() override { norbrel::L::setActiveLocale(QStringLiteral("en")); }

    norbrel_api::WorkflowTask downloadTask() const {
        norbrel_api::Agent::Options o;
        o.mcpTools = {norbrel_api::McpToolConfig(server.baseUrl())};
        return run_test::task("dl", {agent("A", "Fetch the report", o)});
    }
    // The model asks for the file, then confirms.
    void script(const std::string& arguments) {
        rig.provider.enqueue(reply("", {{"c1", "download_file", arguments}}));
        rig.provider.enqueue(reply("Done."));
    }
    // The run log's lines are kept in `logged`, each as "kind: text".
    bool watchedRun(const norbrel_api::WorkflowTask& t) {
        logged.clear();
        norbrel::RunLogSink sink;
        sink.add = [this](const QString& kind, const QString& text, const std::optional<QString>&) {
            logged << kind + ": " + text;
        };
        auto local = std::make_shared<LocalRun>(t, sink);
        return await(local->run());
    }
    // The run log's lines about the save dialog, in order.
    QStringList dialogLines() const {
        QStringList out;
        for (const QString& line : logged)
            if ((line.startsWith("info: ") || line.startsWith("success: ")) &&
                (line.contains("report.csv") || line.contains("summary.txt")))
                out << line;
        return out;
    }
    // Every file below `folder`, as paths relative to it.
    static QStringList filesIn(const QString& folder) {
        QStringList out;
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files)) out << name;
        return out;
    }

    run_test::RunRig rig;
    FakeMcpHttpServer server;
    test_support::FakeZenity zenity;
    test_support::ScopedEnv path{"PATH", zenity.folder() + QStringLiteral(":") + qEnvironmentVariable("PATH")};
    test_support::ScopedEnv desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
    test_support::LogCapture logs;
    QStringList logged;
};

TEST_F(Runner_RunDownloads, AWatchedRunAsksWhereToSaveAndGoesOnWhateverTheAnswer) {
    const QString home = rig.home.path();
    const QString target = rig.home.file("Documents/chosen.csv");
    QDir().mkpath(rig.home.file("Documents"));
    const struct Case {
        const char* what;
        std::string arguments;
        QByteArray zenity; // the dialog's answer
        const char* language;
        QString title;
        QString proposed;
        bool saved;
        QString logged; // a line the conversation's log must hold; empty: none checked
    } cases[] = {
        {"the remote file, saved",
         R"({"path":"/srv/data/report.csv"})",
         "printf '%s\\n' '" + target.toUtf8() + "'",
         "en",
         "Save downloaded file",
         "report.csv",
         true,
         {}},
        {"the remote file, the dialog cancelled",
         R"({"path":"/srv/data/report.csv"})",
         "exit 1",
         "en",
         "Save downloaded file",
         "report.csv",
         false,
         {}},
        {"the remote file, the dialog failed", R"({"path":"/srv/data/report.csv"})", "echo 'no display' >&2; exit 5",
         "en", "Save downloaded file", "report.csv", false,
         "SFTP download save failed: Exception: The file dialog failed (exit 5): no display"},
        {"the remote file in German",
         R"({"path":"/srv/data/report.csv"})",
         "exit 1",
         "de",
         "Heruntergeladene Datei speichern",
         "report.csv",
         false,
         {}},
        {"a file read through the tools, saved", R"({"file_path":"/srv/data/summary.txt"})",
         "printf '%s\\n' '" + target.toUtf8() + "'", "en", "Save file", "summary.txt", true,
         "File download completed: " + target},
    };
    for (const auto& c : cases) {
        QFile::remove(target);
        norbrel::L::setActiveLocale(QString::fromLatin1(c.language));
        zenity.answer(c.zenity);
        const auto t = downloadTask();
        rig.store(t);
        script(c.arguments);
        const int before = rig.provider.requestCount();

        EXPECT_TRUE(watchedRun(t)) << c.what;
        EXPECT_EQ(rig.provider.requestCount(), before + 2) << c.what << ": the run went on after the download";
        EXPECT_EQ(zenity.arguments(), (QStringList{"--file-selection", "--save", "--confirm-overwrite",
                                                   "--title=" + c.title, "--filename=" + home + "/" + c.proposed}))
            << c.what;
        if (c.saved) {
            EXPECT_EQ(readAll(target), kBytes) << c.what;
        } else {
            EXPECT_FALSE(QFile::exists(target)) << c.what;
        }
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(logs.contains(c.logged)) << c.what;
        }
        // The run log: while the dialog is open it says so, then one line of where the file went.
        const norbrel::L& l = norbrel::L::of();
        const QString prefix = "[Agent A] ";
        const QString fileName = c.proposed;
        const QString outcome = c.saved ? "success: " + prefix + l.runDownloadSavedTo().arg(fileName, target)
                                        : "info: " + prefix + l.runDownloadNotSaved().arg(fileName);
        EXPECT_EQ(dialogLines(), (QStringList{"info: " + prefix + l.runSaveDialogWaiting().arg(fileName), outcome}))
            << c.what << ": " << logged.join(" | ").toStdString();
        // Nothing goes to the unattended folder behind the user's back.
        EXPECT_TRUE(filesIn(rig.home.file("outputs")).isEmpty()) << c.what;
    }
}

// The user cancels the run while its save dialog is open: the dialog goes
// with the run, and nothing is saved.
TEST_F(Runner_RunDownloads, CancellingAWatchedRunClosesItsOpenSaveDialog) {
    const QString pidFile = rig.home.file("dialog.pid");
    zenity.answer("echo $$ > '" + pidFile.toUtf8() + ".part' && mv '" + pidFile.toUtf8() + ".part' '" +
                  pidFile.toUtf8() + "' && exec sleep 300");
    const auto t = downloadTask();
    rig.store(t);
    script(R"({"path":"/srv/data/report.csv"})");
    norbrel::RunLogSink sink;
    sink.add = [](const QString&, const QString&, const std::optional<QString>&) {};
    auto local = std::make_shared<LocalRun>(t, sink);
    auto running = local->run();
    ASSERT_TRUE(test_support::spinUntil([&] { return QFile::exists(pidFile); }, 60000)) << "no dialog opened";
    const qint64 pid = readAll(pidFile).trimmed().toLongLong();
    ASSERT_GT(pid, 0);

    local->cancel();
    EXPECT_FALSE(await(std::move(running)));
    EXPECT_TRUE(test_support::waitForProcessGone(pid, 5s)) << "the save dialog outlived the run";
    EXPECT_EQ(rig.provider.requestCount(), 1) << "the model was asked again after the cancel";
    EXPECT_TRUE(filesIn(rig.home.path()).filter("report").isEmpty());
}

TEST_F(Runner_RunDownloads, AScheduledRunOfTheSameTaskSavesToTheDefaultFolderWithoutADialog) {
    const QString folder = rig.home.file("outputs");
    await(norbrel::AppPreferencesService::instance().setDefaultOutputPath(folder));
    zenity.choose(rig.home.file("never.csv"));
    const auto t = downloadTask();
    rig.store(t);
    script(R"({"path":"/srv/data/report.csv"})");

    const auto result = rig.run(t);
    EXPECT_TRUE(result.success) << result.message.value_or(QString()).toStdString();
    EXPECT_TRUE(zenity.arguments().isEmpty()) << "a dialog opened: " << zenity.arguments().join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(rig.home.file("never.csv")));
    EXPECT_EQ(readAll(folder + "/report.csv"), kBytes);

    // With no default folder the download fails and still asks nobody.
    await(norbrel::AppPreferencesService::instance().setDefaultOutputPath(QString()));
    QFile::remove(folder + "/report.csv");
    script(R"({"path":"/srv/data/report.csv"})");
    rig.run(t);
    EXPECT_TRUE(zenity.arguments().isEmpty());
    EXPECT_TRUE(logs.contains("SFTP download save failed: Exception: No save location in an unattended run"));
    EXPECT_FALSE(QFile::exists(folder + "/report.csv"));
}

} // namespace
