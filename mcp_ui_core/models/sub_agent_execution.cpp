/*
 * Records one sub-agent run and renders it as JSON or as a short line of text. complete() and
 * fail() each set the status, their own payload and the end time together, so a reader of the JSON
 * can tell the outcome from the status.
 */
#include "mcp_ui_core/models/sub_agent_execution.h"

#include "mcp_core/utils/json_read.h"

namespace mcp_ui_core {

using mcp_core::DateTime;
using mcp_core::Json;
namespace json = mcp_core::json;

SubAgentExecution::SubAgentExecution(QString id, DateTime startedAt, QString task)
    : _id(std::move(id)), _task(std::move(task)), _startedAt(startedAt) {}

void SubAgentExecution::complete(const QString& result) {
    _status = QStringLiteral("completed");
    _result = result;
    _completedAt = DateTime::now();
}

void SubAgentExecution::fail(const QString& error) {
    _status = QStringLiteral("failed");
    _error = error;
    _completedAt = DateTime::now();
}

Json SubAgentExecution::toJson() const {
    Json j = Json::object();
    j["id"] = json::text(_id);
    j["task"] = json::text(_task);
    j["depth"] = _depth;
    j["startedAt"] = json::text(_startedAt.toIso8601());
    j["completedAt"] = _completedAt ? json::text(_completedAt->toIso8601()) : Json(nullptr);
    j["status"] = json::text(_status);
    j["result"] = json::optText(_result);
    j["error"] = json::optText(_error);
    j["progressUpdates"] = json::textList(_progressUpdates);
    j["toolCalls"] = json::textList(_toolCalls);
    return j;
}

QString SubAgentExecution::toString() const {
    constexpr qsizetype kTaskShown = 40;
    // A task of 41 characters shows its first 40 and three dots; one of exactly 40 is shown whole.
    const QString task = _task.size() > kTaskShown ? _task.left(kTaskShown) + QStringLiteral("...") : _task;
    // One arg() call fills all four places, so a "%1" inside the task text stays as it is; chained
    // calls could replace it.
    return QStringLiteral("SubAgentExecution(id: %1, depth: %2, status: %3, task: %4)")
        .arg(_id, QString::number(_depth), _status, task);
}

} // namespace mcp_ui_core
