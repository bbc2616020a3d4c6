#pragma once
// A tool that runs inside the application process and is offered to a model
// exactly like a tool of an MCP server, without a server or transport.
//
// The descriptive properties are virtual and computed on every read, because
// some tools put a live list into their schema. execute answers expected
// failures with an error result; only an argument of the wrong JSON kind is
// raised (ToolArgumentError, tools/tool_arguments.h), and callers of execute turn
// whatever it raises into an error result of their own.
//
// Lifetime: callers hold tools by shared pointer and keep them alive while a
// call is awaited. The library's own tools copy what they need into the call
// before they first suspend, so a call survives its tool being dropped.

#include "mcp_core/models/mcp_models.h"
#include "mcp_core/tools/tool_risk_level.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace mcp_core {

class McpLocalTool {
public:
    virtual ~McpLocalTool() = default;

    // The name the model calls: snake case, unique within one tool set.
    virtual QString name() const = 0;
    // One or two sentences for the model.
    virtual QString description() const = 0;
    // A JSON Schema object: "type" "object", "properties" (each with a
    // "description"), and "required" only when something is required.
    virtual Json inputSchema() const = 0;
    // What a call can do; approval rules read it by index.
    virtual ToolRiskLevel riskLevel() const { return ToolRiskLevel::read; }

    // Performs one call with the decoded arguments map of the model's call.
    virtual QCoro::Task<MCPToolResult> execute(Json arguments) = 0;

    // A new tool record with the current name, description and input schema.
    MCPTool toMCPTool() const;

protected:
    McpLocalTool() = default;
    McpLocalTool(const McpLocalTool&) = default;
    McpLocalTool& operator=(const McpLocalTool&) = default;
};

using McpLocalToolPtr = std::shared_ptr<McpLocalTool>;
using McpLocalToolList = std::vector<McpLocalToolPtr>;

// The first tool in list order with exactly this name (case-sensitive), or null.
McpLocalToolPtr findLocalTool(const McpLocalToolList& tools, const QString& name);
// The tool records of the list, in its order.
std::vector<MCPTool> toMCPTools(const McpLocalToolList& tools);

// Builders for the input schemas of local tools.
namespace tool_schema {

// {"type": "object", "properties": ..., "required": [...]}; "required" is left
// out when the list is empty.
Json object(Json properties, const QStringList& required = {});
// {"type": <type>, "description": <description>}
Json property(const char* type, const QString& description);
// {"type": "array", "items": {"type": "string"}, "description": <description>}
Json stringArray(const QString& description);

} // namespace tool_schema
} // namespace mcp_core
