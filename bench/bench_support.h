// Pieces several benchmark programs share: a raw loopback stream server with
// its bare-socket baseline, the reference MCP client runner, and a Qt main.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <utility>

namespace bench_support {

// Answers every request, once it has arrived whole, with the whole body as an
// event stream and closes. Runs on its own thread so the client under test has
// the benchmark thread's event loop to itself.
class StreamServer {
public:
    explicit StreamServer(QByteArray body) : _body(std::move(body)) {
        _thread.start();
        auto* starter = new QObject;
        starter->moveToThread(&_thread);
        QMetaObject::invokeMethod(
            starter,
            [this, starter] {
                _server = new QTcpServer;
                QObject::connect(_server, &QTcpServer::newConnection, _server, [this] {
                    while (QTcpSocket* s = _server->nextPendingConnection()) {
                        auto* seen = new QByteArray;
                        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, seen] {
                            *seen += s->readAll();
                            // The whole request first, so a client still sending its body is not cut off.
                            const qsizetype headEnd = seen->indexOf("\r\n\r\n");
                            if (headEnd < 0) return;
                            qsizetype length = 0;
                            for (const QByteArray& line : seen->left(headEnd).split('\n'))
                                if (line.toLower().startsWith("content-length:"))
                                    length = line.mid(15).trimmed().toLongLong();
                            if (seen->size() < headEnd + 4 + length) return;
                            seen->clear();
                            s->write(
                                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n"
                                "Content-Length: " +
                                QByteArray::number(_body.size()) + "\r\n\r\n");
                            s->write(_body);
                            s->disconnectFromHost();
                        });
                        QObject::connect(s, &QTcpSocket::disconnected, s, [s, seen] {
                            delete seen;
                            s->deleteLater();
                        });
                    }
                });
                _server->listen(QHostAddress::LocalHost, 0);
                _port = _server->serverPort();
                delete starter;
            },
            Qt::BlockingQueuedConnection);
    }
    ~StreamServer() {
        QMetaObject::invokeMethod(
            _server, [this] { delete _server; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    quint16 port() const { return _port; }
    const QByteArray& body() const { return _body; }

private:
    const QByteArray _body;
    QThread _thread;
    QTcpServer* _server = nullptr;
    quint16 _port = 0;
};

// The baseline beside a client: the same bytes from the same server read with a
// bare socket, no HTTP or event parsing.
inline void plainSocketRead(benchmark::State& state, const StreamServer& server, const QByteArray& request) {
    const quint16 port = server.port();
    for (auto _ : state) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        s.waitForConnected();
        s.write(request);
        qint64 total = 0;
        while (s.waitForReadyRead(5000)) total += s.readAll().size();
        total += s.readAll().size();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * server.body().size());
}

// The build passes sources by absolute path, so the repository is found from here.
inline QString sourceDir() { return QStringLiteral(NORBREL_SOURCE_DIR); }
inline QString mcpNodeDir() { return QDir(sourceDir()).absoluteFilePath(QStringLiteral("third_party/mcp-node")); }
// The MCP reference server (server-everything), installed by scripts/deps.
inline QString everythingEntry() {
    return mcpNodeDir() + QStringLiteral("/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}

// Runs a reference TypeScript client script (bench/<script>) once per iteration.
// The script times its own loop and prints {"ms": ...}, which is what is
// reported, so node's start-up and the connect stay outside.
inline void runReferenceClient(benchmark::State& state, const QString& script, const QString& target, int calls) {
    const QString path = QDir(sourceDir()).absoluteFilePath(QStringLiteral("bench/") + script);
    for (auto _ : state) {
        QProcess node;
        node.start(QStringLiteral("node"),
                   {path, mcpNodeDir() + QStringLiteral("/package.json"), target, QString::number(calls)});
        if (!node.waitForFinished(120000) || node.exitCode() != 0) {
            state.SkipWithError(qPrintable(QStringLiteral("reference client failed: ") +
                                           QString::fromUtf8(node.readAllStandardError())));
            return;
        }
        const auto out = QJsonDocument::fromJson(node.readAllStandardOutput().trimmed()).object();
        state.SetIterationTime(out.value(QStringLiteral("ms")).toDouble() / 1000.0);
    }
}

// main() for benchmarks whose code needs a Qt application (event loop, sockets, processes).
inline int runBenchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_support
