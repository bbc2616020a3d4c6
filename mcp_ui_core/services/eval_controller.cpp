/*
 * Runs a list of prompt tasks against one model configuration and publishes progress and the last
 * report to listeners. A run copies the task list, builds a one-agent engine for itself and hands
 * both to the eval runner, whose per-task callback moves the progress forward. The coroutine and
 * that callback may outlive the controller, so both hold the shared life flag and test it before
 * touching a member. Changes to the task list or the run state end in a notification.
 */
#include "mcp_ui_core/services/eval_controller.h"

#include "mcp_core/agents/mcp_agent_engine.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/logging.h"

#include <exception>

namespace mcp_ui_core {

using mcp_core::EvalTask;

// Names the agent in the engine and is passed to the runner as well; the two must be the same key
// for the run to address this agent.
const QString EvalController::kAgentKey = QStringLiteral("benchmark-agent");
const QString EvalController::kSystemPrompt =
    QStringLiteral("You are an evaluation test subject. Follow user instructions with complete accuracy.");

EvalController::EvalController() : _tasks(getDefaultTasks()) {}

// Raises the flag here too, so a run still in flight stops using a controller that was destroyed
// without dispose().
EvalController::~EvalController() { _life->disposed = true; }

std::vector<EvalTask> EvalController::getDefaultTasks() {
    return {
        EvalTask(QStringLiteral("eval-math-sanity"), QStringLiteral("Reasoning: Precise Calculation"),
                 QStringLiteral("What is 123 * 456? Reply only with the numerical product."), QStringLiteral("56088")),
        EvalTask(QStringLiteral("eval-format-json"), QStringLiteral("Formatting: Valid JSON Structure"),
                 QStringLiteral("Output a JSON object with keys \"status\" (\"ok\") and \"code\" (200). Output nothing "
                                "else."),
                 QStringLiteral("{\"status\": \"ok\", \"code\": 200}")),
        EvalTask(QStringLiteral("eval-tool-lookup"), QStringLiteral("Tool Execution: Echo / Lookup"),
                 QStringLiteral("Use the available echo or test tool to inspect the word \"MCP_AGENT_PASS\". If no "
                                "tool is available, repeat it."),
                 QStringLiteral("MCP_AGENT_PASS")),
    };
}

void EvalController::addTask(EvalTask task) {
    _tasks.push_back(std::move(task));
    notifyListeners();
}

// Listeners are notified even when no task had this id.
void EvalController::removeTask(const QString& id) {
    std::erase_if(_tasks, [&](const EvalTask& t) { return t.id() == id; });
    notifyListeners();
}

void EvalController::resetTasksToDefault() {
    _tasks = getDefaultTasks();
    notifyListeners();
}

void EvalController::dispose() {
    _life->disposed = true;
    McpChangeNotifier::dispose();
}

QCoro::Task<std::optional<mcp_core::EvalReport>> EvalController::runEvaluationSuite(mcp_core::LlmConfig config,
                                                                                    QString suiteName,
                                                                                    mcp_core::CancelToken cancel) {
    // An empty list is refused here, which also keeps the division by the task count in the
    // callback away from zero.
    if (_isRunning || _tasks.empty() || _life->disposed) co_return std::nullopt;
    const std::shared_ptr<const Life> life = _life;
    // Set before the first suspension, so a second call made while this one waits returns at once.
    _isRunning = true;
    _progress = 0.0;
    notifyListeners();

    // The run walks a copy of the list: a task added or removed meanwhile counts from the next run.
    const std::vector<EvalTask> tasks = _tasks;
    mcp_core::Agent::Fields agent;
    agent.key = kAgentKey;
    agent.name = QStringLiteral("Benchmark Agent");
    agent.llmConfig = std::move(config);
    agent.systemPrompt = kSystemPrompt;
    agent.prompts = {mcp_core::SubPromptStep(QStringLiteral("Run evaluation task"))};
    auto engine = std::make_shared<mcp_core::McpAgentEngine>();
    engine->setAgents({mcp_core::Agent(std::move(agent))});

    // The count is shared with the callback; with three tasks, progress after the second is 2/3,
    // about 0.67.
    auto completed = std::make_shared<int>(0);
    const int total = static_cast<int>(tasks.size());
    auto onTask = [this, life, completed, total](const EvalTask& task, const mcp_core::EvalResult&) {
        if (life->disposed) return;
        ++*completed;
        _progress = static_cast<double>(*completed) / total;
        _currentTaskName = task.name();
        notifyListeners();
    };

    std::optional<mcp_core::EvalReport> report;
    // A failure is logged and leaves the report empty, then control falls through to the common
    // reset below, so a failed run does not leave the controller marked as running.
    try {
        mcp_core::EvalRunner runner;
        auto running = runner.runSuite(kAgentKey, *engine, onTask, suiteName, tasks, cancel);
        report = co_await std::move(running);
    } catch (...) {
        mcp_core::logging::FilteredLog{}.warning(QStringLiteral("[EvalController] The evaluation run failed: ") +
                                                 mcp_core::errorText(std::current_exception()));
    }
    // Must come before any member access: the controller may have gone during the wait, and only
    // the local flag is still valid.
    if (life->disposed) co_return std::nullopt;
    if (report) {
        _lastReport = report;
        mcp_core::logging::FilteredLog{}.info(QStringLiteral("[EvalController] Run ended: %1/%2 passed")
                                                  .arg(report->passedTasks)
                                                  .arg(report->totalTasks));
    }
    // Cleared after the report is stored, so one notification shows listeners both the ended run
    // and its result. Progress keeps its last value until the next run starts.
    _isRunning = false;
    _currentTaskName.reset();
    notifyListeners();
    co_return report;
}

} // namespace mcp_ui_core
