// One workflow run of three agents (no tools besides the run's own) against an
// instant loopback provider, next to the same three prompts sent through three
// bare ChatService conversations on one gateway, so the run's own cost per
// run (step set-up, tool servers, memory store, recording, journal) can be
// read off one run of the program.
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/location_service.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Builds the reply the loopback server is set up with, as server-sent events in the
// chat-completion chunk format: four content deltas that join to "Here is the answer.", a finish
// chunk with an empty delta, and the end marker. Each event ends with a blank line, which is what
// separates it from the next.
QByteArray answerBody() {
    QByteArray body;
    for (const char* piece : {"Here ", "is ", "the ", "answer."})
        body += QByteArray(
                    "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
                    "\"delta\":{\"content\":\"") +
                piece + "\"},\"finish_reason\":null}]}\n\n";
    body +=
        "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
        "\"finish_reason\":\"stop\"}]}\n\n";
    body += "data: [DONE]\n\n";
    return body;
}

const QStringList kPrompts = {QStringLiteral("Collect the facts"), QStringLiteral("Review them"),
                              QStringLiteral("Write the report")};

// Member order matters: the directory and the server exist before the constructor body runs, which
// needs the path of one and the port of the other.
struct Setup {
    QTemporaryDir home;
    bench_support::StreamServer server{answerBody()};

    // The variables are set before either service instance is touched below, so paths looked up
    // from the environment after that fall inside the temporary home.
    Setup() {
        ::setenv("HOME", home.path().toUtf8().constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norbrel-bench-bus", 1);
        norbrel::LlmSettingsService::instance().applyRemoteState(
            mcp_core::Json{{"provider", "openai_compatible"},
                           {"model", "local-model"},
                           {"api_key", "bench"},
                           {"base_url", QStringLiteral("http://127.0.0.1:%1/v1").arg(server.port()).toStdString()},
                           {"enable_2nd_stage_tool_filtering", false},
                           {"inject_tool_calling_rules", false}});
        QCoro::waitFor(norbrel::AppPreferencesService::instance().setAiDataSharingConsent(true));
    }
};

// Built on the first call and shared by both benchmarks, which call it ahead of their timed loop
// so that the set-up is not measured.
Setup& setup() {
    static Setup s;
    return s;
}

// Gives one agent per prompt: keys a0, a1 and a2 with the names Agent 0 to Agent 2.
norbrel_api::WorkflowTask threeAgents() {
    norbrel_api::WorkflowTask::Options o;
    for (int i = 0; i < kPrompts.size(); ++i)
        o.agents.emplace_back(QStringLiteral("a%1").arg(i), QStringLiteral("Agent %1").arg(i), kPrompts[i]);
    return norbrel_api::WorkflowTask(QStringLiteral("bench"), QStringLiteral("Bench"), QString(),
                                     norbrel_api::ExecutionPlan(QStringLiteral("@manual")), o);
}

// waitFor needs a default-constructible result: the output's length stands for it.
QCoro::Task<int> oneRun(norbrel_api::WorkflowTask task) {
    norbrel::TaskRunnerService::Options o;
    o.hostLookup = nullptr;
    norbrel::TaskRunnerService runner(o);
    auto running = runner.run(std::move(task));
    const norbrel::TaskRunResult result = co_await running;
    // A failed run is raised as an error, so it cannot pass for a quick one in the timings.
    if (!result.success) throw std::runtime_error(result.message.value_or(QString()).toStdString());
    co_return static_cast<int>(result.output.size());
}

// Builds a fresh gateway, manager and location service per call and shares them among three
// separate conversations. The gateway gets its settings from the same task the workflow benchmark
// runs. The result is a count of messages, not of characters.
QCoro::Task<int> threeSends() {
    auto gateway = std::make_shared<norbrel::LLMService>();
    auto configuring = norbrel::TaskRunnerService()._configureLlm(gateway, threeAgents());
    co_await configuring;
    auto manager = std::make_shared<norbrel::MultiMCPManager>();
    auto location = std::make_shared<norbrel::LocationService>();
    int size = 0;
    for (const auto& prompt : kPrompts) {
        auto chat = norbrel::ChatService::create(gateway, location, manager);
        auto sending = chat->sendMessage(prompt);
        co_await sending;
        size += static_cast<int>(chat->messages().size());
        // Each conversation is disposed before the next begins, and the shared manager and gateway
        // only after the last one.
        chat->dispose();
    }
    manager->dispose();
    gateway->dispose();
    co_return size;
}

void BM_WorkflowRunOfThreeAgents(benchmark::State& state) {
    setup();
    const auto task = threeAgents();
    for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(oneRun(task)));
    // One item is a whole run: 10 items per second means 30 prompts.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkflowRunOfThreeAgents)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ThreeBareConversationSends(benchmark::State& state) {
    setup();
    // Here the task is built inside the timed call, since threeSends needs it to configure its
    // gateway.
    for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(threeSends()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreeBareConversationSends)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
