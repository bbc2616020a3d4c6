#pragma once
// A loopback MCP server that speaks JSON-RPC 2.0 over HTTP the way remote MCP
// servers do: initialize (with a session id in the "Mcp-Session-Id" header when
// sessions are on), notifications/initialized, ping, tools/list, tools/call,
// resources/list, answers as plain JSON or as server-sent events, and GET on a
// health path. Anything else can be scripted per method, and every JSON-RPC
// message it receives is recorded.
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
    // On: initialize hands out "fake-session-<n>", later requests must carry it
    // (400 without one, 404 for an unknown one, 400 for a second initialize).
    void setSessions(bool on);
    void expireSessions();            // forget every session handed out
    void setHealthStatus(int status); // GET <health>: 200 by default
    void overrideMethod(const QByteArray& method, MethodOverride handler);

    // Every JSON-RPC message received, in order (answers of the client included).
    std::vector<Json> messages() const;
    std::vector<Json> messagesFor(const QString& method) const;
    int count(const QString& method) const;
    // The client's answers to requests the server sent (messages without "method").
    std::vector<Json> clientAnswers() const;

    static Json textResult(const Json& text, bool isError = false); // {"content": [{"type":"text",...}], "isError"}
    static Json response(const Json& id, const Json& result);       // {"jsonrpc","id","result"}
    static Json errorResponse(const Json& id, int code, const QString& message);
    static QByteArray sseEvent(const Json& message); // "event: message\ndata: ...\n\n"

    struct State;

private:
    std::shared_ptr<State> _state;
    LoopbackHttpServer _http;
};

} // namespace test_support
