#include "mcp_core/agents/async_wait.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>

namespace mcp_core {

struct Wakeup::Waiter {
    std::coroutine_handle<> handle;
    std::unique_ptr<QTimer> timer;
    bool done = false;
    bool timedOut = false;
};

struct WakeupAwaiter {
    Wakeup* wakeup;
    std::chrono::milliseconds limit;
    std::shared_ptr<Wakeup::Waiter> waiter = std::make_shared<Wakeup::Waiter>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        waiter->handle = handle;
        if (limit.count() >= 0) {
            waiter->timer = std::make_unique<QTimer>();
            waiter->timer->setSingleShot(true);
            std::weak_ptr<Wakeup::Waiter> weak = waiter;
            Wakeup* owner = wakeup;
            QObject::connect(waiter->timer.get(), &QTimer::timeout, owner, [weak, owner] {
                auto w = weak.lock();
                if (!w || w->done) return;
                w->done = true;
                w->timedOut = true;
                std::erase(owner->_waiters, w);
                // Resumed from the event loop, so the timer is not destroyed inside its own signal.
                QMetaObject::invokeMethod(
                    owner, [w] { w->handle.resume(); }, Qt::QueuedConnection);
            });
            waiter->timer->start(limit);
        }
        wakeup->_waiters.push_back(waiter);
    }
    bool await_resume() const noexcept { return !waiter->timedOut; }
};

Wakeup::~Wakeup() = default;

void Wakeup::post() {
    QMetaObject::invokeMethod(
        this, [this] { wakeAll(); }, Qt::QueuedConnection);
}

void Wakeup::wakeAll() {
    const auto waiters = std::exchange(_waiters, {});
    for (const auto& w : waiters) {
        if (w->done) continue;
        w->done = true;
        if (w->timer) w->timer->stop();
        w->handle.resume();
    }
}

QCoro::Task<bool> waitForWakeup(Wakeup* wakeup, std::chrono::milliseconds limit) {
    // A named awaiter: g++ 12 destroys a temporary of an awaited expression
    // twice, which would drop the waiter's shared count once too often.
    WakeupAwaiter awaiter{wakeup, limit};
    const bool woke = co_await awaiter;
    co_return woke;
}

} // namespace mcp_core
