/*
 * Drives a child process from start to the end of its group through coroutines that wait without
 * blocking the event loop. A successful start records the leader's pid, which the later steps use
 * to signal the group; zero means there is no group left to end. After a wait that returns false,
 * the caller still has to run endGroup.
 */
#include "norbrel/services/scripts/script_child.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/mcp/child_process.h"

#include <QCoroProcess>

#include <signal.h>

namespace norbrel {

ScriptChild::ScriptChild() : _process(std::make_unique<QProcess>()) { mcp_core::useOwnProcessGroup(*_process); }

ScriptChild::~ScriptChild() {
    if (_pid <= 0) return;
    // Disconnected first, because the wait below can emit finished into handlers whose owners may
    // be gone.
    QObject::disconnect(_process.get(), nullptr, nullptr, nullptr);
    mcp_core::signalProcessGroup(_pid, SIGKILL);
    if (_process->state() != QProcess::NotRunning) _process->waitForFinished(1000); // reaps the killed leader
}

QCoro::Task<bool> ScriptChild::start() {
    const bool started = co_await mcp_core::startProcess(*_process);
    if (started) _pid = _process->processId();
    co_return started;
}

QCoro::Task<bool> ScriptChild::waitForEnd(std::chrono::milliseconds limit, mcp_core::CancelToken cancel) {
    mcp_core::Wakeup wakeup;
    const auto finished = QObject::connect(_process.get(), &QProcess::finished, &wakeup, [&wakeup] { wakeup.post(); });
    const qint64 pid = _pid;
    const auto cancelled = cancel.onCancel([&wakeup, pid] {
        mcp_core::signalProcessGroup(pid, SIGTERM);
        wakeup.post();
    });
    // A fixed deadline keeps repeated wakeups from extending the limit: with 500 ms allowed, a
    // wakeup after 200 ms leaves 300 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (_process->state() != QProcess::NotRunning && !cancel.isCancelled()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto waiting = mcp_core::waitForWakeup(&wakeup, left);
        co_await waiting;
    }
    QObject::disconnect(finished);
    co_return _process->state() == QProcess::NotRunning && !cancel.isCancelled();
}

QCoro::Task<void> ScriptChild::endGroup() {
    if (_pid <= 0) co_return;
    // The pid stays known until the group is gone, so a run dropped mid-way still kills it.
    co_await mcp_core::endProcessGroup(*_process, _pid);
    _pid = 0;
}

} // namespace norbrel
