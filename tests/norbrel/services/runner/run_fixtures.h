#pragma once
// What the workflow-run suites share: a temporary home with the real task
// store and scheduler log, a manual clock, LLM 1 set to the OpenAI-compatible
// path of the scripted provider, and builders of tasks, agents, edges and
// scripted answers. Also the reference server as an installed registry server.
#include "mcp_core/utils/clock.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/norbrel/support/fake_model.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/temp_home.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace run_test {

using mcp_core::Json;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::WorkflowTask;
using test_support::await;

inline mcp_core::DateTime local(int y, int mo, int d, int h, int mi, int s = 0) {
    return *mcp_core::DateTime::fromFields(y, mo, d, h, mi, s);
}

// A streamed OpenAI-style reply: text, tool calls or both, with the usage the
// provider reports.
inline test_support::FakeResponse reply(const std::string& content,
                                        std::vector<test_support::openai::ToolCall> calls = {},
                                        test_support::openai::Usage usage = {10, 5, 15}) {
    test_support::openai::Reply r;
    r.content = content;
    r.toolCalls = std::move(calls);
    r.usage = usage;
    return test_support::openai::streamResponse(test_support::openai::streamChunks(r));
}

inline Agent agent(const QString& id, const QString& prompt, Agent::Options o = {}) {
    return Agent(id, QStringLiteral("Agent ") + id, prompt, std::move(o));
}

inline Edge edge(const QString& from, const QString& op, const QString& value, const QString& to) {
    return Edge(from + QStringLiteral("->") + to, from, QStringLiteral("output"), op, value, to);
}

inline WorkflowTask task(const QString& id, std::vector<Agent> agents, std::vector<Edge> edges = {},
                         const QString& cron = QStringLiteral("@manual"), WorkflowTask::Options o = {}) {
    o.agents = std::move(agents);
    o.edges = std::move(edges);
    return WorkflowTask(id, QStringLiteral("Task ") + id, QStringLiteral("Task prompt"), ExecutionPlan(cron), o);
}

// The text of every user message the provider received, in order (the last
// user message of each request).
inline QStringList userPrompts(const test_support::FakeLlmProvider& provider) {
    QStringList prompts;
    for (const auto& request : provider.requests()) {
        const Json body = request.json();
        QString last;
        for (const auto& m : body.value("messages", Json::array()))
            if (m.value("role", "") == "user" && m.contains("content") && m["content"].is_string())
                last = QString::fromStdString(m["content"].get<std::string>());
        prompts << last;
    }
    return prompts;
}

class RunRig {
public:
    explicit RunRig(mcp_core::DateTime start = local(2026, 3, 2, 8, 30)) {
        clock = std::make_shared<mcp_core::ManualClock>(start);
        mcp_core::Clock::setInstance(clock);
        norbrel_test::useFakeModel(provider);
    }

    norbrel::TaskRunnerService::Options options() const {
        norbrel::TaskRunnerService::Options o;
        o.hostLookup = nullptr;
        return o;
    }
    norbrel::TaskRunResult run(const WorkflowTask& t, std::optional<QString> start = std::nullopt,
                               std::optional<norbrel::TaskRunnerService::Options> o = std::nullopt) {
        norbrel::TaskRunnerService runner(o ? *o : options());
        return await(runner.run(t, std::move(start)));
    }
    void store(const WorkflowTask& t) { await(norbrel::TaskDatabaseService::instance().saveTask(t)); }
    std::optional<WorkflowTask> stored(const QString& id) {
        return await(norbrel::TaskDatabaseService::instance().getTask(id));
    }
    // "event: detail" of the task's journal entries, oldest first.
    QStringList journal(const QString& id) {
        QStringList lines;
        const auto entries = await(norbrel::SchedulerLogService::instance().readForTask(id));
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            lines << norbrel::schedulerEventName(it->event) +
                         (it->detail ? QStringLiteral(": ") + *it->detail : QString());
        return lines;
    }

    test_support::TempHome home; // first: it resets the process-wide services
    test_support::FakeLlmProvider provider;
    std::shared_ptr<mcp_core::ManualClock> clock;
};

// Registers the type "gh_mcp_everything": the registry-server bridge over
// the reference server, installed as a pip server whose environment's
// interpreter starts the installed copy in its stdio mode. Every process it
// starts carries NORBREL_TEST_TAG=<tag>.
void registerEverything(const QString& tag);

} // namespace run_test
