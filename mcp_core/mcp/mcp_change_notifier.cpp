/*
 * Keeps callbacks in one vector of shared handles, appended on adding and matched by pointer on
 * removal, so a caller must hold its handle to unsubscribe.
 */
#include "mcp_core/mcp/mcp_change_notifier.h"

#include <algorithm>

namespace mcp_core {

McpChangeNotifier::Listener McpChangeNotifier::makeListener(Callback callback) {
    return std::make_shared<const Callback>(std::move(callback));
}

void McpChangeNotifier::addListener(const Listener& listener) {
    // Null handles are dropped here, so notifyListeners can dereference each entry unchecked.
    if (listener) _listeners.push_back(listener);
}

McpChangeNotifier::Listener McpChangeNotifier::addListener(Callback callback) {
    auto handle = makeListener(std::move(callback));
    addListener(handle);
    return handle;
}

void McpChangeNotifier::removeListener(const Listener& listener) {
    auto it = std::find(_listeners.begin(), _listeners.end(), listener);
    if (it != _listeners.end()) _listeners.erase(it);
}

void McpChangeNotifier::notifyListeners() {
    const auto snapshot = _listeners; // the handles keep removed callbacks alive for this pass
    // Calling an empty std::function would throw; a listener's own exception ends the pass.
    for (const auto& listener : snapshot)
        if (*listener) (*listener)();
}

void McpChangeNotifier::dispose() { _listeners.clear(); }

} // namespace mcp_core
