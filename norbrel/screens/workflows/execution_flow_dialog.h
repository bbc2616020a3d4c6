#pragma once
// The run dialog of one task: modal, not closed by a tap outside, awaited by
// the task list until it closes. It holds the task as the list showed it when
// it opened and starts the run by itself once shown: the local run on the
// interactive task context, or in server mode the run on the task server. The
// runners write into its live log; the header copies the whole log, a row
// with details opens them, and the footer offers "Cancel" while the run goes
// on (Esc and closing the window ask first) and "Schließen" once it ended.
//
// Ownership: a child of its window's dialog layer; the runner it starts holds
// itself and writes into the dialog only while the dialog exists.

#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace norbrel {

class AppScope;
class LocalRun;
class LogView;
class RemoteRun;

class ExecutionFlowDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    // `scope` tells the mode (none: local).
    ExecutionFlowDialog(norbrel_api::WorkflowTask task, AppScope* scope, QWidget* parent = nullptr);
    ~ExecutionFlowDialog() override;

    // Shows the dialog over `context`'s window and waits until it closes.
    static QCoro::Task<void> show(QWidget* context, norbrel_api::WorkflowTask task, AppScope* scope = nullptr);

    const norbrel_api::WorkflowTask& task() const { return _task; }
    bool isFinished() const { return _finished; }
    bool succeeded() const { return _succeeded; }

    // Appends one live-log entry.
    void _addEntry(const QString& kind, const QString& text, const std::optional<QString>& details = std::nullopt);
    // Asks, then cancels the run; nothing once it ended.
    QCoro::Task<void> askToCancel();

    LogView* log() const { return _log; }
    QPushButton* closeButton() const { return _close; }
    QPushButton* cancelButton() const { return _cancel; }
    QToolButton* copyButton() const { return _copy; }
    QLabel* stateIcon() const { return _stateIcon; }

Q_SIGNALS:
    void runFinished(bool success);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> _run();
    void _finish(bool success);
    void _copyLog();
    void _openDetails(int row);
    void _cancelRun();
    void _updateState();

    norbrel_api::WorkflowTask _task;
    QPointer<AppScope> _scope;
    bool _started = false;
    bool _finished = false;
    bool _succeeded = false;
    QString _lastStatus; // the interactive task context's last status message
    std::shared_ptr<LocalRun> _local;
    std::shared_ptr<RemoteRun> _remote;
    QLabel* _stateIcon = nullptr;
    QProgressBar* _spinner = nullptr;
    QToolButton* _copy = nullptr;
    QStackedWidget* _body = nullptr;
    LogView* _log = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _close = nullptr;
    QPointer<QWidget> _window;
};

} // namespace norbrel
