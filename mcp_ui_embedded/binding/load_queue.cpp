#include "mcp_ui_embedded/binding/load_queue.h"

namespace mcp_ui_embedded {

QCoro::Task<std::optional<LoadQueue::Finished>> LoadQueue::waitTurn() {
    if (!_held && _waiters.empty()) {
        _held = true;
        co_return std::nullopt;
    }
    auto turn = std::make_shared<Settlement<Done>>();
    _waiters.push_back(turn);
    auto waiter = turn->wait();
    co_await waiter;
    co_return _last;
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
