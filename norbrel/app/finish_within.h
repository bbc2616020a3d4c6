#pragma once
// Runs the event loop until `task` has completed or `limit` has passed,
// whichever comes first; true when the task completed. For the way out of
// the program, after the main loop has ended. A task still running at the
// limit is left to end (or not) on its own.

#include <QCoroTask>

#include <chrono>

namespace norbrel {

bool finishWithin(QCoro::Task<void> task, std::chrono::milliseconds limit);

} // namespace norbrel
