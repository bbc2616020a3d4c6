#pragma once
// A one-shot result settled on the thread a coroutine awaits it on: a load's
// or a completion's outcome, a turn in the load queue.

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace mcp_ui_embedded {

// A value (or an error) settled once on the awaiting thread.
template <class T>
class Settlement {
public:
    void resolve(T value) {
        if (_done) return;
        _value.emplace(std::move(value));
        finish();
    }
    void fail(std::exception_ptr error) {
        if (_done) return;
        _error = std::move(error);
        finish();
    }
    bool isDone() const { return _done; }
    // A coroutine is suspended on it.
    bool isAwaited() const { return bool(_waiter); }

    // Forgets its coroutine when that coroutine's frame is destroyed first.
    struct Awaiter {
        Settlement* self;
        std::coroutine_handle<> suspended{};
        explicit Awaiter(Settlement* s) : self(s) {}
        Awaiter(const Awaiter& o) : self(o.self) {}
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter() {
            if (suspended && self->_waiter == suspended) self->_waiter = {};
        }
        bool await_ready() const noexcept { return self->_done; }
        void await_suspend(std::coroutine_handle<> h) noexcept {
            suspended = h;
            self->_waiter = h;
        }
        T await_resume() {
            if (self->_error) std::rethrow_exception(self->_error);
            return std::move(*self->_value);
        }
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    void finish() {
        _done = true;
        if (auto h = std::exchange(_waiter, {})) h.resume();
    }
    bool _done = false;
    std::optional<T> _value;
    std::exception_ptr _error;
    std::coroutine_handle<> _waiter;
};

struct Done {};

} // namespace mcp_ui_embedded
