#pragma once
// The progress of one sub-agent run that the playground delegated a task to.
// Unlike the records around it this one changes in place: the controller keeps
// it by id, appends progress and tool calls, and ends it once.

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace mcp_ui_core {

class SubAgentExecution {
public:
    // Depth 1, status "running", no progress or tool calls yet.
    SubAgentExecution(QString id, mcp_core::DateTime startedAt, QString task);

    const QString& id() const { return _id; }
    const QString& task() const { return _task; }
    std::int64_t depth() const { return _depth; }
    void setDepth(std::int64_t depth) { _depth = depth; }
    const mcp_core::DateTime& startedAt() const { return _startedAt; }
    const std::optional<mcp_core::DateTime>& completedAt() const { return _completedAt; }
    // "running", "completed" or "failed".
    const QString& status() const { return _status; }
    const std::optional<QString>& result() const { return _result; }
    const std::optional<QString>& error() const { return _error; }
    const QStringList& progressUpdates() const { return _progressUpdates; }
    QStringList& progressUpdates() { return _progressUpdates; }
    const QStringList& toolCalls() const { return _toolCalls; }
    QStringList& toolCalls() { return _toolCalls; }

    // Status "completed" with the result; completedAt = now.
    void complete(const QString& result);
    // Status "failed" with the error; completedAt = now.
    void fail(const QString& error);

    // All ten fields under their names; absent values as null.
    mcp_core::Json toJson() const;
    // "SubAgentExecution(id: …, depth: …, status: …, task: …)", the task cut to 40 characters.
    QString toString() const;

private:
    QString _id;
    QString _task;
    std::int64_t _depth = 1;
    mcp_core::DateTime _startedAt;
    std::optional<mcp_core::DateTime> _completedAt;
    QString _status = QStringLiteral("running");
    std::optional<QString> _result;
    std::optional<QString> _error;
    QStringList _progressUpdates;
    QStringList _toolCalls;
};

} // namespace mcp_ui_core
