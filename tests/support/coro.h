#pragma once
// Runs a coroutine to its end on the test's event loop.
//
// QCoro 0.8's waitFor never returns when the task ends with an exception, so
// the task is awaited inside a coroutine that catches it, and the exception is
// raised again once the loop is left.

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace test_support {

template <class T>
T await(QCoro::Task<T>&& task) {
    std::exception_ptr failure;
    auto guarded = [](QCoro::Task<T> t, std::exception_ptr* f) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(t);
        } catch (...) {
            *f = std::current_exception();
        }
        co_return std::nullopt;
    };
    auto result = QCoro::waitFor(guarded(std::move(task), &failure));
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task) {
    std::exception_ptr failure;
    auto guarded = [](QCoro::Task<void> t, std::exception_ptr* f) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            *f = std::current_exception();
        }
    };
    QCoro::waitFor(guarded(std::move(task), &failure));
    if (failure) std::rethrow_exception(failure);
}

} // namespace test_support
