#pragma once
// A list of listeners called after each announced change of a settings
// service. A change announced while the UI is building and laying out a frame
// is delivered once that frame has ended, so no listener redraws in the
// middle of a layout pass.

#include <functional>
#include <map>
#include <memory>

namespace norbrel {

// The UI's frame phase, as the settings services see it. The widget UI has
// no build phase of its own, so by default every announcement is delivered at
// once; a view that lays out in frames installs its own hooks.
struct FramePhaseHooks {
    std::function<bool()> inBuildPhase;                           // nullptr: never
    std::function<void(std::function<void()>)> afterCurrentFrame; // nullptr: run at once
};
void setFramePhaseHooks(FramePhaseHooks hooks);
const FramePhaseHooks& framePhaseHooks();

class ChangeNotifier {
public:
    using Listener = std::function<void()>;

    ChangeNotifier() = default;
    virtual ~ChangeNotifier() = default;
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;

    // Gives an id for removeListener.
    int addListener(Listener listener);
    void removeListener(int id);
    bool hasListeners() const { return !_listeners.empty(); }

    // Calls every listener, at once or after the current frame (see above).
    void notifyListeners();

private:
    void callListeners();

    std::map<int, Listener> _listeners;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    int _nextId = 1;
};

} // namespace norbrel
