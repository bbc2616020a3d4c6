#include "mcp_ui_embedded/binding/caller_link.h"

#include <QMetaObject>

namespace mcp_ui_embedded {

namespace {

// One receiver per thread, living as long as the thread: queued calls to one
// receiver run in posting order.
QObject* threadAnchor() {
    thread_local std::unique_ptr<QObject> anchor = std::make_unique<QObject>();
    return anchor.get();
}

} // namespace

CallerLink::CallerLink() : _anchor(threadAnchor()) {}

void CallerLink::post(std::function<void()> fn) const {
    QMetaObject::invokeMethod(_anchor, std::move(fn), Qt::QueuedConnection);
}

} // namespace mcp_ui_embedded
