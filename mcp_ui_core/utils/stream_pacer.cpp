#include "mcp_ui_core/utils/stream_pacer.h"

#include <algorithm>
#include <utility>

namespace mcp_ui_core {

StreamPacer::StreamPacer(std::function<void()> run, QObject* parent) : QObject(parent), _run(std::move(run)) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &StreamPacer::flush);
}

void StreamPacer::changed(bool burst) {
    const qint64 gap = _sinceChange.isValid() ? _sinceChange.elapsed() : kFrameMs;
    _sinceChange.start();
    // Queued for the next turn of the loop already: nothing comes sooner.
    if (_pending && !_timer.isActive()) return;
    _pending = true;
    const qint64 since = _sinceRun.isValid() ? _sinceRun.elapsed() : kFrameMs;
    if (burst && since < kFrameMs) {
        const qint64 quiet = std::clamp<qint64>(2 * gap, 1, kFrameMs);
        _timer.start(static_cast<int>(std::min(kFrameMs - since, quiet)));
        return;
    }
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
