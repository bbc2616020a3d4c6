#pragma once
// Child processes of the agent library: started without a shell, each in a
// process group of its own so that everything it spawns (npx starting node, a
// login shell starting its profile's commands) is ended together with it, and
// each with a death signal so that none outlives the program.

#include "mcp_core/utils/cancel_token.h"

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QProcess;

namespace mcp_core {

// How long a process group that was asked to end (SIGTERM) has before it is
// killed (SIGKILL). The one grace every child of the program gets.
inline constexpr std::chrono::milliseconds kChildKillGrace{3000};

// Pipe ends a child gets as its standard input and output in place of the
// ones QProcess would make; -1 leaves that stream to QProcess.
struct ChildStdio {
    int input = -1;
    int output = -1;
};

// Makes `process` the leader of a new process group when it starts, and has
// the kernel kill it (SIGKILL) when the thread that started it ends: start
// children from a thread that outlives them (the UI thread), never from a
// pooled worker.
void useOwnProcessGroup(QProcess& process, ChildStdio stdio = {});

// Sends `signal` to the process group led by `pid`; nothing when the group is
// gone or the pid is not a real one.
void signalProcessGroup(qint64 pid, int signal);

// Ends the group led by `process` (pid `pid`, which the caller read while it
// ran): SIGTERM to the group, then SIGKILL to what is left of it once the
// leader has finished or `grace` has passed. Completes when the leader is gone.
QCoro::Task<void> endProcessGroup(QProcess& process, qint64 pid, std::chrono::milliseconds grace = kChildKillGrace);

// Starts `process` as it is set up and completes once it runs (true) or has
// failed to start (false, with the reason in its errorString).
// For a process set up by useOwnProcessGroup: a cancel of `cancel` before the
// start is reported kills its group at once (SIGKILL). The report comes on a
// later turn of the event loop, and a caller that ends its work meanwhile
// (a page closed, a wait that holds the thread) must not leave the group
// running until then.
QCoro::Task<bool> startProcess(QProcess& process, QIODevice::OpenMode mode = QIODevice::ReadWrite,
                               CancelToken cancel = {});

struct ProcessRunOptions {
    QString workingDirectory;                       // empty: the application's
    std::optional<QProcessEnvironment> environment; // absent: the application's
    // Longest run; when it expires the group is ended (SIGTERM, then SIGKILL
    // after `killGrace`). Absent: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::milliseconds killGrace = kChildKillGrace;
    // Ends the group as the time-out does (SIGTERM, SIGKILL after `killGrace`)
    // the moment it is cancelled.
    CancelToken cancel;
};

struct ProcessRunResult {
    bool started = false;
    bool timedOut = false;
    bool cancelled = false;
    bool crashed = false;
    int exitCode = -1;
    qint64 processId = 0; // the group's leader, once it started
    QString errorText;    // why it did not start (or "timed out")
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return started && !timedOut && !cancelled && !crashed && exitCode == 0; }
};

// Runs `program` with `arguments` (no shell) to its end, with standard input
// closed, and collects both output streams.
QCoro::Task<ProcessRunResult> runProcess(QString program, QStringList arguments, ProcessRunOptions options = {});

} // namespace mcp_core
