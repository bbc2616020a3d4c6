#pragma once
// In server mode, a built-in or registry tool server that runs on the task
// server, as a tool source: connecting starts it there and reads its tools,
// calls are forwarded, disconnecting stops it there.
//
// Ownership: made unconnected by whoever registers it and connected before
// registration; held by shared pointer (its calls keep it alive while they
// run). Its owner disposes it, which stops the server on the task server.

#include "norbrel/mcp/tool_source.h"
#include "norbrel/utils/change_notifier.h"

#include "norbrel_api/services/server_api_client.h"

#include <memory>

namespace norbrel {

class ServerMcpProxyClient : public ToolSource,
                             public ChangeNotifier,
                             public std::enable_shared_from_this<ServerMcpProxyClient> {
public:
    ServerMcpProxyClient(norbrel_api::ServerApiClient client, QString serverId, Json initParams = Json::object());

    const QString& serverId() const { return _serverId; }
    const Json& initParams() const { return _initParams; }

    // Starts the server (one that already runs, status 409, counts as
    // started) and reads its tools; any other failure reaches the caller and
    // leaves the proxy unconnected.
    QCoro::Task<void> connect() override;
    // Only when connected: stops the server, ignoring the answer; notifies.
    QCoro::Task<void> disconnect() override;
    bool isConnected() const override { return _connected; }
    std::vector<MCPTool> availableTools() const override { return _tools; }
    // Fails with std::logic_error "Server MCP proxy client is not connected: <id>"
    // before connect.
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) override;
    ChangeNotifier* changeNotifier() override { return this; }
    // Starts disconnect without waiting; no notification afterwards.
    void dispose() override;

private:
    void _notify();

    norbrel_api::ServerApiClient _client;
    QString _serverId;
    Json _initParams;
    bool _connected = false;
    bool _disposed = false;
    std::vector<MCPTool> _tools;
};

} // namespace norbrel
