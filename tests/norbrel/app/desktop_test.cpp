// The built program on a real X server, as a user starts it: its window, its
// heartbeat, its size across a restart, one copy per session, its desktop file.
#include "mcp_core/utils/paths.h"
#include "tests/support/keyring_session.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

namespace {

// A child's own start (the program, the X tools) is not under test: generous.
constexpr int kStartMs = 120000;

class Ui_Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::XvfbSession::available() || QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "Xvfb or xdotool missing (scripts/deps installs them)";
        ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
        x = std::make_unique<test_support::XvfbSession>();
        ASSERT_TRUE(x->isRunning()) << x->error().toStdString();
        home = std::make_unique<test_support::TempHome>();
        runtime = home->file("run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", x->display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("NORBREL_LOG", "stderr");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        return env;
    }

    // Runs an X tool to its end; its standard output.
    QString tool(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(kStartMs);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    std::unique_ptr<QProcess> startProgram() const {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment());
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(QStringLiteral(NORBREL_APP_BINARY), {});
        return p;
    }

    // The id of the mapped main window, once it is there.
    QString waitForWindow() const {
        return tool("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Norbrel AI$"}).section('\n', 0, 0);
    }

    static bool waitForLog(QProcess& p, QByteArray& seen, const QByteArray& line) {
        QDeadlineTimer deadline(kStartMs);
        while (!seen.contains(line) && !deadline.hasExpired()) {
            if (!p.waitForReadyRead(1000) && p.state() == QProcess::NotRunning) break;
            seen += p.readAllStandardError();
        }
        return seen.contains(line);
    }

    QSize windowSize(const QString& id) const {
        const QString out = tool("xdotool", {"getwindowgeometry", id});
        const auto m = QRegularExpression(R"(Geometry: (\d+)x(\d+))").match(out);
        return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
    }

    QJsonObject preferences() const {
        QFile f(QDir(mcp_core::paths::applicationSupportDir()).filePath("preferences.json"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    static int terminate(QProcess& p) {
        p.terminate(); // SIGTERM
        EXPECT_TRUE(p.waitForFinished(kStartMs));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        if (p.exitCode() != 0) {
            ADD_FAILURE() << "exit code " << p.exitCode() << ", its log:\n" << p.readAllStandardError().toStdString();
        }
        return p.exitCode();
    }

    std::unique_ptr<test_support::XvfbSession> x;
    std::unique_ptr<test_support::TempHome> home;
    QString runtime;
};

TEST_F(Ui_Desktop, TheProgramShowsItsWindowKeepsItsSizeAndRunsOnce) {
    auto first = startProgram();
    const QString id = waitForWindow();
    ASSERT_FALSE(id.isEmpty()) << "no window named Norbrel AI";
    QByteArray log;
    ASSERT_TRUE(waitForLog(*first, log, "GitHub MCP library loaded")) << log.toStdString();
    EXPECT_TRUE(preferences().contains("app_is_foreground")) << "heartbeat written";

    // What a person sees once the start-up is done.
    const QString shots = QCoreApplication::applicationDirPath() + "/../screenshots/Ui_Desktop";
    QDir().mkpath(shots);
    const QString png = shots + "/start_page.png";
    QFile::remove(png);
    tool("import", {"-window", "root", png});
    EXPECT_TRUE(QFile::exists(png));

    // A second start raises the first and ends.
    auto second = startProgram();
    ASSERT_TRUE(second->waitForFinished(kStartMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    tool("xdotool", {"windowsize", "--sync", id, "900", "600"});
    EXPECT_EQ(windowSize(id), QSize(900, 600));
    EXPECT_EQ(terminate(*first), 0);
    EXPECT_FALSE(preferences().contains("app_is_foreground")) << "removed on the way out";

    auto again = startProgram();
    const QString againId = waitForWindow();
    ASSERT_FALSE(againId.isEmpty());
    EXPECT_EQ(windowSize(againId), QSize(900, 600)) << "the size of the last run";
    EXPECT_EQ(terminate(*again), 0);
}

// A fatal signal leaves the signal and a backtrace on stderr and in the
// application-support folder; the next start says so and where the trace is.
TEST_F(Ui_Desktop, AFatalSignalLeavesATraceThatTheNextStartReports) {
    QProcess crashing;
    crashing.setProcessEnvironment(environment());
    crashing.setChildProcessModifier([] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none); // no core file in the test's folder
    });
    crashing.start(QStringLiteral(NORBREL_APP_BINARY), {});
    ASSERT_FALSE(waitForWindow().isEmpty()) << "no window named Norbrel AI";
    ::kill(static_cast<pid_t>(crashing.processId()), SIGSEGV);
    ASSERT_TRUE(crashing.waitForFinished(kStartMs));
    EXPECT_EQ(crashing.exitStatus(), QProcess::CrashExit);
    const QByteArray told = crashing.readAllStandardError();
    EXPECT_TRUE(told.contains("norbrel ended with a fatal signal: SIGSEGV (11)\nbacktrace:\n")) << told.toStdString();

    const QString folder = mcp_core::paths::applicationSupportDir();
    QFile trace(QDir(folder).filePath("crash.txt"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray kept = trace.readAll();
    EXPECT_TRUE(kept.startsWith("norbrel ended with a fatal signal: SIGSEGV (11)\nbacktrace:\n"));
    EXPECT_TRUE(kept.contains("norbrel(")) << "frames of the program itself:\n" << kept.toStdString();
    trace.close();

    auto next = startProgram();
    QByteArray log;
    const QString reported = QDir(folder).filePath("last_crash.txt");
    EXPECT_TRUE(
        waitForLog(*next, log,
                   "[Crash] The last run crashed (norbrel ended with a fatal signal: SIGSEGV (11)); its trace is in " +
                       reported.toUtf8()))
        << log.toStdString();
    EXPECT_TRUE(QFile::exists(reported));
    EXPECT_EQ(terminate(*next), 0);
}

TEST(Ui_DesktopFile, PassesDesktopFileValidate) {
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty()) {
        GTEST_SKIP() << "desktop-file-utils missing (scripts/deps installs it)";
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(validator, {QStringLiteral(NORBREL_SOURCE_DIR) + "/norbrel/resources/norbrel.desktop"});
    ASSERT_TRUE(p.waitForFinished(kStartMs));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

} // namespace
