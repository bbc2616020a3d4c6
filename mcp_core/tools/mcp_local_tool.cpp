#include "mcp_core/tools/mcp_local_tool.h"

namespace mcp_core {

MCPTool McpLocalTool::toMCPTool() const { return MCPTool(name(), description(), inputSchema()); }

McpLocalToolPtr findLocalTool(const McpLocalToolList& tools, const QString& name) {
    for (const auto& tool : tools)
        if (tool && tool->name() == name) return tool;
    return nullptr;
}

std::vector<MCPTool> toMCPTools(const McpLocalToolList& tools) {
    std::vector<MCPTool> out;
    out.reserve(tools.size());
    for (const auto& tool : tools)
        if (tool) out.push_back(tool->toMCPTool());
    return out;
}

namespace tool_schema {

Json object(Json properties, const QStringList& required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (!required.isEmpty()) schema["required"] = json::textList(required);
    return schema;
}

Json property(const char* type, const QString& description) {
    Json p = Json::object();
    p["type"] = type;
    p["description"] = description.toStdString();
    return p;
}

Json stringArray(const QString& description) {
    Json p = Json::object();
    p["type"] = "array";
    p["items"] = Json{{"type", "string"}};
    p["description"] = description.toStdString();
    return p;
}

} // namespace tool_schema
} // namespace mcp_core
