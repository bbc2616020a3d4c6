#include "norbrel/app/startup_trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace norbrel::startup_trace {

namespace {

std::FILE* traceFile() {
    static std::FILE* const file = [] {
        const char* path = std::getenv("NORBREL_STARTUP_TRACE");
        return path && *path ? std::fopen(path, "a") : nullptr;
    }();
    return file;
}

// Watches the application's events until the window's first paint.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* window) : QObject(window), _window(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == _window) {
            mark("first paint");
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> _window;
};

} // namespace

void mark(const char* name) {
    std::FILE* file = traceFile();
    if (!file) return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(file, "%lld %s\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()), name);
    std::fflush(file);
}

void markFirstPaint(QWidget* window) {
    if (!traceFile() || !QCoreApplication::instance()) return;
    QCoreApplication::instance()->installEventFilter(new FirstPaint(window));
}

} // namespace norbrel::startup_trace
