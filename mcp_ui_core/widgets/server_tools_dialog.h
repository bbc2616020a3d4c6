#pragma once
// The tools of one server of the playground: it connects the server through
// the controller when it is enabled and not yet connected, and lists each
// tool with its description and input schema, read-only. Its only effects are
// the controller's connectServer while it is open and one syncMcpServers when
// it closes. A disabled server is never connected from here.
//
// The connect runs in an AsyncAction: its Cancel, closing the dialog and the
// limit (kConnectLimit) each abort it, the request or the process included;
// a connect that ran into the limit says so under the offline state.
//
// Ownership: the content belongs to the host's dialog; the controller belongs
// to the caller and must outlive the dialog. UI thread only.

#include "mcp_core/mcp/mcp_change_notifier.h"
#include "mcp_core/models/mcp_models.h"
#include "mcp_core/models/mcp_server_config.h"
#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QWidget>

#include <chrono>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace mcp_ui_core {

class AsyncAction;
class PlaygroundController;

class ServerToolsDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 600;
    static constexpr std::chrono::milliseconds kConnectLimit{30000};
    // Tests: the limit of later connects (zero: kConnectLimit again).
    static void setConnectLimitForTests(std::chrono::milliseconds limit);

    ServerToolsDialog(mcp_core::McpServerConfig server, PlaygroundController& controller, QWidget* parent = nullptr);
    ~ServerToolsDialog() override;

    // Shows the dialog over `context`'s window; completes when it closes.
    static QCoro::Task<void> show(QWidget* context, mcp_core::McpServerConfig server, PlaygroundController& controller);

    // What the controller's tool manager says of the server now.
    bool isConnected() const;
    std::vector<mcp_core::MCPTool> tools() const;
    bool isConnecting() const { return _connecting; }
    QString statusText() const;
    // Why the last connect ended without a connection, when it says more than "offline".
    const QString& connectProblem() const { return _problem; }
    AsyncAction* connectAction() const { return _action; }

    QCoro::Task<void> _connect();

Q_SIGNALS:
    // A connect this dialog started has ended (for tests and flows).
    void connectEnded();

private:
    void rebuild();
    QWidget* stateBody(const QString& title, const QString& text, bool withRetry, bool busy);
    void startConnect();
    QCoro::Task<void> connectWithin(mcp_core::CancelToken cancel);

    mcp_core::McpServerConfig _server;
    PlaygroundController& _controller;
    mcp_core::McpChangeNotifier::Listener _listener;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    bool _connecting = false;
    QString _problem;
    AsyncAction* _action = nullptr;
    QString _signature;
    QLabel* _status = nullptr;
    QVBoxLayout* _bodyColumn = nullptr;
    QWidget* _body = nullptr;
};

} // namespace mcp_ui_core
