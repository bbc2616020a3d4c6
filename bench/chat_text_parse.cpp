// Finding a text tool call in a long model answer (and cleaning the answer),
// next to the least parser that finds the same call: one pass that matches
// each top-level JSON object's braces (strings skipped) and reads with
// nlohmann only the objects that name a call, keeping those with a name and
// arguments. Beside both, one plain scan for "tool_call", the cheapest look
// at the text. The answer is prose with JSON data objects, file paths and
// think blocks, and one bare JSON call at its very end, so every form of the
// parser and every step of the cleaner runs over the whole text.
#include "norbrel/services/conversation/chat_answer_text.h"
#include "norbrel/services/conversation/chat_text_tool_calls.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <QString>

#include <string>
#include <vector>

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

// The least parser: the calls written as bare JSON objects with a "name"
// and an "arguments" object, found in one pass over the UTF-8 text.
std::vector<nlohmann::json> leastParse(const std::string& text) {
    std::vector<nlohmann::json> calls;
    std::size_t i = 0;
    while ((i = text.find('{', i)) != std::string::npos) {
        int depth = 0;
        bool inString = false;
        std::size_t end = i;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (inString) {
                if (c == '\\') ++end;
                else if (c == '"') inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                break;
            }
        }
        if (end >= text.size()) break; // never closed: no call from here on
        const std::string_view object(text.data() + i, end + 1 - i);
        if (object.find("\"arguments\"") != std::string_view::npos) {
            auto parsed = nlohmann::json::parse(object, nullptr, false);
            if (parsed.is_object() && parsed.contains("name") && parsed["name"].is_string() &&
                parsed.contains("arguments") && parsed["arguments"].is_object())
                calls.push_back(std::move(parsed));
        }
        i = end + 1;
    }
    return calls;
}

void BM_Parse(benchmark::State& state) {
    const QString answer = answerOfSize(state.range(0));
    for (auto _ : state) {
        auto calls = norbrel::ChatTextToolCalls::_parseTextToolCalls(answer, {});
        if (calls.size() != 1) state.SkipWithError("the parser did not find the one call");
        benchmark::DoNotOptimize(calls);
    }
    state.SetBytesProcessed(state.iterations() * answer.size() * 2);
}
BENCHMARK(BM_Parse)->Arg(200 * 1024)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMillisecond);

// Baseline of BM_Parse: the least parser over the same answer (its UTF-8
// form made inside the timing, as the answer arrives as text).
void BM_LeastParser(benchmark::State& state) {
    const QString answer = answerOfSize(state.range(0));
    for (auto _ : state) {
        const std::string utf8 = answer.toStdString();
        auto calls = leastParse(utf8);
        if (calls.size() != 1 || calls[0]["name"] != "save_report") state.SkipWithError("no call found");
        benchmark::DoNotOptimize(calls);
    }
    state.SetBytesProcessed(state.iterations() * answer.size() * 2);
}
BENCHMARK(BM_LeastParser)->Arg(200 * 1024)->Arg(2 * 1024 * 1024)->Unit(benchmark::kMillisecond);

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

// Baseline of BM_ParseAndCleanPathological: the least parser over the same text.
void BM_LeastParserPathological(benchmark::State& state) {
    const QString answer = pathological(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const std::string utf8 = answer.toStdString();
        auto calls = leastParse(utf8);
        benchmark::DoNotOptimize(calls);
    }
    state.SetLabel(state.range(0) == 0 ? "2 MB of braces and quotes" : "100,000 call fragments");
}
BENCHMARK(BM_LeastParserPathological)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
