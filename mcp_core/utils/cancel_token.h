#pragma once
// A cancel token shared by the caller that may cancel and the work that listens.
// Copies share one state. Use it on one thread (the thread running the work):
// cancel() runs the registered callbacks at once, on the caller's stack.

#include <functional>
#include <memory>

namespace mcp_core {

class CancelToken {
public:
    // Unregisters its callback when destroyed; move-only.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();
        void reset();

    private:
        friend class CancelToken;
        struct State;
        Registration(std::weak_ptr<State> state, int id) : _state(std::move(state)), _id(id) {}
        std::weak_ptr<State> _state;
        int _id = 0;
    };

    CancelToken();

    void cancel();
    bool isCancelled() const;
    // The callback runs once when the token is cancelled, or right away when it already is.
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;

private:
    std::shared_ptr<Registration::State> _state;
};

} // namespace mcp_core
