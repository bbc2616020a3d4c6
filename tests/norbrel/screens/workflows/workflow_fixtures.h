/*
 * Turns a spec with defaults into a complete WorkflowTask and, in a second step, lays run data
 * over a finished task. Both functions only build values; storing them is up to the test.
 */
#pragma once
// Small tasks for the workflow screens' tests: a name, a schedule, and only
// what a case needs besides.

#include "norbrel_api/models/workflow_task.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace workflow_test {

using norbrel_api::WorkflowTask;

// Filled with designated initialisers, which must follow the order of declaration: moving a field
// here can break the callers.
struct TaskSpec {
    QString id;
    QString name;
    QString cron = QStringLiteral("@manual");
    bool enabled = true;
    QString prompt = QStringLiteral("Prompt");
    std::optional<QString> description;
    QStringList tags;
    std::optional<QString> onMatch;
    std::optional<QString> onNoMatch;
    bool isSubtask = false;
    std::optional<mcp_core::DateTime> updatedAt;
};

inline WorkflowTask makeTask(const TaskSpec& s) {
    WorkflowTask::Options o;
    o.enabled = s.enabled;
    o.description = s.description;
    o.tags = s.tags;
    o.updatedAt = s.updatedAt;
    // With neither a follow-up id nor the subtask flag, the chain config stays unset instead of
    // being present with default values.
    if (s.onMatch || s.onNoMatch || s.isSubtask) {
        norbrel_api::TaskChainConfig::Options c;
        c.isSubtask = s.isSubtask;
        c.onMatchTaskId = s.onMatch;
        c.onNoMatchTaskId = s.onNoMatch;
        o.chainConfig = norbrel_api::TaskChainConfig(c);
    }
    return WorkflowTask(s.id, s.name, s.prompt, norbrel_api::ExecutionPlan(s.cron), std::move(o));
}

inline WorkflowTask withExecution(const WorkflowTask& t, norbrel_api::TaskExecution::Options e) {
    WorkflowTask::Changes c;
    c.execution = norbrel_api::TaskExecution(std::move(e));
    return t.copyWith(c);
}

} // namespace workflow_test
