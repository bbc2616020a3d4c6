// What the delivery makes of a run's messages: the tool files extracted from
// 200 messages that hold 10 MB of base64 tool results, and the step's
// execution log over the same messages, next to a plain JSON parse of the
// same tool texts (the floor both stand on).
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/task_runner_service.h"

#include "mcp_core/utils/json_read.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <vector>

namespace {

using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;

constexpr int kMessages = 200;
constexpr qsizetype kPayload = 10 * 1024 * 1024 / (kMessages / 2); // 100 tool messages, 10 MB of base64

QString base64Of(qsizetype n) {
    static const QString block = QStringLiteral("UmVwb3J0IGJ5dGVz"); // no padding, so repeats stay valid
    QString text;
    text.reserve(n + block.size());
    while (text.size() < n) text += block;
    text.truncate(n - n % 4);
    return text;
}

// Alternating assistant calls and tool results of 100 KB each.
std::vector<ChatMessage> runMessages() {
    const auto when = mcp_core::DateTime::now();
    const QString payload = base64Of(kPayload);
    std::vector<ChatMessage> messages;
    for (int i = 0; i < kMessages / 2; ++i) {
        messages.emplace_back("a", "Calling tools to retrieve the requested information...", ChatRole::assistant, when,
                              norbrel_api::MessageType::text, std::vector<norbrel_api::MCPTool>{}, std::nullopt,
                              std::nullopt, QStringLiteral("make_report"));
        // Only the oldest result is a file; the newer ones are JSON with a
        // name but no encoding, so the walk parses every one of them.
        const QString encoding = i == 0 ? QStringLiteral(R"("encoding":"base64",)") : QString();
        const QString text = QStringLiteral(R"({"fileName":"report-%1.pdf","mimeType":"application/pdf",%2)"
                                            R"("content":"%3"})")
                                 .arg(i)
                                 .arg(encoding, payload);
        messages.emplace_back("t", "", ChatRole::tool, when, norbrel_api::MessageType::text, std::nullopt,
                              MCPToolResult({MCPContent::textBlock(text)}), std::nullopt,
                              QStringLiteral("make_report"));
    }
    messages.emplace_back("t", "", ChatRole::tool, when, norbrel_api::MessageType::text, std::nullopt,
                          MCPToolResult({MCPContent::textBlock("done")}), std::nullopt, QStringLiteral("finish"));
    return messages;
}

const std::vector<ChatMessage>& messages() {
    static const auto all = runMessages();
    return all;
}

qsizetype toolBytes() {
    qsizetype total = 0;
    for (const auto& m : messages())
        if (m.toolResult())
            for (const auto& item : m.toolResult()->content()) total += item.text().value_or(QString()).size();
    return total;
}

void BM_ExtractAttachments(benchmark::State& state) {
    size_t files = 0;
    for (auto _ : state) {
        const auto found = norbrel::TaskRunnerService::_extractEmailAttachments(messages());
        files = found.size();
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = static_cast<double>(files);
    state.SetBytesProcessed(state.iterations() * toolBytes());
}
BENCHMARK(BM_ExtractAttachments)->Unit(benchmark::kMillisecond);

void BM_ExecutionLog(benchmark::State& state) {
    norbrel::LLMService llm;
    const norbrel_api::WorkflowTask task("t", "Reports", "Make the reports", norbrel_api::ExecutionPlan("@manual"));
    qsizetype length = 0;
    for (auto _ : state) {
        const QString log =
            norbrel::TaskRunnerService::_buildRawOutput(llm, messages(), mcp_core::DateTime::now(), task);
        length = log.size();
        benchmark::DoNotOptimize(length);
    }
    state.counters["log_chars"] = static_cast<double>(length);
    state.SetBytesProcessed(state.iterations() * toolBytes());
}
BENCHMARK(BM_ExecutionLog)->Unit(benchmark::kMillisecond);

// The baseline: every tool text parsed as JSON once, nothing else.
void BM_PlainJsonParse(benchmark::State& state) {
    std::vector<std::string> texts;
    for (const auto& m : messages())
        if (m.toolResult())
            for (const auto& item : m.toolResult()->content())
                texts.push_back(item.text().value_or(QString()).toStdString());
    size_t objects = 0;
    for (auto _ : state) {
        objects = 0;
        for (const auto& text : texts) objects += mcp_core::json::tryParse(text).has_value();
        benchmark::DoNotOptimize(objects);
    }
    state.counters["parsed"] = static_cast<double>(objects);
    state.SetBytesProcessed(state.iterations() * toolBytes());
}
BENCHMARK(BM_PlainJsonParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
