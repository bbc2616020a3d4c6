#include "norbrel/mcp/internal_server_local_tool.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;

InternalServerLocalTool::InternalServerLocalTool(InternalMcpServerPtr server, McpToolDescriptor descriptor)
    : _server(std::move(server)), _descriptor(std::move(descriptor)) {}

std::vector<std::shared_ptr<InternalServerLocalTool>> InternalServerLocalTool::adaptServer(
    const InternalMcpServerPtr& server) {
    std::vector<std::shared_ptr<InternalServerLocalTool>> tools;
    for (auto& descriptor : server->tools())
        tools.push_back(std::make_shared<InternalServerLocalTool>(server, std::move(descriptor)));
    return tools;
}

QCoro::Task<mcp_core::MCPToolResult> InternalServerLocalTool::execute(mcp_core::Json arguments) {
    // Copies first: the tool may be dropped while the call runs.
    const InternalMcpServerPtr server = _server;
    const QString toolName = _descriptor.name;
    std::optional<mcp_core::Json> result;
    QString raised;
    try {
        auto running = server->executeTool(toolName, std::move(arguments));
        result = co_await running;
    } catch (...) {
        raised = mcp_core::errorText(std::current_exception());
    }
    if (!result) co_return mcp_core::MCPToolResult::error(u"Error executing "_s + toolName + u": "_s + raised);

    const mcp_core::Json* error = json::find(*result, "error");
    const QString text = error ? json::textForm(*error) : json::dump(*result);
    co_return mcp_core::MCPToolResult({mcp_core::MCPContent::textBlock(text)}, error != nullptr);
}

} // namespace norbrel
