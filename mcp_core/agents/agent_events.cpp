/*
 * Carries a run's events from the engine to one reader through a shared channel: a queue, an
 * error, a closed flag and a wakeup. add queues and wakes, addError only stores, and close ends
 * the stream and wakes the reader, so an error has to be added before close to be seen.
 */
#include "mcp_core/agents/agent_events.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/error_text.h"

namespace mcp_core {

// _text is made from _error, not from the moved-from parameter; this relies on _error being
// declared first.
AgentErrorEvent::AgentErrorEvent(std::exception_ptr error)
    : _error(std::move(error)), _text(mcp_core::errorText(_error)) {}

namespace detail {
class AgentEventChannel {
public:
    std::deque<AgentEventPtr> queue;
    std::exception_ptr error;
    bool closed = false;
    Wakeup wakeup;
};
} // namespace detail

namespace {
// Holding the channel by value keeps it alive while a reader waits, even if the stream object
// goes.
QCoro::Task<std::optional<AgentEventPtr>> nextOf(std::shared_ptr<detail::AgentEventChannel> channel) {
    while (channel->queue.empty() && !channel->closed)
        (void)co_await waitForWakeup(&channel->wakeup, std::chrono::milliseconds(-1));
    // Queued events go out first, also after close; the error comes once they are read.
    if (!channel->queue.empty()) {
        AgentEventPtr event = std::move(channel->queue.front());
        channel->queue.pop_front();
        co_return event;
    }
    if (channel->error) std::rethrow_exception(channel->error);
    co_return std::nullopt;
}
} // namespace

AgentEventStream::AgentEventStream() : _channel(std::make_shared<detail::AgentEventChannel>()) {}
AgentEventStream::~AgentEventStream() = default;

QCoro::Task<std::optional<AgentEventPtr>> AgentEventStream::next() { return nextOf(_channel); }

bool AgentEventStream::isClosed() const { return _channel->closed; }
std::exception_ptr AgentEventStream::failure() const { return _channel->closed ? _channel->error : nullptr; }

void AgentEventStream::add(AgentEventPtr event) {
    if (_channel->closed || !event) return;
    _channel->queue.push_back(std::move(event));
    _channel->wakeup.post();
}

void AgentEventStream::addError(std::exception_ptr error) {
    if (_channel->closed) return;
    // The first error wins; later ones are dropped.
    if (!_channel->error) _channel->error = std::move(error);
}

void AgentEventStream::close() {
    if (_channel->closed) return;
    _channel->closed = true;
    _channel->wakeup.post();
}

} // namespace mcp_core
