#pragma once
// The built-in server "js_bridge": the user's saved JavaScript tools (the
// JavaScript tool library) offered to agents and run in the embedded
// interpreter's sandbox by the JavaScript tool runtime. Two fixed tools list
// and run tools by id or name; each active tool also gets a tool of its own,
// "js_" and its sanitised name. Only active tools run.
//
// The published tools and their name map are rebuilt from the library on
// initialize; the listing and the explicit call read the library as it is at
// the moment of the call. UI thread only.

#include "norbrel/mcp/internal_mcp_server.h"

#include <QHash>

namespace norbrel {

class JsToolDefinition;

class JsBridgeMcpServer : public InternalMcpServer {
public:
    static constexpr int kDefaultTimeoutMs = 8000;

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    // The two fixed tools, then one per active JavaScript tool.
    std::vector<McpToolDescriptor> tools() const override;

    // Loads the library and publishes its active tools; the parameters are not read.
    QCoro::Task<void> initialize(Json params) override;
    // Expected failures are maps with "error"; a "timeoutMs" that is no integer raises.
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

    void _rebuildDynamicTools();

private:
    Json listTools() const;
    QCoro::Task<Json> _runByExplicitCall(Json arguments);
    QCoro::Task<Json> _runTool(JsToolDefinition tool, Json args, int timeoutMs);

    std::vector<McpToolDescriptor> _dynamicTools;
    QHash<QString, QString> _nameMap; // published name -> tool id
};

} // namespace norbrel
