#pragma once
// Runs a blocking piece of work (a parse, a deflate, a file read, a wait on a
// child) on a worker thread and awaits its result, so the event loop of the
// caller keeps turning. `fn` must touch no object of the caller's thread; what
// it needs it holds by value. An exception thrown by `fn` reaches the awaiting
// coroutine as it was thrown, not wrapped.
//
// The future is a named local before it is awaited: g++ 12 destroys the
// temporaries of an awaited full-expression twice.

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace mcp_core {

template <class Fn>
auto runOnWorker(Fn fn, QThreadPool* pool = QThreadPool::globalInstance()) -> QCoro::Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    // Awaiting a future copies its result; a shared outcome keeps a large
    // result (a document, a listing) from being copied on the caller's thread.
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr thrown;
    };
    QFuture<std::shared_ptr<Outcome>> future = QtConcurrent::run(pool, [fn = std::move(fn)]() mutable {
        auto out = std::make_shared<Outcome>();
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
            } else {
                out->value.emplace(fn());
            }
        } catch (...) {
            out->thrown = std::current_exception();
        }
        return out;
    });
    const std::shared_ptr<Outcome> out = co_await future;
    if (out->thrown) std::rethrow_exception(out->thrown);
    if constexpr (!std::is_void_v<R>) co_return std::move(*out->value);
}

} // namespace mcp_core
