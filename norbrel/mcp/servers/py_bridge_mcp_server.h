#pragma once
// The built-in server "py_bridge": the user's saved Python tools (the Python
// tool library) offered to agents, run by the Python tool runtime on this
// machine. Three fixed tools list, prepare and run tools by id or name; each
// published tool also gets a tool of its own, "py_" and its sanitised name.
//
// An inactive tool is published and run only while "allowInactive" is set:
// switching a tool off is the user's way of keeping it from the model.
// Preparing a tool installs only the requirements stored with it.
//
// Holds the published tools and their name map, rebuilt from the library on
// initialize and on every listing. Disposing it ends every tool still
// running (its process group) and refuses later calls. A time limit the model
// asks for is at most 300 s. UI thread only.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/cancel_token.h"

#include <QHash>

namespace norbrel {

class PyToolDefinition;

class PyBridgeMcpServer : public InternalMcpServer {
public:
    static constexpr int kDefaultTimeoutSeconds = 60;
    // The longest time limit a call may ask for.
    static constexpr int kMaxCallTimeoutSeconds = 300;

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    // The three fixed tools, then one per published Python tool.
    std::vector<McpToolDescriptor> tools() const override;

    // Reads "allowInactive" (bool) and "timeoutSeconds" (integer); another
    // type raises. Then loads the library and publishes its tools.
    QCoro::Task<void> initialize(Json params) override;
    // Expected failures are maps with "error"; an "args" that is no object or
    // a "timeoutSeconds" that is no integer raises.
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;
    QCoro::Task<void> dispose() override;

    bool allowInactive() const { return _allowInactive; }
    int timeoutSeconds() const { return _timeoutSeconds; }

    void _rebuildDynamicTools();

private:
    std::vector<PyToolDefinition> visibleTools() const;
    QCoro::Task<Json> listTools();
    QCoro::Task<Json> initTool(Json arguments);
    QCoro::Task<Json> runTool(QString id, Json args, int timeoutSeconds);

    bool _allowInactive = false;
    int _timeoutSeconds = kDefaultTimeoutSeconds;
    std::vector<McpToolDescriptor> _dynamicTools;
    QHash<QString, QString> _nameMap; // published name -> tool id
    mcp_core::CancelToken _disposed;  // cancelled by dispose; every run listens to it
};

} // namespace norbrel
