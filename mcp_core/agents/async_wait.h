#pragma once
// Small waiting aids for the agent loop and the compressor: a wake-up that a
// producer posts and a consumer awaits with a time limit, and a wait for a
// task that gives up after a time limit without ending the task.
//
// A wake-up is always delivered through the event loop, never on the
// producer's stack, so a consumer that resumes cannot re-enter the code that
// woke it.

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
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

template <class T>
QCoro::Task<void> fillBox(QCoro::Task<T> task, std::shared_ptr<AwaitBox<T>> box) {
    try {
        box->value.emplace(co_await std::move(task));
    } catch (...) {
        box->error = std::current_exception();
    }
    box->done = true;
    box->wakeup.post();
}
} // namespace detail

// The task's value, its error rethrown, or nothing when it has not finished
// within `limit`. An abandoned task runs on by itself; what it yields is dropped.
template <class T>
QCoro::Task<std::optional<T>> awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    auto box = std::make_shared<detail::AwaitBox<T>>();
    detail::fillBox<T>(std::move(task), box);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!box->done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const bool woke = co_await waitForWakeup(&box->wakeup, left);
        if (!woke && !box->done) break;
    }
    if (!box->done) co_return std::nullopt;
    if (box->error) std::rethrow_exception(box->error);
    co_return std::move(box->value);
}

} // namespace mcp_core
