// Discovering the tools of an installed registry server: discoverLocalMcpTools
// of the reference server (server-everything, started through npx from a
// global prefix of its own, nothing fetched), which detects Node.js anew on
// every call, launches, talks over the stdio client and ends the process
// group; beside it the baseline, a bare QProcess that starts the same command
// line and sends the same initialize, notification and tools/list.
#include "norbrel/services/scripts/github_mcp_runtime_service.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <signal.h>

namespace {

using norbrel::GithubMcpRuntimeService;
using norbrel_api::GithubMcpServerDefinition;

// HOME and npm's global prefix in a temporary folder; the prefix's bin holds the server.
struct Setting {
    QTemporaryDir home;
    bool ready = false;

    Setting() {
        const QString prefix = home.filePath(QStringLiteral("npm-global"));
        QDir().mkpath(prefix + QStringLiteral("/bin"));
        ready = QFile::link(bench_support::everythingEntry(), prefix + QStringLiteral("/bin/mcp-server-everything"));
        qputenv("HOME", home.path().toUtf8());
        qputenv("npm_config_prefix", prefix.toUtf8());
        qputenv("npm_config_offline", "true");
        qputenv("npm_config_update_notifier", "false");
    }
};

GithubMcpServerDefinition everything() {
    GithubMcpServerDefinition::Options o;
    o.installType = QStringLiteral("npm");
    o.entryPoint = QStringLiteral("mcp-server-everything");
    o.launchArgs = {QStringLiteral("stdio")};
    return GithubMcpServerDefinition(
        QStringLiteral("everything"), QStringLiteral("everything"), QStringLiteral("Everything"),
        QStringLiteral("@modelcontextprotocol/server-everything"), mcp_core::DateTime::now(), o);
}

void BM_DiscoverLocalMcpToolsEverything(benchmark::State& state) {
    Setting setting;
    if (!setting.ready) {
        state.SkipWithError("server-everything is not installed (scripts/deps)");
        return;
    }
    const GithubMcpServerDefinition definition = everything();
    for (auto _ : state) {
        const QStringList tools = QCoro::waitFor(GithubMcpRuntimeService::instance().discoverLocalMcpTools(definition));
        if (tools.isEmpty()) {
            state.SkipWithError("no tools discovered");
            return;
        }
    }
}
BENCHMARK(BM_DiscoverLocalMcpToolsEverything)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One line of the server's standard output that carries `id`.
bool readReply(QProcess& server, int id) {
    const QByteArray marker = "\"id\":" + QByteArray::number(id);
    for (;;) {
        while (!server.canReadLine())
            if (!server.waitForReadyRead(60000)) return false;
        if (server.readLine().contains(marker)) return true;
    }
}

void BM_BareProcessEverything(benchmark::State& state) {
    Setting setting;
    if (!setting.ready) {
        state.SkipWithError("server-everything is not installed (scripts/deps)");
        return;
    }
    for (auto _ : state) {
        QProcess server;
        mcp_core::useOwnProcessGroup(server);
        server.start(QStringLiteral("npx"),
                     {QStringLiteral("-y"), QStringLiteral("mcp-server-everything"), QStringLiteral("stdio")});
        server.waitForStarted();
        server.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
                     R"("capabilities":{},"clientInfo":{"name":"Norbrel","version":"1.0"}}})"
                     "\n");
        const bool initialized = readReply(server, 1);
        server.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                     "\n"
                     R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                     "\n");
        const bool listed = initialized && readReply(server, 2);
        mcp_core::signalProcessGroup(server.processId(), SIGKILL);
        server.waitForFinished(5000);
        if (!listed) {
            state.SkipWithError("the server did not answer");
            return;
        }
    }
}
BENCHMARK(BM_BareProcessEverything)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return bench_support::runBenchmarks(argc, argv); }
