#include "mcp_core/mcp/child_process.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>
#include <QTimer>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace mcp_core {

namespace detail {
// The next state change of a process, as a signal of our own. Awaiting
// QProcess::stateChanged itself hands its private tag on as a reference made
// from a null pointer: harmless, but a report under UBSan, and weighing a
// report against the suppression list costs the sanitizer build the better
// part of a second on the window's thread.
class StateChangeWatch : public QObject {
    Q_OBJECT
public:
    explicit StateChangeWatch(QProcess& process) {
        connect(&process, &QProcess::stateChanged, this, [this](QProcess::ProcessState) { Q_EMIT changed(); });
    }
Q_SIGNALS:
    void changed();
};
} // namespace detail

void useOwnProcessGroup(QProcess& process, ChildStdio stdio) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, stdio] {
        // After QProcess has set up the streams it was asked for, so these win.
        if (stdio.input >= 0) ::dup2(stdio.input, STDIN_FILENO);
        if (stdio.output >= 0) ::dup2(stdio.output, STDOUT_FILENO);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl: then no signal
        // would ever come.
        if (::getppid() != parent) ::_exit(127);
    });
}

void signalProcessGroup(qint64 pid, int signal) {
    // A pid of 0 or 1 would address our own group or every process.
    if (pid <= 1) return;
    ::kill(-static_cast<pid_t>(pid), signal);
}

QCoro::Task<void> endProcessGroup(QProcess& process, qint64 pid, std::chrono::milliseconds grace) {
    if (process.state() != QProcess::NotRunning) {
        signalProcessGroup(pid, SIGTERM);
        co_await qCoro(process).waitForFinished(static_cast<int>(grace.count()));
    }
    // What is left of the group, the leader included, does not get a second chance.
    signalProcessGroup(pid, SIGKILL);
    if (process.state() != QProcess::NotRunning) co_await qCoro(process).waitForFinished(-1);
}

QCoro::Task<bool> startProcess(QProcess& process, QIODevice::OpenMode mode, CancelToken cancel) {
    // A program that cannot be run reports the failure through a state change
    // back to NotRunning, which waiting for "started" alone would miss.
    detail::StateChangeWatch watch(process);
    process.start(mode);
    // The child is forked by now; until it reports, only its pid can reach it.
    const qint64 pid = process.processId();
    const auto killing = cancel.onCancel([pid] {
        if (pid <= 1) return;
        // The child may not have made its own group yet: made here too, the
        // signal cannot miss it (refused once the child has run its program).
        ::setpgid(static_cast<pid_t>(pid), static_cast<pid_t>(pid));
        signalProcessGroup(pid, SIGKILL);
    });
    while (process.state() == QProcess::Starting) co_await qCoro(&watch, &detail::StateChangeWatch::changed);
    co_return process.state() == QProcess::Running;
}

QCoro::Task<ProcessRunResult> runProcess(QString program, QStringList arguments, ProcessRunOptions options) {
    ProcessRunResult result;
    if (options.cancel.isCancelled()) {
        result.cancelled = true;
        result.errorText = QStringLiteral("cancelled");
        co_return result;
    }
    auto process = std::make_unique<QProcess>();
    useOwnProcessGroup(*process);
    if (!options.workingDirectory.isEmpty()) process->setWorkingDirectory(options.workingDirectory);
    if (options.environment) process->setProcessEnvironment(*options.environment);
    process->setProgram(program);
    process->setArguments(arguments);

    const bool started = co_await startProcess(*process, QIODevice::ReadWrite, options.cancel);
    if (!started) {
        result.errorText = process->errorString();
        co_return result;
    }
    result.started = true;
    process->closeWriteChannel();
    const qint64 pid = process->processId();
    result.processId = pid;

    // A cancel asks the group to end at once and kills what is left after the
    // grace; the wait below ends with the leader.
    QProcess* running = process.get();
    const auto cancelled = options.cancel.onCancel([running, pid, grace = options.killGrace, &result] {
        result.cancelled = true;
        signalProcessGroup(pid, SIGTERM);
        QTimer::singleShot(grace, running, [pid] { signalProcessGroup(pid, SIGKILL); });
    });

    const int waitMs = options.timeout ? static_cast<int>(options.timeout->count()) : -1;
    bool finished = process->state() == QProcess::NotRunning;
    if (!finished) finished = co_await qCoro(*process).waitForFinished(waitMs);
    if (!finished && process->state() != QProcess::NotRunning) {
        if (!result.cancelled) {
            result.timedOut = true;
            result.errorText = QStringLiteral("timed out");
        }
        co_await endProcessGroup(*process, pid, options.killGrace);
    }
    if (result.cancelled) result.errorText = QStringLiteral("cancelled");
    // Whatever the leader left behind in its group goes with it.
    signalProcessGroup(pid, SIGKILL);
    result.crashed = process->exitStatus() == QProcess::CrashExit;
    result.exitCode = process->exitCode();
    result.standardOutput = process->readAllStandardOutput();
    result.standardError = process->readAllStandardError();
    co_return result;
}

} // namespace mcp_core

#include "child_process.moc"
