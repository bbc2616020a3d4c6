#pragma once
// The application's client for one remote MCP server reached over HTTP, as a
// tool source of the application's tool manager and a change notifier (its
// listeners hear when the connection state or the tool list changes).
//
// The HTTP exchange is the agent library's (mcp_core::MCPClient): JSON or
// event-stream answers matched to their request by id, requests the server
// sends in the middle of an answer answered, one time limit per exchange, one
// session per connect that is ended on disconnect and dispose, the protocol
// version negotiated in the handshake, a ping in the session as the health
// check. On top of it this client keeps its own rules: its time limits (probe
// and initialize 30 s), the endpoint appended to an address that does not end
// with it, a bearer token dropped for good after a 401 answer to the probe,
// every tools/list page read, up to five reconnection attempts after the
// server was lost (each waiting longer), a failure counted as the server being out of
// reach only when the network said so (refused, reset, socket, time-out, host
// lookup), and the result of a call without one made an error result.
//
// Ownership: held by shared pointer (a tool manager, a run). Whoever created
// the client disposes it; `dispose` aborts what is in flight.

#include "norbrel/mcp/tool_source.h"
#include "norbrel/utils/change_notifier.h"

#include "mcp_core/mcp/mcp_client.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

// The application's time limits: probe, initialize and requests 30 s, the
// health GET and notifications 10 s, a health check every 30 s, reconnection
// attempt n after 5 × n s.
mcp_core::MCPClientTimings defaultMcpClientTimings();

struct McpHttpClientOptions {
    // Appended to the address's path unless the path already ends with it.
    QString mcpEndpoint = QStringLiteral("/mcp");
    mcp_core::MCPClientTimings timings = defaultMcpClientTimings();
};

class MCPClient : public ToolSource, public ChangeNotifier {
public:
    using Options = McpHttpClientOptions;
    // tools/list pages read at most, so a server whose cursors never end cannot hold a connect.
    static constexpr int kMaxToolPages = 50;
    static mcp_core::MCPClientTimings defaultTimings() { return defaultMcpClientTimings(); }

    explicit MCPClient(QString serverUrl, std::optional<QString> bearerToken = std::nullopt, Options options = {});
    ~MCPClient() override;

    // Tests the server, initialises the session, loads tools and resources and
    // starts the health check; raises on failure after logging
    // "Failed to connect to MCP server: <error>".
    QCoro::Task<void> connect() override;
    // Ends the session (DELETE) and notifies.
    QCoro::Task<void> disconnect() override;
    bool isConnected() const override;
    std::vector<MCPTool> availableTools() const override;
    // Fails at once with "Not connected to MCP server" while not connected.
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) override;
    ChangeNotifier* changeNotifier() override { return this; }
    // Ends the session without waiting and aborts every request in flight.
    void dispose() override;

    const QString& serverUrl() const { return _serverUrl; }
    // The token sent now: none after a 401 answer to the probe.
    std::optional<QString> bearerToken() const;
    std::optional<QString> sessionId() const;
    QString protocolVersion() const;
    int reconnectAttempts() const;
    bool isReconnecting() const;
    bool isHealthCheckRunning() const;
    QUrl rpcUri() const;
    QUrl healthUri() const;

    class Exchange;

private:
    QString _serverUrl;
    std::shared_ptr<Exchange> _exchange;
    mcp_core::McpChangeNotifier::Listener _toolsChanged;
    mcp_core::McpLogCallback _log; // the address's query left out
};

} // namespace norbrel
