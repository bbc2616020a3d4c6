/*
 * Keeps a value, its status and a snapshot in step, and hands the snapshot to the repository
 * provider before changed() goes out. load() builds the value from the preferences and the secret
 * store; connecting, disconnecting and list edits write a store first and publish the matching
 * state afterwards through _setState. The work runs in coroutines that can resume after the
 * notifier is destroyed, so those that still need its members hold a QPointer and test it after a
 * wait. Answers from a server are queued and dropped when the state has moved to another target.
 */
#include "norbrel/providers/server_mode_notifier.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/runner/scheduler_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace norbrel {

namespace {

namespace J = mcp_core::json;
using norbrel_api::ServerApiClient;

QString key(const char* name) { return QString::fromLatin1(name); }

// An empty key becomes nullopt, so the client is built without a key. _loadRemoteRuntimeState
// turns it back into an empty string to compare it with the state.
ServerApiClient clientFor(const QString& url, const QString& apiKey) {
    return ServerApiClient(url, apiKey.isEmpty() ? std::nullopt : std::optional<QString>(apiKey));
}

// The given members of the server's external tool settings, as applyInMemory takes them.
struct RemoteExternalTools {
    std::optional<QString> catalogBaseUrl;
    std::optional<QString> catalogSource;
    std::vector<norbrel_api::McpToolConfig> selectedServers;
    std::optional<QString> smitheryApiKey;
};

RemoteExternalTools readExternalTools(const mcp_core::Json& settings) {
    RemoteExternalTools tools;
    if (!settings.is_object()) return tools;
    tools.catalogBaseUrl = J::optionalText(settings, "catalog_base_url");
    tools.catalogSource = J::optionalText(settings, "catalog_source");
    tools.smitheryApiKey = J::optionalText(settings, "smithery_api_key");
    // Entries that are not objects are skipped: of an object, a number and another object, two
    // reach fromJson.
    if (const mcp_core::Json* list = J::optionalList(settings, "selected_servers"))
        for (const auto& entry : *list)
            if (entry.is_object()) tools.selectedServers.push_back(norbrel_api::McpToolConfig::fromJson(entry));
    return tools;
}

} // namespace

bool ServerModeNotifier::isRemoteModeText(const std::optional<QString>& storedMode) {
    return storedMode && *storedMode == QLatin1String("remote");
}

// An unknown stored text comes back unchanged, so the result still has to go through
// isRemoteModeText before it decides anything.
QString ServerModeNotifier::storedServerMode() {
    try {
        return PreferencesStore::instance()->getString(key(kServerModeKey)).value_or(QStringLiteral("local"));
    } catch (const std::exception&) {
        return QStringLiteral("local");
    }
}

ServerModeNotifier::ScheduleControl ServerModeNotifier::ScheduleControl::defaults() {
    ScheduleControl control;
    // appScheduler() is called when the function runs, not when the control is built, so
    // constructing a notifier does not touch the scheduler.
    control.cancelAll = [] { return appScheduler().cancelAll(); };
    control.syncAllTasks = [](std::vector<norbrel_api::TaskSummary> tasks) {
        return appScheduler().syncAllTasks(std::move(tasks));
    };
    return control;
}

ServerModeNotifier::ServerModeNotifier(TaskRepositoryProvider& repositories, QObject* parent)
    : QObject(parent), _repositories(repositories), _schedule(ScheduleControl::defaults()) {}

// ---------------------------------------------------------------------------
// Building the state

QCoro::Task<void> ServerModeNotifier::load() {
    QPointer<ServerModeNotifier> self(this);
    try {
        const auto prefs = PreferencesStore::instance();
        const std::optional<QString> storedMode = prefs->getString(key(kServerModeKey));
        QString url = prefs->getString(key(kServerUrlKey)).value_or(QString());
        std::optional<QString> activeName = prefs->getString(key(kActiveConnectionNameKey));

        const std::optional<QString> storedList = co_await _readSecret(key(kServerConnectionsKey));
        if (!self) co_return;
        std::vector<ServerConnectionConfig> connections;
        if (storedList && !storedList->trimmed().isEmpty()) {
            try {
                connections = decodeServerConnections(*storedList);
            } catch (const std::exception&) {
                // The parser's message may quote the text, and the text holds keys.
                log.warning(
                    QStringLiteral("[ServerMode] Failed to decode server connections: the stored value is "
                                   "not a list of connections"));
                connections.clear();
            }
        }

        QString apiKey;
        QString storedKey;
        // With neither a connection nor a URL there is nothing a key could belong to, so the key
        // is not read.
        if (!connections.empty() || !url.isEmpty()) {
            storedKey = (co_await self->_readSecret(key(kServerApiKeyKey))).value_or(QString());
            if (!self) co_return;
        }
        // Example: an empty list with stored URL U and key K gives one entry holding U and K,
        // active under the default name. The block below then finds that entry with equal values,
        // so stale is false and nothing is written twice.
        if (connections.empty() && !url.isEmpty()) {
            // An older setup kept one server; it becomes the first named connection.
            apiKey = storedKey;
            connections.push_back({QString::fromLatin1(kDefaultConnectionName), url, apiKey});
            activeName = QString::fromLatin1(kDefaultConnectionName);
            // The list is stored before the name. If the run ends between the two writes, the next
            // load finds no entry for the stored name and falls back to the first one, which is
            // this connection.
            co_await self->_storeConnections(connections);
            if (!self) co_return;
            co_await prefs->setString(key(kActiveConnectionNameKey), *activeName);
            if (!self) co_return;
        }

        if (!connections.empty()) {
            std::optional<ServerConnectionConfig> active;
            // The loop has no early exit, so of two entries with the same name the later one
            // becomes active.
            if (activeName)
                for (const auto& c : connections)
                    if (c.name == *activeName) active = c;
            // The readers of the separately stored URL and key (index servers,
            // the settings vault) must find the active connection's values.
            const bool stale = !active || active->url != url || active->apiKey != storedKey;
            // The fallback comes after stale is computed: a stored name that matches no entry has
            // to be rewritten even when the first entry's URL and key equal the stored ones.
            if (!active) active = connections.front();
            if (stale) {
                co_await self->_storeActive(*active);
                if (!self) co_return;
            }
            // The list entry wins over the separately stored values. With stored URL U1 and an
            // active entry holding U2, the state gets U2, and _storeActive has just written U2
            // back.
            url = active->url;
            apiKey = active->apiKey;
            activeName = active->name;
        } else {
            // A name without any connection to name: start with none active.
            activeName.reset();
        }

        ServerModeState next;
        next.mode = isRemoteModeText(storedMode) ? ServerMode::remote : ServerMode::local;
        next.serverUrl = url;
        next.apiKey = apiKey;
        next.isConnected = false;
        next.connections = std::move(connections);
        next.activeConnectionName = activeName;

        // The state has to be published before the check starts, because results are applied only
        // while the status is ready and the value names this URL and key. QCoro tasks start at
        // once and keep running when their handle is dropped.
        if (next.isRemote() && !next.serverUrl.isEmpty()) {
            self->_setState(next);
            self->_hydrateRemoteRuntimeState(next); // runs on in the background
            co_return;
        }
        // Loaded before publishing, so a listener of changed() finds the local settings in place.
        // An exception here ends in the catch below and gives the error status.
        co_await self->_loadLocalRuntimeState();
        if (!self) co_return;
        self->_setState(std::move(next));
    } catch (const std::exception& e) {
        if (!self) co_return;
        log.warning(QStringLiteral("[ServerMode] Could not load the server mode: ") + mcp_core::errorText(e));
        // This path does not use _setState, which would mark the state ready and clear the error
        // text. The provider still gets a snapshot, so it learns of the failure.
        self->_value = ServerModeState{};
        self->_status = Status::error;
        self->_loadError = mcp_core::messageOf(e);
        self->_snapshot = ServerModeSnapshot{};
        self->_snapshot.status = ServerModeSnapshot::Status::Error;
        self->_repositories.setServerMode(self->_snapshot);
        Q_EMIT self->changed();
    }
}

// Loads one service after the other and catches nothing: when one throws, the later ones are not
// loaded and the exception reaches load(), disconnect() or removeConnection().
QCoro::Task<void> ServerModeNotifier::_loadLocalRuntimeState() {
    co_await LlmSettingsService::instance().load();
    co_await DataSourcesSettingsService::instance().load();
    co_await ExternalToolsSettingsService::instance().load();
}

// The result is the outcome of the authorization check alone; a settings request that fails is
// logged and does not change it. The client is taken by value because the coroutine can outlast
// the caller's own copy, and its URL and key identify the target that the answers belong to.
QCoro::Task<bool> ServerModeNotifier::_loadRemoteRuntimeState(ServerApiClient client,
                                                              std::optional<std::chrono::milliseconds> requestTimeout) {
    QPointer<ServerModeNotifier> self(this);
    const QString url = client.baseUrl();
    const QString apiKey = client.apiKey().value_or(QString());

    const bool connected =
        co_await client.validateAuthorization(requestTimeout.value_or(ServerApiClient::kAuthorizationTimeout));
    if (!self) co_return connected;
    // The lambda reads _value when it runs, not now, so a change made to the connection list in
    // between is kept.
    self->_applyIfCurrent(url, apiKey,
                          [self, connected] { self->_setState(self->_value.copyWith({.isConnected = connected})); });

    // Each kind of settings fails alone; the services keep what they had.
    const auto timeout = requestTimeout.value_or(ServerApiClient::kDefaultTimeout);
    try {
        mcp_core::Json llm = co_await client.getLlmSettings(timeout);
        if (!self) co_return connected;
        self->_applyIfCurrent(url, apiKey, [llm] { LlmSettingsService::instance().applyRemoteState(llm); });
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[ServerMode] Failed to load remote LLM settings: ") + mcp_core::errorText(e));
    }
    // Tested again after the catch, because a request that ends in an exception was also a wait
    // during which the notifier may have been destroyed.
    if (!self) co_return connected;
    try {
        mcp_core::Json dataSources = co_await client.getDataSourcesSettings(timeout);
        if (!self) co_return connected;
        self->_applyIfCurrent(url, apiKey,
                              [dataSources] { DataSourcesSettingsService::instance().applyRemoteState(dataSources); });
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[ServerMode] Failed to load remote data sources: ") + mcp_core::errorText(e));
    }
    if (!self) co_return connected;
    try {
        const mcp_core::Json settings = co_await client.getExternalToolsSettings(timeout);
        // Parsed inside the try, so an exception from a single entry leaves the external tools as
        // they were and is logged.
        RemoteExternalTools tools = readExternalTools(settings);
        if (!self) co_return connected;
        self->_applyIfCurrent(url, apiKey, [tools] {
            ExternalToolsSettingsService::instance().applyInMemory(tools.catalogBaseUrl, tools.catalogSource,
                                                                   tools.selectedServers, tools.smitheryApiKey);
        });
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("[ServerMode] Failed to load remote external tools: ") + mcp_core::errorText(e));
    }
    if (!self) co_return connected;
    // One turn of the event loop, so that what was scheduled above has run
    // before the caller goes on.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    co_return connected;
}

// Takes a copy of the state because load() returns while this is still running. The four calls to
// the server run in sequence with 12 seconds each, so a silent server can keep this busy for about
// 48 seconds.
QCoro::Task<void> ServerModeNotifier::_hydrateRemoteRuntimeState(ServerModeState tested) {
    QPointer<ServerModeNotifier> self(this);
    const bool connected =
        co_await _loadRemoteRuntimeState(clientFor(tested.serverUrl, tested.apiKey), kStartupRequestTimeout);
    if (!self) co_return;
    // Publishing the flag a second time emits changed() again after the settings were requested,
    // so listeners get a chance to read them.
    self->_applyIfCurrent(tested.serverUrl, tested.apiKey,
                          [self, connected] { self->_setState(self->_value.copyWith({.isConnected = connected})); });
}

// The key counts as well as the URL: once a connection's key has been edited, an answer obtained
// with the old key no longer matches. Nothing matches while the status is loading or error.
bool ServerModeNotifier::_isCurrentTarget(const QString& url, const QString& apiKey) const {
    return _status == Status::ready && _value.isRemote() && _value.serverUrl == url && _value.apiKey == apiKey;
}

void ServerModeNotifier::_applyIfCurrent(const QString& url, const QString& apiKey, std::function<void()> apply) {
    // The target is compared inside the queued call, not when it is queued. If the answer of
    // server A arrives and the state moves to B before the next turn, A's settings are dropped.
    // Passing this as the context object makes Qt discard the call when the notifier is destroyed,
    // which is why the lambda can use it directly.
    QTimer::singleShot(0, this, [this, url, apiKey, apply = std::move(apply)] {
        if (_isCurrentTarget(url, apiKey)) apply();
    });
}

// ---------------------------------------------------------------------------
// Connecting and disconnecting

QCoro::Task<bool> ServerModeNotifier::connect(ServerConnectionConfig connection,
                                              std::function<void(ServerConnectPhase)> onPhase) {
    QPointer<ServerModeNotifier> self(this);
    // onPhase is a by-value parameter kept in the coroutine's frame, so the reference stays valid
    // across the waits below.
    const auto report = [&onPhase](ServerConnectPhase phase) {
        if (onPhase) onPhase(phase);
    };
    report(ServerConnectPhase::connecting);
    const ServerApiClient client = clientFor(connection.url, connection.apiKey);
    log.info(QStringLiteral("[ServerMode] Connecting to ") + connection.name + QStringLiteral(" (") +
             loggableServerOrigin(connection.url) + QStringLiteral(")..."));

    const bool reachable = co_await client.ping();
    if (!self || !reachable) co_return false;
    const bool accepted = co_await client.validateAuthorization(ServerApiClient::kAuthorizationTimeout);
    log.info(QStringLiteral("[ServerMode] Connection ") + (accepted ? QStringLiteral("OK") : QStringLiteral("FAILED")));
    // Both checks come before the first write, so a refused target leaves the stores and the state
    // as they were. A false further down means that the notifier was destroyed partway.
    if (!self || !accepted) co_return false;

    co_await PreferencesStore::instance()->setString(key(kServerModeKey), serverModeText(ServerMode::remote));
    if (!self) co_return false;
    co_await self->_storeActive(connection);
    if (!self) co_return false;
    // The connection list is left alone here; putting a new connection into it is the work of
    // addConnection(). The state has to name the target before the settings are pulled, or
    // _applyIfCurrent would drop them.
    self->_setState(self->_value.copyWith({.mode = ServerMode::remote,
                                           .serverUrl = connection.url,
                                           .apiKey = connection.apiKey,
                                           .isConnected = true,
                                           .activeConnectionName = connection.name}));

    report(ServerConnectPhase::loadingSettings);
    co_await self->_loadRemoteRuntimeState(client);
    if (!self) co_return true;
    // The timers are stopped after the switch has succeeded, so a failed connect leaves the local
    // schedules armed.
    co_await self->_schedule.cancelAll();
    report(ServerConnectPhase::done);
    co_return true;
}

QCoro::Task<void> ServerModeNotifier::disconnect() {
    QPointer<ServerModeNotifier> self(this);
    co_await PreferencesStore::instance()->setString(key(kServerModeKey), serverModeText(ServerMode::local));
    if (!self) co_return;
    // Goes local before the local settings are loaded. From then on _isCurrentTarget is false, so
    // remote settings still on their way cannot replace the local ones.
    self->_setState(self->_value.copyWith({.mode = ServerMode::local, .isConnected = false}));
    co_await self->_loadLocalRuntimeState();
    if (!self) co_return;
    co_await self->_rearmLocalSchedules();
}

QCoro::Task<void> ServerModeNotifier::_rearmLocalSchedules() {
    QPointer<ServerModeNotifier> self(this);
    std::vector<norbrel_api::TaskSummary> tasks = co_await TaskDatabaseService::instance().getTaskSummaries();
    if (!self) co_return;
    co_await self->_schedule.syncAllTasks(std::move(tasks));
}

QCoro::Task<void> ServerModeNotifier::_switchActiveWhileRemote(ServerConnectionConfig target) {
    QPointer<ServerModeNotifier> self(this);
    const bool connected = co_await connect(target);
    if (!self || connected) co_return;
    // The new target failed its check: it stays the active connection, but
    // the application works locally until the user connects again.
    co_await self->_storeActive(target);
    if (!self) co_return;
    self->_setState(
        self->_value.copyWith({.serverUrl = target.url, .apiKey = target.apiKey, .activeConnectionName = target.name}));
    co_await self->disconnect();
}

// ---------------------------------------------------------------------------
// The connection list

QCoro::Task<void> ServerModeNotifier::addConnection(ServerConnectionConfig connection) {
    // Until the state is ready, _value.connections does not hold the stored list. With A and B
    // stored, adding C while loading would write a list of C alone. The edit and remove methods
    // start with the same test for this reason.
    if (_status != Status::ready) co_return;
    QPointer<ServerModeNotifier> self(this);
    std::vector<ServerConnectionConfig> list = _value.connections;
    list.push_back(connection);
    // A refused keyring write is handled inside _writeSecret, so the connection still enters the
    // state.
    co_await _storeConnections(list);
    if (!self) co_return;
    self->_setState(self->_value.copyWith({.connections = std::move(list)}));
    log.info(QStringLiteral("[ServerMode] Added connection: ") + connection.name);
}

QCoro::Task<void> ServerModeNotifier::editConnection(QString oldName, ServerConnectionConfig connection) {
    if (_status != Status::ready) co_return;
    QPointer<ServerModeNotifier> self(this);
    std::vector<ServerConnectionConfig> list = _value.connections;
    for (auto& c : list)
        if (c.name == oldName) c = connection;
    co_await _storeConnections(list);
    if (!self) co_return;
    self->_setState(self->_value.copyWith({.connections = std::move(list)}));
    log.info(QStringLiteral("[ServerMode] Edited connection from ") + oldName + QStringLiteral(" to ") +
             connection.name);

    // The active name has not been touched by the list change, so it can still be compared with
    // the old name. With no active connection the two differ and the method ends here.
    if (self->_value.activeConnectionName != oldName) co_return;
    // A pure rename needs no server check and takes the plain path below even in server mode. The
    // new name must still be stored, because load() finds the active connection by name.
    const bool targetChanged = self->_value.serverUrl != connection.url || self->_value.apiKey != connection.apiKey;
    if (self->_value.isRemote() && targetChanged) {
        co_await self->_switchActiveWhileRemote(connection);
        co_return;
    }
    co_await self->_storeActive(connection);
    if (!self) co_return;
    self->_setState(self->_value.copyWith(
        {.serverUrl = connection.url, .apiKey = connection.apiKey, .activeConnectionName = connection.name}));
}

QCoro::Task<void> ServerModeNotifier::removeConnection(QString name) {
    if (_status != Status::ready) co_return;
    QPointer<ServerModeNotifier> self(this);
    std::vector<ServerConnectionConfig> list;
    for (const auto& c : _value.connections)
        if (c.name != name) list.push_back(c);
    // Both flags are taken before the first wait, so they describe the state the removal started
    // from.
    const bool wasActive = _value.activeConnectionName == name;
    const bool wasRemote = _value.isRemote();
    co_await _storeConnections(list);
    if (!self) co_return;
    log.info(QStringLiteral("[ServerMode] Removed connection: ") + name);

    if (!wasActive) {
        self->_setState(self->_value.copyWith({.connections = std::move(list)}));
        co_return;
    }
    if (!list.empty()) {
        // Copied out first, because the list is moved into the state on the next line.
        const ServerConnectionConfig next = list.front();
        self->_setState(self->_value.copyWith({.connections = std::move(list)}));
        // Example: with A, B and C listed and A active, removing A makes B the candidate. In
        // server mode B has to pass the connect check; in local mode it becomes active without a
        // request.
        if (wasRemote) {
            co_await self->_switchActiveWhileRemote(next);
            co_return;
        }
        co_await self->_storeActive(next);
        if (!self) co_return;
        self->_setState(
            self->_value.copyWith({.serverUrl = next.url, .apiKey = next.apiKey, .activeConnectionName = next.name}));
        co_return;
    }

    // The last connection went while it was active: local mode, nothing active.
    const auto prefs = PreferencesStore::instance();
    // The mode goes first: if the run ends before the next write, the following start finds local
    // mode and not server mode without a URL.
    co_await prefs->setString(key(kServerModeKey), serverModeText(ServerMode::local));
    if (!self) co_return;
    QStringList cleared;
    cleared << key(kServerUrlKey) << key(kActiveConnectionNameKey);
    // The URL has to go as well. With an empty list, a URL left behind would make the next load()
    // build a default connection from it again.
    co_await prefs->remove(std::move(cleared));
    if (!self) co_return;
    const QString noKey;
    // An empty value makes _writeSecret remove the entry.
    co_await self->_writeSecret(key(kServerApiKeyKey), noKey);
    if (!self) co_return;
    ServerModeState next = self->_value.copyWith({.mode = ServerMode::local,
                                                  .serverUrl = QString(),
                                                  .apiKey = QString(),
                                                  .isConnected = false,
                                                  .connections = std::move(list),
                                                  .clearActiveConnectionName = true});
    self->_setState(std::move(next));
    if (!wasRemote) co_return;
    // Leaving server mode this way is a disconnect as well.
    co_await self->_loadLocalRuntimeState();
    if (!self) co_return;
    co_await self->_rearmLocalSchedules();
}

// ---------------------------------------------------------------------------
// Stores

QCoro::Task<void> ServerModeNotifier::_storeActive(ServerConnectionConfig connection) {
    // The three values are written one by one. If the run ends in between, with B's URL stored
    // beside the name A, the next load() sees that A's entry has a different URL and writes A's
    // values back.
    QPointer<ServerModeNotifier> self(this);
    const auto prefs = PreferencesStore::instance();
    co_await prefs->setString(key(kServerUrlKey), connection.url);
    if (!self) co_return;
    co_await prefs->setString(key(kActiveConnectionNameKey), connection.name);
    if (!self) co_return;
    co_await self->_writeSecret(key(kServerApiKeyKey), connection.apiKey);
}

QCoro::Task<void> ServerModeNotifier::_storeConnections(std::vector<ServerConnectionConfig> connections) {
    co_await _writeSecret(key(kServerConnectionsKey), encodeServerConnections(connections));
}

QCoro::Task<void> ServerModeNotifier::_writeSecret(QString name, QString value) {
    if (_secretsInMemoryOnly) co_return;
    QPointer<ServerModeNotifier> self(this);
    const auto storage = SecureStorage::instance();
    try {
        // Removing on an empty value keeps the former connection's key from staying behind when
        // the new active connection has none.
        if (value.isEmpty()) co_await storage->remove(name);
        else co_await storage->write(name, value);
    } catch (const SecureStorageError&) {
        if (self) self->_secureStorageFailed();
    }
}

// The caller gets nullopt both for a failed read and for an entry without a value; the difference
// is that a failure also switches this notifier to keeping secrets in memory.
QCoro::Task<std::optional<QString>> ServerModeNotifier::_readSecret(QString name) {
    if (_secretsInMemoryOnly) co_return std::nullopt;
    QPointer<ServerModeNotifier> self(this);
    const auto storage = SecureStorage::instance();
    auto reading = storage->tryRead(name);
    SecureStorage::ReadOutcome read = co_await reading;
    if (!read.failed()) co_return std::move(read.value);
    if (self) self->_secureStorageFailed();
    co_return std::nullopt;
}

void ServerModeNotifier::_secureStorageFailed() {
    if (_secretsInMemoryOnly) return;
    // Set before the signal goes out, so a slot that causes another write already finds storage
    // switched off. Later failures return at the test above, which limits the warning and the
    // signal to one per notifier.
    _secretsInMemoryOnly = true;
    const QString message = QString::fromLatin1(kSecureStorageUnavailable);
    log.warning(message);
    Q_EMIT secureStorageUnavailable(message);
}

// Value, status and snapshot are complete before anyone is told, and the provider is told before
// the listeners, so a slot that asks for a repository or a client meets the new mode.
// serverApiClient() reads the snapshot and not the value, so the two must be changed together.
// Equal states are not filtered out: changed() is emitted on each call.
void ServerModeNotifier::_setState(ServerModeState state) {
    _value = std::move(state);
    _status = Status::ready;
    _loadError.clear();
    _snapshot.status = ServerModeSnapshot::Status::Ready;
    _snapshot.remote = _value.isRemote();
    _snapshot.serverUrl = _value.serverUrl;
    _snapshot.apiKey = _value.apiKey;
    _repositories.setServerMode(_snapshot);
    Q_EMIT changed();
}

} // namespace norbrel
