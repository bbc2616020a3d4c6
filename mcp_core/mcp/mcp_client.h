#pragma once
// The agent library's client for one remote MCP server reached over HTTP
// (the streamable HTTP transport). JSON-RPC 2.0 requests are POSTed to one
// endpoint URL; an answer comes back as plain JSON or as a server-sent-events
// body, which is read as it arrives so that requests the server sends in the
// middle of an answer can be answered, and which is resumed with GET and
// Last-Event-ID when the server ends it before the answer.
//
// One connect makes one session: the connection test's initialize is kept as
// the handshake when it succeeds, the protocol version the server answers is
// the one spoken afterwards, and disconnect or dispose ends the session with
// DELETE. After the handshake an optional GET stream carries what the server
// sends on its own (tool list changes, requests).
//
// The object must be owned by a std::shared_ptr while any of its operations
// runs: each operation keeps its client alive until it completes. Work that
// outlives the object (ending its session after dispose) holds copies only.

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
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QObject;
class QTimer;

namespace mcp_core {

class Wakeup;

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
    std::chrono::milliseconds endSession{3000};         // DELETE of the session and the cancellations before it
    std::chrono::milliseconds streamRetry{1000};        // wait before resuming a stream when the server named none
};

struct MCPClientOptions {
    QString mcpEndpoint = QStringLiteral("/mcp");
    std::optional<QString> bearerToken;
    std::optional<QString> apiPassword;
    McpLogCallback logCallback;
    MCPClientTimings timings;
    // How many pages of tools/list are read, following "nextCursor".
    int maxToolPages = 1;
    // A failed reconnection attempt schedules the next one, until the
    // attempts are used up; otherwise the client stays disconnected after it.
    bool retryFailedReconnection = false;
};

class MCPClient : public McpChangeNotifier, public std::enable_shared_from_this<MCPClient> {
public:
    // Sent as clientInfo "name" in the probe and in the handshake.
    static constexpr const char* kClientName = "mcp-core-http-client";
    // The revision offered in the handshake: the newest one this client implements.
    static constexpr const char* kProtocolVersion = "2025-06-18";
    static constexpr int kMaxReconnectAttempts = 5;
    // Resumptions of one event stream in a row that bring nothing new.
    static constexpr int kMaxStreamResumes = 5;
    // The server's answer in the handshake that the client speaks, newest first.
    static const std::vector<QString>& supportedProtocolVersions();

    explicit MCPClient(QString serverUrl, MCPClientOptions options = {});
    ~MCPClient() override;

    // Tests the server, performs the handshake, loads tools and resources and
    // starts the health check; fails with the error that stopped it.
    //
    // Asked for while another connect is under way, it waits for that one and
    // shares its success; when that one fails, it tries once itself. `cancel`
    // belongs to this call alone: it ends this call's own wait at once (the
    // connect waited for goes on, and nothing is started afterwards) or this
    // call's own exchanges. A cancelled connect (abortConnect included) fails
    // with HttpError::cancelled().
    virtual QCoro::Task<void> connect(CancelToken cancel = {});
    virtual QCoro::Task<MCPToolResult> callTool(QString name, Json arguments);
    // Clears the connected flag and stops the health check; keeps tools,
    // resources and the session id.
    virtual QCoro::Task<void> disconnect();
    // Disconnects without waiting, cancels a pending reconnection, aborts the
    // requests in flight and drops the listeners. No callback runs afterwards.
    void dispose() override;
    // Ends the connect() under way, whoever asked for it: its requests in
    // flight are aborted and it fails; the client stays usable for a later
    // connect. Nothing when none runs. A caller that wants to end only its
    // own connect passes a token to connect() instead.
    virtual void abortConnect();

    // True once a connect has the server's tool list, until the connection is
    // lost or ended. From the passed probe to the list the client speaks to
    // the server (its handshake), yet what the server offers is not read:
    // whoever looks then would take an empty list for the server's answer.
    virtual bool isConnected() const { return _connected && !_inConnect; }
    virtual std::vector<MCPTool> availableTools() const { return _tools; }
    const std::vector<MCPResource>& resources() const { return _resources; }

    const QString& serverUrl() const { return _serverUrl; }
    const QString& mcpEndpoint() const { return _mcpEndpoint; }
    const std::optional<QString>& bearerToken() const { return _bearerToken; }
    // The session of the current connection; cleared once it has been ended.
    const std::optional<QString>& sessionId() const { return _sessionId; }
    // The protocol version negotiated in the last handshake; empty before one.
    const QString& protocolVersion() const { return _protocolVersion; }
    // The "capabilities" the server declared in the last handshake.
    const Json& serverCapabilities() const { return _serverCapabilities; }
    // True while the server's own event stream (GET) is open.
    bool isServerStreamOpen() const { return _serverStreamOpen; }
    int reconnectAttempts() const { return _reconnectAttempts; }
    bool isReconnecting() const { return _reconnecting; }
    bool isHealthCheckRunning() const;
    bool isDisposed() const { return _disposed; }

    // URL rules.
    QString _normalizedServerUrl() const;
    QUrl _rpcUri() const;
    QUrl _healthUri() const;
    // Header name and value pairs sent with every request: the session and the
    // negotiated protocol version once there are.
    std::vector<std::pair<QByteArray, QByteArray>> _getHeaders() const;

    // The first "data: " payload of an SSE body that is neither empty nor
    // "[DONE]"; the whole body when there is none.
    static QString _extractFirstSseData(const QString& body);

protected:
    void _log(const QString& message, bool isError = false) const;

    // One HTTP exchange. For a POST that carries a JSON-RPC request, `rpcId`
    // names its id: an event-stream answer then ends at the message with that
    // id, requests and notifications of the server met before it are handled,
    // and a stream that ends first is resumed (GET with Last-Event-ID).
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
        bool withSession;     // false: neither the session nor the protocol version (an initialize)
        QByteArray accept;    // replaces the usual Accept header when set
        bool readBody = true; // false: an event-stream body is not waited for, the status is the answer
    };
    QCoro::Task<HttpAnswer> _http(HttpCall call);

    QCoro::Task<void> _testConnection();
    QCoro::Task<void> _initialize();
    QCoro::Task<void> _sendNotification(QString method);
    QCoro::Task<void> _loadCapabilities();
    QCoro::Task<Json> _sendRequest(QString method, std::optional<Json> params = std::nullopt);
    void _attemptReconnection();
    // Whether a failed request means the server is out of reach (the client
    // then counts as disconnected and tries to reconnect); `text` is the
    // failure's text. By default: it names a connection, socket, time-out or
    // host lookup failure.
    virtual bool _isNetworkFailure(const std::exception_ptr& failure, const QString& text) const;
    // Called after the connected flag has changed.
    virtual void _connectionChanged() {}
    // tools/list, each page, until no "nextCursor" or `maxToolPages` pages.
    QCoro::Task<std::vector<MCPTool>> _listTools();
    void _startHealthCheck();
    QCoro::Task<void> _performHealthCheck();
    void _stopHealthCheck();

private:
    HttpRequest requestFor(const HttpCall& call) const;
    QCoro::Task<QByteArray> readStreamAnswer(HttpStream stream, HttpRequest request, Json rpcId,
                                             std::optional<QByteArray> sessionHeader, CancelToken cancel);
    // The requests that end the session: cancellations of the requests in
    // flight (when `cancelInFlight`), then DELETE when a session is held.
    std::vector<HttpRequest> farewellRequests(const QString& reason, bool cancelInFlight) const;
    HttpRequest notificationRequest(const Json& notification) const;
    Json initializeRequest(const Json& id) const;
    QCoro::Task<void> probeOnce();
    void acceptHandshake(const HttpAnswer& answer);
    QCoro::Task<void> runReconnection(int attempt);
    // A message the server sent on its own: a request is answered, a tool list
    // change refreshes the tools.
    void handleServerMessage(const Json& message);
    void answerServerRequest(const Json& message);
    QCoro::Task<void> sendServerAnswer(HttpCall call);
    QCoro::Task<void> refreshTools();
    QCoro::Task<void> runServerStream(int generation);
    void dispatchStreamEvent(const SseEvent& event);
    // Tells the server a request is abandoned; started without waiting.
    void cancelRequest(const QString& id, const QString& reason);
    // Stops the work of the current session (its event stream).
    void stopSessionWork();
    std::shared_ptr<MCPClient> keepAlive();

    QString _serverUrl;
    QString _mcpEndpoint;
    std::optional<QString> _bearerToken;
    std::optional<QString> _apiPassword;
    McpLogCallback _logCallback;
    MCPClientTimings _timings;
    int _maxToolPages;
    bool _retryFailedReconnection;

    std::unique_ptr<QObject> _context; // owns the timers
    HttpClient _client;
    CancelToken _closing;     // cancelled by dispose: every exchange in flight ends
    CancelToken _sessionWork; // cancelled when the session ends: its event stream stops
    CancelToken _connectWork; // cancelled by abortConnect: the exchanges of the connect end
    bool _inConnect = false;
    std::unique_ptr<Wakeup> _connectEnded; // posted when a connect ends, for those that waited for it
    QTimer* _healthTimer = nullptr;
    QTimer* _reconnectTimer = nullptr;

    bool _connected = false;
    bool _reconnecting = false;
    bool _healthCheckBusy = false;
    bool _disposed = false;
    int _reconnectAttempts = 0;
    int _generation = 0; // counts handshakes, so work of an older session can tell it is stale
    std::vector<MCPTool> _tools;
    std::vector<MCPResource> _resources;
    std::optional<QString> _sessionId;
    QString _protocolVersion;
    Json _serverCapabilities = Json::object();
    std::optional<HttpAnswer> _probeAnswer; // the connection test's initialize, kept as the handshake
    std::vector<QString> _inFlight;         // ids of the requests waiting for their answers
    bool _serverStreamOpen = false;
    bool _refreshingTools = false;
    bool _refreshAgain = false;
};

} // namespace mcp_core
