// Finding a text tool call in a long model answer and cleaning the answer,
// next to the cheapest possible look at the same text: one scan for
// "tool_call". The answer is prose with JSON data objects, file paths and
// think blocks, and one bare JSON call at its very end, so every form of the
// parser and every step of the cleaner runs over the whole text.
#include "norbrel/services/conversation/chat_answer_text.h"
#include "norbrel/services/conversation/chat_text_tool_calls.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

QString answerOfSize(qsizetype size) {
    const QString block = QStringLiteral(
        "The quarterly numbers look stable; see the table below for details (units in k EUR).\n"
        "{\"name\": \"row\", \"value\": 3.5, \"tags\": [\"a\", \"b\"]}\n"
        "<think>Check the totals again before answering.</think>\n"
        "* `/home/user/reports/q3.pdf` and C:\\data\\q3.csv were read.\n"
        "Do not repeat the file list. tool call pending? Not yet.\n\n");
    QString text;
    text.reserve(size + block.size() + 64);
    while (text.size() < size) text += block;
    text += QStringLiteral("{\"name\": \"save_report\", \"arguments\": {\"path\": \"/tmp/q3.md\"}}");
    return text;
}

void BM_ParseAndClean(benchmark::State& state) {
    const QString answer = answerOfSize(state.range(0));
    for (auto _ : state) {
        auto calls = norbrel::ChatTextToolCalls::_parseTextToolCalls(answer, {});
        auto cleaned = norbrel::ChatAnswerText::_cleanAssistantResponse(answer, {});
        benchmark::DoNotOptimize(calls);
        benchmark::DoNotOptimize(cleaned);
    }
    state.SetBytesProcessed(state.iterations() * answer.size() * 2);
}
BENCHMARK(BM_ParseAndClean)->Arg(200 * 1024)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMillisecond);

// Answers built to make a naive parser start over at every brace or label:
// 2 MB of "{" and quotes, and 100,000 unclosed call fragments.
QString pathological(int which) {
    if (which == 0) {
        QString text = QStringLiteral(R"({"name": "f", "arguments": )");
        for (int i = 0; i < (1 << 20); ++i) text += (i % 3 == 0) ? QLatin1Char('"') : QLatin1Char('{');
        return text + QLatin1Char('}');
    }
    return QStringLiteral("tool_call: f({\"name\"\n").repeated(100000) + QLatin1Char('}');
}

void BM_ParseAndCleanPathological(benchmark::State& state) {
    const QString answer = pathological(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto calls = norbrel::ChatTextToolCalls::_parseTextToolCalls(answer, {});
        auto cleaned = norbrel::ChatAnswerText::_cleanAssistantResponse(answer, {});
        benchmark::DoNotOptimize(calls);
        benchmark::DoNotOptimize(cleaned);
    }
    state.SetLabel(state.range(0) == 0 ? "2 MB of braces and quotes" : "100,000 call fragments");
}
BENCHMARK(BM_ParseAndCleanPathological)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PlainScanPathological(benchmark::State& state) {
    const QString answer = pathological(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto count = answer.count(QLatin1String("tool_call"));
        benchmark::DoNotOptimize(count);
    }
    state.SetLabel(state.range(0) == 0 ? "2 MB of braces and quotes" : "100,000 call fragments");
}
BENCHMARK(BM_PlainScanPathological)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The baseline: one plain scan of the same text for the call label.
void BM_PlainScanForLabel(benchmark::State& state) {
    const QString answer = answerOfSize(state.range(0));
    for (auto _ : state) {
        auto count = answer.count(QLatin1String("tool_call"));
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * answer.size() * 2);
}
BENCHMARK(BM_PlainScanForLabel)->Arg(200 * 1024)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
