#include "norbrel/platform/startup_warm_up.h"

#include <QDBusConnection>
#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

namespace norbrel {

StartupWarmUp::StartupWarmUp() = default;

StartupWarmUp::~StartupWarmUp() { finish(); }

void StartupWarmUp::finish() {
    if (_fonts.joinable()) _fonts.join();
    if (_bus.joinable()) _bus.join();
}

void StartupWarmUp::fontsMayLoad() {
    if (_fonts.joinable()) return;
    // Begun beside the application object's construction, fontconfig's
    // reading of its files slowed that construction by more than the first
    // text gained; begun after it, the reading overlaps the window's
    // construction instead.
    _fonts = std::thread([] {
        FcInit();
        QFontDatabase::families();
    });
}

void StartupWarmUp::connectSessionBus() {
    if (!_bus.joinable()) _bus = std::thread([] { QDBusConnection::sessionBus(); });
}

} // namespace norbrel
