// The server test of the remote tool-server settings: GETs at the server's
// address, its MCP endpoint and its well-known document, then initialize
// POSTs, one after the other, until one answers as a server would.
#include "norbrel/services/settings/external_tools_settings_service.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"

#include <QRegularExpression>
#include <QStringList>

namespace norbrel {

using mcp_core::Json;

namespace {

// The status ends the test: the server answered. 404 does not: a wrong path
// answers it too, so the next probe still runs.
bool endsProbing(int status) { return status >= 200 && status <= 499 && status != 404; }

// What an MCP endpoint answers a GET without a session or an event-stream
// request: the server is there, but the answer says nothing of JSON-RPC.
bool refusesPlainGet(int status) { return status == 400 || status == 405 || status == 406; }

bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w))) return true;
    return false;
}

Json initializeBody() {
    Json body = Json::object();
    body["jsonrpc"] = "2.0";
    body["id"] = "health-check";
    body["method"] = "initialize";
    Json params = Json::object();
    params["protocolVersion"] = "2024-11-05";
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", "wistrel"}, {"version", "1.0.0"}};
    body["params"] = std::move(params);
    return body;
}

} // namespace

QString ExternalToolsSettingsService::_friendlyTestError(const std::optional<QString>& errorText) {
    const QString raw = errorText.value_or(QString());
    const QString text = raw.toLower();
    if (containsAny(text, {"certificate_verify_failed", "unable to get local issuer certificate", "handshakeexception",
                           "handshake error"}))
        return QStringLiteral(
            "TLS certificate verification failed. The server certificate chain is not trusted by "
            "Android. Fix server SSL (install full chain/intermediate certs) or use a certificate "
            "from a public CA.");
    if (containsAny(text, {"name not resolved", "failed host lookup", "nodename nor servname provided"}))
        return QStringLiteral("Host could not be resolved. Check the server URL and DNS.");
    if (text.contains(QLatin1String("connection refused")))
        return QStringLiteral(
            "Connection refused. Server is reachable but not accepting connections on this URL/port.");
    if (containsAny(text, {"timed out", "timeout"}))
        return QStringLiteral("Connection timed out. Check network reachability, firewall, and server availability.");
    // As whole numbers: error texts name the peer's port, and a port such as
    // 40123 is no answer of the server.
    static const QRegularExpression deniedStatus(QStringLiteral("(?<![0-9])40[013](?![0-9])"));
    if (deniedStatus.match(text).hasMatch())
        return QStringLiteral(
            "Server responded but denied/invalid request. Check MCP endpoint path and "
            "authentication.");
    if (!raw.isEmpty()) return QStringLiteral("Could not reach MCP server: ") + raw;
    return QStringLiteral("Could not reach MCP server.");
}

QCoro::Task<Json> ExternalToolsSettingsService::testMcpServer(QString serverUrl, QString mcpEndpoint,
                                                              std::optional<QString> key,
                                                              std::optional<QString> password,
                                                              mcp_core::CancelToken cancel) {
    auto self = shared_from_this();
    const QString base = _normalizeServerUrl(serverUrl);
    const QString endpoint = _normalizeMcpEndpoint(mcpEndpoint);
    // A Smithery-hosted server takes the key in every probe's query; any
    // other server gets it as the bearer token.
    const std::optional<QString> token = resolveSmitheryEndpoint(base, key).bearerToken;
    const auto keyed = [this, &key](const QString& url) { return resolveSmitheryEndpoint(url, key).url; };

    QByteArray authorization;
    if (token && !token->isEmpty()) {
        authorization = "Bearer " + token->toUtf8();
    } else if (const QString pw = password.value_or(QString()).trimmed(); !pw.isEmpty()) {
        // An empty user name: the password alone identifies the client.
        authorization = "Basic " + (QStringLiteral(":") + pw).toUtf8().toBase64();
    }
    const auto withHeaders = [&authorization](mcp_core::HttpRequest request) {
        request.withHeader("Accept", "application/json, text/event-stream");
        if (!authorization.isEmpty()) request.withHeader("Authorization", authorization);
        return request;
    };

    mcp_core::HttpClient http;
    QStringList diagnostics;
    std::optional<QString> lastError;
    const auto success = [](int status, const QString& url, const QString& message) {
        Json result = Json::object();
        result["success"] = true;
        result["statusCode"] = status;
        result["url"] = mcp_core::toStd(redactApiKey(url));
        result["message"] = mcp_core::toStd(redactApiKey(message));
        return result;
    };

    const auto cancelled = [] {
        Json result = Json::object();
        result["success"] = false;
        result["cancelled"] = true;
        result["message"] = "Test cancelled.";
        return result;
    };

    std::optional<Json> refusedGet;
    const QString getUrls[] = {base, base + endpoint, base + QStringLiteral("/.well-known/mcp")};
    for (const QString& plain : getUrls) {
        const QString url = keyed(plain);
        try {
            auto request = withHeaders(mcp_core::HttpRequest::get(QUrl(url)));
            request.timeout = _limits.getProbe;
            auto sending = http.send(std::move(request), cancel);
            const mcp_core::HttpResponse response = co_await sending;
            if (refusesPlainGet(response.status)) {
                // A streamable-HTTP endpoint refuses a bare GET; whether it
                // speaks JSON-RPC is for the initialize POST to tell.
                if (!refusedGet)
                    refusedGet = success(response.status, url,
                                         QStringLiteral("Server reachable (HTTP %1). Authentication may be required.")
                                             .arg(response.status));
                diagnostics << QStringLiteral("GET ") + url + QStringLiteral(" -> HTTP ") +
                                   QString::number(response.status);
                continue;
            }
            if (endsProbing(response.status)) {
                co_return success(response.status, url,
                                  response.isSuccess()
                                      ? QStringLiteral("Server reachable.")
                                      : QStringLiteral("Server reachable (HTTP %1). Authentication may be required.")
                                            .arg(response.status));
            }
            diagnostics << QStringLiteral("GET ") + url + QStringLiteral(" -> HTTP ") +
                               QString::number(response.status);
        } catch (const std::exception& e) {
            if (cancel.isCancelled()) co_return cancelled();
            lastError = mcp_core::errorText(e);
            diagnostics << QStringLiteral("GET ") + url + QStringLiteral(" -> ") + _friendlyTestError(lastError);
        }
    }

    QStringList postUrls;
    if (base.toLower().endsWith(QLatin1String("/mcp"))) postUrls << base;
    if (!postUrls.contains(base + endpoint)) postUrls << base + endpoint;
    for (const QString& plain : postUrls) {
        const QString url = keyed(plain);
        try {
            auto request = withHeaders(mcp_core::HttpRequest::postJson(QUrl(url), initializeBody()));
            request.timeout = _limits.postProbe;
            auto sending = http.send(std::move(request), cancel);
            const mcp_core::HttpResponse response = co_await sending;
            if (endsProbing(response.status)) {
                co_return success(response.status, url,
                                  response.isSuccess()
                                      ? QStringLiteral("MCP endpoint reachable via JSON-RPC.")
                                      : QStringLiteral("MCP endpoint responded (HTTP %1). Authentication may be "
                                                       "required.")
                                            .arg(response.status));
            }
            diagnostics << QStringLiteral("POST ") + url + QStringLiteral(" -> HTTP ") +
                               QString::number(response.status);
        } catch (const std::exception& e) {
            if (cancel.isCancelled()) co_return cancelled();
            lastError = mcp_core::errorText(e);
            diagnostics << QStringLiteral("POST ") + url + QStringLiteral(" -> ") + _friendlyTestError(lastError);
        }
    }

    if (refusedGet) co_return *refusedGet;
    QString message = _friendlyTestError(lastError);
    if (!diagnostics.isEmpty()) message += QStringLiteral(" Diagnostic: ") + diagnostics.mid(0, 3).join(" | ");
    Json failure = Json::object();
    failure["success"] = false;
    failure["message"] = mcp_core::toStd(redactApiKey(message));
    co_return failure;
}

} // namespace norbrel
