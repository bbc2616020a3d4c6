// A 1 MB streamed chat answer of small server-sent events read through the
// gateway's OpenAI-compatible client (request patch client, event parsing,
// and the whole streamed turn that assembles the text), next to a plain read
// of the same bytes from the same loopback server with a bare socket.
#include "norbrel/services/llm/openai_client.h"
#include "norbrel/services/llm/openai_path.h"
#include "norbrel/services/llm/request_patch_client.h"
#include "norbrel/services/llm/llm_service.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray makeBody() {
    QByteArray body;
    int i = 0;
    while (body.size() < 1024 * 1024) {
        body +=
            "data: "
            "{\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
            "\"tok" +
            QByteArray::number(i++ % 1000) + " \"},\"finish_reason\":null}]}\n\n";
    }
    body +=
        "data: "
        "{\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":"
        "\"stop\"}]}\n\n";
    body += "data: [DONE]\n\n";
    return body;
}

bench_support::StreamServer& server() {
    static bench_support::StreamServer s(makeBody());
    return s;
}

QString baseUrl() { return QStringLiteral("http://127.0.0.1:%1/v1").arg(server().port()); }

std::shared_ptr<norbrel::OpenAIChatClient> makeClient() {
    norbrel::OpenAIChatClientOptions options;
    options.apiKey = QStringLiteral("bench");
    options.baseUrl = baseUrl();
    auto patch = std::make_shared<norbrel::_MistralPatchClient>(mcp_core::HttpClient(), std::nullopt, std::nullopt,
                                                                std::nullopt, false, QUrl(options.baseUrl));
    return std::make_shared<norbrel::OpenAIChatClient>(std::move(options), std::move(patch));
}

mcp_core::Json requestBody() {
    return mcp_core::Json{{"model", "local-model"},
                          {"messages", mcp_core::Json::array({{{"role", "user"}, {"content", "go"}}})},
                          {"temperature", 0.2}};
}

// waitFor needs a default-constructible result: the answer's length stands for it.
QCoro::Task<qsizetype> streamedTurn(const norbrel::LLMService& service,
                                    std::shared_ptr<norbrel::OpenAIChatClient> client, norbrel::LlmTurn turn) {
    const auto response = co_await norbrel::_generateWithOpenAICompatible(service, std::move(client), std::move(turn));
    co_return response.content().size();
}

QCoro::Task<int> readChunks(std::shared_ptr<norbrel::OpenAIChatClient> client) {
    norbrel::OpenAIChatStream stream = co_await client->createChatCompletionStream(requestBody());
    int n = 0;
    while (true) {
        auto chunk = co_await stream.next();
        if (!chunk) break;
        benchmark::DoNotOptimize(*chunk);
        ++n;
    }
    co_return n;
}

void BM_PlainSocketRead(benchmark::State& state) {
    bench_support::plainSocketRead(
        state, server(), "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
}

void BM_ChatChunksThroughPatchClient(benchmark::State& state) {
    auto client = makeClient();
    for (auto _ : state) {
        int n = QCoro::waitFor(readChunks(client));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * server().body().size());
}

void BM_CompatibleStreamedTurn(benchmark::State& state) {
    auto client = makeClient();
    auto service = std::make_shared<norbrel::LLMService>();
    qsizetype received = 0;
    for (auto _ : state) {
        norbrel::LlmTurn turn;
        turn.messages = {norbrel_api::ChatMessage("m1", "go", norbrel_api::ChatRole::user,
                                                  mcp_core::DateTime::fromMillisSinceEpoch(1700000000000))};
        turn.temperature = 0.2;
        turn.onStreamChunk = [&](const QString& t) { received += t.size(); };
        const qsizetype length = QCoro::waitFor(streamedTurn(*service, client, std::move(turn)));
        benchmark::DoNotOptimize(length);
    }
    benchmark::DoNotOptimize(received);
    state.SetBytesProcessed(state.iterations() * server().body().size());
}

} // namespace

BENCHMARK(BM_PlainSocketRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatChunksThroughPatchClient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompatibleStreamedTurn)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
