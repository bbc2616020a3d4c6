#include "norbrel/platform/startup_warm_up.h"

#include <QDBusConnection>
#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

namespace norbrel {

StartupWarmUp::StartupWarmUp() {
    _fonts = std::thread([this] {
        FcInit();
        std::unique_lock lock(_mutex);
        _ready.wait(lock, [this] { return _go || _stop; });
        if (_stop) return;
        lock.unlock();
        QFontDatabase::families();
    });
}

StartupWarmUp::~StartupWarmUp() { finish(); }

void StartupWarmUp::finish() {
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _ready.notify_one();
    if (_fonts.joinable()) _fonts.join();
    if (_bus.joinable()) _bus.join();
}

void StartupWarmUp::fontsMayLoad() {
    {
        std::lock_guard lock(_mutex);
        _go = true;
    }
    _ready.notify_one();
}

void StartupWarmUp::connectSessionBus() {
    if (!_bus.joinable()) _bus = std::thread([] { QDBusConnection::sessionBus(); });
}

} // namespace norbrel
