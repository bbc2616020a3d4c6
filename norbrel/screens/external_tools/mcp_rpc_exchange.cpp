/*
 * Speaks JSON-RPC to one MCP server over separate HTTP POSTs and turns the replies into tool
 * entries or display text. listTools shakes hands and lists against one address, then writes that
 * address and the headers that worked into the caller's session; callTool needs such a session, so
 * a listing comes first. Both send through post, which asks redirectTarget for the next hop and
 * sends again with the headers it left, and both read bodies through rpcAnswer. An instance keeps
 * its time limits and the HTTP client, and has to outlive its running tasks, which use both.
 */
#include "norbrel/screens/external_tools/mcp_rpc_exchange.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/stream_parsers.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QUrlQuery>

#include <stdexcept>

namespace norbrel {

using mcp_core::Json;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString kTag = u"[MCP Tools Viewer] "_s;

QString masked(const QString& url) { return ExternalToolsSettingsService::redactApiKey(url); }

[[noreturn]] void fail(const QString& text) { throw std::runtime_error(mcp_core::toStd(text)); }

// 303 is not in the list: it asks for a GET, while post sends the same POST again. Such a response
// goes back to the caller as the final one.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 307 || status == 308; }

// A missing port counts as the scheme's default, so https without a port equals https with 443.
// Schemes other than https fall back to 80.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == u"https"_s ? 443 : 80) == b.port(b.scheme() == u"https"_s ? 443 : 80);
}

Json request(int id, const char* method, Json params) {
    Json body = Json::object();
    body["jsonrpc"] = "2.0";
    body["id"] = id;
    body["method"] = method;
    body["params"] = std::move(params);
    return body;
}

QByteArray compact(const Json& json) { return QByteArray::fromStdString(json.dump()); }

} // namespace

// A field of the wrong type counts as missing instead of throwing: {"name": 5} is listed under the
// placeholder name.
McpToolEntry McpToolEntry::fromJson(const Json& json) {
    McpToolEntry entry;
    const Json* name = json.is_object() ? mcp_core::json::find(json, "name") : nullptr;
    entry.name = name && name->is_string() ? mcp_core::toQ(name->get<std::string>()) : u"unnamed_tool"_s;
    const Json* description = json.is_object() ? mcp_core::json::find(json, "description") : nullptr;
    if (description && description->is_string()) entry.description = mcp_core::toQ(description->get<std::string>());
    const Json* schema = json.is_object() ? mcp_core::json::find(json, "inputSchema") : nullptr;
    if (schema && schema->is_object()) entry.inputSchema = *schema;
    return entry;
}

QString McpRpcExchange::resolveRpcUri(const QString& address, const QString& endpoint) {
    QString base = address;
    while (base.endsWith(u'/')) base.chop(1);
    // The path is tested and extended on its own so that a query stays behind it: path "/v1" with
    // query "k=1" and endpoint "rpc" becomes "/v1/rpc?k=1". The suffix test ignores case, so
    // "/MCP" is kept too.
    const QUrl url(base);
    if (url.path().toLower().endsWith(u"/mcp"_s)) return base;
    QString path = endpoint.trimmed();
    if (!path.startsWith(u'/')) path.prepend(u'/');
    QUrl joined(url);
    joined.setPath(url.path() + path);
    return joined.toString();
}

// The order matters, since the viewer stops at the first address that answers. Path "/api" with
// endpoint "/mcp" gives "/api/mcp", "/api", "/api/sse"; path "/mcp" gives "/mcp", "/mcp/sse".
QStringList McpRpcExchange::candidates(const QString& address, const QString& endpoint) {
    QString base = address;
    while (base.endsWith(u'/')) base.chop(1);
    const QUrl url(base);
    QStringList out{resolveRpcUri(base, endpoint)};
    if (!url.path().toLower().endsWith(u"/mcp"_s)) out << base;
    QUrl sse(url);
    sse.setPath(url.path() + u"/sse"_s);
    out << sse.toString();
    out.removeDuplicates();
    return out;
}

mcp_core::HttpHeaders McpRpcExchange::baseHeaders(const std::optional<QString>& bearerToken) {
    mcp_core::HttpHeaders headers{{"Accept", "application/json, text/event-stream"},
                                  {"Content-Type", "application/json"}};
    if (bearerToken && !bearerToken->isEmpty())
        headers.emplace_back("Authorization", "Bearer " + bearerToken->toUtf8());
    return headers;
}

Json McpRpcExchange::rpcAnswer(const mcp_core::HttpResponse& response, const Json& id) {
    const QByteArray type = response.header("content-type").toLower();
    QString text;
    if (type.contains("text/event-stream")) {
        mcp_core::SseParser parser;
        std::vector<mcp_core::SseEvent> events = parser.feed(response.body);
        for (auto& e : parser.finish()) events.push_back(std::move(e));
        std::optional<Json> first;
        for (const auto& event : events) {
            const QString data = event.data.trimmed();
            if (data.isEmpty() || event.isDone()) continue;
            std::optional<Json> message = mcp_core::json::tryParse(mcp_core::toStd(data));
            if (!message) continue;
            // For id 1, a progress message without id followed by {"id": 1, ...} gives the second;
            // the progress message is just the fallback. The comparison is typed, so an id sent
            // back as the string "1" does not match the number 1.
            if (message->is_object() && message->contains("id") && (*message)["id"] == id) return *message;
            if (!first) first = std::move(message);
        }
        if (first) return *first;
        // With no readable event the whole body is tried as JSON, which still serves a plain JSON
        // body under an event-stream type. An empty body ends in the parse error.
        text = QString::fromUtf8(response.body);
    } else {
        text = QString::fromUtf8(response.body);
    }
    try {
        return Json::parse(mcp_core::toStd(text));
    } catch (const std::exception& e) {
        fail(L::of().etJsonParseError() + mcp_core::messageOf(e));
    }
}

// Edits `headers` in place, so the caller's next request goes out with what is left. A relative
// location such as "/v2" keeps scheme, host and port, and thereby the credentials.
QUrl McpRpcExchange::redirectTarget(const QUrl& from, const QByteArray& location, mcp_core::HttpHeaders& headers) {
    QUrl target = from.resolved(QUrl(QString::fromUtf8(location)));
    // This has to come before the origin test: https to http is a change of origin too and would
    // otherwise lose its credentials and still be followed.
    if (from.scheme() == u"https"_s && target.scheme() != u"https"_s) {
        log.info(kTag + u"Redirect from "_s + masked(from.toString()) + u" to "_s + masked(target.toString()) +
                 u" refused"_s);
        fail(L::of().etInsecureRedirect());
    }
    if (sameOrigin(from, target)) return target;
    // Credentials were meant for the origin the user named.
    QStringList dropped;
    if (mcp_core::hasHeader(headers, "Authorization")) {
        mcp_core::removeHeader(headers, "Authorization");
        dropped << u"Authorization"_s;
    }
    QUrlQuery query(target);
    if (query.hasQueryItem(u"api_key"_s)) {
        query.removeAllQueryItems(u"api_key"_s);
        target.setQuery(query);
        dropped << u"api_key"_s;
    }
    if (!dropped.isEmpty())
        log.info(kTag + u"Redirect to another origin, dropped "_s + dropped.join(u", "_s) + u" for "_s +
                 masked(target.toString()));
    return target;
}

// The arguments come by value because the coroutine frame has to own them across both awaits. The
// time limit holds for each hop: with 12 seconds, a redirected request can take up to 24.
QCoro::Task<mcp_core::HttpResponse> McpRpcExchange::post(QString url, QByteArray body, mcp_core::HttpHeaders headers,
                                                         std::chrono::milliseconds timeout,
                                                         mcp_core::CancelToken cancel) {
    // A coroutine lambda reads its captures through the lambda object, so `send` has to stay a
    // named local until both of its tasks are done.
    auto send = [this, &body, timeout, &cancel](
                    const QUrl& to, const mcp_core::HttpHeaders& with) -> QCoro::Task<mcp_core::HttpResponse> {
        mcp_core::HttpRequest r;
        r.method = "POST";
        r.url = to;
        r.headers = with;
        r.body = body;
        r.timeout = timeout;
        r.redirects = mcp_core::RedirectPolicy::Manual;
        auto sending = _http.send(std::move(r), cancel);
        mcp_core::HttpResponse answer = co_await sending;
        co_return answer;
    };
    const QUrl from(url);
    auto first = send(from, headers);
    mcp_core::HttpResponse response = co_await first;
    const QByteArray location = response.header("location");
    if (!isRedirect(response.status) || location.isEmpty()) co_return response;

    const QUrl target = redirectTarget(from, location, headers);
    log.info(kTag + u"Following redirect to "_s + masked(target.toString()));
    auto second = send(target, headers);
    mcp_core::HttpResponse followed = co_await second;
    co_return followed;
}

QCoro::Task<std::vector<McpToolEntry>> McpRpcExchange::listTools(QString candidate, McpRpcSession* session,
                                                                 mcp_core::CancelToken cancel) {
    // The work is done on a copy and the session is written at the end, so a throw leaves the
    // caller's headers untouched.
    mcp_core::HttpHeaders headers = session->headers;
    Json params = Json::object();
    params["protocolVersion"] = "2024-11-05";
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", kClientName}, {"version", "1.0.0"}};
    // The handshake is optional. A refusal by status skips the confirmation and an unreadable
    // answer jumps to the catch; either way tools/list follows, with a session id already taken
    // still in the headers.
    try {
        auto initializing =
            post(candidate, compact(request(0, "initialize", params)), headers, _limits.initialize, cancel);
        const mcp_core::HttpResponse init = co_await initializing;
        const QByteArray sessionId = init.header("mcp-session-id");
        if (!sessionId.isEmpty()) {
            mcp_core::setHeader(headers, "Mcp-Session-Id", sessionId);
            // The id authorises the session's later requests: the line says only that there is one.
            log.info(kTag + u"Session established ("_s + masked(u"Mcp-Session-Id: "_s + QString::fromUtf8(sessionId)) +
                     u")"_s);
        }
        if (init.isSuccess()) {
            const Json answer = rpcAnswer(init, Json(0));
            const Json* result = mcp_core::json::find(answer, "result");
            const Json* version = result ? mcp_core::json::find(*result, "protocolVersion") : nullptr;
            if (version && version->is_string())
                mcp_core::setHeader(headers, "MCP-Protocol-Version",
                                    QByteArray::fromStdString(version->get<std::string>()));
            // Without an id this is a notification, so there is no answer to read and its status
            // is ignored. It is awaited so that it is through before tools/list goes out.
            Json note = Json::object();
            note["jsonrpc"] = "2.0";
            note["method"] = "notifications/initialized";
            auto notifying = post(candidate, compact(note), headers, _limits.request, cancel);
            co_await notifying;
        }
    } catch (const std::exception& e) {
        // Without this rethrow a cancelled load would go on to tools/list.
        if (cancel.isCancelled()) throw;
        log.info(kTag + u"Initialize failed (non-fatal): "_s + masked(mcp_core::errorText(e)));
    }

    const QByteArray body = compact(request(1, "tools/list", Json::object()));
    auto listing = post(candidate, body, headers, _limits.request, cancel);
    mcp_core::HttpResponse response = co_await listing;
    // A server may reject the token yet list its tools to anyone, so the same body goes out once
    // more without it. Because `headers` ends up in the session, later calls leave it out as well.
    if (response.status == 401 && mcp_core::hasHeader(headers, "Authorization")) {
        log.info(kTag + u"Got 401, retrying without auth for "_s + masked(candidate));
        mcp_core::removeHeader(headers, "Authorization");
        auto retrying = post(candidate, body, headers, _limits.request, cancel);
        response = co_await retrying;
    }
    if (!response.isSuccess()) fail(u"HTTP "_s + QString::number(response.status));

    std::vector<McpToolEntry> tools;
    Json answer;
    try {
        answer = rpcAnswer(response, Json(1));
    } catch (const std::exception&) {
        // An answer that is no JSON lists nothing, as a JSON-RPC error does.
        answer = Json();
    }
    const Json* result = mcp_core::json::find(answer, "result");
    const Json* list = result ? mcp_core::json::find(*result, "tools") : nullptr;
    // Items that are no objects are dropped. A missing or malformed list gives an empty vector and
    // no throw, which the caller takes as success for this address.
    if (list && list->is_array())
        for (const Json& item : *list)
            if (item.is_object()) tools.push_back(McpToolEntry::fromJson(item));
    session->url = candidate;
    session->headers = headers;
    co_return tools;
}

QCoro::Task<QString> McpRpcExchange::callTool(McpRpcSession session, QString toolName, Json arguments,
                                              mcp_core::CancelToken cancel) {
    Json params = Json::object();
    params["name"] = mcp_core::toStd(toolName);
    params["arguments"] = std::move(arguments);
    auto calling =
        post(session.url, compact(request(1, "tools/call", std::move(params))), session.headers, _limits.call, cancel);
    const mcp_core::HttpResponse response = co_await calling;
    if (!response.isSuccess())
        fail(u"HTTP "_s + QString::number(response.status) + u": "_s +
             ExternalToolsSettingsService::redactApiKey(QString::fromUtf8(response.body)));
    const Json answer = rpcAnswer(response, Json(1));
    // JSON-RPC can report a failure inside a successful HTTP reply. {"message": "no such tool"}
    // shows that text, a bare string shows itself, and an object without a message is shown whole
    // as JSON.
    if (answer.is_object() && answer.contains("error")) {
        const Json& error = answer["error"];
        const Json* message = error.is_object() ? mcp_core::json::find(error, "message") : nullptr;
        QString text;
        if (message && message->is_string()) text = mcp_core::toQ(message->get<std::string>());
        else if (message) text = mcp_core::toQ(message->dump());
        else text = error.is_string() ? mcp_core::toQ(error.get<std::string>()) : mcp_core::toQ(error.dump());
        fail(L::of().etServerError() + text);
    }
    const Json result = answer.is_object() && answer.contains("result") ? answer["result"] : answer;
    // A text item "a" followed by {"type":"image"} gives two lines, the second being the item as
    // JSON. An empty content list falls through to the indented result.
    if (result.is_object() && result.contains("content") && result["content"].is_array() &&
        !result["content"].empty()) {
        QStringList parts;
        for (const Json& item : result["content"]) {
            if (!item.is_object()) continue;
            const Json* text = mcp_core::json::find(item, "text");
            if (text && text->is_string()) parts << mcp_core::toQ(text->get<std::string>());
            else if (text) parts << mcp_core::toQ(text->dump());
            else parts << mcp_core::toQ(item.dump());
        }
        co_return parts.join(u'\n');
    }
    co_return mcp_core::json::dump(result, 2);
}

} // namespace norbrel
