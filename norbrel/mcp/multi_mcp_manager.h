#pragma once
// The application's tool manager: the tool sources of one workflow step (or
// of the interactive task context) merged into one tool list, each call
// routed back to the first source that offers the tool now, tool names that
// a model spelt inexactly resolved, and two meta tools through which a model
// discovers and calls tools it was not sent.
//
// This is a class of its own beside mcp_core::MultiMCPManager, which the
// playground uses: that one lists only connected clients, keeps no cache,
// has no meta tools and stops resolving names after the containment step.
//
// Ownership: the manager holds each registered source by shared pointer and
// listens to it while it is registered; it never disposes a source. Whoever
// registers sources disposes them after `clear` (a workflow run disposes
// every adapter it registered). `dispose` ends the manager; it may then be
// destroyed while a disconnection it started is still running.
//
// All calls come from the UI thread. Coroutines hold what they use after a
// suspension; a manager destroyed in between is noticed and left alone.

#include "norbrel/mcp/tool_source.h"
#include "norbrel/utils/change_notifier.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

// One registered tool source.
struct MCPClientDef {
    using Json = norbrel_api::Json;
    using MCPTool = norbrel_api::MCPTool;
    using MCPToolResult = norbrel_api::MCPToolResult;

    // "internal_" + type for a built-in server, "remote_" + id for a server on
    // the task server, "local_workflow_tools_" + agent id for a step's local
    // tools, the configured name (or host) for a remote MCP server. Ids need
    // not be unique.
    QString id;
    ToolSourcePtr client;
    // Shown in logs and matched by the server filter of mcp_list_tools.
    std::optional<QString> label;

    // The label, or the id when there is none.
    QString displayLabel() const;

    // The source's current tools, with diagnostic log lines; never throws (a
    // failing source gives an empty list).
    std::vector<MCPTool> availableTools() const;
    // Logs and raises again what the source raises.
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) const;
    // Both swallow every error.
    QCoro::Task<void> connect() const;
    QCoro::Task<void> disconnect() const;
    // An error reads as false.
    bool isConnected() const;
};

using MCPToolList = std::shared_ptr<const std::vector<norbrel_api::MCPTool>>;

class MultiMCPManager : public ChangeNotifier {
public:
    using Json = norbrel_api::Json;
    using MCPTool = norbrel_api::MCPTool;
    using MCPToolResult = norbrel_api::MCPToolResult;

    MultiMCPManager();
    ~MultiMCPManager() override;

    // The meta tools, built once per process. They are not part of the merged
    // list; their calls arrive at callTool like any other.
    static const MCPTool& mcpListToolsDef();
    static const MCPTool& mcpCallToolDef();

    // Appends the definition (no check for an existing id), listens to its
    // source when that is a change notifier, drops the tool cache, notifies.
    void registerClient(MCPClientDef def);

    // The merged list: sources in registration order, each one's tools in
    // their order, the first tool of a name winning. The same list object is
    // handed out until the cache is dropped (registration, a source's change
    // notification, clear).
    MCPToolList allAvailableTools() const;
    MCPToolList availableTools() const { return allAvailableTools(); }
    // The merged list, with embeddings from a connected source registered
    // under the id "embedding" when there is one.
    QCoro::Task<MCPToolList> availableToolsWithEmbeddings();

    // The meta tools, then name resolution and routing. Fails with
    // "Tool not found: <name as requested>" when no source offers the name.
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments);
    // Connects the first definition with the id, logs and notifies. Fails with
    // std::invalid_argument "Client not found: <id>".
    QCoro::Task<void> reconnectServer(QString id);

    // The first registered definition with the id.
    std::optional<MCPClientDef> getClient(const QString& id) const;
    std::vector<MCPClientDef> clients() const;
    bool hasAnyConnection() const;

    // Disconnects every source at once and waits for all; the listeners are
    // told right after the current event, unless the manager is disposed by then.
    QCoro::Task<void> disconnectAll();
    // disconnectAll, then stops listening, empties the list, drops the cache
    // and notifies. Sources are not disposed.
    QCoro::Task<void> clear();
    // Stops listening, starts disconnectAll without waiting; no notification
    // is sent afterwards.
    void dispose();
    bool isDisposed() const { return _disposed; }

    // The registered name a requested one stands for, on the merged list: the
    // exact name; else the one name that starts with the request or is its
    // start; else the one name that contains it or is contained in it; else
    // the name sharing the most "_"-separated parts with it, when at least 2;
    // else the request unchanged. An empty request stays empty.
    QString _resolveToolName(const QString& requested) const;

private:
    struct Entry {
        MCPClientDef def;
        int listenerId = 0; // 0: not listening
    };

    QCoro::Task<MCPToolResult> _listTools(Json arguments);
    void _dropCache() { _cache.reset(); }
    void _notify();
    void _stopListening();

    std::vector<Entry> _entries;
    mutable MCPToolList _cache;
    bool _disposed = false;
    // Coroutines and queued calls check it after each resumption.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

} // namespace norbrel
