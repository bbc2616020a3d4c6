#pragma once
// Runs the playground's small benchmark on its current model: the evaluation
// controller's tasks, one at a time, each graded; shows the last report
// (pass rate, counts, tokens, latency, a mark per task), the progress while a
// run goes on, and edits the task list (add, remove, reset). "Stop" cancels
// the run: the request in flight is aborted and no further task starts.
// Follows the evaluation controller while open; closing it does not stop a
// run.
//
// The dialog holds a reference to the playground controller, which outlives it.

#include "mcp_core/mcp/mcp_change_notifier.h"
#include "mcp_core/models/llm_config.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace mcp_ui_core {

class AsyncAction;
class EvalController;
class PlaygroundController;

class EvalBenchmarkDialog : public QWidget {
    Q_OBJECT
public:
    EvalBenchmarkDialog(PlaygroundController& controller, bool fullWindow, QWidget* parent = nullptr);
    ~EvalBenchmarkDialog() override;

    static QCoro::Task<void> show(QWidget* context, PlaygroundController& controller);

    // "66.7%": the rate times 100 with one decimal.
    static QString passRateText(double passRate);
    // "Target: <model> (<provider member name>)".
    static QString targetLine(const mcp_core::LlmConfig& config);

    void _runBenchmark();
    QCoro::Task<void> _showAddTaskDialog();
    AsyncAction& action() const { return *_action; }

private:
    void rebuild();

    PlaygroundController& _controller;
    EvalController& _eval;
    mcp_core::McpChangeNotifier::Listener _listener;
    AsyncAction* _action = nullptr;
    QVBoxLayout* _report = nullptr;
    QVBoxLayout* _tasks = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _progressText = nullptr;
    QLabel* _tasksHeading = nullptr;
    QPushButton* _addTask = nullptr;
    QPushButton* _reset = nullptr;
    QPushButton* _run = nullptr;
    QPushButton* _stop = nullptr;
    // The add-task fields live as long as the dialog: a cancelled add keeps them.
    QString _nameText;
    QString _promptText;
    QString _expectedText;
};

} // namespace mcp_ui_core
