/*
 * Runs a scripted MCP endpoint on loopback HTTP: the constructor routes POST, GET and DELETE to
 * free functions that share one State. A POST is recorded, offered to a method override, then
 * answered from the configured tools, resources and sessions. A GET either replays an answer that
 * an interrupted POST left behind or opens a live stream that later sends write to. The setters
 * and counters take the same mutex as the handlers, so a test can change settings while requests
 * come in. HeldAnswers sits on the override hook and blocks there under a mutex of its own.
 */
#include "tests/support/fake_mcp_http_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace test_support {

// The route lambdas share ownership, so the state lives as long as any of them. The member
// functions here take no lock; callers must already hold the mutex.
struct FakeMcpHttpServer::State {
    mutable QMutex mutex;
    QByteArray endpoint;
    Json tools = Json::array();
    // Keyed by tool name. A listed tool without an entry here answers with its own arguments.
    std::map<std::string, ToolHandler> handlers;
    Json resources = Json::array();
    bool resourcesSupported = true;
    bool sse = false;
    // The first entry is the fallback in initialize and is read without a check, so the list must
    // not be empty.
    std::vector<std::string> versions{"2025-06-18", "2025-03-26", "2024-11-05"};
    Json capabilities = {{"tools", Json::object()}, {"resources", Json::object()}};
    bool sessions = false;
    bool deletion = true;
    // Does not go back when sessions expire, so an old id is not handed out twice.
    int sessionCounter = 0;
    std::map<QByteArray, std::string> liveSessions; // session id -> negotiated version
    int ended = 0;
    int healthStatus = 200;
    bool healthStream = false;
    std::map<QByteArray, MethodOverride> overrides;
    std::vector<Json> received;

    std::map<QByteArray, int> interrupted; // method -> retry in ms
    int streamCounter = 0;
    std::map<std::string, QByteArray> heldAnswers; // priming event id -> the answer's SSE event

    bool getStreams = false;
    struct GetStream {
        QByteArray session;
        std::shared_ptr<LiveBody> body;
    };
    // Closed streams stay in the list; openGetStreams asks each body whether it is still open.
    std::vector<GetStream> getStreamList;
    std::vector<QByteArray> getEvents; // every event sent on GET streams; its id is "g<index + 1>"
    // Kept so the destructor can close health streams that are still held open.
    std::vector<std::shared_ptr<LiveBody>> healthBodies;

    bool speaks(const std::string& version) const {
        return std::find(versions.begin(), versions.end(), version) != versions.end();
    }
    // Compares the header value stored when the stream was opened. It closes the bodies and leaves
    // the list as it is.
    void endStreamsOf(const QByteArray& session) {
        for (auto& g : getStreamList)
            if (g.session == session) g.body->close();
    }
};

namespace {

using Json = FakeMcpHttpServer::Json;

FakeResponse answer(const Json& message, bool sse) {
    if (!sse) return FakeResponse::json(message);
    return FakeResponse::stream({{FakeMcpHttpServer::sseEvent(message)}});
}

// The answer as the server sends it: interrupted when the method is set so.
FakeResponse deliver(FakeMcpHttpServer::State& s, const std::string& method, const Json& message, bool sse) {
    // The caller holds the mutex, because an interrupted answer changes the stream counter and the
    // held answers.
    auto it = s.interrupted.find(QByteArray::fromStdString(method));
    if (it == s.interrupted.end()) return answer(message, sse);
    // The first interrupted answer is stream "s1": the client gets event "s1-1" now, and "s1-2"
    // with the real answer waits under the key "s1-1".
    const std::string stream = "s" + std::to_string(++s.streamCounter);
    const std::string primed = stream + "-1";
    // The id line goes directly before the event text, whose closing blank line ends both as one
    // event.
    s.heldAnswers[primed] = "id: " + QByteArray::fromStdString(stream) + "-2\n" + FakeMcpHttpServer::sseEvent(message);
    return FakeResponse::stream(
        {{"id: " + QByteArray::fromStdString(primed) + "\nretry: " + QByteArray::number(it->second) + "\ndata: \n\n"}});
}

FakeResponse versionRefused(const Json& id) {
    return FakeResponse::json(FakeMcpHttpServer::errorResponse(id, -32000, "Bad Request: Unsupported protocol version"),
                              400);
}

// The order matters: record, override, client answers, initialize, session, version,
// notifications, and only then the methods. A request with several problems is refused for the
// first one in this order.
FakeResponse handlePost(FakeMcpHttpServer::State& s, const RecordedRequest& request) {
    Json message;
    try {
        message = request.json();
    } catch (const std::exception&) {
        // The id is null because none could be read from the body.
        return FakeResponse::json(FakeMcpHttpServer::errorResponse(nullptr, -32700, "Parse error"), 400);
    }
    // Arrays are refused too, so batches are not accepted. Neither this case nor a parse error
    // reaches the recorded messages.
    if (!message.is_object())
        return FakeResponse::json(FakeMcpHttpServer::errorResponse(nullptr, -32600, "Invalid Request"), 400);

    // Copied out under the lock and called without it, so an override may block or call the
    // server's own setters, which lock the same non-recursive mutex.
    FakeMcpHttpServer::MethodOverride override;
    {
        QMutexLocker lock(&s.mutex);
        // Recorded before any override or check, so messages() also shows requests that are
        // refused further down.
        s.received.push_back(message);
        if (message.contains("method")) {
            auto it = s.overrides.find(QByteArray::fromStdString(message["method"].get<std::string>()));
            if (it != s.overrides.end()) override = it->second;
        }
    }
    if (override)
        if (auto r = override(message, request)) return *r;

    QMutexLocker lock(&s.mutex);
    // Comes before the session and version checks, so a client's answer is accepted whatever its
    // headers say.
    if (!message.contains("method")) return FakeResponse::text({}, 202); // the client answered a request of ours
    const std::string method = message["method"].get<std::string>();
    // A missing id and an explicit null both become null, which further down marks a notification.
    const Json id = message.value("id", Json());
    const QByteArray session = request.header("Mcp-Session-Id");
    const std::string versionHeader = request.header("MCP-Protocol-Version").toStdString();

    if (method == "initialize") {
        // Only an id that is still live is refused. An initialize carrying an ended or expired id
        // goes on and gets a new session.
        if (s.sessions && !session.isEmpty() && s.liveSessions.count(session))
            return FakeResponse::json(
                FakeMcpHttpServer::errorResponse(id, -32600, "Invalid Request: Server already initialized"), 400);
        const std::string asked = message["params"].value("protocolVersion", "");
        // With the default list, asking for "2024-11-05" gets it back, while an unknown version
        // gets "2025-06-18".
        const std::string chosen = s.speaks(asked) ? asked : s.versions.front();
        Json result{{"protocolVersion", chosen},
                    {"capabilities", s.capabilities},
                    {"serverInfo", {{"name", "fake-mcp"}, {"version", "1.0.0"}}}};
        // Does not go through deliver, so interruptAnswers has no effect on initialize.
        FakeResponse r = answer(FakeMcpHttpServer::response(id, result), s.sse);
        if (s.sessions) {
            const QByteArray sid = "fake-session-" + QByteArray::number(++s.sessionCounter);
            // The agreed version is kept with the session so later requests can be held to it.
            s.liveSessions[sid] = chosen;
            r.withHeader("Mcp-Session-Id", sid);
        }
        return r;
    }
    // Stays empty when sessions are off, which turns off the comparison with the negotiated
    // version below.
    std::string negotiated;
    if (s.sessions) {
        if (session.isEmpty())
            return FakeResponse::json(
                FakeMcpHttpServer::errorResponse(id, -32000, "Bad Request: No valid session ID provided"), 400);
        auto live = s.liveSessions.find(session);
        if (live == s.liveSessions.end())
            return FakeResponse::json(FakeMcpHttpServer::errorResponse(id, -32001, "Session not found"), 404);
        negotiated = live->second;
    }
    // A missing header passes here, with or without sessions; the next check decides whether the
    // session requires one.
    if (!versionHeader.empty() && !s.speaks(versionHeader)) return versionRefused(id);
    // ISO dates sort as text, so string comparison gives the order in time. A session on
    // "2025-03-26" may leave the header out; one on "2025-06-18" must send exactly that version.
    if (negotiated >= "2025-06-18" && versionHeader != negotiated) return versionRefused(id);
    // Placed after the checks, so a notification for an unknown session gets 404 and not 202.
    if (id.is_null()) return FakeResponse::text({}, 202); // a notification

    if (method == "ping") return deliver(s, method, FakeMcpHttpServer::response(id, Json::object()), s.sse);
    if (method == "tools/list") return deliver(s, method, FakeMcpHttpServer::response(id, {{"tools", s.tools}}), s.sse);
    if (method == "resources/list") {
        if (!s.resourcesSupported)
            return deliver(s, method, FakeMcpHttpServer::errorResponse(id, -32601, "Method not found"), s.sse);
        return deliver(s, method, FakeMcpHttpServer::response(id, {{"resources", s.resources}}), s.sse);
    }
    if (method == "tools/call") {
        const Json params = message.value("params", Json::object());
        const std::string name = params.value("name", "");
        const Json args = params.value("arguments", Json::object());
        bool known = false;
        // The listed tools decide what is known, not the handlers, so a tool without a handler can
        // still be called.
        for (const auto& t : s.tools) known = known || t.value("name", "") == name;
        if (!known)
            return deliver(
                s, method,
                FakeMcpHttpServer::errorResponse(id, -32602, "Unknown tool: " + QString::fromStdString(name)), s.sse);
        // Copied, because clearTools may drop the map entry while the handler runs unlocked.
        auto it = s.handlers.find(name);
        FakeMcpHttpServer::ToolHandler handler = it != s.handlers.end() ? it->second : FakeMcpHttpServer::ToolHandler();
        // Read before unlocking, so the handler cannot change the form of its own answer through
        // setSseAnswers.
        const bool sse = s.sse;
        // The mutex is not recursive: a handler that calls addTool or notifyToolsChanged would
        // deadlock if it were still held.
        lock.unlock();
        Json reply;
        try {
            Json result = handler ? handler(args) : FakeMcpHttpServer::textResult(args.dump());
            reply = FakeMcpHttpServer::response(id, result);
        } catch (const std::exception& e) {
            // A throwing handler becomes a JSON-RPC error with the request's id, so the client
            // still gets an answer to its call.
            reply = FakeMcpHttpServer::errorResponse(id, -32603, mcp_core::messageOf(e));
        }
        // deliver changes shared state, so the lock must be held again.
        lock.relock();
        return deliver(s, method, reply, sse);
    }
    return deliver(s, method, FakeMcpHttpServer::errorResponse(id, -32601, "Method not found"), s.sse);
}

// Held answers are looked up before the getStreams switch, so an interrupted answer can be resumed
// even when the server's own stream is off.
FakeResponse handleGet(FakeMcpHttpServer::State& s, const RecordedRequest& request) {
    QMutexLocker lock(&s.mutex);
    const QByteArray session = request.header("Mcp-Session-Id");
    if (s.sessions) {
        if (session.isEmpty())
            return FakeResponse::json(
                FakeMcpHttpServer::errorResponse(nullptr, -32000, "Bad Request: No valid session ID provided"), 400);
        if (!s.liveSessions.count(session))
            return FakeResponse::json(FakeMcpHttpServer::errorResponse(nullptr, -32001, "Session not found"), 404);
    }
    const std::string lastEventId = request.header("Last-Event-ID").toStdString();
    if (auto held = s.heldAnswers.find(lastEventId); held != s.heldAnswers.end()) {
        // The rest of an answer stream that ended early: replayed, then that stream is done.
        QByteArray event = held->second;
        // Each held answer is replayed once. A second GET with the same id is treated as a request
        // for the server's own stream.
        s.heldAnswers.erase(held);
        return FakeResponse::stream({{event}});
    }
    if (!s.getStreams) return FakeResponse::text({}, 405);
    if (!request.header("Accept").contains("text/event-stream")) return FakeResponse::text({}, 406);

    auto body = std::make_shared<LiveBody>();
    size_t from = 0;
    // Event ids count from one, so the number in the last id is also the index of the next event:
    // "g3" starts at index 3, which is "g4". Without such an id, all events sent so far are
    // replayed.
    if (lastEventId.size() > 1 && lastEventId[0] == 'g') from = std::stoul(lastEventId.substr(1));
    for (size_t i = from; i < s.getEvents.size(); ++i) body->push(s.getEvents[i]);
    // Listed under the same lock as the replay, so an event sent meanwhile is neither lost nor
    // delivered twice.
    s.getStreamList.push_back({session, body});
    return FakeResponse::liveStream(body);
}

FakeResponse handleDelete(FakeMcpHttpServer::State& s, const RecordedRequest& request) {
    QMutexLocker lock(&s.mutex);
    if (!s.sessions || !s.deletion) return FakeResponse::text({}, 405);
    const QByteArray session = request.header("Mcp-Session-Id");
    if (session.isEmpty())
        return FakeResponse::json(
            FakeMcpHttpServer::errorResponse(nullptr, -32000, "Bad Request: No valid session ID provided"), 400);
    auto live = s.liveSessions.find(session);
    if (live == s.liveSessions.end())
        return FakeResponse::json(FakeMcpHttpServer::errorResponse(nullptr, -32001, "Session not found"), 404);
    // Only this path raises the ended count; expireSessions does not. The streams are closed by
    // the id from the request, so erasing the entry first does no harm.
    s.liveSessions.erase(live);
    ++s.ended;
    s.endStreamsOf(session);
    return FakeResponse::text({}, 200);
}

} // namespace

FakeMcpHttpServer::FakeMcpHttpServer(QByteArray endpointPath) : _state(std::make_shared<State>()) {
    _state->endpoint = endpointPath;
    auto state = _state;
    // The lambdas capture the shared state and not this, so they do not depend on the address of
    // the server object.
    _http.route("POST", endpointPath, [state](const RecordedRequest& r) { return handlePost(*state, r); });
    _http.route("GET", endpointPath, [state](const RecordedRequest& r) { return handleGet(*state, r); });
    _http.route("DELETE", endpointPath, [state](const RecordedRequest& r) { return handleDelete(*state, r); });
    _http.route("GET", "/health", [state](const RecordedRequest&) {
        QMutexLocker lock(&state->mutex);
        // The stream setting wins over healthStatus, which is not looked at while it is on.
        if (state->healthStream) {
            auto body = std::make_shared<LiveBody>();
            // A line starting with a colon is a comment in an event stream: the client receives
            // bytes but no event.
            body->push(": up\n\n");
            state->healthBodies.push_back(body);
            return FakeResponse::liveStream(body);
        }
        return FakeResponse::json({{"status", state->healthStatus == 200 ? "ok" : "down"}}, state->healthStatus);
    });
}

// The lock is released when this body ends, before _http is destroyed, so a handler waiting for
// the mutex can still finish.
FakeMcpHttpServer::~FakeMcpHttpServer() {
    // Held streams end first, so the server's connections can close.
    QMutexLocker lock(&_state->mutex);
    for (auto& g : _state->getStreamList) g.body->close();
    for (auto& b : _state->healthBodies) b->close();
}

LoopbackHttpServer& FakeMcpHttpServer::http() { return _http; }
QString FakeMcpHttpServer::baseUrl() const { return _http.baseUrl(); }
QString FakeMcpHttpServer::endpointUrl() const { return _http.baseUrl() + QString::fromUtf8(_state->endpoint); }

// Names are not checked for duplicates: adding one twice lists it twice, and the later handler, if
// given, serves both.
void FakeMcpHttpServer::addTool(const Json& tool, ToolHandler handler) {
    QMutexLocker lock(&_state->mutex);
    _state->tools.push_back(tool);
    if (handler) _state->handlers[tool.value("name", "")] = std::move(handler);
}

// Handlers go too; otherwise a tool added again under an old name without a handler would run the
// old one.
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

// Live sessions keep the version they negotiated. If the new list lacks it, their requests naming
// it are refused with 400.
void FakeMcpHttpServer::setProtocolVersions(std::vector<std::string> versions) {
    QMutexLocker lock(&_state->mutex);
    _state->versions = std::move(versions);
}

void FakeMcpHttpServer::setCapabilities(const Json& capabilities) {
    QMutexLocker lock(&_state->mutex);
    _state->capabilities = capabilities;
}

// Sessions already handed out are kept when this is turned off, and count again once it is turned
// back on.
void FakeMcpHttpServer::setSessions(bool on) {
    QMutexLocker lock(&_state->mutex);
    _state->sessions = on;
}

void FakeMcpHttpServer::setSessionDeletion(bool allowed) {
    QMutexLocker lock(&_state->mutex);
    _state->deletion = allowed;
}

// Closes the streams while the ids are still known, then forgets them. Requests with those ids get
// 404 from then on.
void FakeMcpHttpServer::expireSessions() {
    QMutexLocker lock(&_state->mutex);
    for (const auto& [sid, version] : _state->liveSessions) _state->endStreamsOf(sid);
    _state->liveSessions.clear();
}

int FakeMcpHttpServer::openSessions() const {
    QMutexLocker lock(&_state->mutex);
    return static_cast<int>(_state->liveSessions.size());
}

int FakeMcpHttpServer::endedSessions() const {
    QMutexLocker lock(&_state->mutex);
    return _state->ended;
}

void FakeMcpHttpServer::setHealthStatus(int status) {
    QMutexLocker lock(&_state->mutex);
    _state->healthStatus = status;
}

void FakeMcpHttpServer::setHealthStream(bool on) {
    QMutexLocker lock(&_state->mutex);
    _state->healthStream = on;
}

// Replaces an earlier override of the same method. An empty handler brings back the default
// handling.
void FakeMcpHttpServer::overrideMethod(const QByteArray& method, MethodOverride handler) {
    QMutexLocker lock(&_state->mutex);
    _state->overrides[method] = std::move(handler);
}

void FakeMcpHttpServer::interruptAnswers(const QByteArray& method, int retryMs) {
    QMutexLocker lock(&_state->mutex);
    _state->interrupted[method] = retryMs;
}

// Turning this off refuses new streams but leaves open ones running; endGetStreams closes those.
void FakeMcpHttpServer::setGetStreams(bool on) {
    QMutexLocker lock(&_state->mutex);
    _state->getStreams = on;
}

int FakeMcpHttpServer::openGetStreams() const {
    QMutexLocker lock(&_state->mutex);
    return static_cast<int>(std::count_if(_state->getStreamList.begin(), _state->getStreamList.end(),
                                          [](const State::GetStream& g) { return g.body->isOpen(); }));
}

// The event is stored even when no stream is open, so a GET that comes later still receives it.
// The first one has id "g1".
void FakeMcpHttpServer::sendOnGetStreams(const Json& message) {
    QMutexLocker lock(&_state->mutex);
    const QByteArray event =
        "id: g" + QByteArray::number(static_cast<qsizetype>(_state->getEvents.size() + 1)) + "\n" + sseEvent(message);
    _state->getEvents.push_back(event);
    for (auto& g : _state->getStreamList) g.body->push(event);
}

// Must be called without the mutex held, since sendOnGetStreams takes it.
void FakeMcpHttpServer::notifyToolsChanged() {
    sendOnGetStreams({{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
}

// The stored events stay, so a client that reconnects with its last id can pick up where it
// stopped.
void FakeMcpHttpServer::endGetStreams() {
    QMutexLocker lock(&_state->mutex);
    for (auto& g : _state->getStreamList) g.body->close();
}

std::vector<FakeMcpHttpServer::Json> FakeMcpHttpServer::messages() const {
    QMutexLocker lock(&_state->mutex);
    return _state->received;
}

// Filters a copy, so the mutex is held only while messages() copies. A message without a method
// reads as an empty name.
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

// Selects by HTTP method alone, whatever the path.
std::vector<RecordedRequest> FakeMcpHttpServer::requestsOf(const QByteArray& method) const {
    std::vector<RecordedRequest> out;
    for (auto& r : _http.requests())
        if (r.method == method) out.push_back(r);
    return out;
}

// A string is used as it is, without JSON quotes; any other value becomes its JSON text.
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

// dump() without indentation writes one line and escapes newlines inside strings, so a single data
// line is enough.
QByteArray FakeMcpHttpServer::sseEvent(const Json& message) {
    return "event: message\ndata: " + QByteArray::fromStdString(message.dump()) + "\n\n";
}

// Shared with the override, which stays in the server after the HeldAnswers object is gone.
struct HeldAnswers::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> statuses;
    int arrived = 0;
    int released = 0;
};

HeldAnswers::HeldAnswers(FakeMcpHttpServer& server, const QByteArray& method, std::vector<int> statuses)
    : _state(std::make_shared<State>()) {
    _state->statuses = std::move(statuses);
    server.overrideMethod(method, [state = _state](const Json&, const RecordedRequest&) {
        std::unique_lock lock(state->mutex);
        // Turns count from zero and release() from one: release(1) lets turn 0 go because 0 < 1.
        const int turn = state->arrived++;
        // Bounded, so a test that fails before its release cannot hang the server.
        state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return turn < state->released; });
        // With statuses {503, 0} the first request gets 503, and the second and later ones get the
        // server's own answer. A wait that times out ends here as well.
        const int status = turn < int(state->statuses.size()) ? state->statuses[turn] : 0;
        return status == 0 ? std::optional<FakeResponse>() : FakeResponse::text("held", status);
    });
}

// Frees the waiting requests and also later ones, since the override remains in place.
HeldAnswers::~HeldAnswers() { release(std::numeric_limits<int>::max()); }

void HeldAnswers::release(int count) {
    std::lock_guard lock(_state->mutex);
    // The limit never goes down, so a smaller count cannot hold back turns already let go.
    _state->released = std::max(_state->released, count);
    // Each waiter checks its own turn, so all must be woken.
    _state->changed.notify_all();
}

// Raised before the wait begins, so a test can use it to see that a request is being held.
int HeldAnswers::arrived() const {
    std::lock_guard lock(_state->mutex);
    return _state->arrived;
}

} // namespace test_support
