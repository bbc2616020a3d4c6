#include "mcp_ui_embedded/binding/load_queue.h"

#include "mcp_core/utils/error_text.h"

#include <QTimer>

#include <algorithm>

namespace mcp_ui_embedded {

QCoro::Task<std::optional<LoadQueue::Finished>> LoadQueue::waitTurn(mcp_core::CancelToken cancel) {
    if (cancel.isCancelled()) throw mcp_core::NamedError("CancelledException", "Model load cancelled");
    if (!_held && _waiters.empty()) {
        _held = true;
        co_return std::nullopt;
    }
    auto turn = std::make_shared<Settlement<Done>>();
    _waiters.push_back(turn);
    // Failed from the event loop, not inside cancel(): the waiter's frame
    // ends as it resumes, and with it the registration whose callback runs.
    const std::weak_ptr<Settlement<Done>> weak = turn;
    const auto registration = cancel.onCancel([weak] {
        QTimer::singleShot(0, [weak] {
            if (const auto t = weak.lock())
                t->fail(std::make_exception_ptr(mcp_core::NamedError("CancelledException", "Model load cancelled")));
        });
    });
    auto waiter = turn->wait();
    std::exception_ptr dropped;
    try {
        co_await waiter;
    } catch (...) {
        dropped = std::current_exception();
    }
    if (dropped) {
        std::erase(_waiters, turn);
        std::rethrow_exception(dropped);
    }
    // QCoro's return_value moves from an lvalue it is handed: hand it a copy,
    // so the outcome stays for whoever else reads it.
    std::optional<Finished> last = _last;
    co_return last;
}

void LoadQueue::finish(Finished outcome) {
    _last = std::move(outcome);
    while (!_waiters.empty()) {
        auto next = std::move(_waiters.front());
        _waiters.pop_front();
        // A caller that went away has no turn to take.
        if (!next->isAwaited()) continue;
        // The turn passes straight on: _held stays set.
        next->resolve(Done{});
        return;
    }
    _held = false;
}

void LoadQueue::reset() {
    _held = false;
    _last.reset();
    _waiters.clear();
}

} // namespace mcp_ui_embedded
