#pragma once
// Small waiting aids for the agent loop and the compressor: a wake-up that a
// producer posts and a consumer awaits with a time limit, and the one wait
// for a task that gives up at a cancel or after a time limit without ending
// the task (awaitUnless; awaitWithin is its form with a limit alone).
//
// A wake-up is always delivered through the event loop, never on the
// producer's stack, so a consumer that resumes cannot re-enter the code that
// woke it.

#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace mcp_core {

// A wake-up that coroutines wait for. (QCoro's own signal wait resumes once
// per emission that happened before its queued slot ran, so two quick posts
// could resume a finished wait; this one resumes every waiter exactly once.)
class Wakeup : public QObject {
    Q_OBJECT
public:
    Wakeup() = default;
    ~Wakeup() override;
    // Resumes, from the event loop, every coroutine waiting at that moment.
    void post();

    struct Waiter;

private:
    friend struct WakeupAwaiter;
    void wakeAll();
    std::vector<std::shared_ptr<Waiter>> _waiters;
};

// Waits for the next post; false when the limit ran out first (a negative
// limit waits without end). Posts made before the wait began are not seen, so
// check the producer's state before waiting.
QCoro::Task<bool> waitForWakeup(Wakeup* wakeup, std::chrono::milliseconds limit);

namespace detail {
template <class T>
struct AwaitBox {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    Wakeup wakeup;
};

template <>
struct AwaitBox<void> {
    std::exception_ptr error;
    bool done = false;
    Wakeup wakeup;
};

template <class T>
QCoro::Task<void> fillBox(QCoro::Task<T> task, std::shared_ptr<AwaitBox<T>> box) {
    try {
        if constexpr (std::is_void_v<T>) co_await std::move(task);
        else box->value.emplace(co_await std::move(task));
    } catch (...) {
        box->error = std::current_exception();
    }
    box->done = true;
    box->wakeup.post();
}

// Until the box is filled, `cancel` fires or `limit` passes (a negative limit: none).
template <class T>
QCoro::Task<void> waitForBox(std::shared_ptr<AwaitBox<T>> box, CancelToken cancel, std::chrono::milliseconds limit) {
    const auto woken = cancel.onCancel([box] { box->wakeup.post(); });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!box->done && !cancel.isCancelled()) {
        auto left = std::chrono::milliseconds(-1);
        if (limit.count() >= 0) {
            left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
        }
        const bool woke = co_await waitForWakeup(&box->wakeup, left);
        if (!woke && !box->done) break;
    }
}
} // namespace detail

// What awaitUnless gives: the value (none when the wait ended first), or for
// a task without a value whether it ended.
template <class T>
using Awaited = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

// Waits for the task unless `cancel` fires or `limit` passes first (a
// negative limit: no limit): its value, its error rethrown, or nothing when
// the wait ended first. The task runs on by itself then, for whoever else
// waits for it; what it yields is dropped. A task that has ended counts as
// ended even when the cancel came as well.
template <class T>
QCoro::Task<Awaited<T>> awaitUnless(QCoro::Task<T> task, CancelToken cancel,
                                    std::chrono::milliseconds limit = std::chrono::milliseconds(-1)) {
    auto box = std::make_shared<detail::AwaitBox<T>>();
    detail::fillBox<T>(std::move(task), box);
    auto waiting = detail::waitForBox<T>(box, std::move(cancel), limit);
    co_await waiting;
    if (!box->done) co_return Awaited<T>{};
    if (box->error) std::rethrow_exception(box->error);
    if constexpr (std::is_void_v<T>) co_return true;
    else co_return std::move(box->value);
}

// The task's value, its error rethrown, or nothing when it has not finished
// within `limit`.
template <class T>
QCoro::Task<std::optional<T>> awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    // A limit of zero or less gives up at once, as a deadline already passed does.
    auto waiting = awaitUnless<T>(std::move(task), CancelToken(), std::max(limit, std::chrono::milliseconds(0)));
    co_return co_await waiting;
}

} // namespace mcp_core
