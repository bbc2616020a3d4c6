#pragma once
// The visual builder: one task as a tree of cards on a zoomable grid, with
// the editing actions (add and delete agents, the task editor), a run of the
// whole task with a live state on every card, and the run's log in a
// floating window (wide windows) or a full-screen dialog (narrow ones).
//
// The page keeps no copy of the tree: the canvas is rebuilt from `_task`
// whenever the task or the layout class (below or from 800 px) changes.
// Leaving the page during a run cancels the run and waits for its clean-up.
//
// Ownership: a page of the navigator; the run it starts keeps itself alive
// until it ends and writes into the page only while the page exists.

#include "norbrel/screens/visual_builder/builder_canvas.h"
#include "norbrel/widgets/log_view.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <functional>

#include <memory>
#include <optional>

class QAction;
class QFrame;
class QLabel;

namespace norbrel {

class AppScope;
class PageHeader;
class ScreenRegistry;

class LocalRun;
class RemoteRun;

namespace visual_builder {
class LogWindow;
} // namespace visual_builder

class VisualBuilderScreen : public QWidget, public visual_builder::CardContext {
    Q_OBJECT
public:
    VisualBuilderScreen(AppScope& scope, norbrel_api::WorkflowTask task, QWidget* parent = nullptr);
    ~VisualBuilderScreen() override;

    static void registerScreen(ScreenRegistry& registry);

    // ---- CardContext ----
    const norbrel_api::WorkflowTask& task() const override { return _task; }
    QString nodeState(const QString& agentId) const override { return _nodeStates.value(agentId); }
    bool isExecuting() const override { return _isExecuting; }
    bool anyRunning() const override;
    std::pair<QString, QString> llmInfo(const norbrel_api::Agent& agent) const override {
        return _resolveLlmInfo(agent);
    }
    void cardAction(const QString& nodeId, visual_builder::CardAction action) override;

    // The provider label and the model an agent runs with.
    static std::pair<QString, QString> _resolveLlmInfo(const norbrel_api::Agent& agent);
    // The first output channel an agent's notification configures: its name
    // and its details, one item per line.
    static std::pair<QString, QStringList> outputChannelOf(const norbrel_api::Agent& agent);
    // The entries of the log that belong to an agent.
    static std::vector<LogEntry> agentEntries(const std::vector<LogEntry>& entries, const QString& agentName);

    // ---- actions ----
    QCoro::Task<void> _reloadTask();
    // "Refresh view": the task read again, then the whole graph fitted into the view.
    QCoro::Task<void> _refreshView();
    QCoro::Task<void> _addAgent();
    QCoro::Task<void> _deleteAgent(int index);
    QCoro::Task<void> _openOrchestratorEditor();
    // The agent editor for the agent at `index`; its saved task is shown, then read again.
    QCoro::Task<void> _openAgentEditor(int index);
    QCoro::Task<void> _executeTask();
    QCoro::Task<void> _cancelTaskExecution();
    void _showLogWindow();
    void _showAgentLogs(const norbrel_api::Agent& agent);
    void _copyLogsToClipboard(const std::optional<std::vector<LogEntry>>& customLogs = std::nullopt);
    void _addEntry(const QString& kind, const QString& text, const std::optional<QString>& details = std::nullopt);

    // ---- what tests read ----
    visual_builder::BuilderCanvas* canvas() const { return _canvas; }
    PageHeader* header() const { return _header; }
    QAction* addAction_() const { return _addAction; }
    QAction* refreshAction() const { return _refreshAction; }
    QAction* runAction() const { return _runAction; }
    QAction* logAction() const { return _logAction; }
    visual_builder::LogWindow* logWindow() const { return _logWindow; }
    LogModel& logModel() { return *_log; }
    bool isLogWindowVisible() const { return _isLogWindowVisible; }
    bool cancelRequested() const { return _cancelRequested; }
    const QHash<QString, QString>& nodeStates() const { return _nodeStates; }
    // Sets one node's state; the card repaints.
    void setNodeState(const QString& agentId, const QString& state);
    // Resolves when the run under way (if any) has finished its clean-up, or
    // once `limit` has passed (a negative one: no limit).
    QCoro::Task<void> runFinished(std::chrono::milliseconds limit = std::chrono::milliseconds(-1));
    // The longest a leave during a run waits, for the server's answer to the
    // cancel and then for the run's end, before the page goes anyway.
    static constexpr std::chrono::milliseconds kLeaveLimit{4000};
    // Between the log window and the body's edges, and between it and the canvas beside it.
    static constexpr int kLogWindowGap = 16;
    // The canvas keeps this much beside the docked log window while the log
    // window can still narrow to make room.
    static constexpr int kMinCanvasWidth = 320;
    // Scale, window, view, log window and every card in the main window's
    // coordinates, for the log ("scale 1.000; window 1440x900; view x,y,w,h;
    // log x,y,w,h|hidden; entries n; cards id x,y,w,h | ...").
    QString geometryText() const;

Q_SIGNALS:
    void runEnded();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _setTask(norbrel_api::WorkflowTask task);
    void _syncLayout(bool force);
    void _updateActions();
    void _placeLogWindow();
    int _windowWidth() const;
    int _windowHeight() const;
    // Applies `change` to the task as stored now and writes it with the
    // editors' save; false (and a message) when nothing was written.
    QCoro::Task<bool> _saveChange(
        std::function<norbrel_api::WorkflowTask(const norbrel_api::WorkflowTask& stored)> change);
    // The first read failed: a message with Reload.
    void _showReadFailed(const QString& error);

    AppScope& _scope;
    norbrel_api::WorkflowTask _task;
    // False while the task is not known to be in the store (opened on an id
    // the list did not hold, or a read found it gone): nothing is saved then.
    bool _stored = true;
    // The last read failed while the task was not known to be stored.
    bool _readFailed = false;
    bool _isExecuting = false;
    bool _cancelRequested = false;
    QHash<QString, QString> _nodeStates;
    LogModel* _log = nullptr;
    bool _isLogWindowVisible = false;
    std::optional<int> _logWindowLeft, _logWindowTop;
    QRect _loggedLogWindow; // where the log last reported the window
    std::shared_ptr<LocalRun> _localRun;
    std::shared_ptr<RemoteRun> _remoteRun;

    PageHeader* _header = nullptr;
    QWidget* _body = nullptr;
    visual_builder::BuilderCanvas* _canvas = nullptr;
    visual_builder::LogWindow* _logWindow = nullptr;
    QAction* _addAction = nullptr;
    QAction* _refreshAction = nullptr;
    QAction* _runAction = nullptr;
    QAction* _logAction = nullptr;
    QPointer<QWidget> _watchedWindow;

    friend class visual_builder::LogWindow;
};

} // namespace norbrel
