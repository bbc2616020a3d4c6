// 1,000 sequential tools/call echo round trips over HTTP to the MCP reference
// server (server-everything on loopback): through the agent library's client,
// through the application's client (the library's exchange with the
// application's rules on top), and through the reference TypeScript client in
// the same run. Connecting is outside the timing.

#include "mcp_core/mcp/mcp_client.h"
#include "norbrel/mcp/mcp_client.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <memory>

namespace {

constexpr int kCalls = 1000;

struct ReferenceServer {
    QProcess process;
    quint16 port = 0;

    bool start(QString* error) {
        const QString script = bench_support::everythingEntry();
        if (!QFileInfo::exists(script)) {
            *error = QStringLiteral("server-everything missing; run scripts/deps");
            return false;
        }
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            port = probe.serverPort();
        }
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PORT"), QString::number(port));
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("node"), {script, QStringLiteral("streamableHttp")});
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(200)) return true;
            QThread::msleep(50);
        }
        *error = QStringLiteral("server-everything did not come up");
        return false;
    }
    ~ReferenceServer() {
        process.kill();
        process.waitForFinished(5000);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port); }
};

ReferenceServer* server() {
    static ReferenceServer* s = [] {
        auto* r = new ReferenceServer;
        QString error;
        if (!r->start(&error)) qFatal("%s", qPrintable(error));
        return r;
    }();
    return s;
}

QCoro::Task<void> echoCalls(mcp_core::MCPClient& client, int calls) {
    for (int i = 0; i < calls; ++i) {
        // (QStringLiteral inside a coroutine trips g++ 12)
        const QString message = QString::fromLatin1("m%1").arg(i);
        mcp_core::Json args{{"message", message.toStdString()}};
        const QString tool = QStringLiteral("echo");
        auto result = co_await client.callTool(tool, std::move(args));
        if (result.text() != QString::fromLatin1("Echo: ") + message)
            qFatal("unexpected answer %s", qPrintable(result.text()));
    }
}

void BM_McpClientEchoRoundTrips(benchmark::State& state) {
    auto client = std::make_shared<mcp_core::MCPClient>(server()->url());
    QCoro::waitFor(client->connect());
    for (auto _ : state) QCoro::waitFor(echoCalls(*client, kCalls));
    client->dispose();
}

QCoro::Task<void> appEchoCalls(norbrel::MCPClient& client, int calls) {
    for (int i = 0; i < calls; ++i) {
        const QString message = QString::fromLatin1("m%1").arg(i);
        mcp_core::Json args{{"message", message.toStdString()}};
        const QString tool = QStringLiteral("echo");
        auto result = co_await client.callTool(tool, std::move(args));
        const QString text = result.content().empty() ? QString() : result.content().front().text().value_or(QString());
        if (text != QString::fromLatin1("Echo: ") + message) qFatal("unexpected answer %s", qPrintable(text));
    }
}

void BM_AppMcpClientEchoRoundTrips(benchmark::State& state) {
    auto client = std::make_shared<norbrel::MCPClient>(server()->url());
    QCoro::waitFor(client->connect());
    for (auto _ : state) QCoro::waitFor(appEchoCalls(*client, kCalls));
    client->dispose();
}

// The reference client in node, timing its own loop.
void BM_TypeScriptClientEchoRoundTrips(benchmark::State& state) {
    bench_support::runReferenceClient(state, QStringLiteral("mcp_sdk_echo.mjs"), server()->url(), kCalls);
}

} // namespace

BENCHMARK(BM_McpClientEchoRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AppMcpClientEchoRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TypeScriptClientEchoRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

int main(int argc, char** argv) {
    const int rc = bench_support::runBenchmarks(argc, argv);
    delete server();
    return rc;
}
