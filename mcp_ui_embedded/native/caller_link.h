#pragma once
// How a decode worker hands results back: queued calls onto the thread that
// started the work, in the order they were posted, settling a result the
// starting coroutine awaits (binding/settlement.h). The worker only ever holds
// weak references, so a caller that went away simply receives nothing.

#include "mcp_ui_embedded/binding/settlement.h"

#include <functional>
#include <memory>

namespace mcp_ui_embedded {

class CallerLink {
public:
    // Binds to the calling thread.
    CallerLink();
    // Thread-safe: runs `fn` on the bound thread after every earlier post;
    // once that thread has ended (the program is exiting), drops it.
    void post(std::function<void()> fn) const;

    struct Anchor;

private:
    std::shared_ptr<Anchor> _anchor;
};

} // namespace mcp_ui_embedded
