#include "norbrel/mcp/mcp_client.h"

#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/utils/app_logger.h"

#include <QUrl>

namespace norbrel {

namespace {

// The library client appends its endpoint unless the path already ends with
// it: handing it the URL's own path keeps the address exactly as given.
QString endpointOf(const QString& serverUrl) {
    const QString path = QUrl(serverUrl.trimmed()).path();
    return path.isEmpty() || path == QLatin1String("/") ? QStringLiteral("/mcp") : path;
}

} // namespace

MCPClient::MCPClient(QString serverUrl, std::optional<QString> bearerToken)
    : _serverUrl(std::move(serverUrl)), _bearerToken(std::move(bearerToken)) {
    mcp_core::MCPClientOptions options;
    options.mcpEndpoint = endpointOf(_serverUrl);
    options.bearerToken = _bearerToken;
    _client = std::make_shared<mcp_core::MCPClient>(_serverUrl, std::move(options));
}

MCPClient::~MCPClient() {
    if (_client) _client->dispose();
}

QCoro::Task<void> MCPClient::connect() {
    auto client = _client;
    try {
        co_await client->connect();
    } catch (const std::exception& e) {
        log.debug(QStringLiteral("Failed to connect to MCP server: ") + mcp_core::errorText(e));
        throw;
    }
}

QCoro::Task<void> MCPClient::disconnect() {
    auto client = _client;
    co_await client->disconnect();
}

bool MCPClient::isConnected() const { return _client->isConnected(); }

std::vector<ToolSource::MCPTool> MCPClient::availableTools() const {
    std::vector<MCPTool> out;
    for (const auto& tool : _client->availableTools()) out.push_back(MCPTool::fromJson(tool.toJson()));
    return out;
}

QCoro::Task<ToolSource::MCPToolResult> MCPClient::callTool(QString toolName, Json arguments) {
    auto client = _client;
    const auto result = co_await client->callTool(std::move(toolName), std::move(arguments));
    co_return MCPToolResult::fromJson(result.toJson());
}

void MCPClient::dispose() { _client->dispose(); }

} // namespace norbrel
