#include "norbrel/platform/font_warm_up.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

namespace norbrel {

FontWarmUp::FontWarmUp() {
    _thread = std::thread([this] {
        FcInit();
        std::unique_lock lock(_mutex);
        _ready.wait(lock, [this] { return _go || _stop; });
        if (_stop) return;
        lock.unlock();
        QFontDatabase::families();
    });
}

FontWarmUp::~FontWarmUp() {
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _ready.notify_one();
    _thread.join();
}

void FontWarmUp::fontsMayLoad() {
    {
        std::lock_guard lock(_mutex);
        _go = true;
    }
    _ready.notify_one();
}

} // namespace norbrel
