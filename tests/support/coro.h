#pragma once
// Runs a coroutine to its end on the test's event loop. An exception thrown by
// the coroutine is rethrown here (QCoro::waitFor alone would never return).

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace test_support {

namespace detail {
template <class T>
QCoro::Task<std::optional<T>> capture(QCoro::Task<T> task, std::exception_ptr& error) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::nullopt;
}
inline QCoro::Task<bool> captureVoid(QCoro::Task<void> task, std::exception_ptr& error) {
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
    auto result = QCoro::waitFor(detail::capture<T>(std::move(task), error));
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}
inline void await(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::captureVoid(std::move(task), error));
    if (error) std::rethrow_exception(error);
}

} // namespace test_support
