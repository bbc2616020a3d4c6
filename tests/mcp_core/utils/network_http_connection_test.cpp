// The network library's own HTTP/1.1 connections, through the HTTP client
// that opts into them, against peers that speak real HTTP on loopback.

#include "mcp_core/utils/http_client.h"

#include "mcp_core/utils/network_library.h"
#include "tests/support/coro.h"
#include "tests/support/http_failure.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/spin.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using mcp_core::HttpClient;
using mcp_core::HttpError;
using mcp_core::HttpErrorKind;
using mcp_core::HttpRequest;
using mcp_core::HttpResponse;
using mcp_core::HttpStream;
using mcp_core::RedirectPolicy;
using mcp_core::SseReader;
using test_support::await;
using test_support::FakeResponse;
using test_support::httpFailure;
using test_support::LiveBody;
using test_support::LoopbackHttpServer;

namespace {

HttpClient ownClient() {
    HttpClient::Options options;
    options.ownConnections = true;
    return HttpClient(std::move(options));
}

// A peer on the test's own thread that answers each request with the next
// scripted answer, written in pieces of `cut` bytes a few milliseconds apart,
// so every line and chunk of it arrives split at every position in turn.
class ScriptedPeer {
public:
    struct Answer {
        QByteArray bytes;
        int cut = 0;              // 0: all at once
        bool close = false;       // close the connection after the answer
        bool hangUpFirst = false; // read the request, close without an answer
        // Set: the answer is these sends, one by one, instead of `bytes`.
        std::vector<QByteArray> sends = {};
    };

    ScriptedPeer() {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket* s = _server.nextPendingConnection()) {
                ++_connections;
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                auto in = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, in] {
                    *in += s->readAll();
                    while (takeRequest(*in)) answer(s);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    ++_closed;
                    s->deleteLater();
                });
            }
        });
    }

    void enqueue(Answer a) { _answers.push_back(std::move(a)); }
    QUrl url(const QString& path = QStringLiteral("/x")) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
    }
    int connections() const { return _connections; }
    int closed() const { return _closed; }
    const std::vector<QByteArray>& requests() const { return _requests; }

private:
    bool takeRequest(QByteArray& in) {
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const QByteArray head = in.left(end);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        if (in.size() < end + 4 + length) return false;
        _requests.push_back(in.left(end + 4 + length));
        in.remove(0, end + 4 + length);
        return true;
    }

    void answer(QTcpSocket* s) {
        if (_answers.empty()) {
            s->write("HTTP/1.1 500 Unscripted\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        Answer a = _answers.front();
        if (a.hangUpFirst) {
            _answers.front().hangUpFirst = false;
            s->disconnectFromHost();
            return;
        }
        _answers.pop_front();
        const int cut = a.cut > 0 ? a.cut : static_cast<int>(a.bytes.size());
        auto pieces = std::make_shared<std::deque<QByteArray>>(a.sends.begin(), a.sends.end());
        if (a.sends.empty())
            for (qsizetype at = 0; at < a.bytes.size(); at += cut) pieces->push_back(a.bytes.mid(at, cut));
        writeNext(QPointer<QTcpSocket>(s), pieces, a.close);
    }

    static void writeNext(QPointer<QTcpSocket> s, std::shared_ptr<std::deque<QByteArray>> pieces, bool close) {
        if (!s) return;
        if (pieces->empty()) {
            if (close) s->disconnectFromHost();
            return;
        }
        s->write(pieces->front());
        s->flush();
        pieces->pop_front();
        QTimer::singleShot(2, s, [s, pieces, close] { writeNext(s, pieces, close); });
    }

    QTcpServer _server;
    std::deque<Answer> _answers;
    std::vector<QByteArray> _requests;
    int _connections = 0;
    int _closed = 0;
};

struct FramingCase {
    const char* name;
    QByteArray answer;
    int status;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // expected among the answer's
};

const FramingCase kFramings[] = {
    {"sized",
     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"a\":\"bc\"}\n",
     200,
     "{\"a\":\"bc\"}\n",
     {{"Content-Type", "application/json"}}},
    {"chunked with extensions and trailers",
     "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"
     "5;name=x\r\nhello\r\n1\r\n \r\n10\r\n0123456789abcdef\r\n0\r\nTrailer: t\r\n\r\n",
     201,
     "hello 0123456789abcdef",
     {}},
    {"an interim answer before the real one",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     200,
     "ok",
     {}},
    {"repeated headers joined as Qt joins them",
     "HTTP/1.1 200 OK\r\nVary: a\r\nSet-Cookie: x=1\r\nvary: b\r\nSet-Cookie: y=2\r\nContent-Length: 0\r\n\r\n",
     200,
     "",
     {{"vary", "a, b"}, {"Set-Cookie", "x=1\ny=2"}}},
    {"an error status is an answer with its body",
     "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
     404,
     "nope",
     {}},
    {"a folded header continues its value, a repeated equal length is one length",
     "HTTP/1.1 200 OK\r\nX-Long: one\r\n\t two\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok",
     200,
     "ok",
     {{"X-Long", "one two"}}},
    {"Transfer-Encoding as a list: chunked in any case, empty elements left out",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: ,\r\ntransfer-encoding: , Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
     200,
     "ok",
     {}},
    {"an interim answer with headers, then an HTTP/1.0 answer kept alive, its length a list of one value",
     "HTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 2, 2\r\n"
     "Connection: keep-alive\r\n\r\nok",
     200,
     "ok",
     {}},
    {"quoted chunk extensions and trailers of any token",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
     "2 ; a = \"q\\\"; b\" ;c\r\nok\r\n0\r\nX-Sum!#$: v\r\n\r\n",
     200,
     "ok",
     {}},
    {"a body that runs until the close",
     "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end",
     200,
     "to the end",
     {}},
};

} // namespace

// Each framing arrives whole, at one piece and split at every few bytes, and
// the next request after it goes out (on the same connection where the answer
// allows it).
TEST(Gateway_OwnHttpConnection, AnswersSplitAnywhereReadWhole) {
    for (const FramingCase& c : kFramings) {
        for (int cut : {0, 1, 3, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(cut));
            ScriptedPeer peer;
            const bool closes = c.answer.contains("Connection: close");
            peer.enqueue({c.answer, cut, closes});
            peer.enqueue({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext", 0});
            HttpClient client = ownClient();
            const HttpResponse r = await(client.send(HttpRequest::post(peer.url(), "{}", "application/json")));
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.body, c.body);
            for (const auto& [name, value] : c.headers) EXPECT_EQ(r.header(name), value) << name.toStdString();
            const HttpResponse next = await(client.send(HttpRequest::get(peer.url())));
            EXPECT_EQ(next.body, "next");
            EXPECT_EQ(peer.connections(), closes ? 2 : 1);
        }
    }
}

// The request as Qt would write it: the caller's headers, the length of the
// body, the host, and a kept-alive connection.
TEST(Gateway_OwnHttpConnection, RequestGoesOutWithTheFieldsQtWrites) {
    ScriptedPeer peer;
    peer.enqueue({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    peer.enqueue({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    HttpClient client = ownClient();
    QUrl url = peer.url(QStringLiteral("/a/../mcp"));
    url.setQuery(QStringLiteral("k=v w"));
    await(client.send(HttpRequest::post(url, "{\"x\":1}", "application/json").withHeader("Mcp-Session-Id", "s1")));
    await(client.send(HttpRequest{"DELETE", peer.url(QString()), {}, {}}));
    ASSERT_EQ(peer.requests().size(), 2u);
    const QByteArray post = peer.requests()[0];
    EXPECT_TRUE(post.startsWith("POST /mcp?k=v%20w HTTP/1.1\r\n")) << post.toStdString();
    for (const QByteArray& field :
         {QByteArray("\r\nContent-Type: application/json\r\n"), QByteArray("\r\nMcp-Session-Id: s1\r\n"),
          QByteArray("\r\nContent-Length: 7\r\n"), QByteArray("\r\nConnection: Keep-Alive\r\n"),
          "\r\nHost: 127.0.0.1:" + QByteArray::number(peer.url().port()) + "\r\n"})
        EXPECT_TRUE(post.contains(field)) << field.toStdString();
    EXPECT_TRUE(post.endsWith("\r\n\r\n{\"x\":1}"));
    const QByteArray del = peer.requests()[1];
    EXPECT_TRUE(del.startsWith("DELETE / HTTP/1.1\r\n")) << del.toStdString();
    EXPECT_FALSE(del.toLower().contains("content-length")) << "a bodiless request carries no length, as with Qt";
}

// A kept-alive connection the peer has dropped meanwhile, or drops on the next
// request before answering, costs a new connection, not the request: the same
// request goes out again there, as Qt does. Cookies the peer set come back.
TEST(Gateway_OwnHttpConnection, ARequestOnADroppedConnectionGoesOutAgain) {
    ScriptedPeer peer;
    peer.enqueue({"HTTP/1.1 200 OK\r\nSet-Cookie: sticky=n1; Path=/\r\nContent-Length: 1\r\n\r\na"});
    peer.enqueue({"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb", 0, false, true});
    HttpClient client = ownClient();
    EXPECT_EQ(await(client.send(HttpRequest::get(peer.url()))).body, "a");
    EXPECT_EQ(await(client.send(HttpRequest::get(peer.url()))).body, "b");
    EXPECT_EQ(peer.connections(), 2);
    ASSERT_EQ(peer.requests().size(), 3u);
    EXPECT_EQ(peer.requests()[1], peer.requests()[2]);
    EXPECT_TRUE(peer.requests()[2].contains("\r\nCookie: sticky=n1\r\n")) << peer.requests()[2].toStdString();
}

// An interim answer is an answer begun: the peer has the request, so a close
// after it fails the request instead of sending it again, which would run a
// tool call twice.
TEST(Gateway_OwnHttpConnection, AnInterimAnswerThenACloseSendsThePostOnce) {
    for (const QByteArray& interim :
         {QByteArray("HTTP/1.1 100 Continue\r\n\r\n"), QByteArray("HTTP/1.1 102 Processing\r\n\r\n")}) {
        SCOPED_TRACE(interim.toStdString());
        ScriptedPeer peer;
        for (int i = 0; i < 4; ++i) peer.enqueue({interim, 0, true});
        HttpClient client = ownClient();
        const HttpError e = httpFailure(client.send(
            HttpRequest::post(peer.url(), R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})", "application/json")));
        EXPECT_EQ(e.kind(), HttpErrorKind::ConnectionClosed) << e.text().toStdString();
        EXPECT_EQ(peer.requests().size(), 1u);
    }
}

// A header value that would end its line early, or a name that is no token,
// never goes out, on a connection of ours or on Qt's.
TEST(Gateway_OwnHttpConnection, AHeaderThatWouldEndItsLineIsNotSent) {
    ScriptedPeer peer;
    for (const bool own : {true, false}) {
        HttpClient::Options options;
        options.ownConnections = own;
        HttpClient client(std::move(options));
        const std::pair<QByteArray, QByteArray> headers[] = {
            {"Mcp-Session-Id", "abc\r\nX-Injected: 1"},
            {"Mcp-Session-Id", "abc\rX-Injected: 1"},
            {"Mcp-Session-Id", QByteArray("abc") + '\0' + "X"},
            {"X-Injected: 1\r\nX-Name", "v"},
        };
        for (const auto& [name, value] : headers) {
            SCOPED_TRACE((own ? "own: " : "Qt's: ") + value.toStdString());
            const HttpError e = httpFailure(client.send(HttpRequest::get(peer.url()).withHeader(name, value)));
            EXPECT_EQ(e.kind(), HttpErrorKind::Protocol) << e.text().toStdString();
        }
    }
    EXPECT_EQ(peer.connections(), 0);
}

namespace {

// A GET on a connection of ours watched from outside: the most the reply held
// besides its body, looked at on every piece of body and every millisecond.
struct Watched {
    int error = 0;
    qint64 body = 0;
    qint64 mostHeld = 0;
    int finishes = 0;
};

Watched watchOwnGet(const QUrl& url) {
    const mcp_core::NetworkHttpApi& api = mcp_core::networkHttp();
    const std::unique_ptr<QObject> manager(api.norbrel_network_http_make_manager(nullptr));
    mcp_core::NetworkHttpRequest request;
    request.url = url;
    request.ownConnection = true;
    const std::unique_ptr<QIODevice> reply(api.norbrel_network_http_start(manager.get(), request));
    Watched w;
    const auto look = [&] { w.mostHeld = std::max(w.mostHeld, api.norbrel_network_http_head(reply.get()).heldBytes); };
    QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), [&] {
        look();
        w.body += reply->readAll().size();
    });
    mcp_core::NetworkHttpReplyEvents events;
    events.finished = [&] {
        look();
        ++w.finishes;
    };
    api.norbrel_network_http_on_events(reply.get(), reply.get(), std::move(events));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, look);
    poll.start(1);
    EXPECT_TRUE(test_support::spinUntil([&] { return w.finishes > 0; }));
    test_support::spinFor(50); // a second end would show here
    w.error = api.norbrel_network_http_head(reply.get()).error;
    w.body += reply->readAll().size();
    return w;
}

} // namespace

// Beyond the body it has handed on, the reader holds at most the line it waits
// for, within the head's bound, and one read of the socket, wherever the peer's
// sends end; what a chunked body carries besides its data (extensions,
// trailers) counts against that bound.
TEST(Gateway_OwnHttpConnection, WhatTheReaderHoldsStaysBoundedWhereverTheSendsEnd) {
    // The head's 1 MiB, one read of 64 KiB and room for the allocator's growth.
    constexpr qint64 kBound = 3 * 1024 * 1024;
    const QByteArray head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    {
        SCOPED_TRACE("8 MB of body, every send ending inside a chunk-size line");
        const QByteArray chunk = "fa0\r\n" + QByteArray(4000, 'd') + "\r\n";
        const QByteArray stream = head + chunk.repeated(2048) + "0\r\n\r\n";
        std::vector<QByteArray> sends;
        qsizetype at = 0;
        for (qsizetype k = 0; k < 128; ++k) {
            const qsizetype cut = head.size() + k * 16 * chunk.size() + 1; // after the "f" of "fa0"
            sends.push_back(stream.mid(at, cut - at));
            at = cut;
        }
        sends.push_back(stream.mid(at));
        ScriptedPeer peer;
        peer.enqueue({{}, 0, false, false, sends});
        const Watched w = watchOwnGet(peer.url());
        EXPECT_EQ(w.error, 0);
        EXPECT_EQ(w.body, 2048 * 4000);
        EXPECT_LT(w.mostHeld, kBound);
        EXPECT_EQ(w.finishes, 1);
    }
    {
        SCOPED_TRACE("1.5 MB of chunk extensions on one-byte chunks, every send ending inside one");
        const QByteArray extension = ";e=" + QByteArray(16 * 1024, 'x');
        std::vector<QByteArray> sends{head + "1"};
        for (int i = 0; i < 96; ++i) sends.push_back(extension + "\r\nd\r\n1");
        sends.push_back("\r\nd\r\n0\r\n\r\n");
        ScriptedPeer peer;
        peer.enqueue({{}, 0, false, false, sends});
        const Watched w = watchOwnGet(peer.url());
        EXPECT_EQ(w.error, QNetworkReply::ProtocolFailure);
        EXPECT_LT(w.mostHeld, kBound);
        EXPECT_EQ(w.finishes, 1);
    }
    {
        SCOPED_TRACE("a chunk-size line of 2 MB that never ends");
        std::vector<QByteArray> sends{head + "1;e="};
        for (int i = 0; i < 32; ++i) sends.emplace_back(64 * 1024, 'x');
        ScriptedPeer peer;
        peer.enqueue({{}, 0, false, false, sends});
        const Watched w = watchOwnGet(peer.url());
        EXPECT_EQ(w.error, QNetworkReply::ProtocolFailure);
        EXPECT_LT(w.mostHeld, kBound);
        EXPECT_EQ(w.finishes, 1);
    }
}

// Failures keep the texts callers match: a refused connection, and an answer
// cut short by the peer at every stage of its framing.
TEST(Gateway_OwnHttpConnection, FailuresKeepTheirTexts) {
    {
        QTcpServer gone;
        gone.listen(QHostAddress::LocalHost);
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(gone.serverPort()));
        gone.close();
        HttpClient client = ownClient();
        const HttpError e = httpFailure(client.send(HttpRequest::get(url)));
        EXPECT_EQ(e.kind(), HttpErrorKind::ConnectionRefused);
        EXPECT_TRUE(e.text().startsWith("SocketException: Connection refused (127.0.0.1:")) << e.text().toStdString();
    }
    const QByteArray cutShort[] = {
        "HTTP/1.1 200 OK\r\nContent-Le",
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n",
    };
    for (const QByteArray& answer : cutShort) {
        SCOPED_TRACE(answer.toStdString());
        ScriptedPeer peer;
        peer.enqueue({answer, 0, true});
        HttpClient client = ownClient();
        const HttpError e = httpFailure(client.send(HttpRequest::get(peer.url())));
        EXPECT_EQ(e.kind(), HttpErrorKind::ConnectionClosed);
        EXPECT_TRUE(e.text().startsWith("SocketException: Connection closed by the server (127.0.0.1:"))
            << e.text().toStdString();
    }
    ScriptedPeer garbled;
    garbled.enqueue({"SSH-2.0-OpenSSH\r\n\r\n"});
    HttpClient client = ownClient();
    EXPECT_EQ(httpFailure(client.send(HttpRequest::get(garbled.url()))).kind(), HttpErrorKind::Protocol);
}

// An answer is outside input: each malformed one ends in one protocol error,
// quickly, whatever its size, and never as a body read to a guessed end.
TEST(Gateway_OwnHttpConnection, MalformedAnswersEndInOneProtocolError) {
    QByteArray tinyHeaders = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 5000; ++i) tinyHeaders += "a: b\r\n";
    tinyHeaders += "Content-Length: 0\r\n\r\n";
    QByteArray wideHead = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 900; ++i) wideHead += "X-" + QByteArray::number(i) + ": " + QByteArray(1200, 'v') + "\r\n";
    wideHead += "Content-Length: 0\r\n\r\n";
    QByteArray blankLines = QByteArray("\r\n").repeated(3000) + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    const struct {
        const char* name;
        QByteArray answer;
    } cases[] = {
        {"status code of letters", "HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n"},
        {"status code of four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"},
        {"status code below 100", "HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n"},
        {"no status code", "HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"another protocol", "HTTX/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"a version of letters", "HTTP/a.b 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"a header without a colon", "HTTP/1.1 200 OK\r\nNoColon\r\nContent-Length: 0\r\n\r\n"},
        {"a header with an empty name", "HTTP/1.1 200 OK\r\n: x\r\nContent-Length: 0\r\n\r\n"},
        {"a folded line before any header", "HTTP/1.1 200 OK\r\n folded: x\r\nContent-Length: 0\r\n\r\n"},
        {"a chunk size with junk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n0\r\n\r\n"},
        {"a chunk size with a prefix",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n0\r\n\r\n"},
        {"a signed chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n"},
        {"a negative chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\nx\r\n0\r\n\r\n"},
        {"an empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n0\r\n\r\n"},
        {"a chunk size past counting",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\nx\r\n0\r\n\r\n"},
        {"a chunk not ended by its line end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"},
        {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello"},
        {"a length with junk", "HTTP/1.1 200 OK\r\nContent-Length: 5abc\r\n\r\nhello"},
        {"a length past counting", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nhello"},
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
        {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nhello"},
        {"an empty length, then a length", "HTTP/1.1 200 OK\r\nContent-Length:\r\nContent-Length: 2\r\n\r\nok"},
        {"a length, then an empty one", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length:\r\n\r\nok"},
        {"a length folded onto a second line", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n 2\r\n\r\nhello"},
        {"a length within a list that differs", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nok!"},
        {"chunked within a longer word", "HTTP/1.1 200 OK\r\nTransfer-Encoding: xchunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
        {"chunked, then another coding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
        {"another coding, then chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
        {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
        {"a coding without chunked beside a length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nok"},
        {"an empty Transfer-Encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: \r\nContent-Length: 2\r\n\r\nok"},
        {"a switch of protocols nobody asked for",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nframes"},
        {"a status past 599", "HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n"},
        {"a version of another protocol generation", "HTTP/9.9 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"a version 2 status line", "HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"a CR inside a header value",
         "HTTP/1.1 200 OK\r\nMcp-Session-Id: abc\rX-Injected: 1\r\nContent-Length: 0\r\n\r\n"},
        {"a NUL inside a header value",
         QByteArray("HTTP/1.1 200 OK\r\nX-A: a") + '\0' + "b\r\nContent-Length: 0\r\n\r\n"},
        {"a CR inside a folded line", "HTTP/1.1 200 OK\r\nX-A: a\r\n b\rc\r\nContent-Length: 0\r\n\r\n"},
        {"a header name of blanks only", "HTTP/1.1 200 OK\r\nX-A: a\r\n\x0b\x0c: x\r\nContent-Length: 0\r\n\r\n"},
        {"a blank between a header name and its colon", "HTTP/1.1 200 OK\r\nX-A : x\r\nContent-Length: 0\r\n\r\n"},
        {"a header name with a separator", "HTTP/1.1 200 OK\r\nX(A): x\r\nContent-Length: 0\r\n\r\n"},
        {"a chunk extension without a name",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;=x\r\nok\r\n0\r\n\r\n"},
        {"a chunk extension's quoted value left open",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;a=\"x\r\nok\r\n0\r\n\r\n"},
        {"junk after a chunk size's blanks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2 x\r\nok\r\n0\r\n\r\n"},
        {"a trailer without a colon",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nno colon\r\n\r\n"},
        {"a CR inside a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: a\rb\r\n\r\n"},
        {"junk after a chunk's data, never ended", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokjunk"},
        {"thousands of tiny header lines", tinyHeaders},
        {"a head past its size in lines of a fair size", wideHead},
        {"thousands of line ends before the status", blankLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        // Kept open: an error that waited for the close would show as a hang.
        peer.enqueue({c.answer, 0, false});
        HttpClient client = ownClient();
        QElapsedTimer timer;
        timer.start();
        const HttpError e = httpFailure(client.send(HttpRequest::get(peer.url()).withTimeout(20s)));
        EXPECT_EQ(e.kind(), HttpErrorKind::Protocol) << e.text().toStdString();
        EXPECT_LT(timer.elapsed(), 15000);
    }
}

// A recorded answer cut at every byte before its end, the connection then
// closed: each cut is one "closed by the server" error, never a short body
// passed off as whole.
TEST(Gateway_OwnHttpConnection, AnAnswerCutAtEveryByteFailsAsClosed) {
    const QByteArray recorded =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
        "X-Folded: a\r\n b\r\n\r\n"
        "1e\r\nevent: message\ndata: {\"a\":1}\n\n\r\n"
        "3;ext=1\r\nxyz\r\n0\r\nTrailer: t\r\n\r\n";
    for (qsizetype cut = 1; cut < recorded.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        ScriptedPeer peer;
        peer.enqueue({recorded.left(cut), 0, true});
        HttpClient client = ownClient();
        const HttpError e = httpFailure(client.send(HttpRequest::get(peer.url())));
        EXPECT_EQ(e.kind(), HttpErrorKind::ConnectionClosed) << e.text().toStdString();
    }
    ScriptedPeer whole;
    whole.enqueue({recorded, 0, true});
    HttpClient client = ownClient();
    const HttpResponse r = await(client.send(HttpRequest::get(whole.url())));
    EXPECT_EQ(r.body, "event: message\ndata: {\"a\":1}\n\nxyz");
    EXPECT_EQ(r.header("X-Folded"), "a b");
}

// An event stream is read as it comes: the second event is written only once
// the reader has the first, so a reader that waited for more would see one.
TEST(Gateway_OwnHttpConnection, AnEventStreamIsReadAsItComes) {
    LoopbackHttpServer server;
    auto live = std::make_shared<LiveBody>();
    server.enqueue("GET", "/events", FakeResponse::liveStream(live));
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [live] { live->close(); });
    giveUp.start(10000);
    HttpClient client = ownClient();
    std::vector<QString> seen;
    await([&]() -> QCoro::Task<void> {
        const HttpRequest request = HttpRequest::get(QUrl(server.baseUrl() + "/events"));
        HttpStream stream = co_await client.openStream(request);
        SseReader reader(stream);
        live->push("data: one\n\n");
        while (true) {
            auto e = co_await reader.next();
            if (!e) break;
            seen.push_back(e->data);
            if (seen.size() == 1) {
                live->push("data: two\n");
                live->push("\n");
            }
            if (seen.size() == 2) live->close();
        }
    }());
    EXPECT_EQ(seen, (std::vector<QString>{"one", "two"}));
}

// The caller's limit and its abort end the transfer at once: the peer sees the
// close, the reader gets the cancel, and nothing of the reply follows.
TEST(Gateway_OwnHttpConnection, ATimeOutOrAnAbortClosesTheConnection) {
    LoopbackHttpServer server;
    FakeResponse hang;
    hang.noResponse = true;
    server.enqueue("POST", "/hang", hang);
    HttpClient client = ownClient();
    QElapsedTimer clock;
    clock.start();
    const HttpError late = httpFailure(
        client.send(HttpRequest::post(QUrl(server.baseUrl() + "/hang"), "{}", "application/json").withTimeout(200ms)));
    EXPECT_EQ(late.kind(), HttpErrorKind::Timeout);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(server.waitForClosedConnections(1));

    auto live = std::make_shared<LiveBody>();
    server.enqueue("GET", "/mid", FakeResponse::liveStream(live));
    live->push("data: first\n\n");
    const HttpError cut = httpFailure([&]() -> QCoro::Task<void> {
        const HttpRequest request = HttpRequest::get(QUrl(server.baseUrl() + "/mid"));
        HttpStream stream = co_await client.openStream(request);
        auto first = co_await stream.next();
        EXPECT_TRUE(first && first->contains("first"));
        stream.abort();
        live->push("data: after\n\n");
        (void)co_await stream.next();
    }());
    EXPECT_EQ(cut.kind(), HttpErrorKind::Cancelled);
    EXPECT_TRUE(server.waitForClosedConnections(2));
    test_support::spinFor(50);
}

// A redirect Qt would follow is followed as Qt does; with the manual policy
// the redirect is the answer. A POST's 307 to the same origin sends the POST
// once to each place: Qt rewinding the body of one it follows itself sent the
// first twice under load and failed the second with "Unknown error".
TEST(Gateway_OwnHttpConnection, RedirectsAreQtsToFollow) {
    LoopbackHttpServer server;
    server.route("POST", "/old", [](const test_support::RecordedRequest&) {
        return FakeResponse::text("moved", 307).withHeader("Location", "/new");
    });
    server.route("POST", "/new",
                 [](const test_support::RecordedRequest& r) { return FakeResponse::text("got " + r.body); });
    HttpClient client = ownClient();
    const HttpResponse followed =
        await(client.send(HttpRequest::post(QUrl(server.baseUrl() + "/old"), "b", "text/plain")));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "got b");
    EXPECT_EQ(followed.url.path(), "/new");
    std::vector<QByteArray> paths;
    for (const auto& r : server.requests()) paths.push_back(r.method + ' ' + r.path + ' ' + r.body);
    EXPECT_EQ(paths, (std::vector<QByteArray>{"POST /old b", "POST /new b"}));

    // Past the limit, or to another origin, the redirect is Qt's to refuse, in its words.
    HttpRequest limited = HttpRequest::post(QUrl(server.baseUrl() + "/old"), "b", "text/plain");
    limited.maxRedirects = 0;
    EXPECT_EQ(httpFailure(client.send(limited)).kind(), HttpErrorKind::Protocol);
    LoopbackHttpServer elsewhere;
    elsewhere.route("POST", "/away", [&server](const test_support::RecordedRequest&) {
        return FakeResponse::text("moved", 307).withHeader("Location", (server.baseUrl() + "/new").toUtf8());
    });
    const HttpError refused =
        httpFailure(client.send(HttpRequest::post(QUrl(elsewhere.baseUrl() + "/away"), "b", "text/plain")));
    EXPECT_TRUE(refused.text().startsWith("ClientException: Redirect refused")) << refused.text().toStdString();

    HttpRequest manual = HttpRequest::post(QUrl(server.baseUrl() + "/old"), "b", "text/plain");
    manual.redirects = RedirectPolicy::Manual;
    const HttpResponse kept = await(client.send(manual));
    EXPECT_EQ(kept.status, 307);
    EXPECT_EQ(kept.header("Location"), "/new");
}

// Only requests the connection can serve as Qt would take it; the rest go to Qt.
TEST(Gateway_OwnHttpConnection, OnlyWhatItServesAsQtWouldTakesIt) {
    ScriptedPeer peer;
    const mcp_core::NetworkHttpApi& api = mcp_core::networkHttp();
    const std::unique_ptr<QObject> manager(api.norbrel_network_http_make_manager(nullptr));
    auto* nam = qobject_cast<QNetworkAccessManager*>(manager.get());
    ASSERT_NE(nam, nullptr);
    const auto isQts = [&](mcp_core::NetworkHttpRequest request) {
        const std::unique_ptr<QIODevice> device(api.norbrel_network_http_start(manager.get(), request));
        const bool qt = qobject_cast<QNetworkReply*>(device.get()) != nullptr;
        api.norbrel_network_http_abort(device.get());
        return qt;
    };
    mcp_core::NetworkHttpRequest own;
    own.method = "POST";
    own.url = peer.url();
    own.ownConnection = true;
    EXPECT_FALSE(isQts(own));
    auto notAsked = own;
    notAsked.ownConnection = false;
    EXPECT_TRUE(isQts(notAsked));
    auto put = own;
    put.method = "PUT";
    EXPECT_TRUE(isQts(put));
    auto limited = own;
    limited.transferTimeoutMs = 1000;
    EXPECT_TRUE(isQts(limited));
    auto withUser = own;
    withUser.url.setUserInfo(QStringLiteral("u:p"));
    EXPECT_TRUE(isQts(withUser));
    nam->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
    EXPECT_TRUE(isQts(own));
}

namespace {

// A loopback https peer with a certificate made for this test, trusted by the
// program's default TLS settings while it lives.
class TlsPeer {
public:
    TlsPeer() {
        const QString cert = _dir.filePath(QStringLiteral("cert.pem"));
        const QString key = _dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(
            QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) return;
        QFile certFile(cert), keyFile(key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return;
        const QSslCertificate certificate(certFile.readAll());
        QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
        serving.setLocalCertificate(certificate);
        serving.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        _server.setSslConfiguration(serving);
        QSslConfiguration trusting = _saved;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
        QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, &_server, [this] {
            while (QTcpSocket* s = _server.nextPendingConnection()) {
                ++_connections;
                auto in = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, in] {
                    *in += s->readAll();
                    while (in->contains("\r\n\r\n")) {
                        in->remove(0, in->indexOf("\r\n\r\n") + 4);
                        s->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nsecret\r\n0\r\n\r\n");
                    }
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        _ready = _server.listen(QHostAddress::LocalHost);
    }
    ~TlsPeer() { QSslConfiguration::setDefaultConfiguration(_saved); }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    bool ready() const { return _ready; }
    QUrl url(const QString& host) const {
        return QUrl(QStringLiteral("https://%1:%2/s").arg(host).arg(_server.serverPort()));
    }
    int connections() const { return _connections; }

private:
    QTemporaryDir _dir;
    QSslServer _server;
    QSslConfiguration _saved = QSslConfiguration::defaultConfiguration();
    bool _ready = false;
    int _connections = 0;
};

} // namespace

// Over TLS the connection is kept alive the same way, and the certificate is
// checked against the name asked for.
TEST(Gateway_OwnHttpConnection, HttpsKeepsItsConnectionAndChecksTheName) {
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    TlsPeer peer;
    ASSERT_TRUE(peer.ready());
    HttpClient client = ownClient();
    for (int i = 0; i < 2; ++i) {
        const HttpResponse r = await(client.send(HttpRequest::get(peer.url(QStringLiteral("127.0.0.1")))));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "secret");
    }
    EXPECT_EQ(peer.connections(), 1);

    // A request pinned to the address is checked against the name it carries.
    const HttpRequest named = HttpRequest::get(peer.url(QStringLiteral("127.0.0.1"))).withHeader("Host", "localhost");
    EXPECT_EQ(await(client.send(named)).body, "secret");
    const HttpRequest misnamed =
        HttpRequest::get(peer.url(QStringLiteral("127.0.0.1"))).withHeader("Host", "elsewhere.test");
    const HttpError e = httpFailure(client.send(misnamed));
    EXPECT_EQ(e.kind(), HttpErrorKind::Tls) << e.text().toStdString();
    EXPECT_TRUE(e.text().startsWith("HandshakeException: TLS handshake with elsewhere.test:"))
        << e.text().toStdString();
}
