#include "tests/support/fake_mcp_http_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"

#include <QMutex>
#include <QMutexLocker>

#include <map>
#include <set>
#include <stdexcept>

namespace test_support {

struct FakeMcpHttpServer::State {
    mutable QMutex mutex;
    QByteArray endpoint;
    Json tools = Json::array();
    std::map<std::string, ToolHandler> handlers;
    Json resources = Json::array();
    bool resourcesSupported = true;
    bool sse = false;
    bool sessions = false;
    int sessionCounter = 0;
    std::set<QByteArray> liveSessions;
    int healthStatus = 200;
    std::map<QByteArray, MethodOverride> overrides;
    std::vector<Json> received;
};

namespace {

using Json = FakeMcpHttpServer::Json;

FakeResponse answer(const Json& message, bool sse) {
    if (!sse) return FakeResponse::json(message);
    return FakeResponse::stream({{FakeMcpHttpServer::sseEvent(message)}});
}

FakeResponse handle(FakeMcpHttpServer::State& s, const RecordedRequest& request) {
    Json message;
    try {
        message = request.json();
    } catch (const std::exception&) {
        return FakeResponse::json(FakeMcpHttpServer::errorResponse(nullptr, -32700, "Parse error"), 400);
    }
    if (!message.is_object())
        return FakeResponse::json(FakeMcpHttpServer::errorResponse(nullptr, -32600, "Invalid Request"), 400);

    FakeMcpHttpServer::MethodOverride override;
    {
        QMutexLocker lock(&s.mutex);
        s.received.push_back(message);
        if (message.contains("method")) {
            auto it = s.overrides.find(QByteArray::fromStdString(message["method"].get<std::string>()));
            if (it != s.overrides.end()) override = it->second;
        }
    }
    if (override)
        if (auto r = override(message, request)) return *r;

    QMutexLocker lock(&s.mutex);
    if (!message.contains("method")) return FakeResponse::text({}, 202); // the client answered a request of ours
    const std::string method = message["method"].get<std::string>();
    const Json id = message.value("id", Json());
    const QByteArray session = request.header("Mcp-Session-Id");

    if (method == "initialize") {
        if (s.sessions && !session.isEmpty() && s.liveSessions.count(session))
            return FakeResponse::json(
                FakeMcpHttpServer::errorResponse(id, -32600, "Invalid Request: Server already initialized"), 400);
        Json result{{"protocolVersion", message["params"].value("protocolVersion", "2024-11-05")},
                    {"capabilities", {{"tools", Json::object()}, {"resources", Json::object()}}},
                    {"serverInfo", {{"name", "fake-mcp"}, {"version", "1.0.0"}}}};
        FakeResponse r = answer(FakeMcpHttpServer::response(id, result), s.sse);
        if (s.sessions) {
            const QByteArray sid = "fake-session-" + QByteArray::number(++s.sessionCounter);
            s.liveSessions.insert(sid);
            r.withHeader("Mcp-Session-Id", sid);
        }
        return r;
    }
    if (s.sessions) {
        if (session.isEmpty())
            return FakeResponse::json(
                FakeMcpHttpServer::errorResponse(id, -32000, "Bad Request: No valid session ID provided"), 400);
        if (!s.liveSessions.count(session))
            return FakeResponse::json(FakeMcpHttpServer::errorResponse(id, -32001, "Session not found"), 404);
    }
    if (id.is_null()) return FakeResponse::text({}, 202); // a notification

    if (method == "ping") return answer(FakeMcpHttpServer::response(id, Json::object()), s.sse);
    if (method == "tools/list") return answer(FakeMcpHttpServer::response(id, {{"tools", s.tools}}), s.sse);
    if (method == "resources/list") {
        if (!s.resourcesSupported)
            return answer(FakeMcpHttpServer::errorResponse(id, -32601, "Method not found"), s.sse);
        return answer(FakeMcpHttpServer::response(id, {{"resources", s.resources}}), s.sse);
    }
    if (method == "tools/call") {
        const Json params = message.value("params", Json::object());
        const std::string name = params.value("name", "");
        const Json args = params.value("arguments", Json::object());
        bool known = false;
        for (const auto& t : s.tools) known = known || t.value("name", "") == name;
        if (!known)
            return answer(FakeMcpHttpServer::errorResponse(id, -32602, "Unknown tool: " + QString::fromStdString(name)),
                          s.sse);
        auto it = s.handlers.find(name);
        FakeMcpHttpServer::ToolHandler handler = it != s.handlers.end() ? it->second : FakeMcpHttpServer::ToolHandler();
        const bool sse = s.sse;
        lock.unlock();
        try {
            Json result = handler ? handler(args) : FakeMcpHttpServer::textResult(args.dump());
            return answer(FakeMcpHttpServer::response(id, result), sse);
        } catch (const std::exception& e) {
            return answer(FakeMcpHttpServer::errorResponse(id, -32603, mcp_core::messageOf(e)), sse);
        }
    }
    return answer(FakeMcpHttpServer::errorResponse(id, -32601, "Method not found"), s.sse);
}

} // namespace

FakeMcpHttpServer::FakeMcpHttpServer(QByteArray endpointPath) : _state(std::make_shared<State>()) {
    _state->endpoint = endpointPath;
    auto state = _state;
    _http.route("POST", endpointPath, [state](const RecordedRequest& r) { return handle(*state, r); });
    _http.route("GET", "/health", [state](const RecordedRequest&) {
        QMutexLocker lock(&state->mutex);
        return FakeResponse::json({{"status", state->healthStatus == 200 ? "ok" : "down"}}, state->healthStatus);
    });
}

FakeMcpHttpServer::~FakeMcpHttpServer() = default;

LoopbackHttpServer& FakeMcpHttpServer::http() { return _http; }
QString FakeMcpHttpServer::baseUrl() const { return _http.baseUrl(); }
QString FakeMcpHttpServer::endpointUrl() const { return _http.baseUrl() + QString::fromUtf8(_state->endpoint); }

void FakeMcpHttpServer::addTool(const Json& tool, ToolHandler handler) {
    QMutexLocker lock(&_state->mutex);
    _state->tools.push_back(tool);
    if (handler) _state->handlers[tool.value("name", "")] = std::move(handler);
}

void FakeMcpHttpServer::clearTools() {
    QMutexLocker lock(&_state->mutex);
    _state->tools = Json::array();
    _state->handlers.clear();
}

void FakeMcpHttpServer::setResources(const Json& resources) {
    QMutexLocker lock(&_state->mutex);
    _state->resources = resources;
}

void FakeMcpHttpServer::setResourcesSupported(bool supported) {
    QMutexLocker lock(&_state->mutex);
    _state->resourcesSupported = supported;
}

void FakeMcpHttpServer::setSseAnswers(bool sse) {
    QMutexLocker lock(&_state->mutex);
    _state->sse = sse;
}

void FakeMcpHttpServer::setSessions(bool on) {
    QMutexLocker lock(&_state->mutex);
    _state->sessions = on;
}

void FakeMcpHttpServer::expireSessions() {
    QMutexLocker lock(&_state->mutex);
    _state->liveSessions.clear();
}

void FakeMcpHttpServer::setHealthStatus(int status) {
    QMutexLocker lock(&_state->mutex);
    _state->healthStatus = status;
}

void FakeMcpHttpServer::overrideMethod(const QByteArray& method, MethodOverride handler) {
    QMutexLocker lock(&_state->mutex);
    _state->overrides[method] = std::move(handler);
}

std::vector<FakeMcpHttpServer::Json> FakeMcpHttpServer::messages() const {
    QMutexLocker lock(&_state->mutex);
    return _state->received;
}

std::vector<FakeMcpHttpServer::Json> FakeMcpHttpServer::messagesFor(const QString& method) const {
    std::vector<Json> out;
    for (const auto& m : messages())
        if (m.value("method", "") == method.toStdString()) out.push_back(m);
    return out;
}

int FakeMcpHttpServer::count(const QString& method) const { return static_cast<int>(messagesFor(method).size()); }

std::vector<FakeMcpHttpServer::Json> FakeMcpHttpServer::clientAnswers() const {
    std::vector<Json> out;
    for (const auto& m : messages())
        if (!m.contains("method")) out.push_back(m);
    return out;
}

FakeMcpHttpServer::Json FakeMcpHttpServer::textResult(const Json& text, bool isError) {
    const std::string t = text.is_string() ? text.get<std::string>() : text.dump();
    return {{"content", Json::array({{{"type", "text"}, {"text", t}}})}, {"isError", isError}};
}

FakeMcpHttpServer::Json FakeMcpHttpServer::response(const Json& id, const Json& result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

FakeMcpHttpServer::Json FakeMcpHttpServer::errorResponse(const Json& id, int code, const QString& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message.toStdString()}}}};
}

QByteArray FakeMcpHttpServer::sseEvent(const Json& message) {
    return "event: message\ndata: " + QByteArray::fromStdString(message.dump()) + "\n\n";
}

} // namespace test_support
