// Stored tasks for the task store's benchmarks: two agents each, nine secret
// values each (the task's and both agents' model keys and remote server key
// and password), written into the store as the store writes them.
#pragma once

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/stored_secrets.h"
#include "norbrel/database/worker.h"
#include "norbrel_api/models/workflow_task.h"

#include <QCoroTask>
#include <QString>

#include <cstdlib>
#include <string>

namespace bench_support {

inline norbrel_api::WorkflowTask sampleTask(int n) {
    using namespace norbrel_api;
    const auto llm = TaskLlmConfig::fromJson(
        {{"provider", "openai"}, {"model", "gpt-4o"}, {"api_key", "sk-" + std::to_string(n)}, {"max_tokens", 2048}});
    const auto server = McpToolConfig::fromJson(
        {{"server_url", "https://mcp.example/" + std::to_string(n)}, {"api_key", "k"}, {"api_password", "p"}});
    Agent::Options ao;
    ao.systemPrompt = QStringLiteral("You are agent %1.").arg(n);
    ao.llmConfig = llm;
    ao.mcpTools = {server};
    std::vector<Agent> agents;
    agents.emplace_back(QStringLiteral("a-%1-1").arg(n), QStringLiteral("Research"),
                        QStringLiteral("Find the news about topic %1 and list the sources.").arg(n), ao);
    agents.emplace_back(QStringLiteral("a-%1-2").arg(n), QStringLiteral("Write"),
                        QStringLiteral("Write a short report from ${task_output}."), ao);
    WorkflowTask::Options o;
    o.description = QStringLiteral("Benchmark task %1").arg(n);
    o.llmConfig = llm;
    o.mcpTools = {server};
    o.tags = {QStringLiteral("bench"), QString::number(n % 7)};
    o.agents = std::move(agents);
    o.edges.emplace_back(QStringLiteral("e-%1").arg(n), QStringLiteral("a-%1-1").arg(n), QStringLiteral("task_result"),
                         QStringLiteral("always"), QString(), QStringLiteral("a-%1-2").arg(n));
    return WorkflowTask(QStringLiteral("task-%1").arg(n), QStringLiteral("Task %1").arg(n), QString(),
                        ExecutionPlan(QStringLiteral("0 8 * * *")), std::move(o));
}

// Points the application-support folder at `dir` and gives the process-wide
// cipher a key from the key file there (no keyring is reached), so secrets are
// really encrypted.
inline void useBenchHome(const QString& dir) {
    ::setenv("HOME", dir.toUtf8().constData(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/data").toUtf8().constData(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norbrel-bench-bus", 1);
    QCoro::waitFor(norbrel::setUpCredentialCipher());
}

// Writes tasks first..first+count-1 into the open store in one transaction,
// each row as saveTask writes it (secrets encrypted).
inline void fillTaskStore(int first, int count) {
    auto job = [first, count](norbrel::DbConnection& db) {
        db.transaction([&] {
            for (int n = first; n < first + count; ++n) {
                const auto task = sampleTask(n);
                const auto data = norbrel::stored_secrets::encryptTask(task.toJson());
                const QString now = mcp_core::DateTime::now().toIso8601();
                db.execute(QStringLiteral("INSERT OR REPLACE INTO tasks (id, name, enabled, agent_id, tags, data, "
                                          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, CAST(? AS JSON), ?, ?)"),
                           {task.id(), task.name(), task.enabled(), norbrel::DbValue::optText(task.agentId()),
                            task.tags(), mcp_core::json::dump(data), now, now});
            }
        });
    };
    QCoro::waitFor(norbrel::DuckDbService::instance().withConnection(std::move(job)));
}

} // namespace bench_support
