#pragma once
// The "MCP Servers" tab of the assistant settings: every tool server the
// playground agent can reach besides its built-in tools. Three groups: the
// playground's own remote servers (status, switch, Discover Tools, Edit
// Server, Test Connection, Remove), the installed registry servers (a switch
// each, under the key "gh_mcp_" + id) and the global servers of the external
// tools settings the playground doesn't have yet (a switch that adopts one,
// and a test). It keeps no state of its own: it rebuilds from the controller
// on every change notification.
//
// A connection test runs with its status on its card and a Cancel that
// aborts it; a cancelled test stores nothing. Remove asks first: the entry
// may hold a key the user cannot get back.
//
// Ownership: a child of the dialog's tab widget; the controller and the
// environment's services outlive it. UI thread only.

#include "mcp_core/mcp/mcp_change_notifier.h"
#include "mcp_core/models/mcp_server_config.h"
#include "norbrel_api/models/github_mcp_server_definition.h"
#include "norbrel_api/models/mcp_tool_config.h"

#include <QCoroTask>
#include <QScrollArea>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace mcp_ui_core {
class AsyncAction;
class PlaygroundController;
} // namespace mcp_ui_core

namespace norbrel {

class AssistantMcpServersTab : public QScrollArea {
    Q_OBJECT
public:
    struct Sources {
        std::function<bool()> isRemote;
        // The dialog's registry servers of the task server (remote mode).
        std::function<std::vector<norbrel_api::GithubMcpServerDefinition>()> selectableRegistryServers;
        // The installed registry servers (local mode).
        std::function<std::vector<norbrel_api::GithubMcpServerDefinition>()> installedServers;
        std::function<std::vector<norbrel_api::McpToolConfig>()> globalServers;
    };

    AssistantMcpServersTab(mcp_ui_core::PlaygroundController& controller, Sources sources, QWidget* parent = nullptr);
    ~AssistantMcpServersTab() override;

    // Builds the content again from the controller and the sources.
    void refresh();

    // The comparison form of a server address: trimmed, lower case, without
    // trailing "/", then without one trailing "/mcp".
    static QString normUrl(const QString& url);
    // The global servers the playground doesn't have yet (by address or name), in order.
    static std::vector<norbrel_api::McpToolConfig> shownGlobalServers(
        const std::vector<norbrel_api::McpToolConfig>& globals, const std::vector<mcp_core::McpServerConfig>& servers);
    // What a global server becomes in the playground: endpoint "/mcp", its key, no password.
    static mcp_core::McpServerConfig adoptedEntry(const norbrel_api::McpToolConfig& global);

    // Tests `server` within the tab's limit; stores the outcome on the
    // controller's entry of its id (a server it doesn't hold only reports).
    void _testMcpServerConnection(mcp_core::McpServerConfig server);
    QCoro::Task<void> _discoverServerTools(mcp_core::McpServerConfig server);
    QCoro::Task<void> removeAsking(mcp_core::McpServerConfig server);
    // Awaits a change of the controller's servers; a failure is shown as a message.
    QCoro::Task<void> changeShowingFailure(QCoro::Task<void> change);

    mcp_ui_core::AsyncAction* testAction() const { return _testAction; }

Q_SIGNALS:
    // A test, a removal question or a dialog opened from here has ended (for tests and flows).
    void operationEnded();
    // A switch, an adoption or a removal failed; `message` is the failure's text.
    void changeFailed(const QString& message);

private:
    QWidget* serverCard(const mcp_core::McpServerConfig& server, QWidget* parent);
    QWidget* registryCard(const norbrel_api::GithubMcpServerDefinition& d, QWidget* parent);
    QWidget* globalCard(const norbrel_api::McpToolConfig& g, int index, QWidget* parent);
    void showTesting(const QString& id, bool on);

    mcp_ui_core::PlaygroundController& _controller;
    Sources _sources;
    mcp_core::McpChangeNotifier::Listener _listener;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    mcp_ui_core::AsyncAction* _testAction = nullptr;
    std::optional<QString> _testingId; // the card whose test runs
    QWidget* _content = nullptr;
};

} // namespace norbrel
