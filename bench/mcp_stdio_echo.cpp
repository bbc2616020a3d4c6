// 1,000 sequential echo calls over stdio: to the reference server
// (server-everything) through the library's stdio client and through the
// reference TypeScript client in the same run; and to the small scripted test
// server through the client and on a bare pipe (no client, no JSON records),
// so the client's own share of the time can be read off.
#include "mcp_core/mcp/local_mcp_client.h"

#include "bench_support.h"
#include "tests/support/coro.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

// From the source folder the build names: __FILE__ is relative when a compiler
// cache rewrites the paths of its command lines.
const QString kFixture = QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/mcp/stdio_mcp_server.py");
constexpr int kCalls = 1000;

using bench_support::everythingEntry;

QCoro::Task<int> echoCalls(std::shared_ptr<mcp_core::LocalMCPClient> client) {
    int ok = 0;
    for (int i = 0; i < kCalls; ++i) {
        mcp_core::Json arguments = mcp_core::Json::object();
        arguments["message"] = "ping";
        const auto result = co_await client->callTool(QStringLiteral("echo"), arguments);
        if (!result.isError()) ++ok;
    }
    co_return ok;
}

void runClient(benchmark::State& state, const QString& command) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    mcp_core::McpServerConfig::Fields f;
    f.id = QStringLiteral("bench");
    f.isLocal = true;
    f.customLaunchCommand = command;
    auto client = std::make_shared<mcp_core::LocalMCPClient>(mcp_core::McpServerConfig(f));
    // A failed connect or call ends the case with its error: QCoro::waitFor
    // alone would wait forever on a task that threw.
    try {
        test_support::await(client->connect());
        for (auto _ : state) {
            const int ok = test_support::await(echoCalls(client));
            if (ok != kCalls) state.SkipWithError("a call failed");
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    try {
        test_support::await(client->disconnect());
    } catch (const std::exception&) {
        // The server is gone already.
    }
}

void BM_StdioClientEverythingEcho1000(benchmark::State& state) {
    if (!QFileInfo::exists(everythingEntry())) {
        state.SkipWithError("server-everything is not installed (scripts/deps)");
        return;
    }
    runClient(state, QStringLiteral("node \"") + everythingEntry() + QStringLiteral("\" stdio"));
}
BENCHMARK(BM_StdioClientEverythingEcho1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The reference client in node, timing its own loop, so node's start-up and
// the connect stay outside, as they do for our client above.
void BM_TypeScriptClientEverythingEcho1000(benchmark::State& state) {
    bench_support::runReferenceClient(state, QStringLiteral("mcp_sdk_stdio_echo.mjs"), everythingEntry(), kCalls);
}
BENCHMARK(BM_TypeScriptClientEverythingEcho1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_StdioClientEcho1000(benchmark::State& state) { runClient(state, QStringLiteral("python3 ") + kFixture); }
BENCHMARK(BM_StdioClientEcho1000)->Unit(benchmark::kMillisecond);

// The baseline: the same lines on a bare pipe, each answer read before the next request.
void BM_RawPipeEcho1000(benchmark::State& state) {
    QProcess server;
    server.start(QStringLiteral("python3"), {kFixture});
    server.waitForStarted();
    // False when the server is gone or silent: a dead pipe never gets a line.
    auto answered = [&server] {
        while (!server.canReadLine())
            if (!server.waitForReadyRead(5000)) return false;
        return true;
    };
    server.write(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})"
                 "\n");
    if (!answered()) {
        state.SkipWithError("the test server did not answer \"initialize\"");
        return;
    }
    server.readLine();
    int id = 1;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            const QByteArray line = R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id++) +
                                    R"(,"method":"tools/call","params":{"name":"echo","arguments":{"message":"ping"}}})"
                                    "\n";
            server.write(line);
            if (!answered()) {
                state.SkipWithError("the test server stopped answering");
                break;
            }
            benchmark::DoNotOptimize(server.readLine());
        }
    }
    server.closeWriteChannel();
    server.waitForFinished(3000);
}
BENCHMARK(BM_RawPipeEcho1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
