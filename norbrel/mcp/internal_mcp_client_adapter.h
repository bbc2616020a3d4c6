#pragma once
// Presents one built-in server as a tool source of the application's tool
// manager, turning the server's result maps into MCP tool results.
//
// The result map of a built-in server: "isError" (true marks an error),
// "error" (present and not null marks an error, holding its text), "content"
// (the result text, or ready-made items, each a map of "type", "text",
// "data", "mimeType"), "mimeType", "encoding" ("base64" marks a file
// payload), "data" (the payload when "content" holds no text), "fileName",
// "message"; any other key reaches the model only inside the JSON text of
// the whole map.
//
// Ownership: the adapter owns its server and disposes it in `dispose`. The
// tool manager never disposes an adapter: whoever registers one (a workflow
// run, the interactive task context) disposes it after clearing the manager.

#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel/mcp/tool_source.h"
#include "norbrel/utils/change_notifier.h"

#include <memory>
#include <vector>

namespace norbrel {

// The conversion of a result map (see above). A value of another kind under
// "mimeType", "encoding", "fileName" or "message", or inside a content item,
// throws mcp_core::JsonReadError.
norbrel_api::MCPToolResult toolResultFromMap(const mcp_core::Json& result);

class InternalMcpClientAdapter : public ToolSource, public ChangeNotifier {
public:
    // Not connected, no tools; the creator initialises the server before connecting.
    explicit InternalMcpClientAdapter(InternalMcpServerPtr server);

    const InternalMcpServerPtr& server() const { return _server; }

    // Takes the server's tools and marks the adapter connected; notifies.
    QCoro::Task<void> connect() override;
    // Marks it not connected and notifies; the server stays initialised.
    QCoro::Task<void> disconnect() override;
    bool isConnected() const override { return _connected; }
    // Empty until connect. A website-search server's three index-keeping
    // tools are left out.
    std::vector<MCPTool> availableTools() const override { return _tools; }
    // Forwarded whether connected or not; what the server raises reaches the caller.
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) override;
    ChangeNotifier* changeNotifier() override { return this; }

    // Takes the server's tools again; replaces the list and notifies only when
    // any name, description or schema differs.
    void refreshTools();
    // Starts the server's dispose without waiting; no notification afterwards.
    void dispose() override;

private:
    std::vector<MCPTool> _filteredTools() const;
    void _notify();

    InternalMcpServerPtr _server;
    bool _connected = false;
    bool _disposed = false;
    std::vector<MCPTool> _tools;
};

} // namespace norbrel
