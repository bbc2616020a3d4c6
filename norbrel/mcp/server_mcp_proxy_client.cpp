#include "norbrel/mcp/server_mcp_proxy_client.h"

#include "norbrel_api/services/api_exception.h"

#include <stdexcept>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

ServerMcpProxyClient::ServerMcpProxyClient(norbrel_api::ServerApiClient client, QString serverId, Json initParams)
    : _client(std::move(client)),
      _serverId(std::move(serverId)),
      _initParams(initParams.is_object() ? std::move(initParams) : Json::object()) {}

QCoro::Task<void> ServerMcpProxyClient::connect() {
    const auto keep = weak_from_this().lock();
    try {
        auto starting = _client.startMcpServer(_serverId, _initParams);
        co_await starting;
    } catch (const norbrel_api::ApiException& e) {
        if (e.statusCode() != 409) throw; // 409: it already runs there
    }
    auto listing = _client.getMcpServerTools(_serverId);
    const auto entries = co_await listing;
    std::vector<MCPTool> tools;
    tools.reserve(entries.size());
    for (const auto& entry : entries) tools.push_back(MCPTool::fromJson(entry));
    _tools = std::move(tools);
    _connected = true;
    _notify();
}

QCoro::Task<void> ServerMcpProxyClient::disconnect() {
    if (!_connected) co_return;
    const auto keep = weak_from_this().lock();
    try {
        auto stopping = _client.stopMcpServer(_serverId);
        co_await stopping;
    } catch (...) {
        // The server may be gone already; the proxy is disconnected either way.
    }
    _connected = false;
    _notify();
}

QCoro::Task<norbrel_api::MCPToolResult> ServerMcpProxyClient::callTool(QString toolName, Json arguments) {
    if (!_connected) throw std::logic_error(("Server MCP proxy client is not connected: " + _serverId).toStdString());
    auto calling = _client.callMcpServerTool(_serverId, std::move(toolName), std::move(arguments));
    const Json answer = co_await calling;
    co_return MCPToolResult::fromJson(answer);
}

void ServerMcpProxyClient::dispose() {
    auto disconnecting = disconnect();
    _disposed = true;
}

void ServerMcpProxyClient::_notify() {
    if (!_disposed) notifyListeners();
}

} // namespace norbrel
