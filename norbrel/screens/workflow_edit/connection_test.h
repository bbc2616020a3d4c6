#pragma once
// The "Test connection" buttons of the SFTP output and of the SSH server's
// override: which host and credentials a test uses, and the run itself.
//
// The global SSH password and key go only to the global SSH host: a test
// that points at another host without a password or key of its own stops
// before it connects. A running test turns its button into "Cancel test";
// pressing it ends the test at once and the connection is closed.
//
// Ownership: a child of the button's owner; results reach the window only
// while the owner is shown.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel/platform/ssh_connection.h"
#include "norbrel/screens/workflow_edit/output_rules.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;
class QWidget;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

class L;

struct ConnectionTestPlan {
    enum class Kind { sftp, ssh };
    Kind kind = Kind::sftp;
    std::optional<SshEndpoint> endpoint; // none: refused before connecting
    QString remotePath;                  // sftp: the folder listed
    QString refusal;                     // the message when there is no endpoint
};

// The SFTP output's test: the global server with "Use configured SSH server",
// else the fields alone.
ConnectionTestPlan sftpTestPlan(const output_rules::OutputFields& fields, const SshEndpoint& global, const L& l);
// The SSH server's test: each override that is given, else the global value;
// the global password and key only for the global host.
ConnectionTestPlan sshTestPlan(const mcp_core::Json& params, const SshEndpoint& global, const L& l);

// The global SSH settings of the data-source settings, loaded first when needed.
QCoro::Task<SshEndpoint> loadGlobalSshEndpoint();

class ConnectionTest : public QObject {
    Q_OBJECT
public:
    using Planner = std::function<ConnectionTestPlan(const SshEndpoint& global)>;

    ConnectionTest(QAbstractButton* button, Planner planner, QWidget* owner);

    // The button's text while no test runs.
    void setIdleText(const QString& text);
    bool isRunning() const;
    // Starts a test, or cancels the running one.
    void press();
    void cancel();

Q_SIGNALS:
    void started();
    // A test ended with the message its snack showed; nothing after a cancel.
    void finished(bool ok, const QString& message);
    void cancelled();

private:
    QCoro::Task<void> run(QPointer<QWidget> owner, mcp_core::CancelToken cancel);
    void refreshButton();

    QPointer<QAbstractButton> _button;
    Planner _planner;
    QPointer<QWidget> _owner;
    mcp_ui_core::AsyncAction* _action = nullptr;
    QString _idleText;
};

} // namespace norbrel
