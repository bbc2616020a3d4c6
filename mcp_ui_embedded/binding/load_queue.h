#pragma once
// Loads of one adapter run one at a time, in arrival order. Each caller waits
// for its turn; the turn passes on when the load holding it finishes, and the
// next caller learns how the load just before it ended.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_ui_embedded/binding/settlement.h"

#include <QCoroTask>
#include <QString>

#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace mcp_ui_embedded {

class LoadQueue {
public:
    struct Finished {
        QString path;
        std::exception_ptr error; // null: the load succeeded
    };

    // Completes when this caller holds the turn, with the load that finished
    // last while it waited (none when it did not wait). The holder must call
    // finish() exactly once. A caller still waiting when `cancel` fires leaves
    // the queue and fails with "CancelledException: Model load cancelled"; it
    // never holds the turn.
    QCoro::Task<std::optional<Finished>> waitTurn(mcp_core::CancelToken cancel = {});
    void finish(Finished outcome);
    bool busy() const { return _held; }
    // Forgets every waiter (tests' reset); they never resume.
    void reset();

private:
    bool _held = false;
    std::optional<Finished> _last;
    std::deque<std::shared_ptr<Settlement<Done>>> _waiters;
};

} // namespace mcp_ui_embedded
