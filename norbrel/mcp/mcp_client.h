#pragma once
// The application's client for one remote MCP server reached over HTTP, as a
// tool source of the application's tool manager. The URL is the whole
// endpoint address (path and query as given); the optional token is sent as a
// bearer token.
//
// This form carries the agent library's HTTP exchange (mcp_core::MCPClient)
// behind the application's interface: connect, the tool list, calls,
// disconnect and dispose.
//
// Ownership: held by shared pointer (a tool manager, a run). Whoever created
// the client disposes it; `dispose` aborts what is in flight.

#include "norbrel/mcp/tool_source.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace mcp_core {
class MCPClient;
}

namespace norbrel {

class MCPClient : public ToolSource {
public:
    explicit MCPClient(QString serverUrl, std::optional<QString> bearerToken = std::nullopt);
    ~MCPClient() override;

    // Initialises the session and loads the tools; raises on failure after
    // logging "Failed to connect to MCP server: <error>".
    QCoro::Task<void> connect() override;
    QCoro::Task<void> disconnect() override;
    bool isConnected() const override;
    std::vector<MCPTool> availableTools() const override;
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) override;
    // Ends the session without waiting and aborts every request in flight.
    void dispose() override;

    const QString& serverUrl() const { return _serverUrl; }
    const std::optional<QString>& bearerToken() const { return _bearerToken; }

private:
    QString _serverUrl;
    std::optional<QString> _bearerToken;
    std::shared_ptr<mcp_core::MCPClient> _client;
};

} // namespace norbrel
