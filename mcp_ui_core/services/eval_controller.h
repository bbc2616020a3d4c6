#pragma once
// The playground's evaluation tasks and their runs: each task is a prompt
// with an expected answer, run once through the agent library's engine with
// the given model and graded by containment of the expected text. The
// playground controller makes one on first use and keeps it for its life; the
// evaluation dialog lists, adds and removes tasks, starts a run and follows it
// through the notifications. UI thread only. The tasks live in memory only.

#include "mcp_core/eval/eval_runner.h"
#include "mcp_core/mcp/mcp_change_notifier.h"
#include "mcp_core/models/llm_config.h"
#include "mcp_core/utils/cancel_token.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace mcp_ui_core {

class EvalController : public mcp_core::McpChangeNotifier {
public:
    EvalController();
    ~EvalController() override;

    std::vector<mcp_core::EvalTask> tasks() const { return _tasks; }
    const std::optional<mcp_core::EvalReport>& lastReport() const { return _lastReport; }
    bool isRunning() const { return _isRunning; }
    // Share of the run's tasks completed, 0.0 to 1.0.
    double progress() const { return _progress; }
    // The task completed last during a run.
    const std::optional<QString>& currentTaskName() const { return _currentTaskName; }

    void addTask(mcp_core::EvalTask task);
    // Removes every task with this id.
    void removeTask(const QString& id);
    void resetTasksToDefault();
    static std::vector<mcp_core::EvalTask> getDefaultTasks();

    // Runs every task once with `config`; none at once while a run is in
    // progress or when there are no tasks, and none when the run fails
    // (lastReport then keeps the previous report). A cancel stops before the
    // next task and aborts the request in flight; the report then holds the
    // tasks finished, marked stopped.
    QCoro::Task<std::optional<mcp_core::EvalReport>> runEvaluationSuite(mcp_core::LlmConfig config, QString suiteName,
                                                                        mcp_core::CancelToken cancel = {});

    // Nothing is notified afterwards; a run in flight ends without touching the controller.
    void dispose() override;

    static const QString kAgentKey;
    static const QString kSystemPrompt;

private:
    struct Life {
        bool disposed = false;
    };
    std::vector<mcp_core::EvalTask> _tasks;
    std::optional<mcp_core::EvalReport> _lastReport;
    bool _isRunning = false;
    double _progress = 0.0;
    std::optional<QString> _currentTaskName;
    std::shared_ptr<Life> _life = std::make_shared<Life>();
};

} // namespace mcp_ui_core
