#pragma once
// The answer a page or a dialog gives back to the coroutine that opened it.
// The opener awaits it; the page completes it once (later completions are
// ignored). The waiting coroutine resumes on a later turn of the event loop,
// never inside the call that completed it, so a page may complete its result
// from its own destructor or from a click handler that goes on afterwards.
//
// An owner that goes away without an answer completes with an invalid
// QVariant, so no opener waits for ever.

#include <QVariant>

#include <coroutine>
#include <memory>
#include <optional>

namespace norbrel {

class AwaitableResult {
public:
    struct State {
        bool done = false;
        QVariant value;
        std::coroutine_handle<> waiter;
    };

    AwaitableResult() : _state(std::make_shared<State>()) {}

    void complete(QVariant value = {}) const;
    bool isDone() const { return _state->done; }

    // Await with a named local: `auto wait = result.wait(); QVariant v = co_await wait;`
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
        bool await_ready() const noexcept { return _state->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { _state->waiter = handle; }
        QVariant await_resume() const { return _state->value; }

    private:
        std::shared_ptr<State> _state;
    };
    Awaiter wait() const { return Awaiter(_state); }

private:
    std::shared_ptr<State> _state;
};

} // namespace norbrel
