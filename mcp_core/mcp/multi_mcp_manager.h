#pragma once
// The tool registry of one agent run or one playground: registered MCP servers,
// their tools merged into one list for the model, tool names the model wrote
// resolved to registered names, and each call routed to the first server that
// offers the tool, connecting it first when needed.

#include "mcp_core/mcp/mcp_change_notifier.h"
#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/models/mcp_models.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <vector>

namespace mcp_core {

// One registered server. The holder may replace `cachedTools` at any time
// through the shared pointer the registry hands out.
struct MCPClientDef {
    QString id;
    std::shared_ptr<MCPClient> client; // an HTTP client or a stdio client
    QString name;
    std::vector<MCPTool> cachedTools;

    // The cached tools when there are any, else the client's current list.
    std::vector<MCPTool> availableTools() const;
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) const;
};

using MCPClientDefPtr = std::shared_ptr<MCPClientDef>;

class MultiMCPManager : public McpChangeNotifier {
public:
    MultiMCPManager() = default;

    // Appends the definition (a second one with the same id is kept too) and notifies.
    void registerClient(MCPClientDefPtr def);
    void registerClient(MCPClientDef def);
    std::vector<MCPClientDefPtr> clients() const { return _clients; }

    // The merged list: definitions in registration order, each contributing when its
    // client is connected or it has tools; the first tool of a name wins.
    std::vector<MCPTool> availableTools() const;

    // Resolves the name, connects the owning client when it is not connected and
    // forwards the call. Fails with `Tool "<requested>" not found on any connected
    // MCP server` when no server offers the resolved name.
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments);

    // The registered name a requested one stands for: the exact name, else the one
    // name that is a prefix of it or that it is a prefix of, else the one name that
    // contains it or is contained in it; unchanged when none or several qualify.
    QString _resolveToolName(const QString& requested) const;

    // Disposes of every client, empties the list and notifies; does not wait.
    void clear();
    // Disconnects every client at once and completes when all have finished.
    QCoro::Task<void> disconnectAll();
    // Disposes of every client and drops the listeners; the definitions stay and
    // nothing is notified.
    void dispose() override;

private:
    static bool contributes(const MCPClientDef& def);

    std::vector<MCPClientDefPtr> _clients;
};

} // namespace mcp_core
