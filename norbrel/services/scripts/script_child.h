#pragma once
// The child process of one script run (a Python tool call, a local shell
// script): it leads a process group of its own, and the whole group is ended
// when the run is over, at its time-out, or when the run itself is dropped
// mid-way, so nothing the script started outlives the run.

#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QProcess>

#include <chrono>
#include <memory>

namespace norbrel {

class ScriptChild {
public:
    ScriptChild();
    // Kills what is left of the group at once.
    ~ScriptChild();
    ScriptChild(const ScriptChild&) = delete;
    ScriptChild& operator=(const ScriptChild&) = delete;

    QProcess& process() { return *_process; }
    // Starts the process as set up; false (reason in errorString) when it could not start.
    QCoro::Task<bool> start();
    // Waits until the process ends by itself (true), `limit` runs out or
    // `cancel` fires (false). A cancel asks the group to end (SIGTERM) at
    // once, on the canceller's stack; endGroup then kills what is left.
    QCoro::Task<bool> waitForEnd(std::chrono::milliseconds limit, mcp_core::CancelToken cancel);
    // Asks the group to end (SIGTERM), kills what is left after the children's
    // kill grace, and reaps the leader.
    QCoro::Task<void> endGroup();

private:
    std::unique_ptr<QProcess> _process;
    qint64 _pid = 0;
};

} // namespace norbrel
