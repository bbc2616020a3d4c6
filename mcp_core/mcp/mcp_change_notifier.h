#pragma once
// The agent library's own listener list: the base of the MCP clients and of the
// client registry. Listeners are callbacks without arguments.

#include <functional>
#include <memory>
#include <vector>

namespace mcp_core {

class McpChangeNotifier {
public:
    using Callback = std::function<void()>;
    // A listener is identified by its handle, since callbacks cannot be compared:
    // adding one handle twice gives two entries, removing it takes the first.
    using Listener = std::shared_ptr<const Callback>;

    static Listener makeListener(Callback callback);

    McpChangeNotifier() = default;
    McpChangeNotifier(const McpChangeNotifier&) = delete;
    McpChangeNotifier& operator=(const McpChangeNotifier&) = delete;
    virtual ~McpChangeNotifier() = default;

    void addListener(const Listener& listener);
    // Wraps the callback in a new handle, adds it and returns the handle.
    Listener addListener(Callback callback);
    // Removes the first occurrence of the handle; nothing when absent.
    void removeListener(const Listener& listener);
    // Calls every listener of the list as it was when the pass began, in order;
    // additions and removals made by a listener count from the next pass.
    void notifyListeners();
    // Empties the list.
    virtual void dispose();

    int listenerCount() const { return static_cast<int>(_listeners.size()); }

private:
    std::vector<Listener> _listeners;
};

} // namespace mcp_core
