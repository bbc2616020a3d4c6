#pragma once
// Waits for a process that need not be ours (a grandchild, an orphan) to end,
// by its pid file descriptor, so the wait is for the exit itself.

#include <QtGlobal>

#include <chrono>

namespace test_support {

// True once process `pid` has ended (or never existed); false when it still
// runs after `limit`.
bool waitForProcessGone(qint64 pid, std::chrono::milliseconds limit);

} // namespace test_support
