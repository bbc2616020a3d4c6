// The local function-hint build of every built-in server's tools, as the
// hints screen starts it: the tools listed (each built-in server made to list
// its own), each asked of a model on loopback (two answers per tool) and
// saved to the store. The figure is the longest the window's event loop goes
// without turning while the build runs (longest_stall_ms, to stay at or
// under 100 ms), beside the gap of the same meter over an idle loop measured
// just before (idle_stall_ms). Each pass starts from an empty store, so each
// builds every hint.
#include "norbrel/database/duck_db_service.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"

#include "tests/support/fake_llm_provider.h"
#include "tests/support/ui_stall_meter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace {

QTemporaryDir& root() {
    static QTemporaryDir dir;
    return dir;
}

double idleStallMs() {
    test_support::UiStallMeter meter;
    meter.start();
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    meter.stop();
    return meter.longestStallMs();
}

void BM_LocalHintBuildAllBuiltInTools(benchmark::State& state) {
    test_support::FakeLlmProvider provider;
    test_support::openai::Reply reply;
    reply.content = "Use this tool when the task asks for what it does; pass every required argument.";
    const test_support::FakeResponse answer = test_support::openai::completionResponse(reply);
    provider.server().setFallback([answer](const test_support::RecordedRequest&) { return answer; });
    norbrel::LlmSettingsService::instance().applyRemoteState(
        mcp_core::Json{{"provider", "openai_compatible"},
                       {"model", "qwen2.5"},
                       {"api_key", "lk"},
                       {"base_url", provider.url("/v1").toStdString()},
                       {"enable_2nd_stage_tool_filtering", false},
                       {"inject_tool_calling_rules", false}});
    auto& store = norbrel::FunctionHintDatabaseService::instance();
    auto& generator = norbrel::FunctionHintGenerationService::instance();
    double longest = 0;
    double idle = 0;
    double hints = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& h : QCoro::waitFor(store.getAll())) QCoro::waitFor(store.remove(h.id()));
        idle = std::max(idle, idleStallMs());
        state.ResumeTiming();
        test_support::UiStallMeter meter;
        meter.start();
        QCoro::waitFor(generator.ensureSkillsForBuiltInTools());
        meter.stop();
        longest = std::max(longest, meter.longestStallMs());
        state.PauseTiming();
        hints += static_cast<double>(QCoro::waitFor(store.getAll()).size());
        state.ResumeTiming();
    }
    if (hints == 0) state.SkipWithError("the build made no hint");
    state.counters["longest_stall_ms"] = longest;
    state.counters["idle_stall_ms"] = idle;
    state.counters["hints"] = hints / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LocalHintBuildAllBuiltInTools)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::setenv("HOME", root().path().toUtf8().constData(), 1);
    ::setenv("XDG_DATA_HOME", (root().path() + "/data").toUtf8().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root().path() + "/config").toUtf8().constData(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norbrel-bench-bus", 1);
    QCoro::waitFor(norbrel::DuckDbService::instance().init());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QCoro::waitFor(norbrel::DuckDbService::instance().close());
    return 0;
}
