#pragma once
// Runs a coroutine to its end on the test's event loop. A coroutine that throws
// rethrows here (QCoro::waitFor alone would spin forever on a thrown task).

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace test_support {

namespace detail {

template <class T>
QCoro::Task<void> capture(QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
}

inline QCoro::Task<void> capture(QCoro::Task<void>& task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace detail

template <class T>
T await(QCoro::Task<T>&& task) {
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(task, result, error));
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(task, error));
    if (error) std::rethrow_exception(error);
}

} // namespace test_support
