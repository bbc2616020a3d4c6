#pragma once
// Who is using which on-device model: one count per model file, shared by
// every user in the process (workflow runs, the interactive task context of
// the run dialog and the conversations, any gateway set up on the model). A
// model is unloaded only while its count is zero, and a different model is
// loaded only once the one in the engine has no user left.
//
// A user is named by its address (a gateway, or the OnDeviceUser handle of a
// run) and holds at most one model at a time; it gives its share back with
// release, at the latest when it goes away. UI thread only.

#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace norbrel {

class LlmEmbeddedBackend;

class OnDeviceModelUsage {
public:
    // `user` now uses `path` (and no other model).
    static void hold(const void* user, const QString& path);
    static void release(const void* user);
    // The model `user` holds; empty when none.
    static QString heldBy(const void* user);
    // The users of `path` now.
    static int count(const QString& path);
    // Waits until `path` has no user left (true) or `limit` has passed or
    // `cancel` fired (false).
    static QCoro::Task<bool> waitUntilUnused(QString path, std::chrono::milliseconds limit,
                                             mcp_core::CancelToken cancel = {});
    // Waits until `backend` may load `path`: it holds that model already, no
    // model, or one without a user. Throws when another model is still in use
    // after `limit`; `modelName` names the wanted model in that error. A
    // cancel ends the wait with "CancelledException: Model load cancelled".
    // The error text of a load that found `loadedPath` still in use.
    static QString stillInUseMessage(const QString& loadedPath, const QString& modelName);
    static QCoro::Task<void> awaitTurnToLoad(std::shared_ptr<LlmEmbeddedBackend> backend, QString path,
                                             QString modelName, std::chrono::milliseconds limit,
                                             mcp_core::CancelToken cancel = {});
};

// The name under which a run holds its model. The run keeps it in a shared
// pointer, and so does any load that still works for the run after the run
// stopped waiting for it: its address names no one else until the last of
// them lets go, and then its share is given back. A run's own address could
// already be another run's once it has gone.
class OnDeviceUser {
public:
    OnDeviceUser() = default;
    ~OnDeviceUser() { OnDeviceModelUsage::release(this); }
    OnDeviceUser(const OnDeviceUser&) = delete;
    OnDeviceUser& operator=(const OnDeviceUser&) = delete;
};

} // namespace norbrel
