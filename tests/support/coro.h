#pragma once
// Runs a coroutine to its end on the test's event loop. An exception the
// coroutine ends with is rethrown here (a bare QCoro::waitFor would never
// leave its nested loop in that case).

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace test_support {

namespace detail {

template <class T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr& error) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<bool> catchingVoid(QCoro::Task<void> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return true;
}

} // namespace detail

template <class T>
T await(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    std::optional<T> result = QCoro::waitFor(detail::catching<T>(std::move(task), error));
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::catchingVoid(std::move(task), error));
    if (error) std::rethrow_exception(error);
}

} // namespace test_support
