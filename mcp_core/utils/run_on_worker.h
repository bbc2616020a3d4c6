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
    auto thrown = std::make_shared<std::exception_ptr>();
    if constexpr (std::is_void_v<R>) {
        QFuture<void> future = QtConcurrent::run(pool, [fn = std::move(fn), thrown]() mutable {
            try {
                fn();
            } catch (...) {
                *thrown = std::current_exception();
            }
        });
        co_await future;
        if (*thrown) std::rethrow_exception(*thrown);
    } else {
        QFuture<std::optional<R>> future = QtConcurrent::run(pool, [fn = std::move(fn), thrown]() mutable {
            try {
                return std::optional<R>(fn());
            } catch (...) {
                *thrown = std::current_exception();
                return std::optional<R>();
            }
        });
        co_await future;
        if (*thrown) std::rethrow_exception(*thrown);
        co_return std::move(*future.takeResult());
    }
}

} // namespace mcp_core
