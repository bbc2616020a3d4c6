#pragma once
// The read-first rule of the script libraries in server mode. Every
// server-mode change of such a library sends the task server the library's
// whole list, which replaces the server's; so the change is made on a list
// read from that server. A list held from elsewhere (the local store, another
// server, no read yet) is read from the server first, and when that read
// fails nothing may be pushed: the read's error is the reason.
//
// The shell-script, JavaScript-tool and Python-tool libraries keep their list
// through this base, and so does any caller that pushes one of their lists
// itself (the Python editor's server set-up). UI thread only.

#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace norbrel {

class ServerListHold {
public:
    virtual ~ServerListHold() = default;

    // Reads the server's list unless it is the one held; gives why it could
    // not be read ("not read" when the read left no reason), none when the
    // library now holds that server's list. The library's own load error
    // stays as its loads left it.
    QCoro::Task<std::optional<QString>> holdServerList(norbrel_api::ServerApiClient client);

    // Why the last load failed (the list then stays as it was); none after one that worked.
    const std::optional<QString>& lastLoadError() const { return _lastLoadError; }

protected:
    // Reads the server's list into the library and never throws: on success
    // `_heldServer` becomes the client's base URL, on failure `_lastLoadError`
    // says why.
    virtual QCoro::Task<void> readServerList(norbrel_api::ServerApiClient client) = 0;
    // What keeps the library alive while the read runs (its own shared pointer; may be null).
    virtual std::shared_ptr<const void> keepAlive() = 0;

    std::optional<QString> _lastLoadError;
    // The base URL of the task server whose list the library holds; empty when it is not a server's.
    QString _heldServer;
};

} // namespace norbrel
