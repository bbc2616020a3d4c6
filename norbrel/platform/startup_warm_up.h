#pragma once
// Work the first window would wait for, started early on threads of its own.
// - Fonts: the first text waits for fontconfig to read its configuration and
//   caches and for Qt to list the fonts it found. Both begin once the
//   application object exists.
// - The session bus: the first change to a widget starts the accessibility
//   bridge, which connects to the session bus and waits for the connection
//   (with no bus address it first tries to launch one). The connection is
//   begun once the application object exists, so the bridge finds it made.
// All of it is safe from any thread and made once per process: the UI thread
// that asks first, or meanwhile, finds it done or waits for the same work; it
// never repeats it.

#include <thread>

namespace norbrel {

class StartupWarmUp {
public:
    StartupWarmUp();
    ~StartupWarmUp(); // finish()

    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    // The application object exists: fontconfig and Qt's font list may be made.
    void fontsMayLoad();
    // Begins the session bus connection (the application object exists).
    void connectSessionBus();
    // Waits for the threads; called before the application object goes.
    void finish();

private:
    std::thread _fonts;
    std::thread _bus;
};

} // namespace norbrel
