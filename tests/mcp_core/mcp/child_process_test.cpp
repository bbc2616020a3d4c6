#include "mcp_core/mcp/child_process.h"

#include "tests/support/coro.h"
#include "tests/support/process_gone.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <signal.h>
#include <unistd.h>

using namespace std::chrono_literals;
using mcp_core::ProcessRunOptions;
using mcp_core::ProcessRunResult;
using test_support::await;
using test_support::waitForProcessGone;

namespace {

qint64 readPid(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.readAll().trimmed().toLongLong();
}

} // namespace

// A run past its limit ends the whole group: the leader is asked first
// (SIGTERM) and may clean up; whatever is left after the grace is killed,
// including a grandchild that ignores SIGTERM.
TEST(Scripts_ChildProcess, TimeoutEndsTheWholeGroup) {
    struct Case {
        const char* name;
        const char* leader; // runs after the grandchild is started
        bool expectGraceful;
    } cases[] = {
        {"leader that ends on request", "trap 'echo term; exit 3' TERM; wait", true},
        {"leader that ignores the request", "trap '' TERM; while :; do wait; done", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("grandchild"));
        const QString script =
            QStringLiteral("(trap '' TERM; exec sleep 1000) & echo $! > \"$1\"; ") + QString::fromUtf8(c.leader);
        ProcessRunOptions options;
        options.timeout = 3s;
        options.killGrace = 300ms;
        const ProcessRunResult run = await(mcp_core::runProcess(
            QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), pidFile}, options));
        EXPECT_TRUE(run.started);
        EXPECT_TRUE(run.timedOut);
        EXPECT_FALSE(run.succeeded());
        EXPECT_GT(run.processId, 1);
        if (c.expectGraceful) {
            EXPECT_EQ(run.standardOutput, "term\n");
            EXPECT_FALSE(run.crashed);
            EXPECT_EQ(run.exitCode, 3);
        } else {
            EXPECT_TRUE(run.crashed); // killed
        }
        const qint64 grandchild = readPid(pidFile);
        ASSERT_GT(grandchild, 1);
        EXPECT_TRUE(waitForProcessGone(grandchild, 30s));
        if (!waitForProcessGone(grandchild, 0ms)) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
    }
}

// A cancel that comes before the start is reported (the report needs a later
// turn of the event loop) kills the new group at once. Nothing below turns the
// loop, as a caller that holds the thread or has ended its work would not.
TEST(Scripts_ChildProcess, ACancelBeforeTheStartIsReportedEndsTheGroupAtOnce) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("grandchild"));
    QProcess leader;
    mcp_core::useOwnProcessGroup(leader);
    leader.setProgram(QStringLiteral("/bin/sh"));
    leader.setArguments(
        {QStringLiteral("-c"), QStringLiteral("sleep 1000 & echo $! > \"$1\"; wait"), QStringLiteral("sh"), pidFile});
    mcp_core::CancelToken cancel;
    auto starting = mcp_core::startProcess(leader, QIODevice::ReadWrite, cancel);
    const qint64 pid = leader.processId();
    ASSERT_GT(pid, 1);
    qint64 grandchild = 0;
    for (int i = 0; i < 3000 && grandchild <= 1; ++i) {
        ::usleep(10000);
        grandchild = readPid(pidFile);
    }
    ASSERT_GT(grandchild, 1);
    EXPECT_EQ(leader.state(), QProcess::Starting);

    cancel.cancel();
    EXPECT_TRUE(waitForProcessGone(grandchild, 10s));
    EXPECT_TRUE(waitForProcessGone(pid, 10s));
    await(std::move(starting));
    if (!waitForProcessGone(grandchild, 0ms)) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
    leader.waitForFinished(10000);
}

// The child of a program that is killed outright (no chance to end its
// children) is ended by the kernel. The test runs itself as that program.
TEST(Scripts_ChildProcess, ChildEndsWithItsParent) {
    if (std::getenv("NORBREL_ORPHAN_PARENT")) {
        QProcess child;
        mcp_core::useOwnProcessGroup(child);
        child.setProgram(QStringLiteral("/bin/sleep"));
        child.setArguments({QStringLiteral("1000")});
        ASSERT_TRUE(await(mcp_core::startProcess(child)));
        std::printf("orphan-pid: %lld\n", static_cast<long long>(child.processId()));
        std::fflush(stdout);
        for (;;) ::pause(); // until the test kills this process
    }

    QProcess parent;
    mcp_core::useOwnProcessGroup(parent);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NORBREL_ORPHAN_PARENT"), QStringLiteral("1"));
    parent.setProcessEnvironment(env);
    parent.setProgram(QCoreApplication::applicationFilePath());
    parent.setArguments({QStringLiteral("--gtest_filter=Scripts_ChildProcess.ChildEndsWithItsParent")});
    parent.start();
    ASSERT_TRUE(parent.waitForStarted(60000));

    qint64 orphan = 0;
    QByteArray pending;
    while (orphan == 0 && parent.waitForReadyRead(60000)) {
        pending += parent.readAllStandardOutput();
        const qsizetype at = pending.indexOf("orphan-pid: ");
        const qsizetype end = at < 0 ? -1 : pending.indexOf('\n', at);
        if (end > 0) orphan = pending.mid(at + 12, end - at - 12).toLongLong();
    }
    ASSERT_GT(orphan, 1) << pending.constData();

    ::kill(static_cast<pid_t>(parent.processId()), SIGKILL);
    ASSERT_TRUE(parent.waitForFinished(60000));
    EXPECT_TRUE(waitForProcessGone(orphan, 30s));
    if (!waitForProcessGone(orphan, 0ms)) ::kill(static_cast<pid_t>(orphan), SIGKILL);
}
