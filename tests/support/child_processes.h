#pragma once
// What a test sees of processes through /proc, to check that nothing a run
// started is left behind. A test tags the processes it wants to find by an
// environment variable the children inherit (set it with ScopedEnv before the
// run), so a grandchild that no pid file names is found too.

#include <QList>
#include <QString>

#include <chrono>

namespace test_support {

// Gone, or a zombie that nothing runs any more.
bool processGone(qint64 pid);

// The living processes (zombies left out) whose environment holds name=value.
QList<qint64> processesWithEnv(const QString& name, const QString& value);

// Signals take a moment to land: polls until no such process is left, at most
// `limit`; true when none is.
bool noProcessWithEnvWithin(const QString& name, const QString& value, std::chrono::milliseconds limit);

} // namespace test_support
