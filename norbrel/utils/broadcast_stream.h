#pragma once
// A broadcast stream of values: every listener registered at the moment a
// value is added receives it at once, on the adder's stack, in registration
// order. Nothing is buffered for listeners that arrive later. After close()
// no value is delivered and new listeners are not kept.
//
// One thread (the UI thread). A listener may cancel itself or others while a
// value is delivered; those cancelled before their turn do not receive it.

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace norbrel {

template <class T>
class BroadcastStream {
public:
    using Listener = std::function<void(const T&)>;

    // Gives an id for cancel(); 0 when the stream is closed.
    int listen(Listener listener) {
        if (_closed) return 0;
        const int id = _nextId++;
        (*_listeners)[id] = std::make_shared<Listener>(std::move(listener));
        return id;
    }
    void cancel(int id) { _listeners->erase(id); }

    bool hasListeners() const { return !_listeners->empty(); }
    bool isClosed() const { return _closed; }

    void add(const T& value) {
        if (_closed || _listeners->empty()) return;
        // A copy of the ids, so a listener may change the set while it runs.
        const auto listeners = _listeners;
        std::vector<int> ids;
        ids.reserve(listeners->size());
        for (const auto& [id, _] : *listeners) ids.push_back(id);
        for (int id : ids) {
            const auto it = listeners->find(id);
            if (it == listeners->end()) continue;
            const auto keep = it->second;
            (*keep)(value);
            if (_closed) return;
        }
    }

    void close() {
        _closed = true;
        _listeners->clear();
    }

private:
    std::shared_ptr<std::map<int, std::shared_ptr<Listener>>> _listeners =
        std::make_shared<std::map<int, std::shared_ptr<Listener>>>();
    int _nextId = 1;
    bool _closed = false;
};

} // namespace norbrel
