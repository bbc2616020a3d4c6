#include "mcp_core/utils/cancel_token.h"

#include <map>
#include <utility>
#include <vector>

namespace mcp_core {

struct CancelToken::Registration::State {
    bool cancelled = false;
    int nextId = 1;
    std::map<int, std::function<void()>> callbacks;
};

CancelToken::Registration::Registration(Registration&& other) noexcept
    : _state(std::move(other._state)), _id(std::exchange(other._id, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        _state = std::move(other._state);
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

CancelToken::Registration::~Registration() { reset(); }

void CancelToken::Registration::reset() {
    if (auto s = _state.lock()) s->callbacks.erase(_id);
    _state.reset();
    _id = 0;
}

CancelToken::CancelToken() : _state(std::make_shared<Registration::State>()) {}

void CancelToken::cancel() {
    auto keep = _state;
    if (keep->cancelled) return;
    keep->cancelled = true;
    // A callback may unregister others or itself; take them all out first.
    std::vector<std::function<void()>> callbacks;
    for (auto& [id, cb] : keep->callbacks) callbacks.push_back(std::move(cb));
    keep->callbacks.clear();
    for (auto& cb : callbacks) cb();
}

bool CancelToken::isCancelled() const { return _state->cancelled; }

CancelToken::Registration CancelToken::onCancel(std::function<void()> callback) const {
    if (_state->cancelled) {
        callback();
        return {};
    }
    const int id = _state->nextId++;
    _state->callbacks.emplace(id, std::move(callback));
    return Registration(_state, id);
}

} // namespace mcp_core
