#pragma once
// The built-in server "coding_tools": the agent library's ten coding tools
// (find, list, read, write, replace, create folder, move, delete, terminal,
// fetch) bound to one workspace folder, described as built-in tools and
// answering with result maps.
//
// The workspace is never the file-system root: a blank workspace is the
// process's working folder, unless that is "/" (where a desktop launcher
// usually starts programs); then it is "<home>/norbrel-workspace", made with
// owner-only rights when a tool first runs there. A workspace given in the
// parameters is used as given.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/tools/mcp_local_tool.h"

namespace norbrel {

class CodingToolsMcpServer : public InternalMcpServer {
public:
    CodingToolsMcpServer();

    // The workspace a blank setting stands for, by the rule above.
    static QString defaultWorkspace();

    const QString& workspace() const { return _workspace; }

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    // {"workspace": {"type": "string", "description": ...}}, not wrapped in an object schema.
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    // Takes the trimmed text "workspace", or the default workspace when it is
    // absent or blank, and rebuilds the tools for it.
    QCoro::Task<void> initialize(Json params) override;
    // {"isError", "requestStop", "metadata"?, "content": [{"type", "text"?}]}; never fails.
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

private:
    void _bind(const QString& workspace);

    QString _workspace;
    mcp_core::McpLocalToolList _tools;
};

} // namespace norbrel
