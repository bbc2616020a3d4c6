#pragma once
// Child processes of the agent library: started without a shell, each in a
// process group of its own so that everything it spawns (npx starting node, a
// login shell starting its profile's commands) is ended together with it.

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QProcess;

namespace mcp_core {

// Makes `process` the leader of a new process group when it starts.
void useOwnProcessGroup(QProcess& process);

// Sends `signal` to the process group led by `pid`; nothing when the group is
// gone or the pid is not a real one.
void signalProcessGroup(qint64 pid, int signal);

// Starts `process` as it is set up and completes once it runs (true) or has
// failed to start (false, with the reason in its errorString).
QCoro::Task<bool> startProcess(QProcess& process);

struct ProcessRunOptions {
    QString workingDirectory;                       // empty: the application's
    std::optional<QProcessEnvironment> environment; // absent: the application's
    // Longest run; the group is killed when it expires. Absent: no limit.
    std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessRunResult {
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    int exitCode = -1;
    QString errorText; // why it did not start (or "timed out")
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
};

// Runs `program` with `arguments` (no shell) to its end, with standard input
// closed, and collects both output streams.
QCoro::Task<ProcessRunResult> runProcess(QString program, QStringList arguments, ProcessRunOptions options = {});

} // namespace mcp_core
