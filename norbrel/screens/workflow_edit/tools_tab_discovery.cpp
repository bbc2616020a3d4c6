#include "norbrel/screens/workflow_edit/tools_tab.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/utils/app_logger.h"

#include <QRegularExpression>

#include <algorithm>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::InternalMcpEntry;
namespace rules = tools_tab;

namespace {

bool isRegistryType(const QString& type) { return type.startsWith(QLatin1String(rules::kRegistryPrefix)); }

// A key in a log line: an address shows only its host, a registry id itself.
QString keyForLog(const QString& key) { return key.contains(QLatin1String("://")) ? rules::hostAndPort(key) : key; }

// An error text for a log line: every address in it shows only its host and
// port, as its path or query may carry a key.
QString errorForLog(QString text) {
    static const QRegularExpression address(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]+"));
    QString out;
    qsizetype from = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(from, m.capturedStart() - from) + rules::hostAndPort(m.captured());
        from = m.capturedEnd();
    }
    return out + text.mid(from);
}

bool isHttpAddress(const QString& url) {
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// A listing's names as the editor keeps them: trimmed, without empty names
// or repeats, sorted.
QStringList cleanNames(const QStringList& names) {
    Json list = Json::array();
    for (const QString& n : names) list.push_back(n.toStdString());
    return rules::toolNamesFromListing(list);
}

// The own server record with this address, whose endpoint and keys a direct listing uses.
norbrel_api::McpToolConfig recordFor(const QString& url, const std::vector<norbrel_api::McpToolConfig>& own) {
    for (const auto& s : own)
        if (s.serverUrl() == url) return s;
    return norbrel_api::McpToolConfig(url);
}

using DirectLister = std::function<QCoro::Task<QStringList>(norbrel_api::McpToolConfig, mcp_core::CancelToken)>;

// The tool names of one server the task server runs: it is asked to start
// the server first (a failure there only warns), then for its tools.
// An http(s) key the task server gave no names for is listed directly
// (`direct`, none in the agent editor), with the own record's endpoint and keys.
QCoro::Task<QStringList> fetchToolNames(norbrel_api::ServerApiClient c, QString key, QString tag,
                                        DirectLister direct = {}, std::vector<norbrel_api::McpToolConfig> own = {},
                                        mcp_core::CancelToken cancel = {}) {
    try {
        auto starting = c.startMcpServer(key);
        co_await starting;
    } catch (const std::exception& e) {
        log.warning(tag + QStringLiteral("startMcpServer warning for ") + keyForLog(key) + QStringLiteral(": ") +
                    mcp_core::errorText(e));
    }
    try {
        auto reading = c.getMcpServerTools(key);
        const auto rows = co_await reading;
        Json list = Json::array();
        for (const Json& r : rows) list.push_back(r);
        const QStringList names = rules::toolNamesFromListing(list);
        if (!names.isEmpty() || !direct || !isHttpAddress(key)) co_return names;
    } catch (const std::exception& e) {
        log.warning(tag + QStringLiteral("getMcpServerTools failed for ") + keyForLog(key) + QStringLiteral(": ") +
                    errorForLog(mcp_core::errorText(e)));
    }
    if (!direct || !isHttpAddress(key) || cancel.isCancelled()) co_return QStringList{};
    try {
        auto listing = direct(recordFor(key, own), cancel);
        const QStringList names = co_await listing;
        co_return cleanNames(names);
    } catch (const std::exception& e) {
        log.info(tag + QStringLiteral("Direct testMcpServer fallback failed for ") + keyForLog(key) +
                 QStringLiteral(": ") + errorForLog(mcp_core::errorText(e)));
    }
    co_return QStringList{};
}

} // namespace

// A server switched on or off changes the tools the prompt is written from:
// they are read again first.
void ToolsTab::rediscoverForPrompt() {
    [](QPointer<ToolsTab> self) -> QCoro::Task<void> {
        auto pass = self->discover();
        co_await pass;
        if (self) Q_EMIT self->systemPromptGenerationRequested();
    }(QPointer<ToolsTab>(this));
}

QCoro::Task<void> ToolsTab::discover() {
    QPointer<ToolsTab> self(this);
    if (isAgentMode()) {
        auto pass = discoverForAgent();
        co_await pass;
        if (self) ++_finishedDiscoveries;
        co_return;
    }
    const int generation = ++_generation;
    // Own http(s) servers first, in both modes.
    const std::vector<norbrel_api::McpToolConfig> own = _state.fields().mcpServers;
    if (_env.listRemoteTools) {
        for (const auto& server : own) {
            const QString url = server.serverUrl();
            if (!isHttpAddress(url)) continue;
            if (!_discovered.value(url).isEmpty()) continue;
            QStringList names;
            try {
                auto listing = _env.listRemoteTools(server, _discoveryCancel);
                const QStringList listed = co_await listing;
                names = cleanNames(listed);
            } catch (const std::exception& e) {
                if (!self) co_return;
                log.info(QStringLiteral("[TaskEdit] Listing tools of ") + rules::hostAndPort(url) +
                         QStringLiteral(" failed: ") + errorForLog(mcp_core::errorText(e)));
                continue;
            }
            if (!self) co_return;
            if (generation != _generation) co_return;
            if (!names.isEmpty() && _discovered.value(url).isEmpty()) {
                _discovered.insert(url, names);
                Q_EMIT toolsChanged();
            }
        }
    }
    const bool remote = _env.serverMode && _env.serverMode();
    if (!remote) {
        discoverLocally();
        co_return;
    }
    const auto client = _env.serverClient ? _env.serverClient() : std::nullopt;
    if (!client) co_return;
    const auto fetch = [direct = _env.listRemoteTools, own, cancel = _discoveryCancel](norbrel_api::ServerApiClient c,
                                                                                       QString key) {
        return fetchToolNames(std::move(c), std::move(key), QStringLiteral("[TaskEdit] "), direct, own, cancel);
    };
    std::vector<norbrel_api::McpToolConfig> globals = _state.environment().globalServers;
    bool globalChanged = false;
    const QSet<QString> selected = _state.fields().selectedGlobalServerUrls;
    for (const auto& g : _state.environment().globalServers) {
        const QString url = g.serverUrl();
        if (!selected.contains(url)) continue;
        auto fetching = fetch(*client, url);
        const QStringList names = co_await fetching;
        if (!self) co_return;
        if (names.isEmpty()) continue;
        _discovered.insert(url, names);
        for (auto& copy : globals)
            if (copy.serverUrl() == url) {
                if (copy.discoveredTools() != names) {
                    copy = copy.copyWith({.discoveredTools = names});
                    globalChanged = true;
                }
                break;
            }
    }
    std::vector<norbrel_api::McpToolConfig> mine = own;
    bool ownChanged = false;
    for (auto& server : mine) {
        auto fetching = fetch(*client, server.serverUrl());
        const QStringList names = co_await fetching;
        if (!self) co_return;
        if (names.isEmpty()) continue;
        _discovered.insert(server.serverUrl(), names);
        if (server.discoveredTools() != names) {
            server = server.copyWith({.discoveredTools = names});
            ownChanged = true;
        }
    }
    for (const auto& entry : std::vector(_state.fields().internalMcps)) {
        if (!entry.enabled() || !isRegistryType(entry.mcpType())) continue;
        const QString id = entry.mcpType().mid(int(qstrlen(rules::kRegistryPrefix)));
        auto fetching = fetch(*client, id);
        const QStringList names = co_await fetching;
        if (!self) co_return;
        if (!names.isEmpty()) _discovered.insert(id, names);
    }
    if (globalChanged && _env.applyGlobalServers) _env.applyGlobalServers(globals);
    // A later pass has started: it decides the agent's list.
    if (generation != _generation) co_return;
    if (ownChanged && _state.fields().mcpServers == own) _state.fields().mcpServers = mine;
    Q_EMIT toolsChanged();
}

QCoro::Task<std::optional<std::vector<norbrel_api::GithubMcpServerDefinition>>> ToolsTab::fetchRemoteRegistryServers() {
    const auto client = _env.serverClient ? _env.serverClient() : std::nullopt;
    if (!client) co_return std::nullopt;
    const QString tag = _logTag; // the tab may be gone when the answer comes
    std::vector<norbrel_api::GithubMcpServerDefinition> defs;
    try {
        auto listing = client->listRegistryServers();
        const auto rows = co_await listing;
        for (const Json& row : rows) {
            auto d = norbrel_api::GithubMcpServerDefinition::fromJson(row);
            if (d.isInstalled() && d.isActive()) defs.push_back(std::move(d));
        }
    } catch (const std::exception& e) {
        log.warning(tag + QStringLiteral("Failed to load remote GitHub MCP servers: ") + mcp_core::errorText(e));
        co_return std::nullopt;
    }
    co_return defs;
}

QCoro::Task<void> ToolsTab::loadRemoteGithubMcpServers() {
    QPointer<ToolsTab> self(this);
    const bool remote = _env.serverMode && _env.serverMode();
    if (!remote) co_return;
    auto fetching = fetchRemoteRegistryServers();
    auto defs = co_await fetching;
    if (!self || !defs) co_return;
    _selectableGithubMcpServers = std::move(*defs);
    rebuild(true);
}

QCoro::Task<void> ToolsTab::discoverForAgent() {
    QPointer<ToolsTab> self(this);
    const bool remote = _env.serverMode && _env.serverMode();
    if (!remote) {
        discoverLocally();
        co_return;
    }
    const auto client = _env.serverClient ? _env.serverClient() : std::nullopt;
    if (!client) co_return;
    // The settings' order first, then any other selected address.
    QStringList urls;
    for (const auto& g : _state.environment().globalServers)
        if (_state.fields().selectedGlobalServerUrls.contains(g.serverUrl()) && !urls.contains(g.serverUrl()))
            urls << g.serverUrl();
    QStringList rest(_state.fields().selectedGlobalServerUrls.begin(), _state.fields().selectedGlobalServerUrls.end());
    rest.sort();
    for (const QString& url : rest)
        if (!urls.contains(url)) urls << url;
    for (const QString& url : urls) {
        auto fetching = fetchToolNames(*client, url, _logTag);
        const QStringList names = co_await fetching;
        if (!self) co_return;
        if (names.isEmpty()) continue;
        _discovered.insert(url, names);
        // Switched off while it was asked: nothing to record.
        if (!_state.fields().selectedGlobalServerUrls.contains(url)) continue;
        auto& records = _state.fields().mcpServers;
        const auto at = std::find_if(records.begin(), records.end(),
                                     [&](const norbrel_api::McpToolConfig& m) { return m.serverUrl() == url; });
        std::optional<norbrel_api::McpToolConfig> settings;
        for (const auto& g : _state.environment().globalServers)
            if (g.serverUrl() == url) {
                settings = g;
                break;
            }
        if (at == records.end()) {
            // An agent that had a record of it keeps the settings' copy a save writes, with the names.
            bool had = false;
            const int current = _state.currentIndex();
            if (current >= 0 && current < int(_state.agents().size()))
                for (const auto& m : _state.agents()[std::size_t(current)].mcpTools())
                    had = had || m.serverUrl() == url;
            if (had && settings) records.push_back(settings->copyWith({.discoveredTools = names}));
            else
                records.push_back(rules::discoveredGlobalRecord(url, names, settings, QStringLiteral("Global Server")));
        } else if (at->discoveredTools() != names) {
            *at = at->copyWith({.discoveredTools = names});
        } else {
            continue;
        }
        Q_EMIT toolsChanged();
    }
    for (const auto& entry : std::vector(_state.fields().internalMcps)) {
        if (!entry.enabled() || !isRegistryType(entry.mcpType())) continue;
        const QString id = entry.mcpType().mid(int(qstrlen(rules::kRegistryPrefix)));
        auto fetching = fetchToolNames(*client, id, _logTag);
        const QStringList names = co_await fetching;
        if (!self) co_return;
        if (names.isEmpty()) continue;
        _discovered.insert(id, names);
        Q_EMIT toolsChanged();
    }
}

// Installed registry servers without known names are started, asked and
// stopped, side by side; each one's names arrive on their own.
void ToolsTab::discoverLocally() {
    QPointer<ToolsTab> self(this);
    for (const auto& entry : _state.fields().internalMcps) {
        if (!entry.enabled() || !isRegistryType(entry.mcpType())) continue;
        const QString id = entry.mcpType().mid(int(qstrlen(rules::kRegistryPrefix)));
        if (!_env.findRegistryServer || !_env.discoverLocalTools) continue;
        const auto def = _env.findRegistryServer(id);
        if (!def || !def->isInstalled() || !_discovered.value(id).isEmpty() || _launched.contains(id)) continue;
        _launched.insert(id);
        [](QPointer<ToolsTab> tab, QString key, norbrel_api::GithubMcpServerDefinition d,
           std::function<QCoro::Task<QStringList>(norbrel_api::GithubMcpServerDefinition, mcp_core::CancelToken)> run,
           mcp_core::CancelToken cancel, QString tag) -> QCoro::Task<void> {
            QStringList names;
            try {
                auto discovering = run(std::move(d), std::move(cancel));
                names = co_await discovering;
            } catch (const std::exception& e) {
                log.info(tag + QStringLiteral("Tool discovery of ") + key + QStringLiteral(" failed: ") +
                         mcp_core::errorText(e));
            }
            // A page closed meanwhile takes no late names.
            if (!tab || names.isEmpty()) co_return;
            // Merged, never replacing what a pass stored before.
            if (tab->_discovered.value(key).isEmpty()) tab->_discovered.insert(key, names);
            Q_EMIT tab->toolsChanged();
        }(self, id, *def, _env.discoverLocalTools, _discoveryCancel, _logTag);
    }
}

} // namespace norbrel
