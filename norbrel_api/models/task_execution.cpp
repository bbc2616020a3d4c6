/*
 * Keeps the run state of a task as a value: recordRun builds the next state from the current one
 * and the outcome of a run, and the caller has to store what it returns. The newest run is then
 * held twice, as the first history record and in the last-run fields beside it. Reading JSON
 * converts date-times to local time while recordRun works in UTC, so the zone held depends on
 * where the state came from.
 */
#include "norbrel_api/models/task_execution.h"

#include "norbrel_api/models/json_support.h"

namespace norbrel_api {

namespace json = mcp_core::json;
using mcp_core::DateTime;
using mcp_core::Json;

namespace {
// Changes the zone, not the moment; an absent date-time stays absent.
std::optional<DateTime> localDateTime(const Json& j, std::string_view key) {
    auto v = detail::optionalDateTime(j, key);
    if (v) return v->toLocal();
    return v;
}
} // namespace

TaskRunRecord::TaskRunRecord(DateTime timestamp, bool success, Options options)
    : _timestamp(timestamp), _success(success), _o(std::move(options)) {}

Json TaskRunRecord::toJson() const {
    Json j = Json::object();
    j["timestamp"] = json::text(_timestamp.toIso8601());
    j["success"] = _success;
    j["result"] = json::optText(_o.result);
    j["error"] = json::optText(_o.error);
    j["duration_ms"] = _o.durationMs ? Json(*_o.durationMs) : Json(nullptr);
    j["output_file_paths"] = json::textList(_o.outputFilePaths);
    if (_o.rawOutput) j["raw_output"] = json::text(*_o.rawOutput);
    // These checks test presence, not value: a count of 0 is still written.
    if (_o.tokensUsed) j["tokens_used"] = *_o.tokensUsed;
    if (_o.toolCallCount) j["tool_call_count"] = *_o.toolCallCount;
    if (_o.messageCount) j["message_count"] = *_o.messageCount;
    if (_o.sentChars) j["sent_chars"] = *_o.sentChars;
    if (_o.lastRequestCostUsd) j["last_request_cost_usd"] = *_o.lastRequestCostUsd;
    if (_o.sessionCostUsd) j["session_cost_usd"] = *_o.sessionCostUsd;
    return j;
}

TaskRunRecord TaskRunRecord::fromJson(const Json& j) {
    detail::requireRecord(j, "history element");
    const DateTime timestamp = detail::requiredDateTime(j, "timestamp").toLocal();
    const bool success = json::requiredBool(j, "success");
    Options o;
    o.result = json::optionalText(j, "result");
    o.error = json::optionalText(j, "error");
    o.durationMs = json::optionalInteger(j, "duration_ms");
    o.outputFilePaths = json::textListOr(j, "output_file_paths");
    o.rawOutput = json::optionalText(j, "raw_output");
    o.tokensUsed = json::optionalInteger(j, "tokens_used");
    o.toolCallCount = json::optionalInteger(j, "tool_call_count");
    o.messageCount = json::optionalInteger(j, "message_count");
    o.sentChars = json::optionalInteger(j, "sent_chars");
    o.lastRequestCostUsd = json::optionalReal(j, "last_request_cost_usd");
    o.sessionCostUsd = json::optionalReal(j, "session_cost_usd");
    return TaskRunRecord(timestamp, success, std::move(o));
}

TaskExecution TaskExecution::recordRun(bool success, std::optional<QString> error, RecordRunOptions run) const {
    const DateTime now = DateTime::nowUtc();

    TaskRunRecord::Options r;
    r.result = run.result;
    // Copied, not moved, because error is needed again for lastError below.
    r.error = error;
    r.durationMs = run.durationMs;
    r.outputFilePaths = run.outputFilePaths;
    r.rawOutput = run.rawOutput;
    r.tokensUsed = run.tokensUsed;
    r.toolCallCount = run.toolCallCount;
    r.messageCount = run.messageCount;
    r.sentChars = run.sentChars;
    r.lastRequestCostUsd = run.lastRequestCostUsd;
    r.sessionCostUsd = run.sessionCostUsd;

    Options o;
    o.history.reserve(kHistoryLimit);
    // The new record goes in first, which keeps the list newest first and leaves room for nine
    // older ones: with ten already held, the oldest is dropped.
    o.history.emplace_back(now, success, std::move(r));
    for (const auto& old : _o.history) {
        if (o.history.size() >= kHistoryLimit) break;
        o.history.push_back(old);
    }
    o.lastRun = now;
    // The new state starts from empty Options, so a run that names no next run clears the earlier
    // one instead of carrying it over. The same goes for lastResult.
    if (run.nextRun) o.nextRun = run.nextRun->toUtc();
    o.lastResult = run.result;
    // A successful run leaves lastError empty, though its history record keeps any error text that
    // was passed in.
    if (!success) o.lastError = std::move(error);
    o.runCount = _o.runCount + 1;
    // Counts failures in a row: 2 becomes 3 after another failure and 0 after a success, while
    // runCount rises either way.
    o.consecutiveFailures = success ? 0 : _o.consecutiveFailures + 1;
    o.isRunning = false;
    return TaskExecution(std::move(o));
}

Json TaskExecution::toJson() const {
    Json j = Json::object();
    j["last_run"] = detail::dateTime(_o.lastRun);
    j["next_run"] = detail::dateTime(_o.nextRun);
    j["last_result"] = json::optText(_o.lastResult);
    j["last_error"] = json::optText(_o.lastError);
    j["run_count"] = _o.runCount;
    j["consecutive_failures"] = _o.consecutiveFailures;
    j["is_running"] = _o.isRunning;
    Json history = Json::array();
    for (const auto& r : _o.history) history.push_back(r.toJson());
    j["history"] = std::move(history);
    return j;
}

TaskExecution TaskExecution::fromJson(const Json& j) {
    detail::requireRecord(j, "execution");
    Options o;
    o.lastRun = localDateTime(j, "last_run");
    o.nextRun = localDateTime(j, "next_run");
    o.lastResult = json::optionalText(j, "last_result");
    o.lastError = json::optionalText(j, "last_error");
    o.runCount = json::integerOr(j, "run_count", 0);
    o.consecutiveFailures = json::integerOr(j, "consecutive_failures", 0);
    o.isRunning = json::boolOr(j, "is_running", false);
    // kHistoryLimit is not applied here; a longer list is cut by the next recordRun.
    o.history = json::objectListOf<TaskRunRecord>(j, "history", &TaskRunRecord::fromJson);
    return TaskExecution(std::move(o));
}

} // namespace norbrel_api
