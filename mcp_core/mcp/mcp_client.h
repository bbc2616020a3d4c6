#pragma once
// The agent library's client for one remote MCP server reached over HTTP.
// JSON-RPC 2.0 requests are POSTed to one endpoint URL; an answer comes back as
// plain JSON or as a server-sent-events body, which is read as it arrives so
// that requests the server sends in the middle of an answer can be answered.
//
// The object must be owned by a std::shared_ptr while any of its operations
// runs: each operation keeps its client alive until it completes.

#include "mcp_core/mcp/mcp_change_notifier.h"
#include "mcp_core/models/mcp_models.h"
#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QObject;
class QTimer;

namespace mcp_core {

using McpLogCallback = std::function<void(const QString& message, bool isError)>;

// How long each kind of exchange may take, and the client's periodic work.
// The defaults are the production values; tests shorten them.
struct MCPClientTimings {
    std::chrono::milliseconds probe{20000};        // probe initialize of the connection test
    std::chrono::milliseconds healthGet{10000};    // health GET and its probe fallback
    std::chrono::milliseconds initialize{20000};   // the handshake
    std::chrono::milliseconds notification{10000}; // notifications and answers to server requests
    std::chrono::milliseconds request{30000};      // tools/list, resources/list, tools/call, ping
    std::chrono::milliseconds healthCheckInterval{30000};
    std::chrono::milliseconds reconnectDelayUnit{5000}; // attempt n waits n units (5 s .. 60 s)
};

struct MCPClientOptions {
    QString mcpEndpoint = QStringLiteral("/mcp");
    std::optional<QString> bearerToken;
    std::optional<QString> apiPassword;
    McpLogCallback logCallback;
    MCPClientTimings timings;
};

class MCPClient : public McpChangeNotifier, public std::enable_shared_from_this<MCPClient> {
public:
    // Sent as clientInfo "name" in the probe and in the handshake.
    static constexpr const char* kClientName = "mcp-core-http-client";
    static constexpr const char* kProtocolVersion = "2024-11-05";
    static constexpr int kMaxReconnectAttempts = 5;

    explicit MCPClient(QString serverUrl, MCPClientOptions options = {});
    ~MCPClient() override;

    // Tests the server, performs the handshake, loads tools and resources and
    // starts the health check; fails with the error that stopped it.
    virtual QCoro::Task<void> connect();
    virtual QCoro::Task<MCPToolResult> callTool(QString name, Json arguments);
    // Clears the connected flag and stops the health check; keeps tools,
    // resources and the session id.
    virtual QCoro::Task<void> disconnect();
    // Disconnects without waiting, cancels a pending reconnection, aborts the
    // requests in flight and drops the listeners. No callback runs afterwards.
    void dispose() override;

    virtual bool isConnected() const { return _connected; }
    virtual std::vector<MCPTool> availableTools() const { return _tools; }
    const std::vector<MCPResource>& resources() const { return _resources; }

    const QString& serverUrl() const { return _serverUrl; }
    const QString& mcpEndpoint() const { return _mcpEndpoint; }
    const std::optional<QString>& bearerToken() const { return _bearerToken; }
    const std::optional<QString>& sessionId() const { return _sessionId; }
    int reconnectAttempts() const { return _reconnectAttempts; }
    bool isReconnecting() const { return _reconnecting; }
    bool isHealthCheckRunning() const;
    bool isDisposed() const { return _disposed; }

    // URL rules.
    QString _normalizedServerUrl() const;
    QUrl _rpcUri() const;
    QUrl _healthUri() const;
    // Header name and value pairs sent with every request.
    std::vector<std::pair<QByteArray, QByteArray>> _getHeaders() const;

    // The first "data: " payload of an SSE body that is neither empty nor
    // "[DONE]"; the whole body when there is none.
    static QString _extractFirstSseData(const QString& body);

protected:
    void _log(const QString& message, bool isError = false) const;

    // One HTTP exchange. For a POST that carries a JSON-RPC request, `rpcId`
    // names its id: an event-stream answer then ends at the message with that
    // id, requests of the server met before it are answered and notifications
    // are skipped.
    struct HttpAnswer {
        int status = 0;
        QByteArray reasonPhrase;
        QByteArray contentType;
        std::optional<QByteArray> sessionHeader; // "mcp-session-id", when sent
        QByteArray body;                         // the chosen SSE payload for an event stream
    };
    struct HttpCall {
        HttpCall(QByteArray method, QUrl url, QByteArray body, std::chrono::milliseconds timeout,
                 std::optional<Json> rpcId = std::nullopt, bool withSession = true)
            : method(std::move(method)),
              url(std::move(url)),
              body(std::move(body)),
              timeout(timeout),
              rpcId(std::move(rpcId)),
              withSession(withSession) {}
        QByteArray method;
        QUrl url;
        QByteArray body;
        std::chrono::milliseconds timeout;
        std::optional<Json> rpcId;
        bool withSession;
    };
    QCoro::Task<HttpAnswer> _http(HttpCall call);

    QCoro::Task<void> _testConnection();
    QCoro::Task<void> _initialize();
    QCoro::Task<void> _sendNotification(QString method);
    QCoro::Task<void> _loadCapabilities();
    QCoro::Task<Json> _sendRequest(QString method, std::optional<Json> params = std::nullopt);
    void _attemptReconnection();
    void _startHealthCheck();
    QCoro::Task<void> _performHealthCheck();
    void _stopHealthCheck();

private:
    Json probeRequest() const;
    QCoro::Task<void> probeOnce();
    QCoro::Task<void> runReconnection(int attempt);
    void answerServerRequest(const Json& message);
    QCoro::Task<void> sendServerAnswer(HttpCall call);
    std::shared_ptr<MCPClient> keepAlive();

    QString _serverUrl;
    QString _mcpEndpoint;
    std::optional<QString> _bearerToken;
    std::optional<QString> _apiPassword;
    McpLogCallback _logCallback;
    MCPClientTimings _timings;

    std::unique_ptr<QObject> _context; // owns the timers
    HttpClient _client;
    CancelToken _closing; // cancelled by dispose: every exchange in flight ends
    QTimer* _healthTimer = nullptr;
    QTimer* _reconnectTimer = nullptr;

    bool _connected = false;
    bool _reconnecting = false;
    bool _healthCheckBusy = false;
    bool _disposed = false;
    int _reconnectAttempts = 0;
    std::vector<MCPTool> _tools;
    std::vector<MCPResource> _resources;
    std::optional<QString> _sessionId;
};

} // namespace mcp_core
