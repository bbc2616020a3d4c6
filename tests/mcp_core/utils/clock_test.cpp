#include "mcp_core/utils/clock.h"

#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using mcp_core::Clock;
using mcp_core::ClockTimer;
using mcp_core::DateTime;
using mcp_core::ManualClock;

namespace {

DateTime at(int y, int mo, int d, int h, int mi, int s = 0) { return *DateTime::fromFields(y, mo, d, h, mi, s); }

// Installs a manual clock for one test and brings the system clock back after it.
struct ManualClockScope {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualClockScope() { Clock::setInstance(clock); }
    ~ManualClockScope() { Clock::resetInstance(); }
};

} // namespace

TEST(Foundation_Clock, ManualTimersFireInDueOrderOnlyWhenMoved) {
    ManualClockScope scope;
    auto& clock = *scope.clock;
    QStringList fired;
    auto late = clock.startTimer(90min, [&] { fired << QStringLiteral("late@") + clock.now().toIso8601(); });
    auto early =
        clock.startTimerAt(at(2026, 1, 5, 9, 30), [&] { fired << QStringLiteral("early@") + clock.now().toIso8601(); });
    auto tie = clock.startTimer(30min, [&] { fired << QStringLiteral("tie"); });
    auto gone = clock.startTimer(1min, [&] { fired << QStringLiteral("cancelled"); });
    gone.cancel();

    QCoreApplication::processEvents();
    EXPECT_TRUE(fired.empty()) << "a manual clock never fires on its own";
    EXPECT_EQ(clock.pendingTimers(), 3);
    EXPECT_EQ(clock.nextDue(), at(2026, 1, 5, 9, 30));

    clock.advance(2h);
    // Each callback sees the clock at its own due time; equal due times keep arming order.
    EXPECT_EQ(fired, (QStringList{QStringLiteral("early@2026-01-05T09:30:00.000"), QStringLiteral("tie"),
                                  QStringLiteral("late@2026-01-05T10:30:00.000")}));
    EXPECT_EQ(clock.now(), at(2026, 1, 5, 11, 0));
    EXPECT_FALSE(late.isActive());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(Foundation_Clock, HandleCancelsWhenDroppedAndDetachKeepsTheTimer) {
    ManualClock clock;
    int count = 0;
    {
        auto dropped = clock.startTimer(1s, [&] { ++count; });
    }
    clock.startTimer(1s, [&] { count += 10; }).detach();
    ClockTimer reassigned = clock.startTimer(1s, [&] { count += 100; });
    reassigned = clock.startTimer(1s, [&] { count += 1000; }); // the first is cancelled by the assignment
    clock.advance(1s);
    EXPECT_EQ(count, 1010);
}

TEST(Foundation_Clock, CallbackArmingANewTimerWithinTheSameMoveFiresIt) {
    ManualClock clock;
    std::vector<DateTime> times;
    ClockTimer second;
    auto first = clock.startTimer(10min, [&] {
        times.push_back(clock.now());
        second = clock.startTimer(10min, [&] { times.push_back(clock.now()); });
    });
    clock.advance(25min);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[1], at(2026, 1, 5, 9, 20));
    EXPECT_EQ(clock.now(), at(2026, 1, 5, 9, 25));
}

TEST(Foundation_Clock, SetNowMovesClockTimesButNotDelays) {
    // A change of the wall clock (or a sleep of the machine) moves what was armed for a
    // clock time; a delay counts elapsed time only.
    ManualClock clock;
    int atFired = 0, delayFired = 0;
    auto atTimer = clock.startTimerAt(at(2026, 1, 5, 12, 0), [&] { ++atFired; });
    auto delayTimer = clock.startTimer(1h, [&] { ++delayFired; });
    clock.setNow(at(2026, 1, 5, 13, 0));
    EXPECT_EQ(atFired, 0) << "setNow fires nothing by itself";
    clock.advance(0ms);
    EXPECT_EQ(atFired, 1) << "the clock time has passed";
    EXPECT_EQ(delayFired, 0) << "no elapsed time yet";
    clock.advance(59min);
    EXPECT_EQ(delayFired, 0);
    clock.advance(1min);
    EXPECT_EQ(delayFired, 1);
}

TEST(Foundation_Clock, SleepResumesWhenTheManualClockReachesItsTime) {
    ManualClockScope scope;
    bool done = false;
    auto waiter = [&]() -> QCoro::Task<void> {
        co_await Clock::instance().sleep(30s);
        done = true;
    };
    auto task = waiter();
    scope.clock->advance(29s);
    EXPECT_FALSE(done);
    scope.clock->advance(1s);
    EXPECT_TRUE(done);

    // Two waits of different length resume in due order.
    QStringList order;
    auto waitFor = [&](std::chrono::milliseconds d, QString name) -> QCoro::Task<void> {
        co_await Clock::instance().sleep(d);
        order << name;
    };
    auto longer = waitFor(20s, QStringLiteral("20s"));
    auto shorter = waitFor(5s, QStringLiteral("5s"));
    scope.clock->advance(1min);
    EXPECT_EQ(order, (QStringList{QStringLiteral("5s"), QStringLiteral("20s")}));
}

TEST(Foundation_Clock, SystemClockFiresFromTheEventLoopAndSingleShotRespectsItsContext) {
    Clock::resetInstance();
    auto& clock = Clock::instance();
    const auto before = DateTime::now();
    EXPECT_FALSE(clock.now().isBefore(before));

    QEventLoop loop;
    QTimer guard; // a bound for the test only; the timer under test fires after 20 ms
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(10000);

    bool zeroFired = false;
    auto zero = clock.startTimer(0ms, [&] { zeroFired = true; });
    EXPECT_FALSE(zeroFired) << "never on the stack of the code that armed it";

    auto context = std::make_unique<QObject>();
    bool orphanFired = false;
    clock.singleShot(5ms, context.get(), [&] { orphanFired = true; });
    context.reset();

    QElapsedTimer elapsed;
    elapsed.start();
    qint64 firedAfter = -1;
    auto timer = clock.startTimer(20ms, [&] {
        firedAfter = elapsed.elapsed();
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(zeroFired);
    EXPECT_GE(firedAfter, 20);
    QCoreApplication::processEvents();
    EXPECT_FALSE(orphanFired) << "its context was destroyed first";
}

TEST(Foundation_Clock, SystemClockTimeAtInThePastFiresAtOnceFromTheLoop) {
    Clock::resetInstance();
    bool fired = false;
    QEventLoop loop;
    auto timer = Clock::instance().startTimerAt(DateTime::now().addSecs(-60), [&] {
        fired = true;
        loop.quit();
    });
    EXPECT_FALSE(fired);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(fired);
}
