#pragma once
// The connection test the server dialogs and the assistant's server tab run on
// one remote server: a fresh client, one connect within a time limit, its
// tools, and the client disposed in every case. A cancel (or the limit) ends
// the connect itself: the client is disposed, which aborts its requests.

#include "mcp_core/models/mcp_models.h"
#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace mcp_ui_core {

struct McpConnectionTarget {
    QString url;
    QString endpoint;                   // passed on as given, an empty one included
    std::optional<QString> bearerToken; // not sent when absent or empty
    std::optional<QString> apiPassword; // not sent when absent or empty
};

// The tools the server listed; throws the connect's error, a "TimeoutException"
// HttpError when `limit` passed first, or a cancelled HttpError.
QCoro::Task<std::vector<mcp_core::MCPTool>> testMcpConnection(McpConnectionTarget target,
                                                              std::chrono::milliseconds limit,
                                                              mcp_core::CancelToken cancel = {});

// The limits the views use; tests shorten them (a value of zero restores the default).
struct McpConnectionLimits {
    static std::chrono::milliseconds serverTab();    // 10 s
    static std::chrono::milliseconds customServer(); // 12 s
    static void setForTesting(std::chrono::milliseconds serverTab, std::chrono::milliseconds customServer);
};

} // namespace mcp_ui_core
