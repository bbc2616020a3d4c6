// A 1 MB streamed answer of small server-sent events read through the HTTP client
// layer (events only, and events with their JSON parsed), next to a plain read of the
// same bytes from the same loopback server with a bare socket.
#include "mcp_core/utils/http_client.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

QByteArray makeBody() {
    QByteArray body;
    int i = 0;
    while (body.size() < 1024 * 1024) {
        body += "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"tok" + QByteArray::number(i++ % 1000) +
                "\"},\"finish_reason\":null}]}\n\n";
    }
    body += "data: [DONE]\n\n";
    return body;
}

const QByteArray& body() {
    static const QByteArray b = makeBody();
    return b;
}

// Answers every request with the whole stream, then closes the connection.
class StreamServer {
public:
    StreamServer() {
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
                        QObject::connect(s, &QTcpSocket::readyRead, s, [s, seen] {
                            *seen += s->readAll();
                            if (!seen->contains("\r\n\r\n")) return;
                            seen->clear();
                            s->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\nContent-Length: " +
                                     QByteArray::number(body().size()) + "\r\n\r\n");
                            s->write(body());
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
        QMetaObject::invokeMethod(_server, [this] { delete _server; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(_port)); }
    quint16 port() const { return _port; }

private:
    QThread _thread;
    QTcpServer* _server = nullptr;
    quint16 _port = 0;
};

StreamServer& server() {
    static StreamServer s;
    return s;
}

QCoro::Task<int> readEvents(mcp_core::HttpClient client, QUrl url, bool parseJson) {
    mcp_core::HttpStream stream = co_await client.openStream(mcp_core::HttpRequest::get(url));
    mcp_core::SseReader reader(stream);
    int n = 0;
    while (auto e = co_await reader.next()) {
        if (parseJson && !e->isDone()) benchmark::DoNotOptimize(e->json());
        ++n;
    }
    co_return n;
}

void runClient(benchmark::State& state, bool parseJson) {
    mcp_core::HttpClient client;
    const QUrl url = server().url();
    for (auto _ : state) {
        int n = QCoro::waitFor(readEvents(client, url, parseJson));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * body().size());
}

void BM_SseEventsThroughClient(benchmark::State& state) { runClient(state, false); }
void BM_SseEventsWithJsonThroughClient(benchmark::State& state) { runClient(state, true); }

void BM_PlainSocketRead(benchmark::State& state) {
    const quint16 port = server().port();
    for (auto _ : state) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        s.waitForConnected();
        s.write("GET /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        qint64 total = 0;
        while (s.waitForReadyRead(5000)) total += s.readAll().size();
        total += s.readAll().size();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * body().size());
}

} // namespace

BENCHMARK(BM_PlainSocketRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SseEventsThroughClient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SseEventsWithJsonThroughClient)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
