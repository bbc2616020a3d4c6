#pragma once
// The interface of a built-in tool server: a server that lives inside the
// application, offers a fixed or dynamic set of tools, takes its settings as a
// map of initialisation parameters and runs tool calls in process.
//
// A factory makes a server unconfigured and without side effects; its creator
// decides whether and with which parameters to call `initialize`. The code
// that created a server owns it (through the shared pointer) and disposes it,
// directly or through the adapter that wraps it. Callers keep the server
// alive while one of its calls is awaited.
//
// `executeTool` answers with a result map (see internal_mcp_client_adapter.h
// for the keys that carry meaning); expected failures are a map with an
// "error" entry, not an error raised to the caller.

#include "mcp_core/tools/tool_risk_level.h"
#include "mcp_core/utils/json_read.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <vector>

namespace norbrel {

// One tool of a built-in server.
struct McpToolDescriptor {
    using Json = mcp_core::Json;

    QString name;                      // snake case, e.g. get_current_weather
    QString description;               // shown to the model
    Json inputSchema = Json::object(); // an object schema with "properties", optionally "required"
    // What a call can do; the playground asks before it runs a tool above
    // read. Not part of the JSON form.
    mcp_core::ToolRiskLevel riskLevel = mcp_core::ToolRiskLevel::read;

    // {"name", "description", "inputSchema"}
    Json toJson() const;

    bool operator==(const McpToolDescriptor&) const = default;
};

class InternalMcpServer {
public:
    using Json = mcp_core::Json;

    virtual ~InternalMcpServer() = default;

    // The type id; "gh_mcp_" + definition id for a registry-server bridge.
    virtual QString type() const = 0;
    virtual QString displayName() const = 0;
    virtual QString description() const = 0;
    virtual QString iconName() const = 0;
    // The JSON Schema of the initialisation parameters (the task editor builds
    // its form from it); empty by default.
    virtual Json initParamSchema() const { return Json::object(); }
    virtual Json defaultInitParams() const { return Json::object(); }
    // Instructions about the tools, offered for the agent's system prompt.
    virtual QString defaultSystemPrompt() const { return {}; }
    // In the server's own order; dynamic servers change it in `initialize`.
    virtual std::vector<McpToolDescriptor> tools() const = 0;

    // Applies the parameters; the default has nothing to prepare.
    virtual QCoro::Task<void> initialize(Json params);
    virtual QCoro::Task<Json> executeTool(QString toolName, Json arguments) = 0;
    // Releases connections, processes and caches; the default holds none.
    virtual QCoro::Task<void> dispose();

protected:
    InternalMcpServer() = default;
    InternalMcpServer(const InternalMcpServer&) = delete;
    InternalMcpServer& operator=(const InternalMcpServer&) = delete;
};

using InternalMcpServerPtr = std::shared_ptr<InternalMcpServer>;

// Start the operation without waiting for it. The running call holds the
// server until it ends; a failure is logged with the server's type.
void startInitializing(InternalMcpServerPtr server, mcp_core::Json params);
void startDisposing(InternalMcpServerPtr server);

} // namespace norbrel
