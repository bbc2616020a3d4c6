#pragma once
// Waits for a process that need not be ours (a grandchild, an orphan) to end,
// by its pid file descriptor, so the wait is for the exit itself.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <chrono>

namespace test_support {

// True once process `pid` has ended (or never existed); false when it still
// runs after `limit`.
bool waitForProcessGone(qint64 pid, std::chrono::milliseconds limit);

// The running processes (zombies left out) whose environment holds
// name=value. A test tags what a run starts by a variable the children
// inherit (ScopedEnv before the run), which finds a grandchild that no pid
// file names.
QList<qint64> processesWithEnv(const QString& name, const QString& value);

// True once every process tagged name=value has ended; false when one still
// runs after `limit`.
bool waitForTaggedProcessesGone(const QString& name, const QString& value, std::chrono::milliseconds limit);

} // namespace test_support
