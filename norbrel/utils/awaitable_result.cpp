/*
 * Stores the first answer in the shared state and queues the waiting coroutine, if there is one,
 * on the application object's event loop.
 */
#include "norbrel/utils/awaitable_result.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace norbrel {

void AwaitableResult::complete(QVariant value) const {
    if (_state->done) return;
    _state->done = true;
    _state->value = std::move(value);
    if (const std::coroutine_handle<> waiter = std::exchange(_state->waiter, {})) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

} // namespace norbrel
