#pragma once
// Measures an agent on a list of test tasks: each task is one one-step run of
// the agent engine, timed, its reported tokens counted and its final answer
// graded against the task's expected output; the report sums it all up.
//
// A task without an expected output cannot be graded: it is reported as
// ungraded, counts neither as passed nor as failed, and stays out of the pass
// rate. A run that failed (its answer begins with "ERROR: ") is graded failed.

#include "mcp_core/agents/mcp_agent_engine.h"
#include "mcp_core/models/chat_message.h"
#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mcp_core {

class EvalTask {
public:
    EvalTask(QString id, QString name, QString prompt, std::optional<QString> expectedOutput = std::nullopt,
             QString description = {})
        : _id(std::move(id)),
          _name(std::move(name)),
          _description(std::move(description)),
          _prompt(std::move(prompt)),
          _expectedOutput(std::move(expectedOutput)) {}

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const QString& description() const { return _description; }
    const QString& prompt() const { return _prompt; }
    const std::optional<QString>& expectedOutput() const { return _expectedOutput; }

    // {"id", "name", "description", "prompt", "expectedOutput"?}
    Json toJson() const;

private:
    QString _id;
    QString _name;
    QString _description;
    QString _prompt;
    std::optional<QString> _expectedOutput;
};

struct EvalGradingResult {
    bool isSuccess = false;
    double score = 0.0;
    QString rationale;
    bool isGraded = true; // false: the task has nothing to grade against
};

class EvalResult {
public:
    EvalResult(QString taskId, const EvalGradingResult& grading, std::int64_t totalTokens, std::int64_t durationMs,
               std::vector<ChatMessage> trajectory);

    const QString& taskId() const { return _taskId; }
    bool isSuccess() const { return _isSuccess; }
    bool isGraded() const { return _isGraded; }
    double score() const { return _score; }
    const QString& rationale() const { return _rationale; }
    std::int64_t totalTokens() const { return _totalTokens; }
    std::int64_t durationMs() const { return _durationMs; }
    const std::vector<ChatMessage>& trajectory() const { return _trajectory; }

    // {"taskId", "isSuccess", "score", "rationale", "totalTokens", "durationMs", "trajectory",
    // "isGraded" (only when false)}
    Json toJson() const;

private:
    QString _taskId;
    bool _isSuccess;
    bool _isGraded;
    double _score;
    QString _rationale;
    std::int64_t _totalTokens;
    std::int64_t _durationMs;
    std::vector<ChatMessage> _trajectory;
};

struct EvalReport {
    QString suiteName;
    int totalTasks = 0;
    int passedTasks = 0;
    int failedTasks = 0;   // graded and not passed
    int ungradedTasks = 0; // without an expected output
    double passRate = 0.0; // passed / graded tasks; 0.0 when none was graded
    std::int64_t totalTokens = 0;
    std::int64_t averageDurationMs = 0;
    std::vector<EvalResult> results; // in task order
    bool stopped = false;            // cancelled: the results are the tasks finished before
    DateTime executedAt = DateTime::now();

    // {"suiteName", "totalTasks", "passedTasks", "failedTasks", "ungradedTasks" (only when above 0),
    // "passRate", "totalTokens", "averageDurationMs", "executedAt", "results", "stopped" (only when true)}
    Json toJson() const;
};

// Case-insensitive containment of the expected output in the answer.
class ExactMatchGrader {
public:
    QCoro::Task<EvalGradingResult> grade(QString answer, EvalTask task) const;
    // The same, without suspending.
    static EvalGradingResult gradeNow(const QString& answer, const EvalTask& task);
};

class EvalRunner {
public:
    using TaskCallback = std::function<void(const EvalTask& task, const EvalResult& result)>;

    // Runs every task in order, each to its end before the next. The agent must be
    // registered with the engine; it is re-registered once per task, so afterwards the
    // engine holds the agent built for the last task. Fails before any task runs when
    // the key is unknown. `cancel` is checked before each task and aborts the model
    // request of the task in flight; a cancelled suite reports the tasks finished
    // before it, marked stopped.
    QCoro::Task<EvalReport> runSuite(QString agentKey, McpAgentEngine& engine, TaskCallback onTaskComplete,
                                     QString suiteName, std::vector<EvalTask> tasks, CancelToken cancel = {});

    // sum / count rounded to the nearest integer, halves away from zero; 0 for no tasks.
    static std::int64_t averageDuration(std::int64_t totalMs, std::int64_t count);

    static const QString kSystemPrompt;

private:
    ExactMatchGrader _grader;
};

} // namespace mcp_core
