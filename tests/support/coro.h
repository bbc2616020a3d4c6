#pragma once
// Runs a coroutine to its end on the test's event loop.

#include <QCoroTask>

namespace test_support {

template <class T>
T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

} // namespace test_support
