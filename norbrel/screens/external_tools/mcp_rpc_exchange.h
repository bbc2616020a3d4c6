#pragma once
// The plain JSON-RPC exchange the tools viewer has with one remote MCP
// server, without an MCP client object: initialize (keeping the session id
// the server hands out and confirming with notifications/initialized), then
// tools/list, and later one tools/call. Answers may come as JSON or as an
// event stream; the message whose id matches the request is the answer.
//
// Requests never let the HTTP layer follow redirects: one redirect is
// followed here, with the credentials kept only for the same scheme, host
// and port. A redirect to another origin loses the Authorization header and
// the "api_key" query (and says so in the log); one from https to http is
// refused, since the request carries credentials.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace norbrel {

struct McpToolEntry {
    QString name;
    QString description;
    std::optional<mcp_core::Json> inputSchema;

    // "unnamed_tool" without a name; the schema only when it is an object.
    static McpToolEntry fromJson(const mcp_core::Json& json);
};

// Where later requests of one server go and what they carry (the session id
// and protocol version once initialize gave them).
struct McpRpcSession {
    QString url;
    mcp_core::HttpHeaders headers;
};

class McpRpcExchange {
public:
    struct Limits {
        std::chrono::milliseconds initialize{15000};
        std::chrono::milliseconds request{12000};
        std::chrono::milliseconds call{20000};
    };

    McpRpcExchange() = default;
    explicit McpRpcExchange(Limits limits) : _limits(limits) {}

    // The address without trailing "/"; kept when its path ends in "/mcp",
    // else with the endpoint appended ("/" put in front when missing).
    static QString resolveRpcUri(const QString& address, const QString& endpoint);
    // The RPC address, the address itself (unless its path ends in "/mcp")
    // and the address with "/sse".
    static QStringList candidates(const QString& address, const QString& endpoint);
    // "Accept", "Content-Type" and, with a token, "Authorization".
    static mcp_core::HttpHeaders baseHeaders(const std::optional<QString>& bearerToken);

    // Lists the tools at `candidate`. `session` starts with the base headers
    // and ends with what worked: the session id added, Authorization gone
    // when the server accepted the request only without it. Throws a
    // std::runtime_error ("HTTP <status>", the transport's error text).
    QCoro::Task<std::vector<McpToolEntry>> listTools(QString candidate, McpRpcSession* session,
                                                     mcp_core::CancelToken cancel = {});

    // One tools/call; the result's text items joined by line breaks, or the
    // result as indented JSON. Throws a std::runtime_error: "HTTP <n>: <body>",
    // "Server error: <message>", "JSON parse error: <error>".
    QCoro::Task<QString> callTool(McpRpcSession session, QString toolName, mcp_core::Json arguments,
                                  mcp_core::CancelToken cancel = {});

    // The answer to request `id` in a response: the event-stream message
    // with that id (the first data event when none carries it), or the body
    // as JSON. Throws a std::runtime_error "JSON parse error: ..." for a
    // body that is no JSON.
    static mcp_core::Json rpcAnswer(const mcp_core::HttpResponse& response, const mcp_core::Json& id);

    // Where a redirect from `from` goes: `location` resolved against it;
    // for another origin `headers` lose Authorization and the target its
    // "api_key" query. Throws a std::runtime_error from https to http.
    static QUrl redirectTarget(const QUrl& from, const QByteArray& location, mcp_core::HttpHeaders& headers);

    // POSTs `body` within `timeout`, following one redirect by the rules above.
    QCoro::Task<mcp_core::HttpResponse> post(QString url, QByteArray body, mcp_core::HttpHeaders headers,
                                             std::chrono::milliseconds timeout, mcp_core::CancelToken cancel);

    static constexpr const char* kClientName = "Norbrel";

private:
    Limits _limits;
    mcp_core::HttpClient _http;
};

} // namespace norbrel
