// The tool loop's shaped copy of a large tool result and its size check,
// next to a plain copy of the same content items with the same length sum.
// The result is 5 MB of text in ten items: JSON objects holding base64 file
// contents (top level and nested), bare base64 texts, a markdown answer with
// an embedded data link, and prose that no rule changes.
#include "norbrel/services/conversation/chat_tool_result_text.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <vector>

namespace {

using norbrel_api::MCPContent;

constexpr qsizetype kItemSize = 512 * 1024; // ten items: 5 MB of text

QString base64Of(qsizetype n) {
    static const QString block = QStringLiteral("QmFzZTY0IGZpbGUgY29udGVudCBvZiBhIHJlcG9ydC4=");
    QString text;
    text.reserve(n + block.size());
    while (text.size() < n) text += block;
    text.truncate(n);
    return text;
}

std::vector<MCPContent> largeResult() {
    std::vector<MCPContent> items;
    for (int i = 0; i < 10; ++i) {
        switch (i % 4) {
        case 0: // a JSON object with a base64 field and a nested one
            items.push_back(MCPContent::textBlock(
                QStringLiteral(R"({"name":"report-%1.pdf","content":"%2","meta":{"preview":"%3","pages":12}})")
                    .arg(i)
                    .arg(base64Of(kItemSize / 2), base64Of(kItemSize / 2 - 100))));
            break;
        case 1: // a bare base64 text
            items.push_back(MCPContent::textBlock(base64Of(kItemSize)));
            break;
        case 2: { // a markdown answer with one embedded data link
            QString text = QStringLiteral("Here is the chart: ![chart](data:image/png;base64,") +
                           base64Of(kItemSize / 4) + QStringLiteral(") and the notes.\n");
            while (text.size() < kItemSize) text += QStringLiteral("The figures for the quarter stay stable. ");
            items.push_back(MCPContent::textBlock(text));
            break;
        }
        default: { // prose that no rule touches
            QString text;
            while (text.size() < kItemSize) text += QStringLiteral("Plain tool output, line after line; ");
            items.push_back(MCPContent::textBlock(text));
        }
        }
    }
    return items;
}

qsizetype totalOf(const std::vector<MCPContent>& items) {
    qsizetype total = 0;
    for (const auto& item : items) total += item.text() ? item.text()->size() : 0;
    return total;
}

void BM_ShapeAndSizeCheck(benchmark::State& state) {
    const auto items = largeResult();
    const auto arguments = mcp_core::Json::object();
    qsizetype shapedTotal = 0;
    for (auto _ : state) {
        const auto shaped =
            norbrel::ChatToolResultText::shapeForToolLoop(QStringLiteral("read_file"), items, arguments);
        shapedTotal = totalOf(shaped);
        benchmark::DoNotOptimize(shapedTotal);
    }
    state.counters["input_chars"] = static_cast<double>(totalOf(items));
    state.counters["shaped_chars"] = static_cast<double>(shapedTotal);
    state.SetBytesProcessed(state.iterations() * totalOf(items) * 2);
}
BENCHMARK(BM_ShapeAndSizeCheck)->Unit(benchmark::kMillisecond);

// The baseline: a plain copy of the same items and the same length sum.
void BM_PlainCopyAndSizeCheck(benchmark::State& state) {
    const auto items = largeResult();
    for (auto _ : state) {
        std::vector<MCPContent> copy;
        copy.reserve(items.size());
        for (const auto& item : items) {
            QString text = *item.text();
            text.detach(); // a copy of its own, as the shaped items are
            copy.emplace_back(item.type(), text, item.data(), item.mimeType());
        }
        const qsizetype total = totalOf(copy);
        benchmark::DoNotOptimize(total);
    }
    state.counters["input_chars"] = static_cast<double>(totalOf(items));
    state.SetBytesProcessed(state.iterations() * totalOf(items) * 2);
}
BENCHMARK(BM_PlainCopyAndSizeCheck)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
