#include "norbrel/app/finish_within.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace norbrel {

namespace {
QCoro::Task<void> watch(QCoro::Task<void> task, std::shared_ptr<bool> done) {
    try {
        co_await std::move(task);
    } catch (...) {
        // The caller asked only whether it ended.
    }
    *done = true;
}
} // namespace

bool finishWithin(QCoro::Task<void> task, std::chrono::milliseconds limit) {
    auto done = std::make_shared<bool>(false);
    auto watcher = watch(std::move(task), done);
    // Events are processed by hand, not by a nested QEventLoop: the quit that
    // ended the main loop can still be queued (the window's close asks for
    // one more), and it would end a nested loop at once, leaving the task
    // (the last preference writes, the database's close) unfinished.
    const QDeadlineTimer deadline(limit);
    QTimer tick; // wakes the wait below, so the limit is seen
    tick.start(50);
    while (!*done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *done;
}

} // namespace norbrel
