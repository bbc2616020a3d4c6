#include "mcp_core/agents/async_wait.h"

namespace mcp_core {

void Wakeup::post() {
    QMetaObject::invokeMethod(this, [this] { Q_EMIT woke(); }, Qt::QueuedConnection);
}

QCoro::Task<bool> waitForWakeup(Wakeup* wakeup, std::chrono::milliseconds limit) {
    const auto result = co_await qCoro(wakeup, &Wakeup::woke, limit);
    co_return result.has_value();
}

} // namespace mcp_core
