#pragma once
// How long the thread that runs the window goes without turning its event
// loop. A 16 ms timer on the calling thread (the UI thread) notes the time of
// each tick; the longest gap between two ticks, or between the last tick and
// stop(), is the longest stall the user would have felt while the work ran.
// An idle loop's longest gap is the interval plus scheduling noise; a piece of
// work that blocks the loop for 2 s shows as a gap of 2 s.
//
// A gap counts without the time the thread stood ready in the kernel's run
// queue (the second figure of /proc/thread-self/schedstat): on a machine
// busy with other programs a loop that asked for the processor and did not
// get it is not held up by the work under test. Time the thread spent
// running or blocked (a lock, a wait, a disk read) still counts in full.
// longestWallStall() keeps the plain gap for the benchmarks to print beside.
//
// Header only, so the benchmarks use the very same meter as the tests. The
// meter owns its timer and lives on the thread that created it.
//
//     test_support::UiStallMeter meter;
//     meter.start();
//     ... run the work, waiting on events ...
//     meter.stop();
//     EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace test_support {

class UiStallMeter {
public:
    explicit UiStallMeter(std::chrono::milliseconds interval = std::chrono::milliseconds(16)) {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(static_cast<int>(interval.count()));
        QObject::connect(&_timer, &QTimer::timeout, [this] { note(); });
    }

    // Starts measuring afresh.
    void start() {
        _ticks = 0;
        _longestNs = 0;
        _longestWallNs = 0;
        _clock.start();
        _lastNs = 0;
        _lastWaitNs = runQueueWaitNs();
        _timer.start();
    }

    // Ends the measurement; the time since the last tick counts as a gap too,
    // so work that is still blocking when it ends is not missed.
    void stop() {
        if (!_timer.isActive()) return;
        note();
        _timer.stop();
    }

    bool running() const { return _timer.isActive(); }
    int ticks() const { return _ticks; }

    std::chrono::milliseconds longestStall() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(_longestNs));
    }
    double longestStallMs() const { return static_cast<double>(_longestNs) / 1e6; }
    std::chrono::milliseconds longestWallStall() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(_longestWallNs));
    }

private:
    // The calling thread's time spent waiting for a processor, or 0 where
    // the kernel does not tell.
    static qint64 runQueueWaitNs() {
        std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
        if (!file) return 0;
        unsigned long long running = 0, waiting = 0;
        const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
        std::fclose(file);
        return read == 2 ? static_cast<qint64>(waiting) : 0;
    }

    void note() {
        const qint64 now = _clock.nsecsElapsed();
        const qint64 wait = runQueueWaitNs();
        const qint64 gap = now - _lastNs;
        _longestWallNs = std::max(_longestWallNs, gap);
        _longestNs = std::max(_longestNs, gap - std::clamp<qint64>(wait - _lastWaitNs, 0, gap));
        _lastNs = now;
        _lastWaitNs = wait;
        ++_ticks;
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _lastNs = 0;
    qint64 _lastWaitNs = 0;
    qint64 _longestNs = 0;
    qint64 _longestWallNs = 0;
    int _ticks = 0;
};

} // namespace test_support
