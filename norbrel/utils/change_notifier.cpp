#include "norbrel/utils/change_notifier.h"

#include <memory>
#include <vector>

namespace norbrel {

namespace {
FramePhaseHooks& hooksStorage() {
    static FramePhaseHooks hooks;
    return hooks;
}
} // namespace

void setFramePhaseHooks(FramePhaseHooks hooks) { hooksStorage() = std::move(hooks); }
const FramePhaseHooks& framePhaseHooks() { return hooksStorage(); }

int ChangeNotifier::addListener(Listener listener) {
    const int id = _nextId++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void ChangeNotifier::removeListener(int id) { _listeners.erase(id); }

void ChangeNotifier::notifyListeners() {
    const FramePhaseHooks& hooks = framePhaseHooks();
    if (hooks.inBuildPhase && hooks.inBuildPhase() && hooks.afterCurrentFrame) {
        // The notifier may be gone by the end of the frame (a test resets a
        // service); a weak token keeps the late call from touching it.
        std::weak_ptr<int> alive = _alive;
        hooks.afterCurrentFrame([this, alive] {
            if (alive.lock()) callListeners();
        });
        return;
    }
    callListeners();
}

void ChangeNotifier::callListeners() {
    // A listener may add or remove listeners while being called.
    std::vector<Listener> listeners;
    listeners.reserve(_listeners.size());
    for (const auto& [id, l] : _listeners) listeners.push_back(l);
    for (const auto& l : listeners)
        if (l) l();
}

} // namespace norbrel
