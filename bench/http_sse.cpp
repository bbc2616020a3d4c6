// A 1 MB streamed answer of small server-sent events read through the HTTP client
// layer (events only, and events with their JSON parsed), next to a plain read of the
// same bytes from the same loopback server with a bare socket.
#include "mcp_core/utils/http_client.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray makeBody() {
    QByteArray body;
    int i = 0;
    while (body.size() < 1024 * 1024) {
        body += "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"tok" +
                QByteArray::number(i++ % 1000) + "\"},\"finish_reason\":null}]}\n\n";
    }
    body += "data: [DONE]\n\n";
    return body;
}

bench_support::StreamServer& server() {
    static bench_support::StreamServer s(makeBody());
    return s;
}

QUrl chatUrl() { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(server().port())); }

QCoro::Task<int> readEvents(mcp_core::HttpClient client, QUrl url, bool parseJson) {
    mcp_core::HttpStream stream = co_await client.openStream(mcp_core::HttpRequest::get(url));
    mcp_core::SseReader reader(stream);
    int n = 0;
    while (true) {
        auto e = co_await reader.next();
        if (!e) break;
        if (parseJson && !e->isDone()) benchmark::DoNotOptimize(e->json());
        ++n;
    }
    co_return n;
}

void runClient(benchmark::State& state, bool parseJson) {
    mcp_core::HttpClient client;
    const QUrl url = chatUrl();
    for (auto _ : state) {
        int n = QCoro::waitFor(readEvents(client, url, parseJson));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * server().body().size());
}

void BM_SseEventsThroughClient(benchmark::State& state) { runClient(state, false); }
void BM_SseEventsWithJsonThroughClient(benchmark::State& state) { runClient(state, true); }

void BM_PlainSocketRead(benchmark::State& state) {
    bench_support::plainSocketRead(state, server(), "GET /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

} // namespace

BENCHMARK(BM_PlainSocketRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SseEventsThroughClient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SseEventsWithJsonThroughClient)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
