#include "norbrel/mcp/tool_source.h"

namespace norbrel {

QCoro::Task<void> ToolSource::connect() { co_return; }

QCoro::Task<void> ToolSource::disconnect() { co_return; }

QCoro::Task<std::optional<std::vector<ToolSource::MCPTool>>> ToolSource::embedTools(std::vector<MCPTool>) {
    co_return std::nullopt;
}

} // namespace norbrel
