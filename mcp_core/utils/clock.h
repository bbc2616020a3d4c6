#pragma once
// The program's one clock: the current time and one-shot timers. Code that
// waits for minutes or fires at clock times (schedules, heartbeats, caches,
// retries, dates relative to today) reads the time and arms its timers here
// instead of asking the system, so a test installs a ManualClock and moves
// time instead of waiting for it.
//
// Threads: a timer belongs to the thread that armed it and must be cancelled
// there. The system clock fires it from that thread's event loop; a manual
// clock fires it inside advance() / advanceTo(), on the caller's stack, in the
// order of the due times (arming order for equal times). now() may be read
// from any thread.

#include "mcp_core/utils/date_time.h"

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace mcp_core {

// The handle of one armed timer. The timer is cancelled when its handle is
// destroyed or assigned over, unless the handle was detached first; move-only.
class ClockTimer {
public:
    struct State;

    ClockTimer() = default;
    ClockTimer(ClockTimer&& other) noexcept = default;
    ClockTimer& operator=(ClockTimer&& other) noexcept;
    ClockTimer(const ClockTimer&) = delete;
    ClockTimer& operator=(const ClockTimer&) = delete;
    ~ClockTimer();

    // The callback will not run; nothing when it already ran or the handle is empty.
    void cancel();
    // Armed, and neither fired nor cancelled.
    bool isActive() const;
    // The timer stays armed without a handle; this handle becomes empty.
    void detach();

private:
    friend class Clock;
    explicit ClockTimer(std::shared_ptr<State> state) : _state(std::move(state)) {}
    std::shared_ptr<State> _state;
};

class Clock {
public:
    using Callback = std::function<void()>;

    virtual ~Clock();

    // The installed clock: the system clock unless a test installed another.
    static Clock& instance();
    // The same, for holders that must keep it alive across a replacement.
    static std::shared_ptr<Clock> shared();
    // Tests: installs `clock`; nullptr brings back the system clock.
    static void setInstance(std::shared_ptr<Clock> clock);
    static void resetInstance() { setInstance(nullptr); }

    // Local time.
    virtual DateTime now() const = 0;
    DateTime nowUtc() const { return now().toUtc(); }

    // Calls `callback` once, `delay` from now (zero or less: as soon as the
    // clock gets to it). Elapsed time counts, not the wall clock, so setting
    // the system clock moves nothing.
    [[nodiscard]] ClockTimer startTimer(std::chrono::milliseconds delay, Callback callback);
    // Calls `callback` once when the clock reads `when` or later. Long waits
    // are checked against the clock at least every hour, so a change of the
    // system time or a sleep of the machine moves the fire time with the clock
    // (a wake after the time has passed fires at once).
    [[nodiscard]] ClockTimer startTimerAt(DateTime when, Callback callback);
    // As startTimer, without a handle: the callback is dropped when `context`
    // is destroyed before the timer fires.
    void singleShot(std::chrono::milliseconds delay, const QObject* context, Callback callback);

    // Completes `delay` from now (on a manual clock: when a test moves it there).
    QCoro::Task<void> sleep(std::chrono::milliseconds delay);

protected:
    // Starts watching an armed timer; the state says when it is due.
    virtual void arm(const std::shared_ptr<ClockTimer::State>& state) = 0;
    // Runs the callback of a due timer once and marks it fired.
    static void fire(const std::shared_ptr<ClockTimer::State>& state);
};

// A clock that stands still until a test moves it. Timers fire only inside
// advance() and advanceTo(), on the caller's stack: a timer armed by a
// callback fires in the same call when it falls due before its end.
class ManualClock : public Clock {
public:
    // Starts at `start`; the default is Monday 2026-01-05 09:00:00 local time.
    explicit ManualClock(std::optional<DateTime> start = std::nullopt);
    ~ManualClock() override;

    DateTime now() const override;

    // Moves forward by `delay` (a negative one moves nothing), firing what falls due.
    void advance(std::chrono::milliseconds delay);
    // Moves to `when` firing what falls due; a time before now only fires what is due now.
    void advanceTo(DateTime when);
    // Jumps to `when` without firing anything, like a change of the system
    // time: timers armed with startTimerAt keep their clock time, those armed
    // with a delay keep the time left.
    void setNow(DateTime when);

    // Timers armed and neither fired nor cancelled.
    int pendingTimers() const;
    // When the earliest of them is due.
    std::optional<DateTime> nextDue() const;

protected:
    void arm(const std::shared_ptr<ClockTimer::State>& state) override;

private:
    struct Impl;
    std::unique_ptr<Impl> _d;
};

// The awaiter behind Clock::sleep, for code that waits inside a coroutine
// that cannot be a QCoro::Task. Keep it in a named local while awaiting.
class ClockSleep {
public:
    ClockSleep(Clock& clock, std::chrono::milliseconds delay) : _clock(clock), _delay(delay) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    Clock& _clock;
    std::chrono::milliseconds _delay;
    // Shared, since QCoro may copy the awaiter before suspending on the copy.
    std::shared_ptr<ClockTimer> _timer = std::make_shared<ClockTimer>();
};

} // namespace mcp_core
