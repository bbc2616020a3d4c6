#include "mcp_core/mcp/multi_mcp_manager.h"

#include <QSet>

#include <algorithm>
#include <optional>

#include <stdexcept>

namespace mcp_core {

std::vector<MCPTool> MCPClientDef::availableTools() const {
    if (!cachedTools.empty()) return cachedTools;
    return client ? client->availableTools() : std::vector<MCPTool>{};
}

QCoro::Task<MCPToolResult> MCPClientDef::callTool(QString toolName, Json arguments) const {
    auto keep = client; // the definition may be replaced while the call runs
    co_return co_await keep->callTool(std::move(toolName), std::move(arguments));
}

void MultiMCPManager::registerClient(MCPClientDefPtr def) {
    _clients.push_back(std::move(def));
    notifyListeners();
}

void MultiMCPManager::registerClient(MCPClientDef def) {
    registerClient(std::make_shared<MCPClientDef>(std::move(def)));
}

bool MultiMCPManager::contributes(const MCPClientDef& def) {
    return (def.client && def.client->isConnected()) || !def.availableTools().empty();
}

std::vector<MCPTool> MultiMCPManager::availableTools() const {
    std::vector<MCPTool> merged;
    QSet<QString> taken;
    for (const auto& def : _clients) {
        if (!contributes(*def)) continue;
        for (auto& tool : def->availableTools()) {
            if (taken.contains(tool.name())) continue;
            taken.insert(tool.name());
            merged.push_back(std::move(tool));
        }
    }
    return merged;
}

QString MultiMCPManager::_resolveToolName(const QString& requested) const {
    const auto tools = availableTools();
    for (const auto& tool : tools)
        if (tool.name() == requested) return requested;

    auto single = [&](auto related) -> std::optional<QString> {
        std::optional<QString> found;
        int count = 0;
        for (const auto& tool : tools) {
            if (!related(tool.name())) continue;
            ++count;
            found = tool.name();
        }
        return count == 1 ? found : std::nullopt;
    };
    if (auto byPrefix =
            single([&](const QString& name) { return name.startsWith(requested) || requested.startsWith(name); }))
        return *byPrefix;
    if (auto byContainment =
            single([&](const QString& name) { return name.contains(requested) || requested.contains(name); }))
        return *byContainment;
    return requested;
}

QCoro::Task<MCPToolResult> MultiMCPManager::callTool(QString toolName, Json arguments) {
    const QString resolved = _resolveToolName(toolName);
    MCPClientDefPtr chosen;
    for (const auto& def : _clients) {
        if (!contributes(*def)) continue;
        const auto tools = def->availableTools();
        if (std::any_of(tools.begin(), tools.end(), [&](const MCPTool& t) { return t.name() == resolved; })) {
            chosen = def;
            break;
        }
    }
    if (!chosen)
        throw std::runtime_error(
            (QStringLiteral("Tool \"") + toolName + QStringLiteral("\" not found on any connected MCP server"))
                .toStdString());

    // The routing stands even if the registry changes while the connection is made.
    if (!chosen->client->isConnected()) co_await chosen->client->connect();
    co_return co_await chosen->callTool(resolved, std::move(arguments));
}

void MultiMCPManager::clear() {
    for (const auto& def : _clients)
        if (def->client) def->client->dispose();
    _clients.clear();
    notifyListeners();
}

QCoro::Task<void> MultiMCPManager::disconnectAll() {
    std::vector<QCoro::Task<void>> pending;
    std::vector<std::shared_ptr<MCPClient>> held;
    for (const auto& def : _clients) {
        if (!def->client) continue;
        held.push_back(def->client);
        pending.push_back(def->client->disconnect()); // each starts at once
    }
    for (auto& task : pending) co_await std::move(task);
}

void MultiMCPManager::dispose() {
    for (const auto& def : _clients)
        if (def->client) def->client->dispose();
    McpChangeNotifier::dispose();
}

} // namespace mcp_core
