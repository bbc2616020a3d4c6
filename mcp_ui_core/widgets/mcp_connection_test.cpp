/*
 * Connects a fresh client to one server within a time limit, takes the tools it lists and disposes
 * the client on every way out once it exists. A cancel and a passed limit both end in that
 * dispose, and a cancel is reported ahead of any other outcome. The two limits sit in
 * function-local statics, where zero stands for the default.
 */
#include "mcp_ui_core/widgets/mcp_connection_test.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/utils/http_error.h"

#include <QUrl>

#include <memory>

namespace mcp_ui_core {

namespace {

std::chrono::milliseconds& tabLimit() {
    static std::chrono::milliseconds limit{0};
    return limit;
}
std::chrono::milliseconds& customLimit() {
    static std::chrono::milliseconds limit{0};
    return limit;
}

// A blank form field arrives as an empty string; it is turned into "absent" so that no empty
// credential reaches the client's options.
std::optional<QString> sentOnlyWhenGiven(const std::optional<QString>& value) {
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}

// Gives the connect a value to return, so the wait can answer with an optional whose empty state
// means the limit passed. The shared pointer parameter keeps the client alive in this coroutine's
// own frame.
QCoro::Task<bool> connectOnce(std::shared_ptr<mcp_core::MCPClient> client) {
    co_await client->connect();
    co_return true;
}

} // namespace

QCoro::Task<std::vector<mcp_core::MCPTool>> testMcpConnection(McpConnectionTarget target,
                                                              std::chrono::milliseconds limit,
                                                              mcp_core::CancelToken cancel) {
    if (cancel.isCancelled()) throw mcp_core::HttpError::cancelled();
    mcp_core::MCPClientOptions options;
    options.mcpEndpoint = target.endpoint;
    options.bearerToken = sentOnlyWhenGiven(target.bearerToken);
    options.apiPassword = sentOnlyWhenGiven(target.apiPassword);
    auto client = std::make_shared<mcp_core::MCPClient>(target.url, std::move(options));
    const auto onCancel = cancel.onCancel([client] { client->dispose(); });
    std::optional<bool> done;
    try {
        auto connecting = mcp_core::awaitWithin(connectOnce(client), limit);
        done = co_await std::move(connecting);
    } catch (...) {
        client->dispose();
        if (cancel.isCancelled()) throw mcp_core::HttpError::cancelled();
        throw;
    }
    // A cancel can land just as the connect ends, so it is looked at before the timeout and before
    // success.
    if (cancel.isCancelled()) {
        client->dispose();
        throw mcp_core::HttpError::cancelled();
    }
    if (!done) {
        client->dispose();
        throw mcp_core::HttpError::timeout(limit, QUrl(target.url));
    }
    std::vector<mcp_core::MCPTool> tools = client->availableTools();
    client->dispose();
    co_return tools;
}

std::chrono::milliseconds McpConnectionLimits::serverTab() {
    return tabLimit().count() > 0 ? tabLimit() : std::chrono::milliseconds(10000);
}

std::chrono::milliseconds McpConnectionLimits::customServer() {
    return customLimit().count() > 0 ? customLimit() : std::chrono::milliseconds(12000);
}

void McpConnectionLimits::setForTesting(std::chrono::milliseconds serverTab, std::chrono::milliseconds customServer) {
    tabLimit() = serverTab;
    customLimit() = customServer;
}

} // namespace mcp_ui_core
