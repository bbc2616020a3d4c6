#pragma once
// The first text of the first window would wait for fontconfig to read its
// configuration and caches and for Qt to list the fonts it found, work no
// earlier step needs. A FontWarmUp does both on a thread of its own while the
// program starts: fontconfig at once (it needs no Qt), Qt's font list once
// the application object exists (fontsMayLoad). Both are safe from any thread
// and made once per process, so the UI thread that asks first, or meanwhile,
// finds them done or waits for the same work; it never repeats it.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace norbrel {

class FontWarmUp {
public:
    FontWarmUp();
    // Waits for the thread (a start that ends early, a second copy, does not
    // leave it running).
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // The application object exists: Qt's font database may be filled.
    void fontsMayLoad();

private:
    std::mutex _mutex;
    std::condition_variable _ready;
    bool _go = false;
    bool _stop = false;
    std::thread _thread;
};

} // namespace norbrel
