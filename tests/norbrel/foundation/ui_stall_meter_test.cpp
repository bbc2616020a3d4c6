#include "tests/support/ui_stall_meter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Spins the event loop for `duration`, as a test waiting on events does.
void turnFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(Foundation_UiStallMeter, AnIdleLoopStaysFarBelowTheBoundAndABlockedOneShowsTheBlock) {
    test_support::UiStallMeter meter;
    meter.start();
    turnFor(200ms);
    meter.stop();
    EXPECT_GE(meter.ticks(), 3);
    EXPECT_LT(meter.longestStall(), 100ms);

    // The loop blocked for 300 ms between two turns: the gap is seen whole.
    meter.start();
    turnFor(50ms);
    QThread::msleep(300);
    turnFor(50ms);
    meter.stop();
    EXPECT_GE(meter.longestStall(), 300ms);
}

TEST(Foundation_UiStallMeter, WorkStillBlockingWhenTheMeterStopsCounts) {
    test_support::UiStallMeter meter;
    meter.start();
    turnFor(40ms);
    QThread::msleep(250);
    meter.stop();
    EXPECT_GE(meter.longestStall(), 250ms);
    EXPECT_FALSE(meter.running());
}

} // namespace
