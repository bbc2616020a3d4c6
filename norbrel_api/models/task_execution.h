#pragma once
// The run state of a task and its newest run records.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace norbrel_api {

struct TaskRunRecordOptions {
    std::optional<QString> result;
    std::optional<QString> error;
    std::optional<std::int64_t> durationMs;
    QStringList outputFilePaths;
    std::optional<QString> rawOutput; // the unprocessed output of the last agent
    std::optional<std::int64_t> tokensUsed;
    std::optional<std::int64_t> toolCallCount;
    std::optional<std::int64_t> messageCount;
    std::optional<std::int64_t> sentChars;
    std::optional<double> lastRequestCostUsd;
    std::optional<double> sessionCostUsd;
    bool operator==(const TaskRunRecordOptions&) const = default;
};

class TaskRunRecord {
public:
    using Options = TaskRunRecordOptions;
    TaskRunRecord(mcp_core::DateTime timestamp, bool success, Options options = {});

    const mcp_core::DateTime& timestamp() const { return _timestamp; }
    bool success() const { return _success; }
    const std::optional<QString>& result() const { return _o.result; }
    const std::optional<QString>& error() const { return _o.error; }
    const std::optional<std::int64_t>& durationMs() const { return _o.durationMs; }
    const QStringList& outputFilePaths() const { return _o.outputFilePaths; }
    const std::optional<QString>& rawOutput() const { return _o.rawOutput; }
    const std::optional<std::int64_t>& tokensUsed() const { return _o.tokensUsed; }
    const std::optional<std::int64_t>& toolCallCount() const { return _o.toolCallCount; }
    const std::optional<std::int64_t>& messageCount() const { return _o.messageCount; }
    const std::optional<std::int64_t>& sentChars() const { return _o.sentChars; }
    const std::optional<double>& lastRequestCostUsd() const { return _o.lastRequestCostUsd; }
    const std::optional<double>& sessionCostUsd() const { return _o.sessionCostUsd; }
    const Options& options() const { return _o; }

    // Six keys always, the counters and costs only when present; the
    // timestamp in the zone it holds.
    mcp_core::Json toJson() const;
    // The timestamp is converted to local time. Throws mcp_core::JsonReadError.
    static TaskRunRecord fromJson(const mcp_core::Json& json);
    bool operator==(const TaskRunRecord&) const = default;

private:
    mcp_core::DateTime _timestamp;
    bool _success;
    Options _o;
};

struct TaskExecutionOptions {
    std::optional<mcp_core::DateTime> lastRun;
    std::optional<mcp_core::DateTime> nextRun;
    std::optional<QString> lastResult;
    std::optional<QString> lastError;
    std::int64_t runCount = 0;
    std::int64_t consecutiveFailures = 0;
    bool isRunning = false;
    std::vector<TaskRunRecord> history; // newest first
    bool operator==(const TaskExecutionOptions&) const = default;
};

// What a run hands to TaskExecution::recordRun besides its outcome.
struct RecordRunOptions {
    std::optional<QString> result;
    QStringList outputFilePaths;
    std::optional<QString> rawOutput;
    std::optional<std::int64_t> durationMs;
    std::optional<std::int64_t> tokensUsed;
    std::optional<std::int64_t> toolCallCount;
    std::optional<std::int64_t> messageCount;
    std::optional<std::int64_t> sentChars;
    std::optional<double> lastRequestCostUsd;
    std::optional<double> sessionCostUsd;
    std::optional<mcp_core::DateTime> nextRun;
};

class TaskExecution {
public:
    using Options = TaskExecutionOptions;
    static constexpr std::size_t kHistoryLimit = 10;

    TaskExecution() = default; // no runs: counters 0, not running, empty history
    explicit TaskExecution(Options options) : _o(std::move(options)) {}

    const std::optional<mcp_core::DateTime>& lastRun() const { return _o.lastRun; }
    const std::optional<mcp_core::DateTime>& nextRun() const { return _o.nextRun; }
    const std::optional<QString>& lastResult() const { return _o.lastResult; }
    const std::optional<QString>& lastError() const { return _o.lastError; }
    std::int64_t runCount() const { return _o.runCount; }
    std::int64_t consecutiveFailures() const { return _o.consecutiveFailures; }
    bool isRunning() const { return _o.isRunning; }
    const std::vector<TaskRunRecord>& history() const { return _o.history; }
    const Options& options() const { return _o; }

    // A new run state with this run recorded at the current UTC time, the
    // newest ten records kept; this one is left unchanged.
    TaskExecution recordRun(bool success, std::optional<QString> error, RecordRunOptions run = {}) const;

    // All eight keys; date-times in the zone they hold, null when absent.
    mcp_core::Json toJson() const;
    // Date-times are converted to local time. Throws mcp_core::JsonReadError.
    static TaskExecution fromJson(const mcp_core::Json& json);
    bool operator==(const TaskExecution&) const = default;

private:
    Options _o;
};

} // namespace norbrel_api
