#include "norbrel/app/foreground_heartbeat.h"

#include "norbrel/platform/preferences_store.h"

namespace norbrel {

void ForegroundHeartbeat::_startPing() {
    _writePing();
    if (!_timer.isActive()) arm();
}

void ForegroundHeartbeat::arm() {
    _timer = mcp_core::Clock::instance().startTimer(kPeriod, [this] {
        _writePing();
        arm();
    });
}

void ForegroundHeartbeat::_writePing() {
    try {
        const qint64 now = mcp_core::Clock::instance().now().millisSinceEpoch();
        // Not awaited: the store keeps the order, and a failed write is dropped.
        auto write = PreferencesStore::instance()->setInt(QString::fromLatin1(kKey), now);
        Q_UNUSED(write);
    } catch (...) {}
}

void ForegroundHeartbeat::_stopPing() {
    _timer.cancel();
    try {
        auto removal = PreferencesStore::instance()->remove(QString::fromLatin1(kKey));
        Q_UNUSED(removal);
    } catch (...) {}
}

} // namespace norbrel
