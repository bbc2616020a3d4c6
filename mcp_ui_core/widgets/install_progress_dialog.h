#pragma once
// Installs one local MCP server through the agent library's runtime and shows
// the install as a live console log. Only a successful install registers the
// server in the playground (added, or replaced when its id is configured),
// marked installed. While the install runs the dialog cannot be dismissed;
// its Cancel ends the install's processes and nothing is registered.
//
// Secret environment values (KEY, TOKEN, SECRET or PASSWORD in the name) of
// four characters or more never reach the log: each, whole, is printed as
// "***". A cancel that comes as the install finishes changes nothing: the
// server is registered and the log says the cancel came too late.
//
// Ownership: the content belongs to the host's dialog; the controller belongs
// to the caller and must outlive the dialog. UI thread only.

#include "mcp_core/mcp/local_mcp_runtime.h"
#include "mcp_core/models/mcp_server_config.h"
#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

namespace mcp_ui_core {

class PlaygroundController;

class InstallProgressDialog : public QWidget {
    Q_OBJECT
public:
    InstallProgressDialog(mcp_core::McpServerConfig server, PlaygroundController& controller,
                          std::function<void()> onComplete, QWidget* parent = nullptr);
    ~InstallProgressDialog() override;

    // Shows the dialog over `context`'s window (not dismissible by a tap
    // outside); completes when it closes.
    static QCoro::Task<void> show(QWidget* context, mcp_core::McpServerConfig server, PlaygroundController& controller,
                                  std::function<void()> onComplete);

    // The colour of one log line.
    static QColor lineColor(const QString& line);
    static constexpr int kShortestMaskedSecret = 4;
    // `text` with each of `secrets` long enough to mask, whole, as "***".
    static QString maskSecrets(QString text, const QStringList& secrets);
    // "DETECTING", "INSTALLING", "DONE" or "FAILED".
    static QString stepName(mcp_core::LocalInstallStep step);

    QCoro::Task<void> _runInstall();
    // Ends the running install; "[CANCELLED] Installation cancelled." is logged.
    void cancel();

    const QStringList& logLines() const { return _logLines; }
    mcp_core::LocalInstallStep currentStep() const { return _currentStep; }
    const std::optional<QString>& errorText() const { return _errorText; }
    bool isRunning() const;

Q_SIGNALS:
    // The install has ended, whatever its outcome (for tests and flows).
    void installEnded();
    // A line was added to the log (as it is shown, masked).
    void lineAdded(const QString& line);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void append(const QString& line);
    QString masked(QString text) const;
    void redraw();
    void close();

    mcp_core::McpServerConfig _server;
    PlaygroundController& _controller;
    std::function<void()> _onComplete;
    QStringList _logLines;
    mcp_core::LocalInstallStep _currentStep = mcp_core::LocalInstallStep::detecting;
    std::optional<QString> _errorText;
    std::optional<mcp_core::CancelToken> _token;
    bool _cancelled = false;
    // The install is done and its entry is being stored.
    bool _registering = false;

    QLabel* _titleIcon = nullptr;
    QLabel* _title = nullptr;
    QTextEdit* _console = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _close = nullptr;
};

} // namespace mcp_ui_core
