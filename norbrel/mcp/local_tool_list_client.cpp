#include "norbrel/mcp/local_tool_list_client.h"

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
using norbrel_api::MCPContent;

std::vector<norbrel_api::MCPTool> LocalToolListClient::availableTools() const {
    std::vector<MCPTool> tools;
    tools.reserve(_tools.size());
    for (const auto& tool : _tools) tools.emplace_back(tool->name(), tool->description(), tool->inputSchema());
    return tools;
}

QCoro::Task<norbrel_api::MCPToolResult> LocalToolListClient::callTool(QString toolName, Json arguments) {
    const mcp_core::McpLocalToolPtr tool = mcp_core::findLocalTool(_tools, toolName);
    if (!tool)
        co_return MCPToolResult({MCPContent::textBlock(u"Local tool \""_s + toolName + u"\" not found."_s)}, true);
    auto running = tool->execute(std::move(arguments));
    const mcp_core::MCPToolResult result = co_await running;
    std::vector<MCPContent> content;
    content.reserve(result.content().size());
    for (const auto& item : result.content())
        content.emplace_back(item.type(), item.text(), item.data(), item.mimeType());
    co_return MCPToolResult(std::move(content), result.isError());
}

} // namespace norbrel
