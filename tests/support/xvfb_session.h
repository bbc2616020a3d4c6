#pragma once
// A private X server for tests that run a real program window: Debian's
// Xvfb, started with -displayfd so it picks a free display and says which,
// and ended by its process id when the session goes.

#include <QSize>
#include <QString>

#include <sys/types.h>

namespace test_support {

class XvfbSession {
public:
    explicit XvfbSession(QSize screen = QSize(1280, 800));
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // The server is up and accepts clients.
    bool isRunning() const { return _pid > 0 && !_display.isEmpty(); }
    // ":<n>", for DISPLAY.
    QString display() const { return _display; }
    // Why it did not start.
    QString error() const { return _error; }

    static bool available(); // Xvfb is installed

private:
    pid_t _pid = -1;
    QString _display;
    QString _error;
};

} // namespace test_support
