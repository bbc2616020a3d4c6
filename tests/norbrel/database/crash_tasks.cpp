/*
 * Computes a whole task from one number: its ids, texts, tags, times and the edge between its two
 * agents are set from n or from constants, so a second call with the same n passes the same values
 * again.
 */
#include "tests/norbrel/database/crash_tasks.h"

namespace storage_test {

norbrel_api::WorkflowTask crashTask(int n) {
    using namespace norbrel_api;
    // The last field runs from 6000 to 6999 for n from 0 up and then repeats: n = 1 and n = 1001
    // both give 6001.
    const auto when = *mcp_core::DateTime::fromFields(2025, 1, 2, 3, 4, 5, 6000 + n % 1000);
    Agent::Options ao;
    ao.systemPrompt = QString("System %1").arg(n);
    ao.llmConfig = TaskLlmConfig::fromJson(
        {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", QString("sk-%1").arg(n).toStdString()}});
    std::vector<Agent> agents;
    // A body of some size, so a save spans more than a few bytes of the log.
    agents.emplace_back(QString("agent-%1-a").arg(n), "Writer", QString(400, QChar('a' + n % 26)), ao);
    agents.emplace_back(QString("agent-%1-b").arg(n), "Checker", QString("Check %1").arg(n));
    WorkflowTask::Options o;
    o.description = QString("Crash task %1").arg(n);
    o.tags = QStringList{"crash", QString::number(n)};
    o.agents = std::move(agents);
    // The edge must spell both agent ids exactly as the agents above got them.
    o.edges.emplace_back(QString("edge-%1").arg(n), QString("agent-%1-a").arg(n), "task_result", "always", "",
                         QString("agent-%1-b").arg(n));
    o.createdAt = when;
    o.updatedAt = when;
    return WorkflowTask(QString("crash-%1").arg(n), QString("Crash %1").arg(n), "", ExecutionPlan("@manual"),
                        std::move(o));
}

} // namespace storage_test
