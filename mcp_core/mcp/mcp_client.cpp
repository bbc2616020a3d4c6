#include "mcp_core/mcp/mcp_client.h"

#include "mcp_core/agents/async_wait.h"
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

// A session is many small exchanges with one server, each waited for: the
// network library's own connections keep each near the wire's cost.
HttpClient sessionClient() {
    HttpClient::Options options;
    options.ownConnections = true;
    return HttpClient(std::move(options));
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

constexpr const char* kVersionHeaderSince = "2025-06-18";

QByteArray jsonBytes(const Json& value) { return QByteArray::fromStdString(value.dump()); }

// Sends requests one after another, each within its own limit, and forgets the
// answers. It holds copies only: it may run on after the client is gone.
QCoro::Task<void> sendDetached(HttpClient client, std::vector<HttpRequest> requests) {
    for (HttpRequest& request : requests) {
        try {
            auto sent = client.send(std::move(request));
            co_await std::move(sent);
        } catch (const std::exception&) {
            // best effort: a server that is gone has nothing left to end
        }
    }
}

} // namespace

const std::vector<QString>& MCPClient::supportedProtocolVersions() {
    static const std::vector<QString> versions{QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"),
                                               QStringLiteral("2024-11-05")};
    return versions;
}

MCPClient::MCPClient(QString serverUrl, MCPClientOptions options)
    : _serverUrl(std::move(serverUrl)),
      _mcpEndpoint(options.mcpEndpoint),
      _bearerToken(std::move(options.bearerToken)),
      _apiPassword(std::move(options.apiPassword)),
      _logCallback(std::move(options.logCallback)),
      _timings(options.timings),
      _maxToolPages(std::max(1, options.maxToolPages)),
      _retryFailedReconnection(options.retryFailedReconnection),
      _context(std::make_unique<QObject>()),
      _client(sessionClient()) {}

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
    // Revisions before this one have no such header; their servers would not expect it.
    if (!_protocolVersion.isEmpty() && _protocolVersion >= QLatin1String(kVersionHeaderSince))
        headers.emplace_back("MCP-Protocol-Version", _protocolVersion.toUtf8());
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
        while (true) {
            const auto piece = co_await stream.next();
            if (!piece) break;
        }
    } catch (const std::exception&) {}
}

bool isEventStream(const HttpStream& stream) {
    return stream.status() == 200 && stream.header("content-type").contains("text/event-stream");
}

std::chrono::milliseconds retryDelay(std::optional<int> serverRetryMs, std::chrono::milliseconds fallback) {
    // A server's wish is kept, within reason.
    if (serverRetryMs) return std::min(std::chrono::milliseconds(*serverRetryMs), std::chrono::milliseconds(60000));
    return fallback;
}

} // namespace

HttpRequest MCPClient::requestFor(const HttpCall& call) const {
    HttpRequest request;
    request.method = call.method;
    request.url = call.url;
    request.body = call.body;
    for (const auto& [name, value] : _getHeaders()) {
        if (!call.withSession && (name == "Mcp-Session-Id" || name == "MCP-Protocol-Version")) continue;
        if (name == "Accept" && !call.accept.isEmpty()) {
            request.headers.emplace_back(name, call.accept);
            continue;
        }
        request.headers.emplace_back(name, value);
    }
    return request;
}

QCoro::Task<MCPClient::HttpAnswer> MCPClient::_http(HttpCall call) {
    auto self = keepAlive();
    if (_disposed) throw NamedError("ClientException", "HTTP client is closed");
    HttpRequest request = requestFor(call);

    // One limit for the whole exchange, the event stream and its resumptions included.
    CancelToken cancel;
    auto closing = _closing.onCancel([cancel]() mutable { cancel.cancel(); });
    auto aborting = _connectWork.onCancel([cancel]() mutable { cancel.cancel(); });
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
        const StreamOptions options;
        HttpStream stream = co_await _client.openStream(request, options, cancel);
        answer.status = stream.status();
        answer.reasonPhrase = stream.reason();
        answer.contentType = stream.header("content-type");
        if (hasHeader(stream.headers(), "mcp-session-id")) {
            const QByteArray session = stream.header("mcp-session-id");
            // The id goes back on every request: visible ASCII only, as the protocol has it, so that
            // it cannot end its line and carry a header of the server's making.
            if (!std::all_of(session.begin(), session.end(), [](char c) { return c >= 0x21 && c <= 0x7e; }))
                fail(
                    QStringLiteral("The server's session id (Mcp-Session-Id) holds characters other than visible "
                                   "ASCII"));
            answer.sessionHeader = session;
        }

        if (!call.readBody && stream.header("content-type").contains("text/event-stream")) {
            // The status is the answer; a body that may never end is not waited for.
        } else if (call.rpcId && isEventStream(stream)) {
            auto read = readStreamAnswer(std::move(stream), request, *call.rpcId, answer.sessionHeader, cancel);
            answer.body = co_await std::move(read);
        } else {
            answer.body = co_await stream.readAll();
        }
    } catch (const HttpError& e) {
        if (*timedOut) failure = std::make_exception_ptr(HttpError::timeout(call.timeout, call.url));
        else if (_disposed) failure = std::make_exception_ptr(NamedError("ClientException", "HTTP client is closed"));
        else failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    co_return answer;
}

QCoro::Task<QByteArray> MCPClient::readStreamAnswer(HttpStream stream, HttpRequest request, Json rpcId,
                                                    std::optional<QByteArray> sessionHeader, CancelToken cancel) {
    auto self = keepAlive();
    SseParser parser;
    std::optional<QByteArray> chosen;
    bool delivered = false; // the current stream brought an event
    auto consider = [&](const std::vector<SseEvent>& events) {
        for (const SseEvent& event : events) {
            delivered = true;
            if (chosen) return;
            const QString data = event.data.trimmed();
            if (data.isEmpty() || data == QLatin1String("[DONE]")) continue;
            auto message = json::tryParse(data.toStdString());
            if (!message || !message->is_object()) { // not a protocol message: it is the answer, and fails as one
                chosen = data.toUtf8();
                return;
            }
            if (message->contains("method")) {
                handleServerMessage(*message); // a notification or a request of the server, not the answer
                continue;
            }
            const Json* id = json::find(*message, "id");
            if (!id || *id == rpcId) chosen = data.toUtf8();
        }
    };

    QString lastEventId;
    std::optional<int> retryMs;
    int fruitless = 0; // resumptions in a row that brought nothing
    for (;;) {
        std::exception_ptr broken;
        delivered = false;
        try {
            while (!chosen) {
                auto piece = co_await stream.next();
                if (!piece) {
                    consider(parser.finish());
                    break;
                }
                consider(parser.feed(*piece));
            }
        } catch (const HttpError& e) {
            // Our own limit and a cancel end the exchange; a lost connection may be resumed.
            if (e.kind() == HttpErrorKind::Cancelled || e.kind() == HttpErrorKind::Timeout) throw;
            broken = std::current_exception();
        }
        if (!parser.lastEventId().isEmpty()) lastEventId = parser.lastEventId();
        if (parser.retryMs()) retryMs = parser.retryMs();
        if (chosen) {
            if (stream.isOpen()) drain(std::move(stream));
            co_return *chosen;
        }

        // The stream ended before the answer. Without an event id there is nothing to resume.
        fruitless = delivered ? 0 : fruitless + 1;
        if (lastEventId.isEmpty() || fruitless >= kMaxStreamResumes || _disposed) {
            if (broken) std::rethrow_exception(broken);
            throw HttpError::streamEnded(request.url);
        }
        auto pause = sleepFor(retryDelay(retryMs, _timings.streamRetry), cancel);
        co_await std::move(pause);

        HttpRequest resume;
        resume.method = "GET";
        resume.url = request.url;
        resume.headers = request.headers;
        removeHeader(resume.headers, "Content-Type");
        setHeader(resume.headers, "Accept", "text/event-stream");
        if (sessionHeader && !hasHeader(resume.headers, "Mcp-Session-Id"))
            setHeader(resume.headers, "Mcp-Session-Id", *sessionHeader);
        setHeader(resume.headers, "Last-Event-ID", lastEventId.toUtf8());
        auto reopen = _client.openStream(resume, {}, cancel);
        stream = co_await std::move(reopen);
        if (!isEventStream(stream)) {
            _log(QStringLiteral("Resuming the answer stream failed: HTTP %1").arg(stream.status()), true);
            throw HttpError::streamEnded(request.url);
        }
        parser = SseParser();
    }
}

void MCPClient::handleServerMessage(const Json& message) {
    if (_disposed) return;
    const Json* id = json::find(message, "id");
    if (id && !id->is_null()) {
        answerServerRequest(message);
        return;
    }
    const Json* method = json::find(message, "method");
    if (method && method->is_string() && method->get<std::string>() == "notifications/tools/list_changed" && _connected)
        refreshTools();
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
    sendServerAnswer({"POST", _rpcUri(), jsonBytes(reply), _timings.notification});
}

QCoro::Task<void> MCPClient::sendServerAnswer(HttpCall call) {
    auto self = keepAlive();
    try {
        co_await _http(std::move(call));
    } catch (const std::exception& e) {
        _log(QStringLiteral("Failed to answer server request: ") + errorText(e), true);
    }
}

QCoro::Task<void> MCPClient::refreshTools() {
    auto self = keepAlive();
    if (_refreshingTools) {
        _refreshAgain = true; // the running refresh reads the list once more
        co_return;
    }
    _refreshingTools = true;
    do {
        _refreshAgain = false;
        try {
            auto listing = _listTools();
            std::vector<MCPTool> tools = co_await std::move(listing);
            if (_disposed) break;
            _tools = std::move(tools);
            _log(QStringLiteral("Tool list changed: %1 tools").arg(_tools.size()));
            notifyListeners();
        } catch (const std::exception& e) {
            _log(QStringLiteral("Failed to refresh the tool list: ") + errorText(e), true);
            break;
        }
    } while (_refreshAgain && _connected && !_disposed);
    _refreshingTools = false;
}

// ---------------------------------------------------------------- the server's own event stream

void MCPClient::dispatchStreamEvent(const SseEvent& event) {
    const QString data = event.data.trimmed();
    if (data.isEmpty() || data == QLatin1String("[DONE]")) return;
    auto message = json::tryParse(data.toStdString());
    // Only what the server sends of its own accord belongs here.
    if (message && message->is_object() && message->contains("method")) handleServerMessage(*message);
}

QCoro::Task<void> MCPClient::runServerStream(int generation) {
    auto self = keepAlive();
    CancelToken cancel = _sessionWork;
    auto stale = [this, generation, cancel] {
        return _disposed || !_connected || generation != _generation || cancel.isCancelled();
    };
    struct Open {
        MCPClient& client;
        int generation;
        ~Open() {
            if (client._generation == generation) client._serverStreamOpen = false;
        }
    } open{*this, generation};

    QString lastEventId;
    std::optional<int> retryMs;
    int fruitless = 0; // openings in a row that brought nothing
    while (!stale()) {
        HttpCall call{"GET", _rpcUri(), {}, _timings.notification};
        call.accept = "text/event-stream";
        HttpRequest request = requestFor(call);
        removeHeader(request.headers, "Content-Type");
        if (!lastEventId.isEmpty()) setHeader(request.headers, "Last-Event-ID", lastEventId.toUtf8());
        request.timeout = _timings.notification; // until the head arrives; the stream itself may stay open

        SseParser parser;
        bool delivered = false;
        QString failure;
        try {
            auto opening = _client.openStream(request, {}, cancel);
            HttpStream stream = co_await std::move(opening);
            if (stale()) co_return;
            if (!isEventStream(stream)) {
                co_await stream.readAll();
                // 405: the server offers no stream of its own, which is its right.
                if (stream.status() != 405)
                    _log(QStringLiteral("Server event stream refused: HTTP %1").arg(stream.status()));
                co_return;
            }
            _serverStreamOpen = true;
            for (;;) {
                auto piece = co_await stream.next();
                if (stale()) co_return;
                const std::vector<SseEvent> events = piece ? parser.feed(*piece) : parser.finish();
                for (const SseEvent& event : events) {
                    delivered = true;
                    dispatchStreamEvent(event);
                }
                if (!piece || stale()) break;
            }
        } catch (const HttpError& e) {
            if (stale()) co_return;
            failure = e.text();
        }
        _serverStreamOpen = false;
        if (!parser.lastEventId().isEmpty()) lastEventId = parser.lastEventId();
        if (parser.retryMs()) retryMs = parser.retryMs();
        fruitless = delivered ? 0 : fruitless + 1;
        if (fruitless >= kMaxStreamResumes) {
            _log(QStringLiteral("Server event stream given up") +
                     (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure),
                 true);
            co_return;
        }
        try {
            auto pause = sleepFor(retryDelay(retryMs, _timings.streamRetry), cancel);
            co_await std::move(pause);
        } catch (const std::exception&) {
            co_return; // the session ended while waiting
        }
    }
}

void MCPClient::stopSessionWork() {
    _sessionWork.cancel();
    _sessionWork = CancelToken();
    _serverStreamOpen = false;
}

// ---------------------------------------------------------------- ending requests and sessions

HttpRequest MCPClient::notificationRequest(const Json& notification) const {
    HttpRequest request = requestFor({"POST", _rpcUri(), jsonBytes(notification), _timings.endSession});
    request.timeout = _timings.endSession;
    return request;
}

void MCPClient::cancelRequest(const QString& id, const QString& reason) {
    if (_disposed) return;
    const Json cancelled{{"jsonrpc", "2.0"},
                         {"method", "notifications/cancelled"},
                         {"params", {{"requestId", toStd(id)}, {"reason", toStd(reason)}}}};
    sendDetached(_client, {notificationRequest(cancelled)});
}

std::vector<HttpRequest> MCPClient::farewellRequests(const QString& reason, bool cancelInFlight) const {
    std::vector<HttpRequest> requests;
    if (cancelInFlight) {
        for (const QString& id : _inFlight) {
            const Json cancelled{{"jsonrpc", "2.0"},
                                 {"method", "notifications/cancelled"},
                                 {"params", {{"requestId", toStd(id)}, {"reason", toStd(reason)}}}};
            requests.push_back(notificationRequest(cancelled));
        }
    }
    if (_sessionId) {
        HttpRequest end = requestFor({"DELETE", _rpcUri(), {}, _timings.endSession});
        removeHeader(end.headers, "Content-Type");
        end.timeout = _timings.endSession;
        requests.push_back(std::move(end));
    }
    return requests;
}

// ---------------------------------------------------------------- connection test

Json MCPClient::initializeRequest(const Json& id) const {
    // Roots are answered (with none); nothing else is offered, since the client
    // would not act on it: no sampling, no elicitation, no root list changes.
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "initialize"},
                {"params",
                 {{"protocolVersion", kProtocolVersion},
                  {"capabilities", {{"roots", Json::object()}}},
                  {"clientInfo", {{"name", kClientName}, {"version", "1.0.0"}}}}}};
}

QCoro::Task<void> MCPClient::probeOnce() {
    // Every initialize starts a session of its own, so none of the old one is sent.
    HttpCall call{"POST", _rpcUri(), jsonBytes(initializeRequest("probe")), _timings.probe, Json("probe"), false};
    auto answer = co_await _http(call);
    if (answer.status == 401 && _bearerToken) {
        _log(QStringLiteral("Got 401 on probe, retrying without auth headers"));
        _bearerToken.reset();
        answer = co_await _http(call);
    }
    if (answer.status != 200) fail(QStringLiteral("MCP probe failed: HTTP ") + QString::number(answer.status));
    _probeAnswer = answer;
}

QCoro::Task<void> MCPClient::_testConnection() {
    auto self = keepAlive();
    _probeAnswer.reset();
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
        // Asks for JSON and takes the status alone, so a server that answers with
        // an event stream that stays open costs nothing.
        HttpCall get{"GET", _healthUri(), {}, _timings.healthGet};
        get.accept = "application/json";
        get.readBody = false;
        auto answer = co_await _http(get);
        healthy = answer.status == 200;
    } catch (...) {
        // falls back to the endpoint itself
    }
    if (healthy) co_return;

    std::exception_ptr failure;
    try {
        HttpCall call{"POST",        _rpcUri(), jsonBytes(initializeRequest("probe")), _timings.healthGet,
                      Json("probe"), false};
        auto answer = co_await _http(call);
        if (answer.status != 200) fail(QStringLiteral("MCP endpoint test failed: ") + QString::number(answer.status));
        _probeAnswer = answer;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) fail(QStringLiteral("Connection test failed: ") + errorText(failure));
}

// ---------------------------------------------------------------- handshake and requests

namespace {

// The "result" of an initialize answer, when the answer is one.
std::optional<Json> handshakeResult(const QByteArray& body) {
    auto message = json::tryParse(body.toStdString());
    if (!message || !message->is_object()) return std::nullopt;
    const Json* result = json::find(*message, "result");
    if (!result || !result->is_object()) return std::nullopt;
    return *result;
}

} // namespace

void MCPClient::acceptHandshake(const HttpAnswer& answer) {
    // The session comes first, so that a connect that fails from here on can still end it.
    if (answer.sessionHeader && !answer.sessionHeader->isEmpty()) _sessionId = QString::fromUtf8(*answer.sessionHeader);

    auto message = json::tryParse(answer.body.toStdString());
    if (!message || !message->is_object()) fail(QStringLiteral("Initialize failed: the answer is not a JSON object"));
    if (const Json* error = json::find(*message, "error")) {
        const Json* text = error->is_object() ? json::find(*error, "message") : nullptr;
        fail(QStringLiteral("Initialize failed: Server error: ") +
             (text && text->is_string() ? toQ(text->get<std::string>()) : json::dump(text ? *text : *error)));
    }
    const auto result = handshakeResult(answer.body);
    if (!result) fail(QStringLiteral("Initialize failed: the answer carries no result"));
    const Json* version = json::find(*result, "protocolVersion");
    const QString chosen = version && version->is_string() ? toQ(version->get<std::string>()) : QString();
    const auto& known = supportedProtocolVersions();
    if (std::find(known.begin(), known.end(), chosen) == known.end()) {
        fail(QStringLiteral("Initialize failed: the server answered protocol version %1, which this client does "
                            "not speak (it offered \"%2\")")
                 .arg(chosen.isEmpty() ? QStringLiteral("none") : QLatin1Char('"') + chosen + QLatin1Char('"'),
                      QLatin1String(kProtocolVersion)));
    }
    _protocolVersion = chosen;
    const Json* capabilities = json::find(*result, "capabilities");
    _serverCapabilities = capabilities && capabilities->is_object() ? *capabilities : Json();
    if (_sessionId) _log(QStringLiteral("Session established: ") + *_sessionId);
}

QCoro::Task<void> MCPClient::_initialize() {
    auto self = keepAlive();
    std::optional<HttpAnswer> probe = std::exchange(_probeAnswer, std::nullopt);
    if (probe && handshakeResult(probe->body)) {
        // The connection test's initialize was a whole handshake: it is this connection's session.
        acceptHandshake(*probe);
    } else {
        if (probe && probe->sessionHeader && !probe->sessionHeader->isEmpty()) {
            // A session the probe opened without a usable answer is ended at once.
            HttpRequest end = requestFor({"DELETE", _rpcUri(), {}, _timings.endSession});
            removeHeader(end.headers, "Content-Type");
            setHeader(end.headers, "Mcp-Session-Id", *probe->sessionHeader);
            end.timeout = _timings.endSession;
            sendDetached(_client, {std::move(end)});
        }
        const QString id = newUuidV4();
        HttpCall call("POST", _rpcUri(), jsonBytes(initializeRequest(toStd(id))), _timings.initialize, Json(toStd(id)),
                      false);
        auto answer = co_await _http(std::move(call));
        if (answer.status != 200) fail(QStringLiteral("Initialize failed: HTTP ") + QString::number(answer.status));
        acceptHandshake(answer);
    }
    ++_generation;
    co_await _sendNotification(QStringLiteral("notifications/initialized"));
}

QCoro::Task<void> MCPClient::_sendNotification(QString method) {
    auto self = keepAlive();
    if (!_connected) co_return;
    const Json notification{{"jsonrpc", "2.0"}, {"method", toStd(method)}};
    try {
        HttpCall call("POST", _rpcUri(), jsonBytes(notification), _timings.notification);
        co_await _http(std::move(call));
    } catch (const std::exception& e) {
        _log(QStringLiteral("Failed to send notification: ") + errorText(e), true);
    }
}

QCoro::Task<Json> MCPClient::_sendRequest(QString method, std::optional<Json> params) {
    auto self = keepAlive();
    if (!_connected) fail(QStringLiteral("Not connected to MCP server"));

    const MCPRequest request = MCPRequest::withNewId(method, std::move(params));
    _inFlight.push_back(request.id());
    struct Done {
        std::vector<QString>& list;
        QString id;
        ~Done() { list.erase(std::remove(list.begin(), list.end(), id), list.end()); }
    } done{_inFlight, request.id()};

    std::exception_ptr failure;
    bool timedOut = false;
    Json result;
    try {
        HttpCall call("POST", _rpcUri(), jsonBytes(request.toJson()), _timings.request, Json(toStd(request.id())));
        auto answer = co_await _http(std::move(call));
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
    } catch (const HttpError& e) {
        timedOut = e.kind() == HttpErrorKind::Timeout;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return result;

    // The server is told, so it stops working on an answer nobody waits for.
    if (timedOut) cancelRequest(request.id(), QStringLiteral("Request timed out"));
    const QString text = errorText(failure);
    if (_connected && _isNetworkFailure(failure, text)) {
        _connected = false;
        _connectionChanged();
        _attemptReconnection();
    }
    fail(QStringLiteral("MCP request failed: ") + text);
}

QCoro::Task<std::vector<MCPTool>> MCPClient::_listTools() {
    auto self = keepAlive();
    std::vector<MCPTool> tools;
    std::optional<QString> cursor;
    for (int page = 0; page < _maxToolPages; ++page) {
        std::optional<Json> params;
        if (cursor) params = Json{{"cursor", toStd(*cursor)}};
        auto asking = _sendRequest(QString::fromLatin1("tools/list"), std::move(params));
        const Json listed = co_await std::move(asking);
        if (!listed.is_object()) break;
        if (json::has(listed, "tools")) {
            auto more =
                json::objectListOf<MCPTool>(listed, "tools", [](const Json& t) { return MCPTool::fromJson(t); });
            tools.insert(tools.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        const Json* next = json::find(listed, "nextCursor");
        if (!next || !next->is_string() || next->get<std::string>().empty()) break;
        cursor = toQ(next->get<std::string>());
    }
    co_return tools;
}

bool MCPClient::_isNetworkFailure(const std::exception_ptr&, const QString& text) const {
    static const char* const kConnectionWords[] = {"Connection", "SocketException", "TimeoutException",
                                                   "Failed host lookup"};
    return std::any_of(std::begin(kConnectionWords), std::end(kConnectionWords),
                       [&](const char* w) { return text.contains(QLatin1String(w)); });
}

QCoro::Task<void> MCPClient::_loadCapabilities() {
    auto self = keepAlive();
    // Only what the server declared is asked for; a server that declared nothing
    // at all is still asked for its tools, which are what this client is for.
    const bool declared = _serverCapabilities.is_object();
    if (!declared || json::has(_serverCapabilities, "tools")) {
        auto listing = _listTools();
        _tools = co_await std::move(listing);
    }

    if (declared && json::has(_serverCapabilities, "resources")) {
        try {
            const Json resources = co_await _sendRequest(QStringLiteral("resources/list"));
            if (resources.is_object() && json::has(resources, "resources"))
                _resources = json::objectListOf<MCPResource>(resources, "resources",
                                                             [](const Json& r) { return MCPResource::fromJson(r); });
        } catch (const std::exception& e) {
            _log(QStringLiteral("Resources not supported by server: ") + errorText(e));
        }
    }
    _log(QStringLiteral("Loaded %1 tools and %2 resources").arg(_tools.size()).arg(_resources.size()));
}

// ---------------------------------------------------------------- lifecycle

QCoro::Task<void> MCPClient::connect(CancelToken cancel) {
    auto self = keepAlive();
    if (_disposed) fail(QStringLiteral("MCP client has been disposed"));
    if (cancel.isCancelled()) throw HttpError::cancelled();
    // Asked for again while a connect is under way (the tool sync and a
    // dialog reach for one server at once), the client waits for that one:
    // a second handshake would end the first one's session midway, and each
    // would send its requests in the other's. Only a connect that failed is
    // tried again. The caller's cancel ends this wait alone: the connect
    // waited for belongs to someone else.
    while (_inConnect) {
        if (!_connectEnded) _connectEnded = std::make_unique<Wakeup>();
        Wakeup* ended = _connectEnded.get();
        // Every waiter wakes and looks again; only this one finds its token cancelled.
        const auto wakeOnCancel = cancel.onCancel([ended] { ended->post(); });
        auto waiting = waitForWakeup(ended, std::chrono::milliseconds(-1));
        co_await std::move(waiting);
        if (_disposed) fail(QStringLiteral("MCP client has been disposed"));
        if (cancel.isCancelled()) {
            _log(QStringLiteral("Connect cancelled while another one was under way"));
            throw HttpError::cancelled();
        }
        if (!_inConnect && _connected) co_return;
    }
    // A connect makes a session of its own: the one held before is ended first.
    stopSessionWork();
    if (_sessionId) {
        sendDetached(_client, farewellRequests({}, false));
        _sessionId.reset();
    }
    _protocolVersion.clear();
    _serverCapabilities = Json();
    _connectWork = CancelToken();
    _inConnect = true;
    // The caller's cancel reaches this connect's exchanges, and no later connect's.
    CancelToken work = _connectWork;
    const auto cancelOwnWork = cancel.onCancel([work]() mutable { work.cancel(); });

    std::exception_ptr failure;
    try {
        co_await _testConnection();
        // From here the handshake's requests may go; the holders hear of the
        // connection once its tools are in.
        _connected = true;
        _reconnectAttempts = 0;
        co_await _initialize();
        co_await _loadCapabilities();
        _startHealthCheck();
        _log(QStringLiteral("Connected successfully via HTTP"));
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled exchange may come back wrapped in the step's own words; the caller learns it was the cancel.
    if (failure && work.isCancelled()) failure = std::make_exception_ptr(HttpError::cancelled());
    // Later exchanges (the health check, tool calls) are not the connect's.
    _inConnect = false;
    _connectWork = CancelToken();
    if (_connectEnded) _connectEnded->post();
    if (failure) {
        _log(QStringLiteral("Failed to connect: ") + errorText(failure), true);
        const bool wasConnected = std::exchange(_connected, false);
        if (wasConnected && !_disposed) _connectionChanged();
        if (!_disposed && _sessionId) {
            sendDetached(_client, farewellRequests({}, false));
            _sessionId.reset();
        }
        std::rethrow_exception(failure);
    }
    if (!_disposed) _connectionChanged();
    // Not waited for: the stream may stay open for the whole session.
    runServerStream(_generation);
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
    auto self = keepAlive();
    _connected = false;
    _stopHealthCheck();
    _connectionChanged();
    stopSessionWork();
    auto requests = farewellRequests(QStringLiteral("Client disconnected"), true);
    _sessionId.reset();
    if (requests.empty()) co_return;
    auto farewell = sendDetached(_client, std::move(requests));
    co_await std::move(farewell);
}

void MCPClient::abortConnect() {
    // Every exchange the connect still starts finds the token cancelled too.
    if (_inConnect) _connectWork.cancel();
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
    stopSessionWork();
    auto requests = farewellRequests(QStringLiteral("Client disposed"), true);
    _sessionId.reset();
    _disposed = true;
    _closing.cancel();
    // Not waited for, and independent of this object, which may be gone before it ends.
    if (!requests.empty()) sendDetached(_client, std::move(requests));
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
        HttpCall call("POST", _rpcUri(), jsonBytes(ping.toJson()), _timings.request, Json(toStd(ping.id())));
        auto answer = co_await _http(std::move(call));
        if (answer.status == 404 && _sessionId) {
            sessionLost = true;
        } else if (answer.status != 200) {
            fail(QStringLiteral("Health check ping failed: HTTP ") + QString::number(answer.status));
        }
    } catch (const HttpError& e) {
        if (e.kind() == HttpErrorKind::Timeout) cancelRequest(ping.id(), QStringLiteral("Request timed out"));
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (_disposed || !_connected) co_return;

    if (sessionLost) {
        _log(QStringLiteral("Session expired on the server, initializing a new one"));
        _sessionId.reset();
        _connected = false;
        _connectionChanged();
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
        _connectionChanged();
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
    if (failure && _retryFailedReconnection && !_disposed && !_connected) {
        // The chain counts its own attempts: a probe that passed before a later step failed does not restart it.
        _reconnectAttempts = std::max(_reconnectAttempts, attempt);
        _attemptReconnection();
    }
}

} // namespace mcp_core
