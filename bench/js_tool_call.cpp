// One JavaScript tool call through the sandbox service (the wrapper program, a
// fresh context on the interpreter's worker thread, the envelope decoded back
// on the calling thread), beside evaluating the same wrapper with JS_Eval in a
// fresh context on the calling thread: the difference is what the worker
// hand-over, the pump and the decoding cost.

#include "bench_support.h"
#include "norbrel/services/scripts/js_tool_runtime_service.h"

#include <QCoroTask>

#include <benchmark/benchmark.h>

extern "C" {
#include <quickjs.h>
}

namespace {

using mcp_core::Json;

const QString kSync = QStringLiteral(
    "const generatedTool = { name: 'sum', description: 'Adds.', inputSchema: {type: 'object'},\n"
    "  execute: (a) => JSON.stringify({sum: a.a + a.b}) };");
const QString kAsync = QStringLiteral(
    "const generatedTool = { name: 'sum', description: 'Adds.', inputSchema: {type: 'object'},\n"
    "  execute: async (a) => { const v = await Promise.resolve(a.a + a.b); return {sum: v}; } };");
const Json kArgs = Json{{"a", 2}, {"b", 3}};

void serviceCall(benchmark::State& state, const QString& code) {
    auto& service = norbrel::JsToolRuntimeService::instance();
    QCoro::waitFor(service.isRuntimeAvailable());
    for (auto _ : state) {
        auto r = QCoro::waitFor(service.testExecute(kArgs, code, 8000));
        if (!r.success) state.SkipWithError("the tool failed");
        benchmark::DoNotOptimize(r);
    }
}

void BM_ServiceSyncTool(benchmark::State& state) { serviceCall(state, kSync); }
BENCHMARK(BM_ServiceSyncTool)->Unit(benchmark::kMicrosecond);

void BM_ServiceAsyncTool(benchmark::State& state) { serviceCall(state, kAsync); }
BENCHMARK(BM_ServiceAsyncTool)->Unit(benchmark::kMicrosecond);

void BM_RawEvalSyncWrapper(benchmark::State& state) {
    JSRuntime* rt = JS_NewRuntime();
    const QByteArray source =
        norbrel::JsToolRuntimeService::_buildSandboxSource(kArgs, kSync, QStringLiteral("execute")).toUtf8();
    for (auto _ : state) {
        JSContext* ctx = JS_NewContext(rt);
        JSValue v =
            JS_Eval(ctx, source.constData(), static_cast<size_t>(source.size()), "<bench>", JS_EVAL_TYPE_GLOBAL);
        const char* text = JS_ToCString(ctx, v);
        benchmark::DoNotOptimize(text);
        JS_FreeCString(ctx, text);
        JS_FreeValue(ctx, v);
        JS_FreeContext(ctx);
    }
    JS_FreeRuntime(rt);
}
BENCHMARK(BM_RawEvalSyncWrapper)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
