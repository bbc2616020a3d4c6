#include "mcp_core/mcp/mcp_client.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"

#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace mcp_core {

namespace {

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

bool endpointMatches(const QString& path, const QString& endpoint) {
    return path.toLower().endsWith(endpoint.toLower());
}

QString withLeadingSlash(const QString& endpoint) {
    return endpoint.startsWith(QLatin1Char('/')) ? endpoint : QStringLiteral("/") + endpoint;
}

// The payload of one event-stream line, when the line carries one worth reading.
std::optional<QString> ssePayload(const QString& rawLine) {
    const QString line = rawLine.trimmed();
    if (!line.startsWith(QLatin1String("data: ")) || line.size() <= 6) return std::nullopt;
    QString data = line.mid(6).trimmed();
    if (data.isEmpty() || data == QLatin1String("[DONE]")) return std::nullopt;
    return data;
}

} // namespace

MCPClient::MCPClient(QString serverUrl, MCPClientOptions options)
    : _serverUrl(std::move(serverUrl)),
      _mcpEndpoint(options.mcpEndpoint),
      _bearerToken(std::move(options.bearerToken)),
      _apiPassword(std::move(options.apiPassword)),
      _logCallback(std::move(options.logCallback)),
      _timings(options.timings),
      _context(std::make_unique<QObject>()) {}

MCPClient::~MCPClient() {
    _disposed = true;
    _closing.cancel();
}

std::shared_ptr<MCPClient> MCPClient::keepAlive() { return weak_from_this().lock(); }

void MCPClient::_log(const QString& message, bool isError) const {
    if (_disposed || !_logCallback) return;
    _logCallback(message, isError);
}

bool MCPClient::isHealthCheckRunning() const { return _healthTimer && _healthTimer->isActive(); }

// ---------------------------------------------------------------- URL rules

QString MCPClient::_normalizedServerUrl() const {
    static const QRegularExpression trailingSlashes(QStringLiteral("/+\\z"));
    QString url = _serverUrl.trimmed();
    url.remove(trailingSlashes);
    return url;
}

QUrl MCPClient::_rpcUri() const {
    QUrl url(_normalizedServerUrl());
    const QString endpoint = withLeadingSlash(_mcpEndpoint);
    const QString path = url.path();
    if (endpointMatches(path, endpoint)) return url;
    url.setPath(path + (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + endpoint.mid(1));
    return url;
}

QUrl MCPClient::_healthUri() const {
    QUrl url(_normalizedServerUrl());
    const QString endpoint = withLeadingSlash(_mcpEndpoint);
    const QString path = url.path();
    if (endpointMatches(path, endpoint)) {
        url.setPath(path.left(path.size() - endpoint.size()) + QStringLiteral("/health"));
    } else {
        url.setPath(path + (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) +
                    QStringLiteral("health"));
    }
    return url;
}

std::vector<std::pair<QByteArray, QByteArray>> MCPClient::_getHeaders() const {
    std::vector<std::pair<QByteArray, QByteArray>> headers{
        {"Content-Type", "application/json"},
        {"Accept", "application/json, text/event-stream"},
    };
    if (_apiPassword && !_apiPassword->isEmpty()) {
        const QString pair = _bearerToken.value_or(QString()) + QLatin1Char(':') + *_apiPassword;
        headers.emplace_back("Authorization", "Basic " + pair.toUtf8().toBase64());
    } else if (_bearerToken && !_bearerToken->isEmpty()) {
        headers.emplace_back("Authorization", "Bearer " + _bearerToken->toUtf8());
    }
    if (_sessionId) headers.emplace_back("Mcp-Session-Id", _sessionId->toUtf8());
    return headers;
}

QString MCPClient::_extractFirstSseData(const QString& body) {
    const auto lines = body.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (auto data = ssePayload(line)) return *data;
    return body;
}

// ---------------------------------------------------------------- HTTP

namespace {

// Reads what is left of an event stream whose answer has been taken, so the
// connection goes back to the pool; a server that keeps the stream open is cut off.
QCoro::Task<void> drain(HttpStream stream) {
    QTimer cap;
    cap.setSingleShot(true);
    QObject::connect(&cap, &QTimer::timeout, [&stream] { stream.abort(); });
    cap.start(2000);
    try {
        while (co_await stream.next()) {}
    } catch (const std::exception&) {}
}

} // namespace

QCoro::Task<MCPClient::HttpAnswer> MCPClient::_http(HttpCall call) {
    auto self = keepAlive();
    if (_disposed) throw NamedError("ClientException", "HTTP client is closed");

    HttpRequest request;
    request.method = call.method;
    request.url = call.url;
    request.body = call.body;
    for (const auto& [name, value] : _getHeaders()) {
        if (!call.withSession && name == "Mcp-Session-Id") continue;
        request.headers.emplace_back(name, value);
    }

    // One limit for the whole exchange, the event stream included.
    CancelToken cancel;
    auto closing = _closing.onCancel([cancel]() mutable { cancel.cancel(); });
    auto timedOut = std::make_shared<bool>(false);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [timedOut, cancel]() mutable {
        *timedOut = true;
        cancel.cancel();
    });
    limit.start(call.timeout);

    HttpAnswer answer;
    std::exception_ptr failure;
    try {
        HttpStream stream = co_await _client.openStream(request, {}, cancel);
        answer.status = stream.status();
        answer.reasonPhrase = stream.reason();
        answer.contentType = stream.header("content-type");
        if (hasHeader(stream.headers(), "mcp-session-id")) answer.sessionHeader = stream.header("mcp-session-id");

        const bool eventStream = call.rpcId && answer.status == 200 && answer.contentType.contains("text/event-stream");
        if (!eventStream) {
            answer.body = co_await stream.readAll();
        } else {
            SseParser parser;
            QByteArray raw;
            std::optional<QByteArray> chosen;
            auto consider = [&](const std::vector<SseEvent>& events) {
                for (const SseEvent& event : events) {
                    if (chosen) return;
                    const QString data = event.data.trimmed();
                    if (data.isEmpty() || data == QLatin1String("[DONE]")) continue;
                    auto message = json::tryParse(data.toStdString());
                    if (!message ||
                        !message->is_object()) { // not a protocol message: it is the answer, and fails as one
                        chosen = data.toUtf8();
                        return;
                    }
                    const Json* id = json::find(*message, "id");
                    if (message->contains("method")) {
                        if (id) answerServerRequest(*message);
                        continue; // a notification or a request of the server, not the answer
                    }
                    if (!id || *id == *call.rpcId) chosen = data.toUtf8();
                }
            };
            while (!chosen) {
                auto piece = co_await stream.next();
                if (!piece) {
                    consider(parser.finish());
                    break;
                }
                raw += *piece;
                consider(parser.feed(*piece));
            }
            if (chosen) {
                answer.body = *chosen;
                if (stream.isOpen()) drain(std::move(stream));
            } else {
                answer.body = raw; // nothing qualified: the whole body, which then fails as JSON
            }
        }
    } catch (const HttpError& e) {
        if (*timedOut) failure = std::make_exception_ptr(HttpError::timeout(call.timeout, call.url));
        else if (_disposed) failure = std::make_exception_ptr(NamedError("ClientException", "HTTP client is closed"));
        else failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    co_return answer;
}

void MCPClient::answerServerRequest(const Json& message) {
    if (_disposed || !_connected) return;
    Json reply{{"jsonrpc", "2.0"}, {"id", message["id"]}};
    const QString method = json::asText(message["method"], "method");
    if (method == QLatin1String("roots/list")) {
        reply["result"] = Json{{"roots", Json::array()}};
    } else if (method == QLatin1String("ping")) {
        reply["result"] = Json::object();
    } else {
        reply["error"] = Json{{"code", -32601}, {"message", "Method not found"}};
    }
    // Started without waiting; the server acknowledges with 202 and nothing depends on it.
    sendServerAnswer({"POST", _rpcUri(), QByteArray::fromStdString(reply.dump()), _timings.notification});
}

QCoro::Task<void> MCPClient::sendServerAnswer(HttpCall call) {
    auto self = keepAlive();
    try {
        co_await _http(std::move(call));
    } catch (const std::exception& e) {
        _log(QStringLiteral("Failed to answer server request: ") + errorText(e), true);
    }
}

// ---------------------------------------------------------------- connection test

Json MCPClient::probeRequest() const {
    return Json{{"jsonrpc", "2.0"},
                {"method", "initialize"},
                {"id", "probe"},
                {"params",
                 {{"protocolVersion", kProtocolVersion},
                  {"capabilities", Json::object()},
                  {"clientInfo", {{"name", kClientName}, {"version", "1.0.0"}}}}}};
}

QCoro::Task<void> MCPClient::probeOnce() {
    // Every initialize starts a session of its own, so none of the old one is sent.
    HttpCall call{"POST",         _rpcUri(),     QByteArray::fromStdString(probeRequest().dump()),
                  _timings.probe, Json("probe"), false};
    auto answer = co_await _http(call);
    if (answer.status == 401 && _bearerToken) {
        _log(QStringLiteral("Got 401 on probe, retrying without auth headers"));
        _bearerToken.reset();
        answer = co_await _http(call);
    }
    if (answer.status != 200) fail(QStringLiteral("MCP probe failed: HTTP ") + QString::number(answer.status));
}

QCoro::Task<void> MCPClient::_testConnection() {
    auto self = keepAlive();
    const QString path = QUrl(_normalizedServerUrl()).path().toLower();
    if (path.endsWith(QLatin1String("/mcp"))) {
        std::exception_ptr failure;
        try {
            co_await probeOnce();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) fail(QStringLiteral("Connection test failed: ") + errorText(failure));
        co_return;
    }

    bool healthy = false;
    try {
        auto answer = co_await _http({"GET", _healthUri(), {}, _timings.healthGet});
        healthy = answer.status == 200;
    } catch (...) {
        // falls back to the endpoint itself
    }
    if (healthy) co_return;

    std::exception_ptr failure;
    try {
        HttpCall call{"POST",        _rpcUri(), QByteArray::fromStdString(probeRequest().dump()), _timings.healthGet,
                      Json("probe"), false};
        auto answer = co_await _http(call);
        if (answer.status != 200) fail(QStringLiteral("MCP endpoint test failed: ") + QString::number(answer.status));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) fail(QStringLiteral("Connection test failed: ") + errorText(failure));
}

// ---------------------------------------------------------------- handshake and requests

QCoro::Task<void> MCPClient::_initialize() {
    auto self = keepAlive();
    const QString id = newUuidV4();
    const Json request{{"jsonrpc", "2.0"},
                       {"id", toStd(id)},
                       {"method", "initialize"},
                       {"params",
                        {{"protocolVersion", kProtocolVersion},
                         // "sampling" is not offered: this client cannot serve it.
                         {"capabilities",
                          {{"roots", {{"listChanged", true}}},
                           {"tools", {{"listChanged", true}}},
                           {"resources", {{"listChanged", true}}}}},
                         {"clientInfo", {{"name", kClientName}, {"version", "1.0.0"}}}}}};
    auto answer = co_await _http(
        {"POST", _rpcUri(), QByteArray::fromStdString(request.dump()), _timings.initialize, Json(toStd(id)), false});
    if (answer.status != 200) fail(QStringLiteral("Initialize failed: HTTP ") + QString::number(answer.status));
    if (answer.sessionHeader && !answer.sessionHeader->isEmpty()) {
        _sessionId = QString::fromUtf8(*answer.sessionHeader);
        _log(QStringLiteral("Session established: ") + *_sessionId);
    }
    co_await _sendNotification(QStringLiteral("notifications/initialized"));
}

QCoro::Task<void> MCPClient::_sendNotification(QString method) {
    auto self = keepAlive();
    if (!_connected) co_return;
    const Json notification{{"jsonrpc", "2.0"}, {"method", toStd(method)}};
    try {
        co_await _http({"POST", _rpcUri(), QByteArray::fromStdString(notification.dump()), _timings.notification});
    } catch (const std::exception& e) {
        _log(QStringLiteral("Failed to send notification: ") + errorText(e), true);
    }
}

QCoro::Task<Json> MCPClient::_sendRequest(QString method, std::optional<Json> params) {
    auto self = keepAlive();
    if (!_connected) fail(QStringLiteral("Not connected to MCP server"));

    const MCPRequest request = MCPRequest::withNewId(method, std::move(params));
    std::exception_ptr failure;
    Json result;
    try {
        auto answer = co_await _http({"POST", _rpcUri(), QByteArray::fromStdString(request.toJson().dump()),
                                      _timings.request, Json(toStd(request.id()))});
        if (answer.status != 200)
            fail(QStringLiteral("HTTP %1: %2").arg(answer.status).arg(QString::fromUtf8(answer.reasonPhrase)));
        QString text = QString::fromUtf8(answer.body);
        // The exchange has already picked the answer out of an event stream.
        const Json message = json::parse(text);
        if (!message.is_object()) throw HttpError::format(QStringLiteral("The answer is not a JSON object"));
        if (const Json* error = json::find(message, "error")) {
            const Json* errorMessage = error->is_object() ? json::find(*error, "message") : nullptr;
            const QString detail =
                errorMessage
                    ? (errorMessage->is_string() ? toQ(errorMessage->get<std::string>()) : json::dump(*errorMessage))
                    : (error->is_string() ? toQ(error->get<std::string>()) : json::dump(*error));
            fail(QStringLiteral("Server error: ") + detail);
        }
        if (const Json* r = json::find(message, "result")) result = *r;
    } catch (const JsonReadError& e) {
        failure = std::make_exception_ptr(HttpError::format(messageOf(e)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return result;

    const QString text = errorText(failure);
    static const char* const kConnectionWords[] = {"Connection", "SocketException", "TimeoutException",
                                                   "Failed host lookup"};
    const bool connectionFailure = std::any_of(std::begin(kConnectionWords), std::end(kConnectionWords),
                                               [&](const char* w) { return text.contains(QLatin1String(w)); });
    if (connectionFailure && _connected) {
        _connected = false;
        _attemptReconnection();
    }
    fail(QStringLiteral("MCP request failed: ") + text);
}

QCoro::Task<void> MCPClient::_loadCapabilities() {
    auto self = keepAlive();
    const Json tools = co_await _sendRequest(QStringLiteral("tools/list"));
    if (tools.is_object() && json::has(tools, "tools"))
        _tools = json::objectListOf<MCPTool>(tools, "tools", [](const Json& t) { return MCPTool::fromJson(t); });

    try {
        const Json resources = co_await _sendRequest(QStringLiteral("resources/list"));
        if (resources.is_object() && json::has(resources, "resources"))
            _resources = json::objectListOf<MCPResource>(resources, "resources",
                                                         [](const Json& r) { return MCPResource::fromJson(r); });
    } catch (const std::exception& e) {
        _log(QStringLiteral("Resources not supported by server: ") + errorText(e));
    }
    _log(QStringLiteral("Loaded %1 tools and %2 resources").arg(_tools.size()).arg(_resources.size()));
}

// ---------------------------------------------------------------- lifecycle

QCoro::Task<void> MCPClient::connect() {
    auto self = keepAlive();
    if (_disposed) fail(QStringLiteral("MCP client has been disposed"));
    std::exception_ptr failure;
    try {
        co_await _testConnection();
        _connected = true;
        _reconnectAttempts = 0;
        co_await _initialize();
        co_await _loadCapabilities();
        _startHealthCheck();
        _log(QStringLiteral("Connected successfully via HTTP"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _log(QStringLiteral("Failed to connect: ") + errorText(failure), true);
        _connected = false;
        std::rethrow_exception(failure);
    }
}

QCoro::Task<MCPToolResult> MCPClient::callTool(QString name, Json arguments) {
    auto self = keepAlive();
    Json params{{"name", toStd(name)}, {"arguments", arguments.is_null() ? Json::object() : std::move(arguments)}};
    const Json result = co_await _sendRequest(QStringLiteral("tools/call"), std::move(params));
    if (result.is_object() && result.contains("content") && result["content"].is_array())
        co_return MCPToolResult::fromJson(result);
    if (result.is_null() || (result.is_object() && result.empty()))
        co_return MCPToolResult(
            {MCPContent::textBlock(QStringLiteral("{\"success\": false, \"error\": \"No response from server\"}"))},
            true);
    const QString text = result.is_string() ? toQ(result.get<std::string>()) : json::dump(result);
    co_return MCPToolResult::text(text);
}

QCoro::Task<void> MCPClient::disconnect() {
    _connected = false;
    _stopHealthCheck();
    co_return;
}

void MCPClient::dispose() {
    auto self = keepAlive();
    _connected = false;
    _stopHealthCheck();
    if (_reconnectTimer) {
        _reconnectTimer->stop();
        _reconnectTimer->deleteLater();
        _reconnectTimer = nullptr;
    }
    _disposed = true;
    _closing.cancel();
    McpChangeNotifier::dispose();
}

// ---------------------------------------------------------------- health check and reconnection

void MCPClient::_startHealthCheck() {
    _stopHealthCheck();
    _healthTimer = new QTimer(_context.get());
    _healthTimer->setInterval(_timings.healthCheckInterval);
    // Each tick starts a check without waiting for it; the check keeps the client alive.
    QObject::connect(_healthTimer, &QTimer::timeout, _context.get(), [this] { _performHealthCheck(); });
    _healthTimer->start();
}

void MCPClient::_stopHealthCheck() {
    if (!_healthTimer) return;
    _healthTimer->stop();
    _healthTimer->deleteLater();
    _healthTimer = nullptr;
}

QCoro::Task<void> MCPClient::_performHealthCheck() {
    auto self = keepAlive();
    if (!_connected || _disposed || _healthCheckBusy) co_return;
    _healthCheckBusy = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{_healthCheckBusy};

    // A ping in the session: a second initialize would be refused by a server
    // that already holds the session.
    const MCPRequest ping = MCPRequest::withNewId(QStringLiteral("ping"));
    std::exception_ptr failure;
    bool sessionLost = false;
    try {
        auto answer = co_await _http({"POST", _rpcUri(), QByteArray::fromStdString(ping.toJson().dump()),
                                      _timings.request, Json(toStd(ping.id()))});
        if (answer.status == 404 && _sessionId) {
            sessionLost = true;
        } else if (answer.status != 200) {
            fail(QStringLiteral("Health check ping failed: HTTP ") + QString::number(answer.status));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (_disposed || !_connected) co_return;

    if (sessionLost) {
        _log(QStringLiteral("Session expired on the server, initializing a new one"));
        _sessionId.reset();
        _connected = false;
        _stopHealthCheck(); // no tick may ping before the new session exists
        try {
            co_await connect();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (_disposed) co_return;
    }
    if (failure) {
        _log(QStringLiteral("Health check failed, attempting reconnection: ") + errorText(failure));
        _connected = false;
        _attemptReconnection();
    }
}

void MCPClient::_attemptReconnection() {
    if (_disposed || _reconnecting || _reconnectAttempts >= kMaxReconnectAttempts) return;
    _reconnecting = true;
    const int attempt = ++_reconnectAttempts;
    const auto unit = _timings.reconnectDelayUnit;
    const auto delay = std::clamp(unit * attempt, unit, unit * 12);
    _log(QStringLiteral("Attempting reconnection %1/%2 in %3s...")
             .arg(attempt)
             .arg(kMaxReconnectAttempts)
             .arg(std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
    _reconnectTimer = new QTimer(_context.get());
    _reconnectTimer->setSingleShot(true);
    QObject::connect(_reconnectTimer, &QTimer::timeout, _context.get(), [this, attempt] {
        _reconnectTimer->deleteLater();
        _reconnectTimer = nullptr;
        runReconnection(attempt);
    });
    _reconnectTimer->start(delay);
}

QCoro::Task<void> MCPClient::runReconnection(int attempt) {
    auto self = keepAlive();
    std::exception_ptr failure;
    try {
        co_await connect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!_disposed) {
        if (failure) _log(QStringLiteral("Reconnection attempt %1 failed: ").arg(attempt) + errorText(failure), true);
        else _log(QStringLiteral("Reconnection successful after %1 attempts").arg(attempt));
    }
    _reconnecting = false;
}

} // namespace mcp_core
