#pragma once
// Event-loop waits for tests. The thread sleeps while nothing happens, woken
// every few milliseconds to look again: QCoreApplication::processEvents with a
// time limit drops WaitForMoreEvents and returns at once when no event is
// queued, so a loop around it keeps a core busy for the whole wait and takes
// that core from the servers, children and parallel tests being waited for.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace test_support {

inline constexpr int kSpinWakeMs = 5;

// Runs the event loop until `ready` holds; false when `limitMs` passed first.
inline bool spinUntil(const std::function<bool()>& ready, int limitMs = 60000) {
    QDeadlineTimer deadline(limitMs);
    QTimer wake;
    wake.start(kSpinWakeMs);
    while (!ready()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for a while (to show that something does NOT happen).
// A few turns at the least: on a busy machine the whole while can pass
// before the first turn, and what was posted for the next turn would wait.
inline void spinFor(int ms) {
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(kSpinWakeMs);
    for (int turns = 0; turns < 3 || !deadline.hasExpired(); ++turns)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace test_support
