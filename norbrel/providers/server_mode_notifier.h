#pragma once
// The server-mode state (serverModeProvider): local or remote, the active
// connection's URL and key, whether the last check reached the server, and
// the user's named connections. Every change is handed to the task
// repository provider, and the skill and sub-agent stores read it through the
// lookup the root view records, so every data service follows the mode.
//
// Connecting checks the server (/health, then a read of its LLM settings with
// the key), makes the connection the active remote one, pulls the server's
// settings into the running settings services without storing them, and
// stops the local schedule timers. Disconnecting goes back to the local
// settings and arms the local tasks' schedules again.
//
// Stores: the mode, the active URL and the active name in the preferences
// store; the active key and the connection list (which carries keys) only in
// secure storage. Without a usable keyring both stay in memory for the run.
//
// Everything runs on the UI thread. What a check against the server brings
// back is applied on a later turn of the event loop and only while the state
// still names the server and key that were checked, so a switch made in the
// meantime is never overridden.

#include "norbrel/providers/task_providers.h"
#include "norbrel/services/server_mode/server_mode_state.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace norbrel {

class ServerModeNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kServerModeKey = "server_mode";                             // preferences
    static constexpr const char* kServerUrlKey = "server_url";                               // preferences
    static constexpr const char* kActiveConnectionNameKey = "active_server_connection_name"; // preferences
    static constexpr const char* kServerApiKeyKey = "server_api_key";                        // secure storage
    static constexpr const char* kServerConnectionsKey = "server_connections";               // secure storage
    static constexpr const char* kDefaultConnectionName = "Default Server";
    // Every request of the start-up check in server mode.
    static constexpr std::chrono::milliseconds kStartupRequestTimeout{12000};

    static constexpr const char* kSecureStorageUnavailable =
        "[ServerMode] Secure storage unavailable; connections kept until the application ends";

    // Only this exact text selects server mode; an absent key and every
    // other text mean local.
    static bool isRemoteModeText(const std::optional<QString>& storedMode);
    // The stored mode as the start-up reads it ("local" when absent or unreadable).
    static QString storedServerMode();

    // The local schedule timers, as a switch of mode stops and re-arms them.
    // defaults() is the application's scheduler.
    struct ScheduleControl {
        std::function<QCoro::Task<void>()> cancelAll;
        std::function<QCoro::Task<void>(std::vector<norbrel_api::TaskSummary>)> syncAllTasks;
        static ScheduleControl defaults();
    };

    enum class Status { loading, error, ready };

    // Feeds `repositories` with every change.
    explicit ServerModeNotifier(TaskRepositoryProvider& repositories, QObject* parent = nullptr);

    void setScheduleControl(ScheduleControl control) { _schedule = std::move(control); }

    Status status() const { return _status; }
    // The failure of load(), when status() is error.
    const QString& loadError() const { return _loadError; }
    // The state; the initial value (local, nothing saved) until load() completed.
    const ServerModeState& current() const { return _value; }
    // What the task providers read of it.
    const ServerModeSnapshot& state() const { return _snapshot; }
    bool isRemote() const { return _status == Status::ready && _value.isRemote(); }
    // serverApiClientProvider: the client of the active connection, none in
    // local mode, without a URL, or while loading.
    std::optional<norbrel_api::ServerApiClient> serverApiClient() const { return serverApiClientFor(_snapshot); }

    // Builds the state from the stores (once per run): reads the connection
    // list, moves an old single-server setup into a "Default Server"
    // connection, settles the active connection. In server mode the state is
    // given at once and the server is checked in the background; in local
    // mode the local settings are reloaded first. A failure leaves the
    // state in error, which counts as local. Never raises.
    QCoro::Task<void> load();

    // Makes `connection` the active remote connection when the server answers
    // and accepts its key; reports each phase reached. False changes nothing.
    QCoro::Task<bool> connect(ServerConnectionConfig connection, std::function<void(ServerConnectPhase)> onPhase = {});
    // Back to local mode: stores "local", reloads the local settings and arms
    // the schedules of the local tasks again. Connections, URL, key and the
    // active name stay. Failures of the reload reach the caller, the mode
    // already local.
    QCoro::Task<void> disconnect();

    // The list of connections. In server mode a change of the active
    // connection's target (URL or key, or another connection taking its place
    // on removal) is checked like connect before any request uses it; a
    // target that fails goes to local mode as disconnect does.
    QCoro::Task<void> addConnection(ServerConnectionConfig connection);
    QCoro::Task<void> editConnection(QString oldName, ServerConnectionConfig connection);
    QCoro::Task<void> removeConnection(QString name);

Q_SIGNALS:
    void changed();
    // The keyring refused a write or read: connections and key stay in memory.
    void secureStorageUnavailable(const QString& message);

protected:
    void _setState(ServerModeState state);

private:
    QCoro::Task<void> _loadLocalRuntimeState();
    // Checks the key and pulls the server's settings into the running
    // services; every request with `requestTimeout` when given. The
    // connected flag.
    QCoro::Task<bool> _loadRemoteRuntimeState(norbrel_api::ServerApiClient client,
                                              std::optional<std::chrono::milliseconds> requestTimeout = std::nullopt);
    QCoro::Task<void> _hydrateRemoteRuntimeState(ServerModeState tested);

    // The state names this remote target.
    bool _isCurrentTarget(const QString& url, const QString& apiKey) const;
    // Runs `apply` on a later turn when the state still names the target then.
    void _applyIfCurrent(const QString& url, const QString& apiKey, std::function<void()> apply);

    // Makes `target` active in server mode through the connect check; on failure local mode.
    QCoro::Task<void> _switchActiveWhileRemote(ServerConnectionConfig target);
    QCoro::Task<void> _rearmLocalSchedules();
    QCoro::Task<void> _storeActive(ServerConnectionConfig connection);
    QCoro::Task<void> _storeConnections(std::vector<ServerConnectionConfig> connections);
    QCoro::Task<void> _writeSecret(QString key, QString value);
    QCoro::Task<std::optional<QString>> _readSecret(QString key);
    void _secureStorageFailed();

    TaskRepositoryProvider& _repositories;
    ScheduleControl _schedule;
    Status _status = Status::loading;
    QString _loadError;
    ServerModeState _value;
    ServerModeSnapshot _snapshot;
    // After the keyring failed once, secrets stay in memory for the run, so a
    // partial list is never written over the stored one later.
    bool _secretsInMemoryOnly = false;
};

} // namespace norbrel
