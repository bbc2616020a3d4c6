#include "mcp_core/utils/clock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace mcp_core {

using std::chrono::milliseconds;

struct ClockTimer::State {
    enum class Kind { Delay, At };
    Kind kind = Kind::Delay;
    std::int64_t delayUs = 0; // Delay: the time asked for
    DateTime when;            // At: the clock time asked for
    Clock::Callback callback;
    bool done = false; // fired or cancelled

    // System clock.
    std::chrono::steady_clock::time_point deadline; // Delay
    std::unique_ptr<QTimer> timer;
    std::function<void()> release; // drops the clock's hold on the state

    // Manual clock.
    std::int64_t dueElapsedUs = 0; // Delay: on the clock's elapsed count
    std::uint64_t order = 0;

    void finish() {
        done = true;
        callback = {};
        if (timer) {
            timer->stop();
            // This may run inside the timer's own timeout signal.
            timer.release()->deleteLater();
        }
        if (auto r = std::exchange(release, {})) r();
    }
};

// ---- handle ----

ClockTimer& ClockTimer::operator=(ClockTimer&& other) noexcept {
    if (this != &other) {
        cancel();
        _state = std::move(other._state);
    }
    return *this;
}

ClockTimer::~ClockTimer() { cancel(); }

void ClockTimer::cancel() {
    if (auto s = std::exchange(_state, nullptr); s && !s->done) s->finish();
}

bool ClockTimer::isActive() const { return _state && !_state->done; }

void ClockTimer::detach() { _state.reset(); }

// ---- the system clock ----

namespace {

constexpr std::int64_t kMaxPieceMs = 3600LL * 1000; // longer waits are re-checked against the clock

class SystemClock : public Clock {
public:
    DateTime now() const override { return DateTime::now(); }

protected:
    void arm(const std::shared_ptr<ClockTimer::State>& state) override {
        if (state->kind == ClockTimer::State::Kind::Delay)
            state->deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(state->delayUs);
        {
            std::lock_guard lock(_registry->mutex);
            _registry->armed.push_back(state);
        }
        std::weak_ptr<Registry> registry = _registry;
        ClockTimer::State* raw = state.get();
        state->release = [registry, raw] {
            if (auto r = registry.lock()) {
                std::lock_guard lock(r->mutex);
                std::erase_if(r->armed, [raw](const auto& s) { return s.get() == raw; });
            }
        };
        state->timer = std::make_unique<QTimer>();
        state->timer->setSingleShot(true);
        state->timer->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<ClockTimer::State> weak = state;
        QObject::connect(state->timer.get(), &QTimer::timeout, state->timer.get(), [weak] {
            if (auto s = weak.lock()) check(s);
        });
        // Even a timer that is due already fires from the event loop, never on
        // the stack of the code that armed it.
        state->timer->start(static_cast<int>(std::clamp<std::int64_t>(msLeft(*state), 0, kMaxPieceMs)));
    }

private:
    struct Registry {
        std::mutex mutex;
        std::vector<std::shared_ptr<ClockTimer::State>> armed; // keeps detached timers alive
    };

    static std::int64_t msLeft(const ClockTimer::State& s) {
        std::int64_t us = 0;
        if (s.kind == ClockTimer::State::Kind::Delay)
            us = std::chrono::duration_cast<std::chrono::microseconds>(s.deadline - std::chrono::steady_clock::now())
                     .count();
        else us = s.when.microsSinceEpoch() - DateTime::now().microsSinceEpoch();
        // Rounded up, so a wake a fraction early waits for the rest instead of firing early.
        return us <= 0 ? 0 : (us + 999) / 1000;
    }

    static void check(const std::shared_ptr<ClockTimer::State>& state) {
        if (state->done) return;
        const std::int64_t left = msLeft(*state);
        if (left <= 0) {
            fire(state);
            return;
        }
        state->timer->start(static_cast<int>(std::min(left, kMaxPieceMs)));
    }

    std::shared_ptr<Registry> _registry = std::make_shared<Registry>();
};

std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Clock>& installed() {
    static std::shared_ptr<Clock> clock;
    return clock;
}

} // namespace

// ---- the clock interface ----

Clock::~Clock() = default;

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard lock(instanceMutex());
    auto& clock = installed();
    if (!clock) clock = std::make_shared<SystemClock>();
    return clock;
}

Clock& Clock::instance() { return *shared(); }

void Clock::setInstance(std::shared_ptr<Clock> clock) {
    std::shared_ptr<Clock> old;
    {
        std::lock_guard lock(instanceMutex());
        old = std::exchange(installed(), std::move(clock));
    }
    // `old` goes here, outside the lock: its timers may run code that asks for the clock.
}

ClockTimer Clock::startTimer(milliseconds delay, Callback callback) {
    auto state = std::make_shared<ClockTimer::State>();
    state->kind = ClockTimer::State::Kind::Delay;
    state->delayUs = std::max<std::int64_t>(0, delay.count()) * 1000;
    state->callback = std::move(callback);
    arm(state);
    return ClockTimer(std::move(state));
}

ClockTimer Clock::startTimerAt(DateTime when, Callback callback) {
    auto state = std::make_shared<ClockTimer::State>();
    state->kind = ClockTimer::State::Kind::At;
    state->when = when;
    state->callback = std::move(callback);
    arm(state);
    return ClockTimer(std::move(state));
}

void Clock::singleShot(milliseconds delay, const QObject* context, Callback callback) {
    QPointer<const QObject> guard(context);
    startTimer(delay, [guard, callback = std::move(callback)] {
        if (guard) callback();
    }).detach();
}

void Clock::fire(const std::shared_ptr<ClockTimer::State>& state) {
    if (state->done) return;
    auto keep = state; // the callback may drop the last handle
    auto callback = std::move(keep->callback);
    keep->finish();
    if (callback) callback();
}

QCoro::Task<void> Clock::sleep(milliseconds delay) {
    ClockSleep wait(*this, delay);
    co_await wait;
}

void ClockSleep::await_suspend(std::coroutine_handle<> handle) {
    *_timer = _clock.startTimer(_delay, [handle] { handle.resume(); });
}

// ---- the manual clock ----

struct ManualClock::Impl {
    mutable std::mutex mutex;
    DateTime now;
    std::int64_t elapsedUs = 0; // moved by advance, not by setNow
    std::uint64_t nextOrder = 1;
    std::vector<std::shared_ptr<ClockTimer::State>> timers;

    // Microseconds from now until the timer is due (negative when overdue).
    std::int64_t offset(const ClockTimer::State& s) const {
        if (s.kind == ClockTimer::State::Kind::Delay) return s.dueElapsedUs - elapsedUs;
        return s.when.microsSinceEpoch() - now.microsSinceEpoch();
    }

    // The earliest pending timer, cancelled ones dropped on the way.
    std::shared_ptr<ClockTimer::State> earliest() {
        std::erase_if(timers, [](const auto& s) { return s->done; });
        std::shared_ptr<ClockTimer::State> best;
        for (const auto& s : timers) {
            if (!best) {
                best = s;
                continue;
            }
            const auto a = offset(*s), b = offset(*best);
            if (a < b || (a == b && s->order < best->order)) best = s;
        }
        return best;
    }
};

ManualClock::ManualClock(std::optional<DateTime> start) : _d(std::make_unique<Impl>()) {
    _d->now = start ? *start : *DateTime::fromFields(2026, 1, 5, 9, 0, 0);
}

ManualClock::~ManualClock() = default;

DateTime ManualClock::now() const {
    std::lock_guard lock(_d->mutex);
    return _d->now;
}

void ManualClock::arm(const std::shared_ptr<ClockTimer::State>& state) {
    std::lock_guard lock(_d->mutex);
    state->order = _d->nextOrder++;
    if (state->kind == ClockTimer::State::Kind::Delay) state->dueElapsedUs = _d->elapsedUs + state->delayUs;
    _d->timers.push_back(state);
}

void ManualClock::advance(milliseconds delay) { advanceTo(now().addMillis(std::max<std::int64_t>(0, delay.count()))); }

void ManualClock::advanceTo(DateTime when) {
    std::int64_t left = 0;
    {
        std::lock_guard lock(_d->mutex);
        left = std::max<std::int64_t>(0, when.microsSinceEpoch() - _d->now.microsSinceEpoch());
    }
    for (;;) {
        std::shared_ptr<ClockTimer::State> next;
        {
            std::lock_guard lock(_d->mutex);
            next = _d->earliest();
            if (!next || _d->offset(*next) > left) break;
            const std::int64_t step = std::max<std::int64_t>(0, _d->offset(*next));
            _d->now = _d->now.addMicros(step);
            _d->elapsedUs += step;
            left -= step;
        }
        fire(next); // outside the lock: the callback may arm timers or read the time
    }
    std::lock_guard lock(_d->mutex);
    _d->now = _d->now.addMicros(left);
    _d->elapsedUs += left;
    std::erase_if(_d->timers, [](const auto& s) { return s->done; });
}

void ManualClock::setNow(DateTime when) {
    std::lock_guard lock(_d->mutex);
    _d->now = when.isUtc() ? when.toLocal() : when;
}

int ManualClock::pendingTimers() const {
    std::lock_guard lock(_d->mutex);
    return static_cast<int>(
        std::count_if(_d->timers.begin(), _d->timers.end(), [](const auto& s) { return !s->done; }));
}

std::optional<DateTime> ManualClock::nextDue() const {
    std::lock_guard lock(_d->mutex);
    auto best = _d->earliest();
    if (!best) return std::nullopt;
    return _d->now.addMicros(_d->offset(*best));
}

} // namespace mcp_core
