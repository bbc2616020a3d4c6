/*
 * Builds small workflow tasks for the tests from short strings, so a case can state its graph in
 * one line. Agents and edges made here are gathered by the task builder, which numbers the edges
 * in list order and gives the task a manual plan. Nothing is shared between calls.
 */
#pragma once
// Tasks for the builder's tests: agents named by their ids in upper case
// ("a" is "A"), edges written as "a>b:op:value".

#include "norbrel_api/models/workflow_task.h"

#include <QStringList>

namespace builder_test {

inline norbrel_api::Agent agent(const QString& id, bool scheduled = false,
                                norbrel_api::Agent::Options o = norbrel_api::Agent::Options{}) {
    if (scheduled) o.executionPlan = norbrel_api::ExecutionPlan(QStringLiteral("0 9 * * *"));
    return norbrel_api::Agent(id, id.toUpper(), QStringLiteral("Prompt of ") + id.toUpper(), o);
}

// "a>b" (sequential), "a>b:llm_eval:is it good", "a>:sequential" (no target).
inline norbrel_api::Edge edge(const QString& spec, int n) {
    // "a>b:llm_eval:good?" splits into "a>b", "llm_eval" and "good?". A colon inside the value
    // would cut it short, since parts after the third are dropped.
    const QStringList parts = spec.split(QLatin1Char(':'));
    const QStringList ends = parts[0].split(QLatin1Char('>'));
    const QString op = parts.size() > 1 ? parts[1] : QStringLiteral("sequential");
    const QString value = parts.size() > 2 ? parts[2] : QString();
    // value(1) yields an empty target when the spec has no '>', where ends[1] would be out of
    // range.
    return norbrel_api::Edge(QStringLiteral("e%1").arg(n), ends[0], QStringLiteral("task_result"), op, value,
                             ends.value(1));
}

inline norbrel_api::WorkflowTask task(std::vector<norbrel_api::Agent> agents, const QStringList& edges = {},
                                      const QString& id = QStringLiteral("t1")) {
    norbrel_api::WorkflowTask::Options o;
    o.agents = std::move(agents);
    int n = 0;
    // The counter rises before use, so the ids run e1, e2 and so on.
    for (const QString& e : edges) o.edges.push_back(edge(e, ++n));
    return norbrel_api::WorkflowTask(id, QStringLiteral("Builder task"), QStringLiteral("Task prompt"),
                                     norbrel_api::ExecutionPlan(QStringLiteral("@manual")), o);
}

inline std::vector<norbrel_api::Agent> abc(bool cScheduled = false) {
    return {agent(QStringLiteral("a")), agent(QStringLiteral("b")), agent(QStringLiteral("c"), cScheduled)};
}

} // namespace builder_test
