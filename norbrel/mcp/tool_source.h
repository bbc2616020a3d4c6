#pragma once
// One source of tools as the application's tool manager sees it: a built-in
// server behind its adapter, a server that runs on the task server, a list of
// the agent library's local tools, a remote MCP server.
//
// Only `availableTools` and `callTool` are required. The other members are
// optional capabilities whose defaults behave exactly like a source that
// lacks them: `connect` and `disconnect` do nothing, `isConnected` reads
// false, a source that is no change notifier answers null, and only a source
// that offers embeddings overrides `embedTools`.
//
// Ownership: sources are held by shared pointer. The manager keeps the
// sources it lists alive, and a call in flight keeps its source alive, so a
// source may be dropped by its registrant at any time. Disposing a source is
// its owner's job (see `dispose`); the manager never does it.

#include "norbrel_api/models/mcp_models.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class ChangeNotifier;

class ToolSource {
public:
    using Json = norbrel_api::Json;
    using MCPTool = norbrel_api::MCPTool;
    using MCPToolResult = norbrel_api::MCPToolResult;

    virtual ~ToolSource() = default;

    virtual QCoro::Task<void> connect();
    virtual QCoro::Task<void> disconnect();
    virtual bool isConnected() const { return false; }

    // The tools the source offers now. May throw; the manager then counts the
    // source as offering nothing and logs why.
    virtual std::vector<MCPTool> availableTools() const = 0;
    // Runs one tool. Expected failures come back as error results; what the
    // source raises reaches the manager's caller.
    virtual QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) = 0;

    // The notifier the manager listens to while the source is registered, or
    // null for a source that never announces changes.
    virtual ChangeNotifier* changeNotifier() { return nullptr; }

    // Tools with embeddings computed by the source; only asked of a source
    // registered under the id "embedding". Absent: the source has none.
    virtual QCoro::Task<std::optional<std::vector<MCPTool>>> embedTools(std::vector<MCPTool> tools);

    // Releases what the source holds. Called by whoever owns the source when
    // it tears its state down; errors are the owner's to ignore.
    virtual void dispose() {}

protected:
    ToolSource() = default;
    ToolSource(const ToolSource&) = delete;
    ToolSource& operator=(const ToolSource&) = delete;
};

using ToolSourcePtr = std::shared_ptr<ToolSource>;

} // namespace norbrel
