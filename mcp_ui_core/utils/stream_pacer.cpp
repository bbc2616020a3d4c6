#include "mcp_ui_core/utils/stream_pacer.h"

#include <algorithm>
#include <utility>

namespace mcp_ui_core {

StreamPacer::StreamPacer(std::function<void()> run, QObject* parent) : StreamPacer(std::move(run), parent, Pace{}) {}

StreamPacer::StreamPacer(std::function<void()> run, QObject* parent, Pace pace)
    : QObject(parent), _run(std::move(run)), _pace(pace) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &StreamPacer::flush);
}

void StreamPacer::changed(bool burst) {
    const qint64 frame = _pace.frameMs;
    const qint64 gap = _sinceChange.isValid() ? _sinceChange.elapsed() : frame;
    _sinceChange.start();
    // Queued for the next turn of the loop already: nothing comes sooner.
    if (_pending && !_timer.isActive()) return;
    const qint64 since = _sinceRun.isValid() ? _sinceRun.elapsed() : frame;
    if (burst && since < frame) {
        if (!_pace.runOnPause) {
            // The frame's end is due already.
            if (!_pending) _timer.start(static_cast<int>(frame - since));
            _pending = true;
            return;
        }
        _pending = true;
        const qint64 quiet = std::clamp<qint64>(2 * gap, 1, frame);
        _timer.start(static_cast<int>(std::min(frame - since, quiet)));
        return;
    }
    _pending = true;
    _timer.stop();
    // After the notifier's stack has unwound: a source often notifies many
    // times within one of its operations.
    QMetaObject::invokeMethod(this, &StreamPacer::flush, Qt::QueuedConnection);
}

void StreamPacer::flush() {
    if (!_pending) return;
    _pending = false;
    _timer.stop();
    _sinceRun.start();
    _run();
}

} // namespace mcp_ui_core
