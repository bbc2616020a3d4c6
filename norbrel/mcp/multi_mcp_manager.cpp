#include "norbrel/mcp/multi_mcp_manager.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/utils/app_logger.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
using norbrel_api::MCPContent;
namespace json = mcp_core::json;

namespace {

const QString kListTools = u"mcp_list_tools"_s;
const QString kCallTool = u"mcp_call_tool"_s;

bool listsTool(const std::vector<norbrel_api::MCPTool>& tools, const QString& name) {
    return std::any_of(tools.begin(), tools.end(), [&](const auto& t) { return t.name() == name; });
}

QString trimEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && mcp_core::isTrimWhitespace(text.at(end - 1))) --end;
    return text.left(end);
}

// The description up to its first ". ", cut to 140 characters.
QString summaryOf(const norbrel_api::MCPTool& tool) {
    QString summary = tool.description().value_or(u"No description"_s);
    const qsizetype stop = summary.indexOf(u". "_s);
    if (stop >= 0) summary = summary.left(stop);
    summary = mcp_core::trimWhitespace(summary);
    if (summary.size() > 140) summary = summary.left(140) + u"..."_s;
    return summary;
}

QStringList parameterNames(const norbrel_api::MCPTool& tool) {
    QStringList names;
    if (!tool.inputSchema() || !tool.inputSchema()->is_object()) return names;
    const auto it = tool.inputSchema()->find("properties");
    if (it == tool.inputSchema()->end() || !it->is_object()) return names;
    for (const auto& [key, value] : it->items()) names << QString::fromStdString(key);
    return names;
}

// Keeps the tools the predicate accepts, unless that would keep none.
void narrow(std::vector<norbrel_api::MCPTool>& tools, const std::function<bool(const norbrel_api::MCPTool&)>& keep) {
    std::vector<norbrel_api::MCPTool> kept;
    std::copy_if(tools.begin(), tools.end(), std::back_inserter(kept), keep);
    if (!kept.empty()) tools = std::move(kept);
}

} // namespace

// ---- MCPClientDef ----

QString MCPClientDef::displayLabel() const { return label.value_or(id); }

std::vector<norbrel_api::MCPTool> MCPClientDef::availableTools() const {
    const QString prefix = u"MCPClientDef("_s + id + u"): "_s;
    log.info(prefix + u"Accessing client.availableTools..."_s);
    if (!client) {
        log.warning(prefix + u"availableTools is not a List, got null"_s);
        return {};
    }
    try {
        auto tools = client->availableTools();
        log.info(prefix + u"Got "_s + QString::number(tools.size()) + u" tools"_s);
        return tools;
    } catch (...) {
        log.warning(prefix + u"Failed to get tools: "_s + mcp_core::errorText(std::current_exception()));
        return {};
    }
}

QCoro::Task<norbrel_api::MCPToolResult> MCPClientDef::callTool(QString toolName, Json arguments) const {
    // The definition is often a copy that dies with its caller's statement.
    const ToolSourcePtr source = client;
    const QString ownId = id;
    try {
        if (!source) throw std::logic_error("no client object");
        auto call = source->callTool(std::move(toolName), std::move(arguments));
        co_return co_await call;
    } catch (...) {
        log.warning(u"MCPClientDef("_s + ownId + u"): callTool failed: "_s +
                    mcp_core::errorText(std::current_exception()));
        throw;
    }
}

QCoro::Task<void> MCPClientDef::connect() const {
    const ToolSourcePtr source = client;
    if (!source) co_return;
    try {
        auto connecting = source->connect();
        co_await connecting;
    } catch (...) {
        // A source that cannot connect keeps its state; the next call tries again.
    }
}

QCoro::Task<void> MCPClientDef::disconnect() const {
    const ToolSourcePtr source = client;
    if (!source) co_return;
    try {
        auto disconnecting = source->disconnect();
        co_await disconnecting;
    } catch (...) {}
}

bool MCPClientDef::isConnected() const {
    try {
        return client && client->isConnected();
    } catch (...) {
        return false;
    }
}

// ---- MultiMCPManager ----

MultiMCPManager::MultiMCPManager() = default;

MultiMCPManager::~MultiMCPManager() { _stopListening(); }

const norbrel_api::MCPTool& MultiMCPManager::mcpListToolsDef() {
    static const norbrel_api::MCPTool def = [] {
        Json properties = Json::object();
        properties["server_name"] = {{"type", "string"},
                                     {"description", "Optional filter to list tools from a specific server only."}};
        properties["query"] = {{"type", "string"},
                               {"description", "Optional search keyword or capability query to filter tools."}};
        Json schema = Json::object();
        schema["type"] = "object";
        schema["properties"] = std::move(properties);
        return norbrel_api::MCPTool(
            kListTools,
            u"List all available tools across connected MCP servers and local extensions with their descriptions "
            "and parameter summaries. Use this to discover specialized tools when needed without cluttering the "
            "initial context."_s,
            std::move(schema));
    }();
    return def;
}

const norbrel_api::MCPTool& MultiMCPManager::mcpCallToolDef() {
    static const norbrel_api::MCPTool def = [] {
        Json properties = Json::object();
        properties["tool_name"] = {{"type", "string"}, {"description", "The exact name of the tool to invoke."}};
        properties["arguments"] = {{"type", "object"},
                                   {"description", "Key-value map of arguments to pass to the tool."}};
        Json schema = Json::object();
        schema["type"] = "object";
        schema["properties"] = std::move(properties);
        schema["required"] = Json::array({"tool_name", "arguments"});
        return norbrel_api::MCPTool(
            kCallTool, u"Invoke an MCP or local tool by name using the parameters discovered from mcp_list_tools."_s,
            std::move(schema));
    }();
    return def;
}

void MultiMCPManager::registerClient(MCPClientDef def) {
    Entry entry{std::move(def), 0};
    if (entry.def.client) {
        if (ChangeNotifier* notifier = entry.def.client->changeNotifier()) {
            std::weak_ptr<int> alive = _alive;
            entry.listenerId = notifier->addListener([this, alive] {
                if (!alive.lock()) return;
                _dropCache();
                _notify();
            });
        }
    }
    _entries.push_back(std::move(entry));
    _dropCache();
    _notify();
}

MCPToolList MultiMCPManager::allAvailableTools() const {
    if (_cache) return _cache;
    auto merged = std::make_shared<std::vector<MCPTool>>();
    QSet<QString> seen;
    for (const auto& entry : _entries) {
        try {
            for (auto& tool : entry.def.availableTools()) {
                if (seen.contains(tool.name())) {
                    log.info(u"Duplicate tool name \""_s + tool.name() + u"\" from \""_s + entry.def.id +
                             u"\" — skipped to avoid LLM API errors"_s);
                    continue;
                }
                seen.insert(tool.name());
                merged->push_back(std::move(tool));
            }
        } catch (...) {
            log.warning(u"Error getting tools from client "_s + entry.def.id + u": "_s +
                        mcp_core::errorText(std::current_exception()));
        }
    }
    _cache = std::move(merged);
    return _cache;
}

QCoro::Task<MCPToolList> MultiMCPManager::availableToolsWithEmbeddings() {
    MCPToolList merged = allAvailableTools();
    const auto embedding = getClient(u"embedding"_s);
    if (!embedding || !embedding->isConnected()) co_return merged;
    const ToolSourcePtr source = embedding->client;
    try {
        auto asking = source->embedTools(*merged);
        auto answer = co_await asking;
        log.info(u"Received "_s + QString::number(answer ? answer->size() : 0) +
                 u" tools with pre-computed embeddings"_s);
        if (answer) co_return std::make_shared<const std::vector<MCPTool>>(std::move(*answer));
    } catch (...) {
        log.warning(u"Failed to get embeddings from server: "_s + mcp_core::errorText(std::current_exception()));
    }
    co_return merged;
}

QString MultiMCPManager::_resolveToolName(const QString& requested) const {
    // An empty name is part of every name: matching it would call a tool the
    // model never named.
    if (requested.isEmpty()) return requested;
    const MCPToolList tools = allAvailableTools();
    QStringList names;
    for (const auto& tool : *tools) {
        if (tool.name() == requested) return requested;
        names << tool.name();
    }
    auto single = [&](auto related) -> std::optional<QString> {
        std::optional<QString> found;
        int count = 0;
        for (const auto& name : names) {
            if (!related(name)) continue;
            ++count;
            found = name;
        }
        return count == 1 ? found : std::nullopt;
    };
    if (auto byPrefix = single([&](const QString& n) { return n.startsWith(requested) || requested.startsWith(n); }))
        return *byPrefix;
    if (auto byContainment = single([&](const QString& n) { return n.contains(requested) || requested.contains(n); }))
        return *byContainment;

    const QStringList tokenList = requested.split(u'_');
    const QSet<QString> tokens(tokenList.begin(), tokenList.end());
    QString best;
    int bestCount = 0;
    for (const auto& name : names) {
        int count = 0;
        for (const auto& part : name.split(u'_'))
            if (tokens.contains(part)) ++count;
        if (count > bestCount) {
            bestCount = count;
            best = name;
        }
    }
    return bestCount >= 2 ? best : requested;
}

QCoro::Task<norbrel_api::MCPToolResult> MultiMCPManager::callTool(QString toolName, Json arguments) {
    log.info(u"MultiMCPManager: Calling tool "_s + toolName);
    if (!arguments.is_object()) arguments = Json::object();

    if (toolName == kListTools) {
        auto listing = _listTools(std::move(arguments));
        co_return co_await listing;
    }

    if (toolName == kCallTool) {
        const QString target = json::optionalText(arguments, "tool_name").value_or(QString());
        Json targetArguments = Json::object();
        if (const Json* given = json::find(arguments, "arguments"); given && given->is_object())
            targetArguments = *given;
        log.info(u"⚡ [mcp_call_tool] Delegating dynamic execution to tool: \""_s + target + u"\""_s);
        auto delegated = callTool(target, std::move(targetArguments));
        co_return co_await delegated;
    }

    const QString resolved = _resolveToolName(toolName);
    if (resolved != toolName)
        log.info(u"MultiMCPManager: Fuzzy-resolved tool \""_s + toolName + u"\" → \""_s + resolved + u"\""_s);

    // Routing reads each source's live list, so a call reaches a source that
    // offers the tool now.
    const std::vector<MCPClientDef> defs = clients();
    for (const MCPClientDef& def : defs) {
        if (!listsTool(def.availableTools(), resolved)) continue;
        if (!def.isConnected()) {
            log.info(def.displayLabel() + u" not connected, attempting to reconnect..."_s);
            auto reconnecting = reconnectServer(def.id);
            co_await reconnecting;
        }
        log.info(u"Routing to "_s + def.displayLabel() + u": "_s + resolved);
        auto call = def.callTool(resolved, std::move(arguments));
        co_return co_await call;
    }
    throw std::runtime_error(("Tool not found: " + toolName).toStdString());
}

QCoro::Task<norbrel_api::MCPToolResult> MultiMCPManager::_listTools(Json arguments) {
    const QString query =
        mcp_core::trimWhitespace(json::optionalText(arguments, "query").value_or(QString()).toLower());
    const QString server =
        mcp_core::trimWhitespace(json::optionalText(arguments, "server_name").value_or(QString()).toLower());

    const MCPToolList merged = allAvailableTools();
    std::vector<MCPTool> tools;
    std::copy_if(merged->begin(), merged->end(), std::back_inserter(tools),
                 [](const MCPTool& t) { return t.name() != kListTools && t.name() != kCallTool; });

    if (!server.isEmpty()) {
        const std::vector<MCPClientDef> defs = clients();
        std::vector<std::vector<MCPTool>> listed;
        listed.reserve(defs.size());
        for (const auto& def : defs) listed.push_back(def.availableTools());
        auto ownerOf = [&](const MCPTool& tool) -> const MCPClientDef* {
            for (std::size_t i = 0; i < defs.size(); ++i)
                if (listsTool(listed[i], tool.name())) return &defs[i];
            return defs.empty() ? nullptr : &defs.front();
        };
        narrow(tools, [&](const MCPTool& tool) {
            const MCPClientDef* owner = ownerOf(tool);
            if (!owner) return false;
            return owner->id.toLower().contains(server) || owner->label.value_or(QString()).toLower().contains(server);
        });
    }

    if (!query.isEmpty()) {
        static const QRegularExpression separators(u"[\\s,_]+"_s, QRegularExpression::UseUnicodePropertiesOption);
        QStringList words;
        for (const auto& word : query.split(separators))
            if (word.size() >= 3) words << word;
        narrow(tools, [&](const MCPTool& tool) {
            const QString name = tool.name().toLower();
            const QString description = tool.description().value_or(QString()).toLower();
            if (name.contains(query) || description.contains(query)) return true;
            return std::any_of(words.begin(), words.end(),
                               [&](const QString& w) { return name.contains(w) || description.contains(w); });
        });
    }

    QString text;
    if (!tools.empty()) {
        text = u"Available tools ("_s + QString::number(tools.size()) + u"):\n\n"_s;
        for (const auto& tool : tools) {
            text += u"• "_s + tool.name() + u": "_s + summaryOf(tool) + u"\n"_s;
            const QStringList parameters = parameterNames(tool);
            if (!parameters.isEmpty()) text += u"  Parameters: "_s + parameters.join(u", "_s) + u"\n"_s;
        }
        text = trimEnd(text);
    } else {
        text = u"No tools matched query \""_s + query + u"\". Total available tools: "_s +
               QString::number(merged->size()) + u" (call without query to list all)."_s;
    }
    co_return MCPToolResult({MCPContent::textBlock(text)}, false);
}

QCoro::Task<void> MultiMCPManager::reconnectServer(QString id) {
    const auto def = getClient(id);
    if (!def) throw std::invalid_argument(("Client not found: " + id).toStdString());
    std::weak_ptr<int> alive = _alive;
    auto connecting = def->connect();
    co_await connecting;
    log.info(u"Reconnected to "_s + def->displayLabel());
    if (alive.lock()) _notify();
}

std::optional<MCPClientDef> MultiMCPManager::getClient(const QString& id) const {
    for (const auto& entry : _entries)
        if (entry.def.id == id) return entry.def;
    return std::nullopt;
}

std::vector<MCPClientDef> MultiMCPManager::clients() const {
    std::vector<MCPClientDef> defs;
    defs.reserve(_entries.size());
    for (const auto& entry : _entries) defs.push_back(entry.def);
    return defs;
}

bool MultiMCPManager::hasAnyConnection() const {
    return std::any_of(_entries.begin(), _entries.end(), [](const Entry& e) { return e.def.isConnected(); });
}

QCoro::Task<void> MultiMCPManager::disconnectAll() {
    const std::vector<MCPClientDef> defs = clients();
    std::weak_ptr<int> alive = _alive;
    // All disconnections start before the first is awaited, so they run at once.
    std::vector<QCoro::Task<void>> running;
    running.reserve(defs.size());
    for (const auto& def : defs) running.push_back(def.disconnect());
    for (auto& task : running) co_await task;
    if (!alive.lock()) co_return;
    QTimer::singleShot(0, [this, alive] {
        if (alive.lock() && !_disposed) notifyListeners();
    });
}

QCoro::Task<void> MultiMCPManager::clear() {
    std::weak_ptr<int> alive = _alive;
    auto disconnecting = disconnectAll();
    co_await disconnecting;
    if (!alive.lock()) co_return;
    _stopListening();
    _entries.clear();
    _dropCache();
    _notify();
}

void MultiMCPManager::dispose() {
    _disposed = true;
    _stopListening();
    // Runs on by itself once the task object is dropped; it holds the
    // definitions it disconnects.
    auto disconnecting = disconnectAll();
}

void MultiMCPManager::_notify() {
    if (!_disposed) notifyListeners();
}

void MultiMCPManager::_stopListening() {
    for (auto& entry : _entries) {
        if (entry.listenerId == 0 || !entry.def.client) continue;
        if (ChangeNotifier* notifier = entry.def.client->changeNotifier()) notifier->removeListener(entry.listenerId);
        entry.listenerId = 0;
    }
}

} // namespace norbrel
