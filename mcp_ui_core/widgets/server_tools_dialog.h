#pragma once
// The tools of one server of the playground: it connects the server through
// the controller when it is enabled and not yet connected, and lists each
// tool with its description and input schema, read-only. Its only effects are
// the controller's connectServer while it is open and one syncMcpServers when
// it closes. A disabled server is never connected from here.
//
// The connect runs in an AsyncAction: its Cancel, closing the dialog and the
// limit (kConnectLimit) each abort it, the request or the process included.
// A connect that waits for one the controller's synchronisation started ends
// only its own wait; the synchronisation's connect goes on.
// The limit caps the whole connect; the client's own limits on each request
// stay as they are, so a server that is silent from the start is given up by
// the client first (its probe), one that answers slowly step by step by the
// limit. Either way the offline state says the server did not answer, and
// within how long. A Cancel is no failure: the dialog says the load was
// cancelled, with its retry, until a connect (its own or the controller's)
// brings the tools. Connected means the client has its tool list: a client
// between its probe and its list counts as not yet connected.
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
    // Why the last connect ended without a connection, when it says more than
    // "offline", in the language shown now.
    QString connectProblem() const;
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
    // The last connect was ended by the user's Cancel before the tools were in.
    bool _cancelled = false;
    // How long the last connect waited for a server that never answered.
    std::optional<std::chrono::milliseconds> _unansweredFor;
    AsyncAction* _action = nullptr;
    QString _signature;
    QLabel* _status = nullptr;
    QVBoxLayout* _bodyColumn = nullptr;
    QWidget* _body = nullptr;
};

} // namespace mcp_ui_core
