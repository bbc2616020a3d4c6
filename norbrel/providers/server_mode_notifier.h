#pragma once
// The server-mode state (serverModeProvider): local or remote, and for remote
// the task server's URL and key. Every change is handed to the task
// repository provider, and the skill and sub-agent stores read it through the
// lookup the root view records, so every data service follows the mode.
//
// So far it only loads the stored mode; connecting, disconnecting and the
// saved connections come with the server settings.

#include "norbrel/providers/task_providers.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace norbrel {

class ServerModeNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kServerModeKey = "server_mode";      // preferences: "local" or "remote"
    static constexpr const char* kServerUrlKey = "server_url";        // preferences
    static constexpr const char* kServerApiKeyKey = "server_api_key"; // secure storage

    // Only this exact text selects server mode; an absent key and every
    // other text mean local.
    static bool isRemoteModeText(const std::optional<QString>& storedMode);
    // The stored mode as the start-up reads it ("local" when absent or unreadable).
    static QString storedServerMode();

    // Feeds `repositories` with every change.
    explicit ServerModeNotifier(TaskRepositoryProvider& repositories, QObject* parent = nullptr);

    // Loading until load() has completed.
    const ServerModeSnapshot& state() const { return _state; }
    bool isRemote() const { return _state.status == ServerModeSnapshot::Status::Ready && _state.remote; }
    // serverApiClientProvider: the client of the active connection, none in local mode.
    std::optional<norbrel_api::ServerApiClient> serverApiClient() const { return serverApiClientFor(_state); }

    // Reads `server_mode`, `server_url` and the secure-store `server_api_key`.
    // A failure leaves the state in error, which counts as local. Never raises.
    QCoro::Task<void> load();
    // Back to local mode: stores "local" and sets the state to local. The
    // server settings complete it (local settings reloaded, schedules re-armed).
    QCoro::Task<void> disconnect();

Q_SIGNALS:
    void changed();

protected:
    void _setState(ServerModeSnapshot state);

private:
    TaskRepositoryProvider& _repositories;
    ServerModeSnapshot _state;
};

} // namespace norbrel
