#include "norbrel/mcp/mcp_client.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_error.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QUrl>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;

// The library's exchange with the application's rules where they differ.
class MCPClient::Exchange : public mcp_core::MCPClient {
public:
    using mcp_core::MCPClient::MCPClient;

    // Runs on every change of the connected flag; cleared when the owner goes.
    std::function<void()> onConnectionChanged;

    QCoro::Task<MCPToolResult> call(QString toolName, Json arguments) {
        auto self = std::static_pointer_cast<Exchange>(shared_from_this());
        Json params = Json::object();
        params["name"] = mcp_core::toStd(toolName);
        params["arguments"] = arguments.is_object() ? std::move(arguments) : Json::object();
        auto sending = _sendRequest(u"tools/call"_s, std::move(params));
        const Json result = co_await std::move(sending);
        if (result.is_object() && result.contains("content") && result["content"].is_array())
            co_return MCPToolResult::fromJson(result);
        if (result.is_null())
            co_return MCPToolResult(
                {norbrel_api::MCPContent::textBlock(u"{\"success\": false, \"error\": \"No response from server\"}"_s)},
                true);
        const QString text = result.is_string() ? mcp_core::toQ(result.get<std::string>()) : json::dump(result);
        co_return MCPToolResult({norbrel_api::MCPContent::textBlock(text)});
    }

protected:
    // Told by the network's own failure, not by words in a text: a server's
    // error message that mentions a connection is still an answer.
    bool _isNetworkFailure(const std::exception_ptr& failure, const QString&) const override {
        try {
            std::rethrow_exception(failure);
        } catch (const mcp_core::HttpError& e) {
            switch (e.kind()) {
            case mcp_core::HttpErrorKind::Timeout:
            case mcp_core::HttpErrorKind::ConnectionRefused:
            case mcp_core::HttpErrorKind::ConnectionClosed:
            case mcp_core::HttpErrorKind::HostLookup:
            case mcp_core::HttpErrorKind::Network: return true;
            default: return false;
            }
        } catch (...) {
            return false;
        }
    }
    void _connectionChanged() override {
        if (onConnectionChanged) onConnectionChanged();
    }
};

namespace {

// Log lines name the address without its query, where keys often travel, and without its user part.
mcp_core::McpLogCallback logWithoutQuery(const QString& serverUrl) {
    const QUrl url(serverUrl.trimmed());
    QStringList queries;
    if (url.hasQuery()) {
        queries << u"?"_s + url.query(QUrl::FullyEncoded) << u"?"_s + url.query(QUrl::FullyDecoded);
        queries << u"?"_s + url.query(QUrl::PrettyDecoded);
    }
    return [queries](const QString& message, bool isError) {
        QString line = message;
        for (const QString& q : queries) line.replace(q, QString());
        line = ExternalToolsSettingsService::redactApiKey(line);
        if (isError) log.debug(line);
        else log.info(line);
    };
}

} // namespace

mcp_core::MCPClientTimings defaultMcpClientTimings() {
    using std::chrono::milliseconds;
    mcp_core::MCPClientTimings t;
    t.probe = milliseconds(30000);
    t.healthGet = milliseconds(10000);
    t.initialize = milliseconds(30000);
    t.notification = milliseconds(10000);
    t.request = milliseconds(30000);
    t.healthCheckInterval = milliseconds(30000);
    t.reconnectDelayUnit = milliseconds(5000);
    return t;
}

MCPClient::MCPClient(QString serverUrl, std::optional<QString> bearerToken, Options options)
    : _serverUrl(std::move(serverUrl)) {
    mcp_core::MCPClientOptions o;
    o.mcpEndpoint = options.mcpEndpoint.trimmed().isEmpty() ? u"/mcp"_s : options.mcpEndpoint.trimmed();
    // An empty token is no token: no header for it.
    if (bearerToken && !bearerToken->trimmed().isEmpty()) o.bearerToken = bearerToken->trimmed();
    _log = logWithoutQuery(_serverUrl);
    o.logCallback = [log = _log](const QString& message, bool isError) { log(u"[MCPClient] "_s + message, isError); };
    o.timings = options.timings;
    o.maxToolPages = kMaxToolPages;
    o.retryFailedReconnection = true;
    _exchange = std::make_shared<Exchange>(_serverUrl, std::move(o));
    _exchange->onConnectionChanged = [this] { notifyListeners(); };
    _toolsChanged = _exchange->addListener([this] { notifyListeners(); });
}

MCPClient::~MCPClient() {
    // The exchange may outlive this object in a call still running.
    _exchange->onConnectionChanged = nullptr;
    _exchange->removeListener(_toolsChanged);
    _exchange->dispose();
}

QCoro::Task<void> MCPClient::connect() {
    auto exchange = _exchange;
    std::exception_ptr failure;
    try {
        co_await exchange->connect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _log(u"Failed to connect to MCP server: "_s + mcp_core::errorText(failure), true);
        std::rethrow_exception(failure);
    }
    if (exchange->isConnected()) notifyListeners(); // the tools are loaded
}

QCoro::Task<void> MCPClient::disconnect() {
    auto exchange = _exchange;
    co_await exchange->disconnect();
}

bool MCPClient::isConnected() const { return _exchange->isConnected(); }

std::vector<ToolSource::MCPTool> MCPClient::availableTools() const {
    std::vector<MCPTool> out;
    for (const auto& tool : _exchange->availableTools()) out.push_back(MCPTool::fromJson(tool.toJson()));
    return out;
}

QCoro::Task<ToolSource::MCPToolResult> MCPClient::callTool(QString toolName, Json arguments) {
    auto exchange = _exchange;
    auto calling = exchange->call(std::move(toolName), std::move(arguments));
    co_return co_await std::move(calling);
}

void MCPClient::dispose() {
    _exchange->onConnectionChanged = nullptr;
    _exchange->dispose();
}

std::optional<QString> MCPClient::bearerToken() const { return _exchange->bearerToken(); }
std::optional<QString> MCPClient::sessionId() const { return _exchange->sessionId(); }
QString MCPClient::protocolVersion() const { return _exchange->protocolVersion(); }
int MCPClient::reconnectAttempts() const { return _exchange->reconnectAttempts(); }
bool MCPClient::isReconnecting() const { return _exchange->isReconnecting(); }
bool MCPClient::isHealthCheckRunning() const { return _exchange->isHealthCheckRunning(); }
QUrl MCPClient::rpcUri() const { return _exchange->_rpcUri(); }
QUrl MCPClient::healthUri() const { return _exchange->_healthUri(); }

} // namespace norbrel
