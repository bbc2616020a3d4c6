// The tool servers: the server list, the enabled tool names, the clients of
// the tool manager and the per-server tool cache.
#include "mcp_ui_core/playground_controller.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/mcp/local_mcp_client.h"
#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/logging.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace mcp_ui_core {

using mcp_core::MCPClientDef;
using mcp_core::MCPClientDefPtr;
using mcp_core::McpServerConfig;
using mcp_core::MCPTool;

namespace {

// Each call builds its own FilteredLog, so the free functions and callbacks of this file can log
// without holding a logger or a controller.
void debugLog(const QString& message) { mcp_core::logging::FilteredLog{}.debug(message); }

// A function-local static, built on first use and shared by every controller in the process. While
// it is empty, makeClient leaves the timings of MCPClientOptions at their defaults.
std::optional<mcp_core::MCPClientTimings>& testTimings() {
    static std::optional<mcp_core::MCPClientTimings> timings;
    return timings;
}

// Builds the client without connecting it; _connectClientAndCacheTools does that later. A local
// server returns early, so endpoint, credentials and test timings apply to remote servers alone.
// Both log callbacks capture the name by value, because they live on in the client after the
// config reference has ended.
std::shared_ptr<mcp_core::MCPClient> makeClient(const McpServerConfig& server) {
    const QString name = server.name();
    if (server.isLocal()) {
        return std::make_shared<mcp_core::LocalMCPClient>(server, [name](const QString& message, bool) {
            debugLog(QStringLiteral("[Playground Local MCP Log: ") + name + QStringLiteral("] ") + message);
        });
    }
    mcp_core::MCPClientOptions options;
    options.mcpEndpoint = server.mcpEndpoint();
    options.bearerToken = server.apiKey();
    options.apiPassword = server.apiPassword();
    if (testTimings()) options.timings = *testTimings();
    options.logCallback = [name](const QString& message, bool) {
        debugLog(QStringLiteral("[Playground MCP Log: ") + name + QStringLiteral("] ") + message);
    };
    return std::make_shared<mcp_core::MCPClient>(server.url(), std::move(options));
}

// False for an empty tool list, which is why runSyncOnce tests for an empty cache separately
// before it enables anything.
bool anyNameIn(const std::vector<MCPTool>& tools, const QSet<QString>& names) {
    return std::any_of(tools.begin(), tools.end(), [&](const MCPTool& t) { return names.contains(t.name()); });
}

void addNames(QSet<QString>& set, const std::vector<MCPTool>& tools) {
    for (const auto& t : tools) set.insert(t.name());
}

// Runs a save the caller does not wait for; its failure is only logged.
QCoro::Task<void> saveEnabledUnawaited(std::shared_ptr<McpPlaygroundStorageDelegate> delegate, QSet<QString>& set) {
    try {
        // The delegate reads the set before it first suspends.
        co_await delegate->saveEnabledTools(set);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[Playground] Failed to save the enabled tools: ") + mcp_core::errorText(e));
    }
}

} // namespace

// The counters let one run serve many requests. If request 1 is running when 2 and 3 arrive, the
// run ends with completed = 1, which is too low for either; the next run takes target 3, and its
// end releases both. The state is shared, so a suspended coroutine can still read it after the
// controller is gone.
struct PlaygroundController::SyncState {
    std::uint64_t requested = 0;
    std::uint64_t completed = 0;
    bool running = false;
    mcp_core::Wakeup wakeup;
};

std::shared_ptr<PlaygroundController::SyncState> PlaygroundController::makeSyncState() {
    return std::make_shared<SyncState>();
}

// Waiters test life->disposed only when they are woken. Without this post after a disposal they
// would stay suspended, as no further run would wake them.
void PlaygroundController::wakeSyncWaiters() { _sync->wakeup.post(); }

// The first caller becomes the runner and loops until no request is open; callers that come in
// meanwhile only wait. An error of the runner's first pass is rethrown to that caller, while
// errors of later passes are logged. Waiters return normally either way, so a normal return does
// not prove that the connections succeeded.
QCoro::Task<void> PlaygroundController::_syncMcpServers() {
    const LifePtr life = _life;
    const auto sync = _sync;
    const std::uint64_t wanted = ++sync->requested;
    debugLog(QStringLiteral("[Playground] Tool server synchronisation requested (") + QString::number(wanted) +
             QStringLiteral(")"));
    if (sync->running) {
        // Served by the run after the current one, together with every other
        // request made meanwhile.
        while (!life->disposed && sync->completed < wanted) {
            auto woken = mcp_core::waitForWakeup(&sync->wakeup, std::chrono::milliseconds(-1));
            co_await woken;
        }
        co_return;
    }
    sync->running = true;
    std::exception_ptr failure;
    bool first = true;
    while (!life->disposed && sync->completed < sync->requested) {
        // Taken before the run starts. A request that arrives during the run may have changed the
        // server list after it was read, so it must not count as served by this run.
        const std::uint64_t target = sync->requested;
        try {
            co_await runSyncOnce(life);
        } catch (...) {
            if (first) failure = std::current_exception();
            else
                debugLog(QStringLiteral("[Playground] Tool server synchronisation failed: ") +
                         mcp_core::errorText(std::current_exception()));
        }
        first = false;
        // Advanced after a failed run too. Otherwise the loop would repeat the same failing run
        // without end and the waiters would never be released.
        sync->completed = target;
        sync->wakeup.post();
    }
    // Reached on failure as well, since the loop catches what a run throws. If the flag stayed
    // set, every later request would wait for a runner that no longer exists.
    sync->running = false;
    if (failure) std::rethrow_exception(failure);
}

// Replaces all clients of the manager by new ones built from the current list. Every wait is
// followed by a check of life, because the members may be gone when the coroutine resumes; only
// the shared pointers copied at the top stay usable by themselves.
QCoro::Task<void> PlaygroundController::runSyncOnce(LifePtr life) {
    const auto delegate = _storageDelegate;
    const auto manager = _mcpManager;

    // The configs are copied because _servers can change while the loop below is suspended. A
    // remote server whose URL is blank is left out; a local one needs no URL.
    std::vector<McpServerConfig> selected;
    for (const auto& s : _servers)
        if (s.enabled() && (s.isLocal() || !s.url().trimmed().isEmpty())) selected.push_back(s);

    bool changed = false;
    std::vector<MCPClientDefPtr> defs;
    for (const auto& server : selected) {
        auto cached = co_await delegate->loadCachedServerTools(server.id());
        if (life->disposed) co_return;
        auto def = std::make_shared<MCPClientDef>(MCPClientDef{server.id(), makeClient(server), server.name(), cached});
        // A cached server with none of its tools enabled gets all of them; one enabled name is
        // enough to leave the set alone. With cached tools a and b, an enabled set of {c} becomes
        // {a, b, c}, while {a} stays {a}.
        if (!cached.empty() && !anyNameIn(cached, _enabledTools)) {
            addNames(_enabledTools, cached);
            changed = true;
        }
        defs.push_back(std::move(def));
    }

    // The old clients stay registered while the caches load and go only once their replacements
    // are ready. They are disconnected before clear() drops them from the manager.
    co_await manager->disconnectAll();
    if (life->disposed) co_return;
    manager->clear();
    for (const auto& def : defs) manager->registerClient(def);

    if (!defs.empty()) {
        // A QCoro task starts running when it is created, so this loop starts all connections
        // before the next one waits for any. One slow server therefore does not hold back the
        // start of the others. The returned error texts are dropped: a server that cannot be
        // reached does not fail the synchronisation.
        std::vector<QCoro::Task<QString>> connecting;
        for (const auto& def : defs) connecting.push_back(_connectClientAndCacheTools(def, def->name, life));
        for (auto& task : connecting) co_await std::move(task);
        if (life->disposed) co_return;
    }

    // Catches clients that connected but reported no tools: _connectClientAndCacheTools returns
    // before it marks those as initialised.
    for (const auto& def : manager->clients()) {
        if (def->client && def->client->isConnected() && !_initializedClients.contains(def->id)) {
            _initializedClients.insert(def->id);
            changed = true;
        }
    }
    if (changed) {
        co_await delegate->saveInitializedClients(_initializedClients);
        if (life->disposed) co_return;
        co_await delegate->saveEnabledTools(_enabledTools);
        if (life->disposed) co_return;
    }
    // The connections changed what the manager offers.
    notifyListeners();
}

// Returns the error text on failure and an empty string otherwise, also when the server offers no
// tools or the controller was disposed meanwhile. The cache on disk and the definition are
// replaced only after a discovery that found something, so an empty answer keeps the earlier
// tools.
QCoro::Task<QString> PlaygroundController::_connectClientAndCacheTools(MCPClientDefPtr def, QString serverName,
                                                                       LifePtr life, mcp_core::CancelToken cancel) {
    const auto delegate = _storageDelegate;
    // Both flags are read before the connect, so they describe the server as it was before this
    // discovery adds names and sets the mark.
    const bool wasInitialized = _initializedClients.contains(def->id);
    const bool anyEnabled = anyNameIn(def->availableTools(), _enabledTools);
    try {
        const auto client = def->client;
        co_await client->connect(cancel);
        if (life->disposed) co_return QString();
        const auto discovered = client->availableTools();
        if (discovered.empty()) co_return QString();
        co_await delegate->saveCachedServerTools(def->id, discovered);
        if (life->disposed) co_return QString();
        def->cachedTools = discovered;
        // A new server, or one with nothing enabled, gets all discovered tools. For a known server
        // with tool a enabled, a newly discovered tool c stays off until the user enables it.
        if (!wasInitialized || !anyEnabled) {
            addNames(_enabledTools, discovered);
            co_await delegate->saveEnabledTools(_enabledTools);
            if (life->disposed) co_return QString();
        }
        _initializedClients.insert(def->id);
        co_await delegate->saveInitializedClients(_initializedClients);
    } catch (const std::exception& e) {
        const QString failure = mcp_core::errorText(e);
        if (!life->disposed)
            debugLog(QStringLiteral("[Playground] Failed to connect/discover tools for ") + serverName +
                     QStringLiteral(": ") + failure);
        co_return failure;
    }
    co_return QString();
}

// Called before the synchronisation so that cached tools are enabled without waiting for a
// connection. With no cache the initialised mark is removed instead, which makes the next
// successful discovery enable everything it finds.
QCoro::Task<void> PlaygroundController::preEnableServer(McpServerConfig server, LifePtr life) {
    const auto delegate = _storageDelegate;
    const auto cached = co_await delegate->loadCachedServerTools(server.id());
    if (life->disposed) co_return;
    if (!cached.empty()) {
        addNames(_enabledTools, cached);
        co_await delegate->saveEnabledTools(_enabledTools);
    } else {
        _initializedClients.remove(server.id());
    }
}

// Must run before the synchronisation, which drops the client of a disabled or removed server from
// the manager. Names come from both the cache and the live definition, as either may hold some the
// other lacks.
QCoro::Task<void> PlaygroundController::removeServerToolNames(QString id, LifePtr life) {
    const auto delegate = _storageDelegate;
    const auto cached = co_await delegate->loadCachedServerTools(id);
    if (life->disposed) co_return;
    QSet<QString> names;
    addNames(names, cached);
    for (const auto& def : _mcpManager->clients())
        if (def->id == id) addNames(names, def->availableTools());
    if (names.isEmpty()) co_return;
    _enabledTools.subtract(names);
    co_await delegate->saveEnabledTools(_enabledTools);
}

// Saves the list the caller has already changed in memory. The callback hears the outcome here,
// before any tool work, so its receiver need not wait for connections. The rethrow ends the
// calling method, so a change that was not stored never reaches the enabled tools or the
// synchronisation.
QCoro::Task<void> PlaygroundController::storeServerList(LifePtr life, std::function<void()> undo, ServerStored stored) {
    const auto delegate = _storageDelegate;
    try {
        co_await delegate->saveServers(_servers);
    } catch (...) {
        // The list in memory stays what is stored.
        if (!life->disposed) undo();
        if (stored) stored(mcp_core::errorText(std::current_exception()));
        throw;
    }
    if (stored) stored(std::nullopt);
}

QCoro::Task<void> PlaygroundController::addServer(McpServerConfig config, ServerStored stored) {
    const LifePtr life = _life;
    _servers.push_back(config);
    // An added entry is the last of its id.
    auto storing = storeServerList(
        life,
        [this, id = config.id()] {
            const auto it = std::find_if(_servers.rbegin(), _servers.rend(),
                                         [&](const McpServerConfig& s) { return s.id() == id; });
            // base() of a reverse iterator points one element further on, so the iterator is
            // advanced first. For a match at index 2 of three entries, it.base() is the end and
            // std::next(it).base() is index 2.
            if (it != _servers.rend()) _servers.erase(std::next(it).base());
        },
        std::move(stored));
    co_await std::move(storing);
    if (life->disposed) co_return;
    if (config.enabled()) {
        co_await preEnableServer(config, life);
        if (life->disposed) co_return;
    }
    co_await _syncMcpServers();
    if (life->disposed) co_return;
    notifyListeners();
}

// An unknown id saves nothing and reports no error. For a known one, only a change of the enabled
// flag touches the tool names; other edits go straight to the synchronisation, which rebuilds the
// client with the new config.
QCoro::Task<void> PlaygroundController::updateServer(McpServerConfig config, ServerStored stored) {
    const LifePtr life = _life;
    auto it =
        std::find_if(_servers.begin(), _servers.end(), [&](const McpServerConfig& s) { return s.id() == config.id(); });
    if (it == _servers.end()) {
        if (stored) stored(std::nullopt);
        co_return;
    }
    // Copied because the entry is overwritten next and the iterator may no longer be valid after
    // the save has suspended.
    const McpServerConfig before = *it;
    *it = config;
    auto storing = storeServerList(life, putBack(before), std::move(stored));
    co_await std::move(storing);
    if (life->disposed) co_return;
    if (!before.enabled() && config.enabled()) co_await preEnableServer(config, life);
    else if (before.enabled() && !config.enabled()) co_await removeServerToolNames(config.id(), life);
    if (life->disposed) co_return;
    co_await _syncMcpServers();
    if (life->disposed) co_return;
    notifyListeners();
}

// Unlike updateServer, this does not compare with the earlier state: switching on a server that is
// already on enables its cached tools again.
QCoro::Task<void> PlaygroundController::toggleServer(QString id, bool enabled, ServerStored stored) {
    const LifePtr life = _life;
    auto it = std::find_if(_servers.begin(), _servers.end(), [&](const McpServerConfig& s) { return s.id() == id; });
    if (it == _servers.end()) {
        if (stored) stored(std::nullopt);
        co_return;
    }
    const McpServerConfig before = *it;
    *it = it->copyWith({.enabled = enabled});
    const McpServerConfig server = *it;
    auto storing = storeServerList(life, putBack(before), std::move(stored));
    co_await std::move(storing);
    if (life->disposed) co_return;
    if (enabled) co_await preEnableServer(server, life);
    else co_await removeServerToolNames(id, life);
    if (life->disposed) co_return;
    co_await _syncMcpServers();
    if (life->disposed) co_return;
    notifyListeners();
}

QCoro::Task<void> PlaygroundController::removeServer(QString id, ServerStored stored) {
    const LifePtr life = _life;
    const auto at =
        std::find_if(_servers.begin(), _servers.end(), [&](const McpServerConfig& s) { return s.id() == id; });
    // An id the list does not hold still loses the tool names cached under it.
    std::optional<McpServerConfig> before;
    std::ptrdiff_t index = 0;
    if (at != _servers.end()) {
        before = *at;
        index = at - _servers.begin();
        _servers.erase(at);
    }
    // The list is stored before the server's tools are dropped from the
    // enabled set: a removal that cannot be stored leaves both as they were.
    auto storing = storeServerList(
        life,
        [this, index, before] {
            // The list may have shrunk during the save, so the position is clamped. An entry taken
            // from index 2 goes back at index 1 if only one entry is left; begin() + 2 would lie
            // past the end.
            if (before)
                _servers.insert(_servers.begin() + std::min<std::ptrdiff_t>(index, std::ssize(_servers)), *before);
        },
        std::move(stored));
    co_await std::move(storing);
    if (life->disposed) co_return;
    co_await removeServerToolNames(id, life);
    if (life->disposed) co_return;
    co_await _syncMcpServers();
    if (life->disposed) co_return;
    notifyListeners();
}

// Looks the entry up by id when it runs instead of keeping an iterator, so changes to the list
// during the save do no harm, and an entry removed meanwhile is not added again. It uses this, so
// it may run only while the controller lives, which storeServerList checks.
std::function<void()> PlaygroundController::putBack(McpServerConfig before) {
    return [this, before = std::move(before)] {
        for (auto& s : _servers)
            if (s.id() == before.id()) s = before;
    };
}

// Affects remote clients made afterwards; existing ones keep the timings they were built with. An
// empty value restores the defaults.
void PlaygroundController::setClientTimingsForTests(std::optional<mcp_core::MCPClientTimings> timings) {
    testTimings() = std::move(timings);
}

// An empty result covers success, a cancelled or disposed wait, a server without a client and one
// that is already connected; only a failed connect gives text.
QCoro::Task<QString> PlaygroundController::connectServer(QString id, mcp_core::CancelToken cancel) {
    const LifePtr life = _life;
    auto find = [this, &id]() -> MCPClientDefPtr {
        for (const auto& def : _mcpManager->clients())
            if (def->id == id) return def;
        return nullptr;
    };
    if (!find()) {
        // The synchronisation makes the client; a cancel ends only the wait for it.
        auto syncing = mcp_core::awaitUnless(_syncMcpServers(), cancel);
        co_await syncing;
        if (life->disposed) co_return QString();
    }
    if (life->disposed || cancel.isCancelled()) co_return QString();
    // Looked up again after the wait, because a synchronisation clears the manager and registers
    // new definitions.
    const auto def = find();
    if (!def || !def->client || def->client->isConnected()) co_return QString();
    // The token ends this connect alone: when it waits for one the tool sync
    // started, that one goes on for the sync.
    QString failure = co_await _connectClientAndCacheTools(def, def->name, life, cancel);
    if (life->disposed) co_return QString();
    notifyListeners();
    co_return failure;
}

void PlaygroundController::startSaveEnabledTools() {
    if (_life->disposed) return;
    saveEnabledUnawaited(_storageDelegate, _enabledTools);
}

// The controller is passed as a parameter because parameters are copied into the coroutine frame.
// A capture would live in the lambda object, a temporary that is gone after this statement while
// the coroutine may still be suspended.
void PlaygroundController::startSync() {
    if (_life->disposed) return;
    [](PlaygroundController* self) -> QCoro::Task<void> {
        try {
            co_await self->_syncMcpServers();
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("[Playground] Tool server synchronisation failed: ") + mcp_core::errorText(e));
        }
    }(this);
}

// The set is changed before the save starts, since the save reads it at once. The same order holds
// in the two methods below.
void PlaygroundController::toggleToolEnabled(const QString& name, bool enabled) {
    if (enabled) _enabledTools.insert(name);
    else _enabledTools.remove(name);
    startSaveEnabledTools();
    startSync();
    notifyListeners();
}

// Only adds names; it never switches one off.
void PlaygroundController::toggleToolsEnabled(const QStringList& names) {
    for (const auto& name : names) _enabledTools.insert(name);
    startSaveEnabledTools();
    startSync();
    notifyListeners();
}

void PlaygroundController::updateEnabledTools(const QSet<QString>& names) {
    _enabledTools = names;
    startSaveEnabledTools();
    startSync();
    notifyListeners();
}

void PlaygroundController::addLocalTools(const mcp_core::McpLocalToolList& tools) {
    bool added = false;
    for (const auto& tool : tools) {
        // The first tool of a name wins. The test also sees tools added earlier in this loop, so a
        // name that occurs twice in the argument is added once.
        if (mcp_core::findLocalTool(_localTools, tool->name())) continue;
        _localTools.push_back(tool);
        added = true;
    }
    if (added) notifyListeners();
}

// Replaces the whole list without the duplicate check of addLocalTools, and notifies even if
// nothing changed.
void PlaygroundController::updateLocalTools(mcp_core::McpLocalToolList tools) {
    _localTools = std::move(tools);
    notifyListeners();
}

} // namespace mcp_ui_core
