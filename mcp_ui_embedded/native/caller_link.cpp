#include "mcp_ui_embedded/native/caller_link.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>

namespace mcp_ui_embedded {

// The receiver of one thread's queued calls. A worker may still finish a job
// while the program exits and the thread's own objects go, so the receiver
// is only ever reached under its lock, and posting to a gone one posts nothing.
struct CallerLink::Anchor {
    std::mutex mutex;
    QObject* receiver = new QObject;
};

namespace {

// Lives as long as its thread and takes the receiver with it, on that
// thread, however many links still hold the anchor.
struct AnchorOwner {
    std::shared_ptr<CallerLink::Anchor> anchor = std::make_shared<CallerLink::Anchor>();
    ~AnchorOwner() {
        const std::lock_guard lock(anchor->mutex);
        delete anchor->receiver;
        anchor->receiver = nullptr;
    }
};

// One receiver per thread: queued calls to one receiver run in posting order.
std::shared_ptr<CallerLink::Anchor> threadAnchor() {
    thread_local const AnchorOwner owner;
    return owner.anchor;
}

} // namespace

CallerLink::CallerLink() : _anchor(threadAnchor()) {}

void CallerLink::post(std::function<void()> fn) const {
    const std::lock_guard lock(_anchor->mutex);
    if (_anchor->receiver) QMetaObject::invokeMethod(_anchor->receiver, std::move(fn), Qt::QueuedConnection);
}

} // namespace mcp_ui_embedded
