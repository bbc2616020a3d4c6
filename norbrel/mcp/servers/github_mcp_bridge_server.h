#pragma once
// A locally installed registry server (one the user installed from a
// registry or catalogue) presented as a built-in tool server of type
// "gh_mcp_<definition id>". `initialize` starts the server's process through
// the registry-server runtime and speaks MCP with it over standard input and
// output; `dispose` ends the process's whole group, so nothing that npx or
// uvx started outlives the bridge.
//
// Ownership: the bridge owns its stdio client, and the client the process.
// Calls may overlap; the client pairs answers with requests by id. A call in
// flight keeps the client alive, so a dispose in the middle of it is safe: the
// call then fails. UI thread only.

#include "norbrel/mcp/internal_mcp_server.h"

#include "norbrel_api/models/github_mcp_server_definition.h"

#include <QString>

#include <memory>
#include <vector>

namespace norbrel {

class StdioMcpClient;

class GithubMcpBridgeServer : public InternalMcpServer {
public:
    static constexpr int kDefaultTimeoutSeconds = 60;

    explicit GithubMcpBridgeServer(norbrel_api::GithubMcpServerDefinition definition,
                                   int timeoutSeconds = kDefaultTimeoutSeconds);
    ~GithubMcpBridgeServer() override;

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override { return _tools; }

    // Starts the process, performs the handshake and loads the tools. Fails
    // only when the process cannot be started (GhMcpRuntimeError); a failed
    // handshake or tool list is logged and leaves a bridge with what it has.
    QCoro::Task<void> initialize(Json params) override;
    // Forwards one tools/call. Not initialised, a time-out, a child that is
    // gone and an MCP error answer are raised, not returned.
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;
    // Ends the process group (SIGTERM, SIGKILL after the kill grace).
    QCoro::Task<void> dispose() override;

    bool isInitialized() const { return _initialized; }
    // The process group of the running server; 0 without one.
    qint64 processId() const;
    int timeoutSeconds() const { return _timeoutSeconds; }
    const norbrel_api::GithubMcpServerDefinition& definition() const { return _definition; }

    static QString _iconForCategory(const QString& category);
    QCoro::Task<void> _refreshTools();

private:
    QString prefixed(const QString& message) const;
    std::chrono::milliseconds limit() const;

    norbrel_api::GithubMcpServerDefinition _definition;
    std::shared_ptr<StdioMcpClient> _client;
    std::vector<McpToolDescriptor> _tools;
    bool _initialized = false;
    int _timeoutSeconds;
};

} // namespace norbrel
