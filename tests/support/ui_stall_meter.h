#pragma once
// How long the thread that runs the window goes without turning its event
// loop. A 16 ms timer on the calling thread (the UI thread) notes the time of
// each tick; the longest gap between two ticks, or between the last tick and
// stop(), is the longest stall the user would have felt while the work ran.
// An idle loop's longest gap is the interval plus scheduling noise; a piece of
// work that blocks the loop for 2 s shows as a gap of 2 s.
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
        _clock.start();
        _lastNs = 0;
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

private:
    void note() {
        const qint64 now = _clock.nsecsElapsed();
        _longestNs = std::max(_longestNs, now - _lastNs);
        _lastNs = now;
        ++_ticks;
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _lastNs = 0;
    qint64 _longestNs = 0;
    int _ticks = 0;
};

} // namespace test_support
