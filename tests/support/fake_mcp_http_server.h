#pragma once
// A loopback MCP server that speaks JSON-RPC 2.0 over the streamable HTTP
// transport the way remote MCP servers do: initialize with protocol version
// negotiation (the client's version when the server speaks it, else its own
// newest), sessions in the "Mcp-Session-Id" header that a client ends with
// DELETE, the "MCP-Protocol-Version" header checked on every later request,
// notifications/initialized, ping, tools/list, tools/call, resources/list,
// answers as plain JSON or as server-sent events, answer streams that end
// before the answer and are resumed with GET and Last-Event-ID, an optional
// GET stream of the server's own messages, and GET on a health path. Anything
// else can be scripted per method, and every JSON-RPC message it receives is
// recorded.
//
//   FakeMcpHttpServer server;
//   server.addTool({{"name", "echo"}, {"description", "Echoes"}},
//                  [](const Json& args) { return FakeMcpHttpServer::textResult(args["text"]); });
//   MCPClient client(server.endpointUrl());

#include "mcp_core/utils/json_fwd.h"
#include "tests/support/loopback_http_server.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class FakeMcpHttpServer {
public:
    using Json = nlohmann::ordered_json;
    // Gives the "result" of tools/call for the arguments; throw std::runtime_error
    // to answer with a JSON-RPC error carrying its message.
    using ToolHandler = std::function<Json(const Json& arguments)>;
    // Takes over a method: the parsed message and the request in, the whole HTTP
    // answer out; std::nullopt leaves the message to the default handling.
    using MethodOverride = std::function<std::optional<FakeResponse>(const Json& message, const RecordedRequest&)>;

    // `endpointPath` is where JSON-RPC is served; the health path is "/health".
    explicit FakeMcpHttpServer(QByteArray endpointPath = "/mcp");
    ~FakeMcpHttpServer();

    LoopbackHttpServer& http();
    QString baseUrl() const;     // "http://127.0.0.1:<port>"
    QString endpointUrl() const; // base URL and endpoint path

    // Tools in the order tools/list lists them. Without a handler a call answers
    // with one text item holding the JSON text of the arguments.
    void addTool(const Json& tool, ToolHandler handler = {});
    void clearTools();
    void setResources(const Json& resources);   // the "resources" list; empty by default
    void setResourcesSupported(bool supported); // false: resources/list answers -32601
    void setSseAnswers(bool sse);               // answer requests as event streams
    // The protocol versions the server speaks, newest first (default "2025-06-18",
    // "2025-03-26", "2024-11-05"). A request whose "MCP-Protocol-Version" names
    // another one is refused with 400, and so is one without it in a session that
    // negotiated "2025-06-18" or later.
    void setProtocolVersions(std::vector<std::string> versions);
    // The "capabilities" of the initialize result; {"tools": {}, "resources": {}} by default.
    void setCapabilities(const Json& capabilities);
    // On: initialize hands out "fake-session-<n>", later requests must carry it
    // (400 without one, 404 for an unknown one, 400 for a second initialize), and
    // DELETE with it ends it.
    void setSessions(bool on);
    void setSessionDeletion(bool allowed); // false: DELETE answers 405 (the server ends sessions itself)
    void expireSessions();                 // forget every session handed out
    int openSessions() const;              // handed out and neither ended nor expired
    int endedSessions() const;             // ended by DELETE
    void setHealthStatus(int status);      // GET <health>: 200 by default
    // GET <health> answers 200 with an event stream that stays open.
    void setHealthStream(bool on);
    void overrideMethod(const QByteArray& method, MethodOverride handler);

    // Answers to requests of `method` come as an event stream that is primed with
    // an event id and a "retry" of `retryMs`, then ends before the answer; a GET
    // with that id as Last-Event-ID replays the answer.
    void interruptAnswers(const QByteArray& method, int retryMs = 20);
    // On: GET on the endpoint opens the server's own event stream (405 when off,
    // the default). Streams are ended with their session.
    void setGetStreams(bool on);
    int openGetStreams() const;
    // Writes a message on every open GET stream, with an event id; a GET with the
    // last id it saw as Last-Event-ID gets the ones after it first.
    void sendOnGetStreams(const Json& message);
    // notifications/tools/list_changed on every open GET stream.
    void notifyToolsChanged();
    // Ends every open GET stream, as a server may at any time; the session stays.
    void endGetStreams();

    // Every JSON-RPC message received, in order (answers of the client included).
    std::vector<Json> messages() const;
    std::vector<Json> messagesFor(const QString& method) const;
    int count(const QString& method) const;
    // The client's answers to requests the server sent (messages without "method").
    std::vector<Json> clientAnswers() const;
    // HTTP requests of one method ("GET", "DELETE", ...), in order.
    std::vector<RecordedRequest> requestsOf(const QByteArray& method) const;

    static Json textResult(const Json& text, bool isError = false); // {"content": [{"type":"text",...}], "isError"}
    static Json response(const Json& id, const Json& result);       // {"jsonrpc","id","result"}
    static Json errorResponse(const Json& id, int code, const QString& message);
    static QByteArray sseEvent(const Json& message); // "event: message\ndata: ...\n\n"

    struct State;

private:
    std::shared_ptr<State> _state;
    LoopbackHttpServer _http;
};

// Holds the server's answers to one method, each until the test lets it go,
// then answers with the status of its turn (0 or no entry: the server's own
// answer). The server's thread waits meanwhile, so nothing else is served:
// declare it after the server, which it lets go when it ends. It takes the
// method's override.
class HeldAnswers {
public:
    HeldAnswers(FakeMcpHttpServer& server, const QByteArray& method, std::vector<int> statuses = {});
    ~HeldAnswers();
    HeldAnswers(const HeldAnswers&) = delete;
    HeldAnswers& operator=(const HeldAnswers&) = delete;
    // Lets the answers go up to turn `count` (one-based).
    void release(int count);
    // Requests of the method that have come in, held or answered.
    int arrived() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

} // namespace test_support
