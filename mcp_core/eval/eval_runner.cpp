#include "mcp_core/eval/eval_runner.h"

#include "mcp_core/utils/error_text.h"

#include <QElapsedTimer>

#include <stdexcept>

namespace mcp_core {

namespace {
QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }
const QString kErrorPrefix = QStringLiteral("ERROR: ");
} // namespace

const QString EvalRunner::kSystemPrompt =
    QStringLiteral("You are an evaluation test subject. Follow user instructions with complete accuracy.");

Json EvalTask::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["name"] = json::text(_name);
    j["description"] = json::text(_description);
    j["prompt"] = json::text(_prompt);
    if (_expectedOutput) j["expectedOutput"] = json::text(*_expectedOutput);
    return j;
}

EvalResult::EvalResult(QString taskId, const EvalGradingResult& grading, std::int64_t totalTokens,
                       std::int64_t durationMs, std::vector<ChatMessage> trajectory)
    : _taskId(std::move(taskId)),
      _isSuccess(grading.isSuccess),
      _isGraded(grading.isGraded),
      _score(grading.score),
      _rationale(grading.rationale),
      _totalTokens(totalTokens),
      _durationMs(durationMs),
      _trajectory(std::move(trajectory)) {}

Json EvalResult::toJson() const {
    Json j = Json::object();
    j["taskId"] = json::text(_taskId);
    j["isSuccess"] = _isSuccess;
    j["score"] = _score;
    j["rationale"] = json::text(_rationale);
    j["totalTokens"] = _totalTokens;
    j["durationMs"] = _durationMs;
    Json trajectory = Json::array();
    for (const auto& m : _trajectory) trajectory.push_back(m.toJson());
    j["trajectory"] = std::move(trajectory);
    if (!_isGraded) j["isGraded"] = false;
    return j;
}

Json EvalReport::toJson() const {
    Json j = Json::object();
    j["suiteName"] = json::text(suiteName);
    j["totalTasks"] = totalTasks;
    j["passedTasks"] = passedTasks;
    j["failedTasks"] = failedTasks;
    if (ungradedTasks > 0) j["ungradedTasks"] = ungradedTasks;
    j["passRate"] = passRate;
    j["totalTokens"] = totalTokens;
    j["averageDurationMs"] = averageDurationMs;
    j["executedAt"] = json::text(executedAt.toIso8601());
    Json list = Json::array();
    for (const auto& r : results) list.push_back(r.toJson());
    j["results"] = std::move(list);
    if (stopped) j["stopped"] = true;
    return j;
}

EvalGradingResult ExactMatchGrader::gradeNow(const QString& answer, const EvalTask& task) {
    // A failed run has no answer to grade, whatever its error text happens to contain.
    if (answer.startsWith(kErrorPrefix))
        return {false, 0.0, QStringLiteral("The agent run failed: ") + answer.mid(kErrorPrefix.size()), true};
    const QString expected = task.expectedOutput().value_or(QString());
    if (expected.isEmpty()) return {false, 0.0, QStringLiteral("No expected output defined."), false};
    if (answer.toLower().contains(expected.toLower()))
        return {true, 1.0, QStringLiteral("Output matched expected pattern: ") + quoted(expected), true};
    return {false, 0.0,
            QStringLiteral("Output did not match expected: ") + quoted(expected) + QStringLiteral(". Actual: ") +
                quoted(answer),
            true};
}

QCoro::Task<EvalGradingResult> ExactMatchGrader::grade(QString answer, EvalTask task) const {
    co_return gradeNow(answer, task);
}

std::int64_t EvalRunner::averageDuration(std::int64_t totalMs, std::int64_t count) {
    if (count <= 0) return 0;
    // Durations are never negative, so halves round up.
    return (2 * totalMs + count) / (2 * count);
}

QCoro::Task<EvalReport> EvalRunner::runSuite(QString agentKey, McpAgentEngine& engine, TaskCallback onTaskComplete,
                                             QString suiteName, std::vector<EvalTask> tasks, CancelToken cancel) {
    const std::optional<Agent> base = engine.agent(agentKey);
    if (!base) throw std::invalid_argument(("Agent " + quoted(agentKey) + " not found in engine.").toStdString());
    const ExactMatchGrader grader = _grader;

    EvalReport report;
    report.suiteName = suiteName;
    std::int64_t totalDuration = 0;
    // The engine's cancel ends the model request of the task in flight.
    const CancelToken::Registration aborting = cancel.onCancel([&engine, agentKey] { engine.cancel(agentKey); });
    for (const EvalTask& task : tasks) {
        if (cancel.isCancelled()) {
            report.stopped = true;
            break;
        }
        QElapsedTimer watch;
        watch.start();
        std::vector<ChatMessage> trajectory;
        QString answer;
        std::int64_t tokens = 0;

        Agent::Fields f;
        f.key = base->key();
        f.name = base->name();
        f.llmConfig = base->llmConfig();
        f.isSubAgent = base->isSubAgent();
        f.delegationDepth = base->delegationDepth();
        f.systemPrompt = kSystemPrompt;
        f.prompts = {SubPromptStep(task.prompt())};
        engine.setAgents({Agent(std::move(f))});

        AgentEventStreamPtr stream = engine.runAsync(agentKey);
        std::exception_ptr failure;
        try {
            while (true) {
                std::optional<AgentEventPtr> event = co_await stream->next();
                if (!event) break;
                if (const auto* final = (*event)->as<AgentFinalResultEvent>()) {
                    answer = final->text();
                    trajectory.insert(trajectory.end(), final->messages().begin(), final->messages().end());
                } else if (const auto* usage = (*event)->as<AgentUsageEvent>()) {
                    tokens += usage->totalTokens();
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (cancel.isCancelled()) {
            // The task did not finish: it is not graded.
            report.stopped = true;
            break;
        }
        if (failure) answer = kErrorPrefix + errorText(failure);

        const std::int64_t durationMs = watch.elapsed();
        const EvalGradingResult grading = co_await grader.grade(answer, task);
        report.results.emplace_back(task.id(), grading, tokens, durationMs, std::move(trajectory));
        if (onTaskComplete) onTaskComplete(task, report.results.back());
        totalDuration += durationMs;
        report.totalTokens += tokens;
    }

    report.totalTasks = static_cast<int>(report.results.size());
    for (const auto& r : report.results) {
        if (!r.isGraded()) ++report.ungradedTasks;
        else if (r.isSuccess()) ++report.passedTasks;
    }
    report.failedTasks = report.totalTasks - report.passedTasks - report.ungradedTasks;
    const int graded = report.totalTasks - report.ungradedTasks;
    report.passRate = graded > 0 ? static_cast<double>(report.passedTasks) / graded : 0.0;
    report.averageDurationMs = averageDuration(totalDuration, report.totalTasks);
    report.executedAt = DateTime::now();
    co_return report;
}

} // namespace mcp_core
