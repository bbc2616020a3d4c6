#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

QCoro::Task<void> initializeDetached(InternalMcpServerPtr server, mcp_core::Json params) {
    try {
        auto initializing = server->initialize(std::move(params));
        co_await initializing;
    } catch (...) {
        log.warning(u"[MCP Registry] Initialising "_s + server->type() + u" failed: "_s +
                    mcp_core::errorText(std::current_exception()));
    }
}

QCoro::Task<void> disposeDetached(InternalMcpServerPtr server) {
    try {
        auto disposing = server->dispose();
        co_await disposing;
    } catch (...) {
        log.warning(u"[MCP Registry] Disposing "_s + server->type() + u" failed: "_s +
                    mcp_core::errorText(std::current_exception()));
    }
}

} // namespace

mcp_core::Json McpToolDescriptor::toJson() const {
    Json out = Json::object();
    out["name"] = mcp_core::json::text(name);
    out["description"] = mcp_core::json::text(description);
    out["inputSchema"] = inputSchema;
    return out;
}

QCoro::Task<void> InternalMcpServer::initialize(Json) { co_return; }

QCoro::Task<void> InternalMcpServer::dispose() { co_return; }

void startInitializing(InternalMcpServerPtr server, mcp_core::Json params) {
    if (!server) return;
    // The task object may go: the call runs on and frees itself at its end.
    auto running = initializeDetached(std::move(server), std::move(params));
}

void startDisposing(InternalMcpServerPtr server) {
    if (!server) return;
    auto running = disposeDetached(std::move(server));
}

} // namespace norbrel
