#include "norbrel/mcp/servers/placeholder_mcp_server.h"

namespace norbrel {

QCoro::Task<mcp_core::Json> PlaceholderMcpServer::executeTool(QString, Json) {
    Json result = Json::object();
    result["error"] = mcp_core::json::text(_d.type + QStringLiteral(" is not available in this build"));
    co_return result;
}

} // namespace norbrel
