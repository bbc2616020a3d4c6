// 1,000 sequential tools/call echo round trips over HTTP to the MCP reference
// server (server-everything on loopback): through the agent library's client,
// through the application's client (the library's exchange with the
// application's rules on top), and through the reference TypeScript client in
// the same run; beside them the floor, the same requests with the same session
// headers on one kept-alive socket, each answer read whole (its chunked body)
// before the next request and checked for its echo, with no HTTP or MCP
// client. Connecting is outside the timing, and so is the server's warm-up
// before the first of them.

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
#include <QUrl>

#include <memory>

namespace {

constexpr int kCalls = 1000;
constexpr int kRawWarmUpCalls = 4000;
constexpr int kClientWarmUpCalls = 8000;

// One HTTP/1.1 exchange on a kept-alive socket: the request out, the head
// and the whole body (by Content-Length or chunked) in. Empty on a failure.
struct RawAnswer {
    QByteArray head;
    QByteArray body;
    bool ok = false;
};

bool fill(QTcpSocket& socket, QByteArray& in) {
    if (!socket.waitForReadyRead(10000)) return false;
    in += socket.readAll();
    return true;
}

RawAnswer rawPost(QTcpSocket& socket, const QByteArray& path, const QByteArray& extraHeaders, const QByteArray& body) {
    socket.write("POST " + path +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 "Accept: application/json, text/event-stream\r\n" +
                 extraHeaders + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    RawAnswer answer;
    QByteArray in;
    qsizetype headEnd;
    while ((headEnd = in.indexOf("\r\n\r\n")) < 0)
        if (!fill(socket, in)) return answer;
    answer.head = in.left(headEnd);
    qsizetype at = headEnd + 4;
    const QByteArray lower = answer.head.toLower();
    if (lower.contains("transfer-encoding: chunked")) {
        for (;;) {
            qsizetype lineEnd;
            while ((lineEnd = in.indexOf("\r\n", at)) < 0)
                if (!fill(socket, in)) return answer;
            const qsizetype size = in.mid(at, lineEnd - at).toLongLong(nullptr, 16);
            while (in.size() < lineEnd + 2 + size + 2)
                if (!fill(socket, in)) return answer;
            answer.body += in.mid(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
            if (size == 0) break;
        }
    } else {
        const qsizetype lengthAt = lower.indexOf("content-length:");
        const qsizetype length =
            lengthAt < 0
                ? 0
                : lower.mid(lengthAt + 15, lower.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
        while (in.size() < at + length)
            if (!fill(socket, in)) return answer;
        answer.body = in.mid(at, length);
    }
    answer.ok = true;
    return answer;
}

QByteArray headerOf(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':')) return line.mid(name.size() + 1).trimmed();
    return {};
}

// A session of its own on `socket`, initialized: the headers its requests carry,
// empty when the server gave none.
QByteArray openRawSession(QTcpSocket& socket, const QByteArray& path) {
    const RawAnswer init =
        rawPost(socket, path, {},
                R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                R"("capabilities":{},"clientInfo":{"name":"bench-raw","version":"1.0"}}})");
    const QByteArray session = headerOf(init.head, "mcp-session-id");
    if (!init.ok || session.isEmpty()) return {};
    const QByteArray headers = "Mcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-06-18\r\n";
    if (!rawPost(socket, path, headers, R"({"jsonrpc":"2.0","method":"notifications/initialized"})").ok) return {};
    return headers;
}

// One echo call on a raw session; false unless the answer carries the echo.
bool rawEcho(QTcpSocket& socket, const QByteArray& path, const QByteArray& headers, int id, int i) {
    const QByteArray message = "m" + QByteArray::number(i);
    const QByteArray body = R"({"jsonrpc":"2.0","id":"call-)" + QByteArray::number(id) +
                            R"(","method":"tools/call","params":{"name":"echo","arguments":{"message":")" + message +
                            R"("}}})";
    const RawAnswer answer = rawPost(socket, path, headers, body);
    return answer.ok && answer.body.contains("Echo: " + message);
}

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
            if (socket.waitForConnected(200)) return warmUp(error);
            QThread::msleep(50);
        }
        *error = QStringLiteral("server-everything did not come up");
        return false;
    }
    // node compiles the server's request path while it serves the first few
    // thousand calls, and until then each call costs it up to half as much
    // again: whichever benchmark ran first paid for that, so the figures
    // depended on their order. The server is brought to its steady pace before
    // any of them, on sessions of their own: the raw requests here, then the
    // clients' in warmUpClients (after thousands of raw calls the server still
    // sped up over the clients' first few thousand).
    bool warmUp(QString* error) const {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        const QByteArray path = QUrl(url()).path().toUtf8();
        const QByteArray headers = socket.waitForConnected(5000) ? openRawSession(socket, path) : QByteArray();
        bool answered = !headers.isEmpty();
        for (int i = 0; answered && i < kRawWarmUpCalls; ++i) answered = rawEcho(socket, path, headers, i, i);
        if (!answered) *error = QStringLiteral("server-everything did not answer the warm-up calls");
        return answered;
    }
    ~ReferenceServer() {
        process.kill();
        process.waitForFinished(5000);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port); }
};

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

// Both clients send the same requests (the application's is the library's
// exchange), so one session of the library's client warms the server for both.
void warmUpClients(const ReferenceServer& server) {
    auto client = std::make_shared<mcp_core::MCPClient>(server.url());
    QCoro::waitFor(client->connect());
    QCoro::waitFor(echoCalls(*client, kClientWarmUpCalls));
    client->dispose();
}

ReferenceServer* server() {
    static ReferenceServer* s = [] {
        auto* r = new ReferenceServer;
        QString error;
        if (!r->start(&error)) qFatal("%s", qPrintable(error));
        warmUpClients(*r);
        return r;
    }();
    return s;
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

void BM_RawKeepAlivePostLoop(benchmark::State& state) {
    const QUrl url(server()->url());
    const QByteArray path = url.path().toUtf8();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server()->port);
    if (!socket.waitForConnected(5000)) {
        state.SkipWithError("cannot connect to server-everything");
        return;
    }
    const QByteArray headers = openRawSession(socket, path);
    if (headers.isEmpty()) {
        state.SkipWithError("no initialized session");
        return;
    }
    int id = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            if (!rawEcho(socket, path, headers, id++, i)) {
                state.SkipWithError("unexpected answer");
                return;
            }
        }
    }
}

// The reference client in node, timing its own loop.
void BM_TypeScriptClientEchoRoundTrips(benchmark::State& state) {
    bench_support::runReferenceClient(state, QStringLiteral("mcp_sdk_echo.mjs"), server()->url(), kCalls);
}

} // namespace

BENCHMARK(BM_RawKeepAlivePostLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_McpClientEchoRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AppMcpClientEchoRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TypeScriptClientEchoRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

int main(int argc, char** argv) {
    const int rc = bench_support::runBenchmarks(argc, argv);
    delete server();
    return rc;
}
