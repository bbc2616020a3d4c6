/*
 * Tests of the HTTP client stack against live peers on the loopback address: a scripted fake
 * server, a bulk sender on its own thread, and plain Qt servers inside single tests. Most tests
 * queue answers on the fake, start a coroutine, and let await() or httpFailure() run it to its
 * result or its HttpError before checking what the peer saw. Because answers are used up in order
 * and the fake's request and closed-connection counts add up over a test, later sections of a test
 * depend on the earlier ones. The engine tests go below the client, to the network library's own
 * function table, and place an abort at an exact point around a transfer's failure. The last tests
 * need no network and pin the wording of error texts.
 */
#include "mcp_core/utils/http_client.h"

#include "mcp_core/utils/network_library.h"
#include "tests/support/coro.h"
#include "tests/support/http_failure.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fatal_qt_messages.h"
#include "tests/support/spin.h"

#include <gtest/gtest.h>

#include <QAuthenticator>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QThread>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using mcp_core::CancelToken;
using mcp_core::HttpClient;
using mcp_core::HttpError;
using mcp_core::HttpErrorKind;
using mcp_core::HttpRequest;
using mcp_core::HttpResponse;
using mcp_core::HttpStream;
using mcp_core::Json;
using mcp_core::RetryPolicy;
using mcp_core::SseReader;
using mcp_core::StreamOptions;
using std::chrono::milliseconds;
using test_support::await;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
using test_support::httpFailure;
using test_support::Piece;

namespace {

using SleepLog = std::shared_ptr<std::vector<long long>>;

// Ends without suspending for the given time, so waits of up to a minute cost the test nothing.
// The log comes by value: the coroutine then holds its own share of the vector for as long as it
// runs.
QCoro::Task<void> recordSleep(SleepLog log, milliseconds d) {
    log->push_back(d.count());
    co_return;
}

// The providers' retry policy with the waits recorded instead of slept, and no jitter drift.
HttpClient retryingClient(const SleepLog& log, RetryPolicy policy = RetryPolicy::standard()) {
    HttpClient::Options o;
    o.retry = policy;
    o.sleep = [log](milliseconds d, CancelToken) { return recordSleep(log, d); };
    // 0.5 is the middle of the jitter range, so waits come out as exact values (1000, 2000, 4000
    // ms) and can be compared for equality.
    o.random = [] { return 0.5; };
    return HttpClient(o);
}

// Takes the stream by value, so that it lives in the coroutine's frame next to the reader built on
// it. An empty result from next() is the regular end; a broken connection leaves as an exception
// instead, and the events collected so far are lost with the frame.
QCoro::Task<std::vector<QString>> readEvents(HttpStream stream) {
    std::vector<QString> data;
    SseReader reader(stream);
    while (true) {
        auto e = co_await reader.next();
        if (!e) break;
        data.push_back(e->data);
    }
    co_return data;
}

// Client, request, options and token are copies held by the coroutine, while seen is a plain
// pointer: the caller's vector must outlive the task. It is filled event by event so that the
// caller can still see what arrived after the read has failed.
QCoro::Task<QString> firstEventThenFail(HttpClient client, HttpRequest req, StreamOptions opts, CancelToken cancel,
                                        std::vector<QString>* seen) {
    HttpStream stream = co_await client.openStream(req, opts, cancel);
    SseReader reader(stream);
    while (true) {
        auto e = co_await reader.next();
        if (!e) break;
        seen->push_back(e->data);
        // Armed once, at the first event, so the cancel lands while the next read is waiting. The
        // lambda cancels through its own copy of the token, which works because copies share one
        // state; it is mutable because a captured copy is const otherwise.
        if (seen->size() == 1) QTimer::singleShot(50, [cancel]() mutable { cancel.cancel(); });
    }
    // Reached only if the stream ends by itself, in which case the expected failure did not
    // happen.
    co_return QStringLiteral("ended");
}

// A peer on its own thread that answers one GET with a large body as fast as
// the client takes it, and tells when the client's side has taken all of it.
class BulkPeer {
public:
    explicit BulkPeer(qint64 size) : _body(size, Qt::Uninitialized) {
        // Gives neighbouring bytes different values, so a lost, repeated or swapped piece shows up
        // in a comparison. The product is 64 bits wide and the cast keeps its bits 24 to 31: i = 1
        // gives 0x9E, i = 2 gives 0x13C, cut to 0x3C. The body is complete before the thread
        // starts and is not changed afterwards, so both threads may read it without a lock.
        for (qint64 i = 0; i < size; ++i) _body[i] = static_cast<char>((i * 2654435761u) >> 24);
        _thread.start();
        // A throwaway object living in the new thread, there to have the lambda run in that
        // thread. The server and its sockets must be created where their events are handled. The
        // blocking call holds the constructor back until the port is known, so url() is valid from
        // the start; it needs the thread to be running already, or it would wait forever.
        auto* starter = new QObject;
        starter->moveToThread(&_thread);
        QMetaObject::invokeMethod(
            starter,
            [this, starter] {
                _server = new QTcpServer;
                QObject::connect(_server, &QTcpServer::newConnection, _server, [this] {
                    QTcpSocket* s = _server->nextPendingConnection();
                    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                        if (!s->readAll().contains("\r\n\r\n")) return;
                        s->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                                 QByteArray::number(_body.size()) + "\r\n\r\n");
                        // Queues the whole body in the socket's write buffer at once; Qt then
                        // passes it to the system as fast as the other end makes room. How quickly
                        // that buffer drains is what the test measures.
                        s->write(_body);
                    });
                    QObject::connect(s, &QTcpSocket::bytesWritten, s, [this, s] {
                        // Zero means that the system has taken the last byte, not that the client
                        // has read it. What sits in the socket buffers counts as sent, so the body
                        // has to be far larger than those.
                        if (s->bytesToWrite() == 0) _allSent = true;
                    });
                    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                });
                _server->listen(QHostAddress::LocalHost, 0);
                _port = _server->serverPort();
                delete starter;
            },
            Qt::BlockingQueuedConnection);
    }
    // The server is deleted in the thread it lives in, and its accepted sockets go with it as its
    // children. Only then is the event loop told to quit, since the blocking call needs it
    // running. The wait comes last because destroying a QThread that still runs ends the process.
    ~BulkPeer() {
        QMetaObject::invokeMethod(
            _server, [this] { delete _server; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    BulkPeer(const BulkPeer&) = delete;
    BulkPeer& operator=(const BulkPeer&) = delete;

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/bulk").arg(_port)); }
    const QByteArray& body() const { return _body; }
    bool allSent() const { return _allSent; }

private:
    QByteArray _body;
    QThread _thread;
    QTcpServer* _server = nullptr;
    // Written in the peer's thread, yet it needs no lock: the constructor's blocking call has
    // returned before anyone can ask for the URL.
    quint16 _port = 0;
    // Atomic because the peer's thread sets it while the test's thread reads it with no other
    // synchronisation.
    std::atomic<bool> _allSent{false};
};

// Lets the system choose a free port, then gives it up again, so that a connection to it meets no
// listener and is refused.
quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

} // namespace

TEST(Gateway_HttpClient, JsonPostGoesOutByteForByteWithItsHeaders) {
    FakeLlmProvider fake;
    fake.enqueue(FakeResponse::json(Json{{"ok", true}}));
    // The key "z" stands before "a", and the text holds an umlaut and an emoji, so a serializer
    // that sorts keys or escapes non-ASCII characters would change the bytes compared below.
    const Json body = Json::parse(R"({"model":"m","z":1,"a":"Grüße 😀","messages":[{"role":"user","content":"hi"}]})");
    HttpRequest req = HttpRequest::postJson(QUrl(fake.url(fake.defaultPath())), body)
                          .withHeader("Authorization", "Bearer k")
                          .withHeader("Content-Length", "999"); // stale: must not go out
    HttpClient client;
    HttpResponse r = await(client.send(req));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["ok"], true);
    auto got = fake.lastRequest();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.body, QByteArray(R"({"model":"m","z":1,"a":"Grüße 😀","messages":[{"role":"user","content":"hi"}]})"));
    EXPECT_EQ(got.json(), body);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("Authorization"), "Bearer k");
    // Counted in bytes of the received body, not in characters: the non-ASCII letters take more
    // than one byte each.
    EXPECT_EQ(got.header("Content-Length"), QByteArray::number(got.body.size()));
}

TEST(Gateway_HttpClient, EveryStatusIsAnAnswerAndSendJsonRaisesTheStatusText) {
    FakeLlmProvider fake;
    const auto errorBody = test_support::openai::errorResponse(422, "Input should be a valid string");
    // One answer for each of the two calls below. The same 422 is a plain response from send() and
    // an exception from sendJson().
    fake.enqueue(errorBody);
    fake.enqueue(errorBody);
    HttpClient client;
    const auto req = HttpRequest::postJson(QUrl(fake.url(fake.defaultPath())), Json::object());
    HttpResponse r = await(client.send(req));
    EXPECT_EQ(r.status, 422);
    EXPECT_FALSE(r.isSuccess());
    EXPECT_TRUE(r.body.contains("Input should be a valid string"));

    HttpError e = httpFailure(client.sendJson(req));
    EXPECT_EQ(e.kind(), HttpErrorKind::Status);
    EXPECT_EQ(e.status(), 422);
    EXPECT_TRUE(e.text().startsWith("HttpException: HTTP 422 UnprocessableEntity: ")) << e.text().toStdString();
    EXPECT_TRUE(e.text().contains("Input should be a valid string"));
}

TEST(Gateway_HttpClient, TimeOutAbortsTheRequest) {
    FakeLlmProvider fake;
    fake.enqueueHang();
    HttpClient client;
    QElapsedTimer clock;
    clock.start();
    // The 200 ms limit is also what the text reports, as "0.2s". The elapsed bound of 3 s leaves
    // room for a slow machine while still ruling out an endless wait.
    HttpError e = httpFailure(client.send(HttpRequest::get(QUrl(fake.url(fake.defaultPath()))).withTimeout(200ms)));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
    // The compared prefix stops at the colon because the port behind it differs from run to run.
    EXPECT_TRUE(e.text().startsWith("TimeoutException after 0.2s: No response from 127.0.0.1:"))
        << e.text().toStdString();
    EXPECT_TRUE(fake.server().waitForClosedConnections(1)) << "the hung connection must be closed, not left waiting";
}

TEST(Gateway_HttpStream, PiecesArriveBeforeTheBodyEnds) {
    FakeLlmProvider fake;
    // The number in each piece is its delay in milliseconds. A client that held everything back
    // until the body was complete would deliver "a" at about 1500 ms and miss the 1200 ms bound
    // below; the lower bound of 1400 ms confirms that the second piece really came late.
    fake.enqueue(FakeResponse::stream({{"data: a\n\n", 0}, {"data: b\n\n", 1500}}));
    HttpClient client;
    QElapsedTimer clock;
    clock.start();
    qint64 firstAt = -1;
    std::vector<QString> seen;
    // The coroutine reaches its captures through the lambda object, a temporary that lives until
    // the end of this whole statement. Since await() runs the task to its end within the same
    // statement, the references stay valid; storing the task and awaiting it later would leave
    // them dangling.
    await([&]() -> QCoro::Task<void> {
        const HttpRequest request = HttpRequest::get(fake.url(fake.defaultPath()));
        HttpStream s = co_await client.openStream(request);
        SseReader reader(s);
        while (true) {
            auto e = co_await reader.next();
            if (!e) break;
            if (firstAt < 0) firstAt = clock.elapsed();
            seen.push_back(e->data);
        }
    }());
    EXPECT_EQ(seen, (std::vector<QString>{"a", "b"}));
    EXPECT_LT(firstAt, 1200) << "the first event must not wait for the rest of the body";
    EXPECT_GE(clock.elapsed(), 1400);
}

TEST(Gateway_HttpStream, IdleLimitAbortsAStalledStream) {
    FakeLlmProvider fake;
    // The stall is far longer than any slow start on a loaded machine, so
    // ending well before it can only be the idle limit's doing.
    fake.enqueue(FakeResponse::stream({{"data: a\n\n", 0}, {"data: b\n\n", 30000}}));
    HttpClient client;
    std::vector<QString> seen;
    QElapsedTimer clock;
    clock.start();
    HttpError e = httpFailure([&]() -> QCoro::Task<void> {
        const HttpRequest request = HttpRequest::get(fake.url(fake.defaultPath()));
        const StreamOptions options{300ms};
        HttpStream s = co_await client.openStream(request, options);
        SseReader reader(s);
        while (true) {
            auto ev = co_await reader.next();
            if (!ev) break;
            seen.push_back(ev->data);
        }
    }());
    // The event that arrived before the stall was handed over; the failure replaces the second one
    // only.
    EXPECT_EQ(seen, (std::vector<QString>{"a"}));
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
    // 300 ms is printed as "0.3s". The words differ from those of a request time-out, which says
    // "No response" where the idle limit says "No data received".
    EXPECT_TRUE(e.text().startsWith("TimeoutException after 0.3s: No data received from 127.0.0.1:"))
        << e.text().toStdString();
    // The count covers the server's whole life, which is why the second half of this test waits
    // for 2.
    EXPECT_TRUE(fake.server().waitForClosedConnections(1));

    // The idle limit also covers the wait for the head, with no request time-out set.
    fake.enqueueHang();
    clock.restart();
    e = httpFailure(client.openStream(HttpRequest::get(QUrl(fake.url(fake.defaultPath()))), StreamOptions{300ms}));
    EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_TRUE(fake.server().waitForClosedConnections(2));
}

// A reader that stops asking (its disk is busy) leaves the body with the peer
// instead of taking it all into memory, and that wait is not the peer's silence;
// on Qt's connections and on the network library's own alike.
TEST(Gateway_HttpStream, AReaderThatPausesHoldsThePeerBackWithoutTimingOut) {
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own connections" : "Qt's connections");
        // 64 MiB is meant to exceed by far what the socket buffers on both ends can hold, so the
        // peer can finish early only if the client itself stores the body.
        BulkPeer peer(64LL * 1024 * 1024);
        HttpClient::Options o;
        o.ownConnections = own;
        HttpClient client(o);
        qint64 received = 0;
        // Offset of the first piece that differs from the body, or -1 while everything matches.
        qint64 firstWrong = -1;
        // Starts as true so that a run that never gets to the measurement fails the check instead
        // of passing it.
        bool sentDuringThePause = true;
        await([&]() -> QCoro::Task<void> {
            const HttpRequest request = HttpRequest::get(peer.url());
            // The idle limit also bounds each read once the reader goes on, where a loaded machine
            // can leave the peer's thread unscheduled for a while; the pause is what is under test.
            const StreamOptions options{1500ms};
            HttpStream s = co_await client.openStream(request, options);
            const auto check = [&](const QByteArray& piece) {
                // Tested before the comparison, so that surplus data is reported as wrong and
                // memcmp does not read past the end of the expected body.
                const bool fits = received + piece.size() <= peer.body().size();
                if (firstWrong < 0 &&
                    (!fits || std::memcmp(piece.constData(), peer.body().constData() + received, piece.size()) != 0))
                    firstWrong = received;
                // Counted for wrong pieces as well, which keeps the total comparable with the
                // body's size whatever the content was.
                received += piece.size();
            };
            // One piece is read first, so the pause begins with the body already flowing and not
            // while the head is still awaited.
            auto first = s.next();
            check(*co_await first);
            // Three times the idle limit.
            auto pause = mcp_core::sleepFor(4500ms);
            co_await pause;
            // Read before the loop goes on, because from the next read onwards the peer may
            // rightly finish.
            sentDuringThePause = peer.allSent();
            while (true) {
                auto piece = co_await s.next();
                if (!piece) break;
                check(*piece);
            }
        }());
        EXPECT_FALSE(sentDuringThePause) << "the whole body was taken in while nobody read it";
        EXPECT_EQ(received, peer.body().size());
        EXPECT_EQ(firstWrong, -1);
    }
}

TEST(Gateway_HttpStream, CancelAbortsTheReply) {
    FakeLlmProvider fake;
    const QUrl url(fake.url(fake.defaultPath()));
    HttpClient client;

    // While a stream is being read: the reader fails with the cancel, the peer sees the close.
    fake.enqueue(FakeResponse::stream({{"data: a\n\n", 0}, {"data: b\n\n", 3000}}));
    std::vector<QString> seen;
    CancelToken token;
    QElapsedTimer clock;
    clock.start();
    // The helper cancels about 50 ms after "a", long before "b" is due at 3000 ms. An end within
    // 2500 ms therefore comes from the cancel and not from the next piece.
    HttpError e = httpFailure(firstEventThenFail(client, HttpRequest::get(url), {}, token, &seen));
    EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
    EXPECT_EQ(e.text(), "CancelledException: Request cancelled");
    EXPECT_EQ(seen, (std::vector<QString>{"a"}));
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_TRUE(fake.server().waitForClosedConnections(1));

    // While waiting for an answer that never comes.
    fake.enqueueHang();
    CancelToken token2;
    // Fires while httpFailure() below runs the event loop. The token is captured by reference,
    // which holds because it lives to the end of the test.
    QTimer::singleShot(100, [&] { token2.cancel(); });
    e = httpFailure(client.send(HttpRequest::get(url), token2));
    EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
    EXPECT_TRUE(fake.server().waitForClosedConnections(2));

    // Dropping an unfinished stream closes it too.
    fake.enqueue(FakeResponse::stream({{"data: a\n\n", 0}, {"data: b\n\n", 3000}}));
    // The stream is a local of the coroutine, so it is destroyed, half read, when the coroutine
    // ends. That destruction alone has to close the connection.
    await([&]() -> QCoro::Task<void> {
        HttpStream s = co_await client.openStream(HttpRequest::get(url));
        (void)co_await s.next();
    }());
    EXPECT_TRUE(fake.server().waitForClosedConnections(3));

    // Cancelled before it starts: nothing is sent.
    const int before = fake.requestCount();
    CancelToken done;
    done.cancel();
    e = httpFailure(client.send(HttpRequest::get(url), done));
    EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
    EXPECT_EQ(fake.requestCount(), before);
}

TEST(Gateway_HttpClient, RetriesOverloadAndServerErrorsButNotClientErrors) {
    // wantRequests counts the first try too, and wantSleeps lists the waits between tries in
    // milliseconds, so it is one shorter than the number of requests.
    struct Case {
        const char* name;
        std::vector<FakeResponse> answers;
        int wantRequests;
        int wantStatus;
        std::vector<long long> wantSleeps;
    };
    auto status = [](int s) { return test_support::openai::errorResponse(s, "e"); };
    auto ok = FakeResponse::json(Json{{"ok", true}});
    // In the 5xx row the four failures use up the first try and three retries, so the final
    // success is not fetched and 529 is returned as an ordinary response. In the last two rows the
    // server's wait takes the place of the computed 1000 ms: 3 s becomes 3000, while 600 s is cut
    // to 60000.
    const std::vector<Case> cases = {
        {"429 twice, then an answer", {status(429), status(429), ok}, 3, 200, {1000, 2000}},
        {"5xx until the three retries run out",
         {status(500), status(502), status(503), status(529), ok},
         4,
         529,
         {1000, 2000, 4000}},
        {"400 is not retried", {status(400), ok}, 1, 400, {}},
        {"401 is not retried", {status(401), ok}, 1, 401, {}},
        {"404 is not retried", {status(404), ok}, 1, 404, {}},
        {"422 is not retried", {status(422), ok}, 1, 422, {}},
        {"Retry-After is followed", {status(429).withHeader("Retry-After", "3"), ok}, 2, 200, {3000}},
        {"Retry-After is capped at the longest wait",
         {status(503).withHeader("Retry-After", "600"), ok},
         2,
         200,
         {60000}},
    };
    for (const auto& c : cases) {
        // A fresh server and a fresh log for each case, so that answers left over from one row
        // cannot be served to the next and the counts start at zero.
        FakeLlmProvider fake;
        for (const auto& a : c.answers) fake.enqueue(a);
        auto log = std::make_shared<std::vector<long long>>();
        HttpClient client = retryingClient(log);
        HttpResponse r = await(client.send(HttpRequest::postJson(QUrl(fake.url(fake.defaultPath())), Json{{"n", 1}})));
        EXPECT_EQ(fake.requestCount(), c.wantRequests) << c.name;
        EXPECT_EQ(r.status, c.wantStatus) << c.name;
        EXPECT_EQ(*log, c.wantSleeps) << c.name;
        for (const auto& body : fake.bodies())
            EXPECT_EQ(body, "{\"n\":1}") << c.name << ": every try sends the same body";
    }
}

TEST(Gateway_RetryPolicy, WaitsDoubleFromOneUpToSixtySecondsWithJitter) {
    const RetryPolicy p = RetryPolicy::standard();
    EXPECT_EQ(p.maxRetries, 3);
    struct Case {
        int retry;
        double random;
        long long wantMs;
    };
    // The values fit a wait of 1000 ms doubled per retry and scaled by a factor from 0.9 to 1.1,
    // then held between 1 s and 60 s. Retry 2 with random 0.0 gives 2000 * 0.9 = 1800; retry 1
    // gives 900, raised to 1000; retry 7 gives 64000, cut to 60000.
    const std::vector<Case> cases = {
        {1, 0.5, 1000},     {2, 0.5, 2000},  {3, 0.5, 4000},      {2, 0.0, 1800}, // 10 % shorter
        {2, 0.99999, 2200},                                                       // 10 % longer
        {1, 0.0, 1000},                                                           // never below the first wait
        {6, 0.5, 32000},    {7, 0.5, 60000}, {7, 0.99999, 60000},                 // never above 60 s
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.delayFor(c.retry, c.random).count(), c.wantMs) << "retry " << c.retry << " random " << c.random;
    // A wait passed as the third argument replaces the 1000 ms that the first retry would get.
    EXPECT_EQ(p.delayFor(1, 0.5, 2500ms).count(), 2500);
}

TEST(Gateway_HttpClient, ConnectionFailuresAreRetriedTimeOutsAreNot) {
    auto log = std::make_shared<std::vector<long long>>();
    HttpClient client = retryingClient(log);
    const quint16 port = closedPort();
    HttpError e = httpFailure(client.send(HttpRequest::get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)))));
    EXPECT_EQ(e.kind(), HttpErrorKind::ConnectionRefused);
    EXPECT_EQ(e.text(), QStringLiteral("SocketException: Connection refused (127.0.0.1:%1)").arg(port));
    // The log holds waits, not tries: three entries mean four attempts to connect.
    EXPECT_EQ(log->size(), 3u) << "one try and three retries";

    FakeLlmProvider fake;
    // One hang for the first client, which gives up after a single try, and two for the patient
    // one with its single retry.
    for (int i = 0; i < 3; ++i) fake.enqueueHang();
    // Emptied in place, because the client's sleep function holds this same vector; pointing log
    // at a new one would leave the client writing to the old.
    log->clear();
    e = httpFailure(client.send(HttpRequest::get(QUrl(fake.url(fake.defaultPath()))).withTimeout(200ms)));
    EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
    EXPECT_EQ(fake.requestCount(), 1);
    EXPECT_TRUE(log->empty());

    RetryPolicy withTimeouts = RetryPolicy::standard();
    withTimeouts.maxRetries = 1;
    // Has to be switched on: under the standard policy the time-out above ended the request after
    // one try.
    withTimeouts.retryTimeouts = true;
    HttpClient patient = retryingClient(log, withTimeouts);
    e = httpFailure(patient.send(HttpRequest::get(QUrl(fake.url(fake.defaultPath()))).withTimeout(200ms)));
    EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
    // One request from the first client plus two from this one, as the server's count runs on.
    EXPECT_EQ(fake.requestCount(), 3);
}

TEST(Gateway_HttpClient, StreamIsRetriedOnlyBeforeItsBodyFlows) {
    auto log = std::make_shared<std::vector<long long>>();
    HttpClient client = retryingClient(log);
    FakeLlmProvider fake;
    const QUrl url(fake.url(fake.defaultPath()));
    fake.enqueue(test_support::openai::errorResponse(429, "slow down"));
    fake.enqueue(FakeResponse::stream({{"data: a\n\n", 0}, {"data: b\n\n", 20}}));
    // Returns with the head of the accepted answer, its body still unread. The 429 before it was
    // used up inside openStream(), so the caller sees status 200 at once.
    HttpStream s = await(client.openStream(HttpRequest::postJson(url, Json::object())));
    EXPECT_EQ(s.status(), 200);
    EXPECT_EQ(await(readEvents(std::move(s))), (std::vector<QString>{"a", "b"}));
    EXPECT_EQ(fake.requestCount(), 2);

    // A connection lost in the middle of the body is the reader's failure, not a new try.
    FakeResponse cut = FakeResponse::stream({{"data: a\n\n", 0}, {"data: b", 20}});
    cut.dropConnection = true;
    fake.enqueue(cut);
    std::vector<QString> seen;
    HttpError e = httpFailure([&]() -> QCoro::Task<void> {
        HttpStream st = co_await client.openStream(HttpRequest::postJson(url, Json::object()));
        SseReader reader(st);
        while (true) {
            auto ev = co_await reader.next();
            if (!ev) break;
            seen.push_back(ev->data);
        }
    }());
    EXPECT_EQ(e.kind(), HttpErrorKind::ConnectionClosed) << e.text().toStdString();
    EXPECT_TRUE(e.text().contains("Connection"));
    EXPECT_EQ(seen, (std::vector<QString>{"a"}));
    // Two requests from the first part and one here: although the client has retries left, a
    // stream already handed out is not started again, which would repeat "a" to its reader.
    EXPECT_EQ(fake.requestCount(), 3);

    // The status of the last try is handed on; its body makes the error text.
    fake.enqueueRepeated(test_support::openai::errorResponse(503, "Use non-stream requests"), 4);
    e = httpFailure([&]() -> QCoro::Task<void> {
        HttpStream st = co_await client.openStream(HttpRequest::postJson(url, Json::object()));
        co_await st.requireSuccess();
    }());
    EXPECT_EQ(e.status(), 503);
    EXPECT_TRUE(e.text().contains("Use non-stream requests")) << e.text().toStdString();
    EXPECT_EQ(fake.requestCount(), 7);
}

TEST(Gateway_HttpClient, CancelDuringTheWaitBetweenTriesStopsAtOnce) {
    // No sleep function is set here, unlike in retryingClient(), so the client's own wait is the
    // one that has to react to the cancel.
    HttpClient::Options o;
    o.retry = RetryPolicy::standard();
    // A first wait of 10 s: stopping at once cannot be mistaken for a wait that
    // ran out, however busy the machine.
    o.retry.initialDelay = std::chrono::seconds(10);
    HttpClient client(o);
    FakeLlmProvider fake;
    fake.enqueueRepeated(test_support::openai::errorResponse(500, "e"), 4);
    CancelToken token;
    // Cancelled a moment after the first try reached the server, however long
    // that took on a busy machine: the limit covers only what follows the cancel.
    QElapsedTimer sinceCancel;
    QTimer firstTry;
    // Looks every 5 ms whether the first request has arrived, then stops itself so that just one
    // cancel is scheduled. The further 200 ms give the 500 answer time to reach the client, which
    // by then should be in its 10 s wait.
    QObject::connect(&firstTry, &QTimer::timeout, [&] {
        if (fake.requestCount() < 1) return;
        firstTry.stop();
        QTimer::singleShot(200, [&] {
            token.cancel();
            sinceCancel.start();
        });
    });
    firstTry.start(5);
    HttpError e = httpFailure(client.send(HttpRequest::get(QUrl(fake.url(fake.defaultPath()))), token));
    EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
    EXPECT_LT(sinceCancel.elapsed(), 5000);
    // Three queued answers remain unused: after the cancel no further try went out.
    EXPECT_EQ(fake.requestCount(), 1);
}

TEST(Gateway_HttpClient, ARequestOutlivesTheClientObject) {
    FakeLlmProvider fake;
    // The 100 ms delay keeps the answer outstanding while the client object goes away.
    fake.enqueue(FakeResponse::stream({{"{\"a\":1}", 100}}, "application/json"));
    // The client dies when this lambda returns, before the task is awaited, so the running request
    // may not rely on anything the client object alone owns.
    QCoro::Task<HttpResponse> task = [&]() {
        HttpClient temporary;
        return temporary.send(HttpRequest::get(QUrl(fake.url(fake.defaultPath()))));
    }();
    HttpResponse r = await(std::move(task));
    EXPECT_EQ(r.json()["a"], 1);
}

// A reply whose transfer has failed (the peer closed mid-body) waits for its
// queued finish. A caller's abort in that gap (its cancel, time-out or body
// limit) must not raise a second error on the reply, which Qt refuses with
// "Internal problem, this method must only be called once"; the finish still
// comes, with the transfer's own error.
TEST(Gateway_NetworkHttpEngine, AnAbortBetweenAFailureAndItsFinishRaisesNoSecondError) {
    // Declared first and therefore destroyed last, which keeps it in place while the reply, the
    // manager and the server are torn down.
    const test_support::FatalQtMessages fatal{{QStringLiteral("must only be called once")}};
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
            (void)peer->readAll();
            // Promises 100 bytes and sends 3, so the close that follows is a failed transfer and
            // not a regular end of the body.
            peer->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
            peer->disconnectFromHost();
        });
    });
    const mcp_core::NetworkHttpApi& api = mcp_core::networkHttp();
    const std::unique_ptr<QObject> manager(api.norbrel_network_http_make_manager(nullptr));
    mcp_core::NetworkHttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    // Declared after the manager so that it is destroyed before it. Qt makes a reply the child of
    // its manager, and a manager that went first would delete the reply under this pointer.
    std::unique_ptr<QIODevice> device(api.norbrel_network_http_start(manager.get(), request));
    // The library returns a plain QIODevice; the cast gives null if that is not a network reply,
    // and the assertion then stops the test before the signals are connected.
    auto* reply = qobject_cast<QNetworkReply*>(device.get());
    ASSERT_NE(reply, nullptr);
    int aborted = 0;
    bool finished = false;
    // Aborting from inside the error signal hits the gap exactly: the error is set, and the finish
    // has not been delivered yet. If the abort raised an error of its own, this handler would run
    // again and the count would be 2.
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [&] {
        ++aborted;
        api.norbrel_network_http_abort(reply);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] { finished = true; });
    ASSERT_TRUE(test_support::spinUntil([&] { return finished; }, 10000));
    EXPECT_EQ(aborted, 1);
    // A plain abort would leave OperationCanceledError here, so this value shows that the
    // transfer's own failure was kept.
    EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
    // An abort after the finish leaves the reply as it is.
    api.norbrel_network_http_abort(reply);
    EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
}

// The same gap, seen from a busy window: the transfer's thread has queued the
// failure while this thread was away, and the abort comes before that queue
// is read. The abort must wait its turn behind the failure.
TEST(Gateway_NetworkHttpEngine, AnAbortWhileTheFailureIsStillQueuedRaisesNoSecondError) {
    const test_support::FatalQtMessages fatal{{QStringLiteral("must only be called once")}};
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    bool closed = false;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&closed, peer] {
            (void)peer->readAll();
            peer->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
            // Pushes the bytes out from within the handler, so the client gets the head and the
            // start of the body before it sees the close.
            peer->waitForBytesWritten(1000);
            peer->close();
            closed = true;
        });
    });
    const mcp_core::NetworkHttpApi& api = mcp_core::networkHttp();
    const std::unique_ptr<QObject> manager(api.norbrel_network_http_make_manager(nullptr));
    mcp_core::NetworkHttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    std::unique_ptr<QIODevice> device(api.norbrel_network_http_start(manager.get(), request));
    auto* reply = qobject_cast<QNetworkReply*>(device.get());
    ASSERT_NE(reply, nullptr);
    bool finished = false;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] { finished = true; });
    // The server lives in this thread, so events must be processed until it has answered and
    // closed. After that no events may be read before the abort, or the queued failure would be
    // delivered first.
    ASSERT_TRUE(test_support::spinUntil([&] { return closed; }, 10000));
    // Busy, without reading events: the transfer's thread sees the close meanwhile.
    QThread::msleep(300);
    // Confirms the order the test is about: the end of the transfer has not been delivered when
    // the abort is made.
    ASSERT_FALSE(finished);
    api.norbrel_network_http_abort(reply);
    ASSERT_TRUE(test_support::spinUntil([&] { return finished; }, 10000));
    EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
}

// The other order: the transfer's thread reports the end after the abort (a
// peer that closes, or refuses, just as the caller gives up). Qt's thread waits
// in a blocking call while the window answers its question for credentials, so
// an abort made there comes before the failure it sends once answered.
TEST(Gateway_NetworkHttpEngine, AFailureTheTransferReportsAfterAnAbortIsTheOnlyError) {
    const test_support::FatalQtMessages fatal{{QStringLiteral("must only be called once")}};
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    bool peerClosed = false;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::disconnected, peer, [&peerClosed] { peerClosed = true; });
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
            (void)peer->readAll();
            peer->write(
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                "Content-Length: 0\r\n\r\n");
        });
    });
    const mcp_core::NetworkHttpApi& api = mcp_core::networkHttp();
    const std::unique_ptr<QObject> manager(api.norbrel_network_http_make_manager(nullptr));
    auto* nam = qobject_cast<QNetworkAccessManager*>(manager.get());
    ASSERT_NE(nam, nullptr);
    int asked = 0;
    // Leaves the authenticator unfilled, so the request cannot be repeated with credentials and
    // has to end as a failure. The signal belongs to the manager, which is why the test needs it
    // as a QNetworkAccessManager.
    QObject::connect(nam, &QNetworkAccessManager::authenticationRequired, nam, [&](QNetworkReply* r, QAuthenticator*) {
        ++asked;
        api.norbrel_network_http_abort(r); // no credentials: the thread fails the reply once this returns
    });
    mcp_core::NetworkHttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
    std::unique_ptr<QIODevice> device(api.norbrel_network_http_start(manager.get(), request));
    auto* reply = qobject_cast<QNetworkReply*>(device.get());
    ASSERT_NE(reply, nullptr);
    bool finished = false;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] { finished = true; });
    // The thread closes the connection after it has sent the failure on.
    ASSERT_TRUE(test_support::spinUntil([&] { return finished && peerClosed; }, 10000));
    // Delivers what may still be queued after both flags are set, so that a late second error
    // would turn up before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 1);
    // The failure reported after the abort decides the result; the abort has left no cancel error
    // of its own.
    EXPECT_EQ(reply->error(), QNetworkReply::AuthenticationRequiredError);
}

TEST(Gateway_HttpError, QtErrorCodesMapToTheTextsCallersMatch) {
    using E = QNetworkReply::NetworkError;
    // Names no port, yet the refused case expects ":443", the default for https. The query carries
    // a marker word that the loop looks for in each text.
    const QUrl url("https://api.example.test/v1/chat?key=secret");
    struct Case {
        E code;
        HttpErrorKind kind;
        std::vector<const char*> contains;
    };
    const std::vector<Case> cases = {
        {E::ConnectionRefusedError,
         HttpErrorKind::ConnectionRefused,
         {"SocketException", "Connection refused", "api.example.test:443"}},
        {E::RemoteHostClosedError, HttpErrorKind::ConnectionClosed, {"SocketException", "Connection closed"}},
        {E::HostNotFoundError, HttpErrorKind::HostLookup, {"Failed host lookup: 'api.example.test'"}},
        {E::TimeoutError, HttpErrorKind::Timeout, {"TimeoutException"}},
        {E::OperationCanceledError, HttpErrorKind::Cancelled, {"CancelledException"}},
        {E::SslHandshakeFailedError, HttpErrorKind::Tls, {"HandshakeException"}},
        {E::TemporaryNetworkFailureError, HttpErrorKind::Network, {"SocketException"}},
        {E::UnknownNetworkError, HttpErrorKind::Network, {"SocketException"}},
        {E::ProxyConnectionRefusedError, HttpErrorKind::Network, {"SocketException", "Proxy"}},
        {E::ProtocolFailure, HttpErrorKind::Protocol, {"ClientException"}},
        {E::TooManyRedirectsError, HttpErrorKind::Protocol, {"ClientException", "Redirect"}},
    };
    for (const auto& c : cases) {
        HttpError e = HttpError::fromNetwork(c.code, "qt says", url);
        EXPECT_EQ(e.kind(), c.kind) << static_cast<int>(c.code);
        for (const char* part : c.contains)
            EXPECT_TRUE(e.text().contains(part)) << e.text().toStdString() << " / " << part;
        EXPECT_FALSE(e.text().contains("secret")) << "a URL's query never reaches an error text";
        // what() must give the same UTF-8 text as text(), so handlers that know only
        // std::exception see the full message.
        EXPECT_EQ(std::string(e.what()), e.text().toStdString());
    }
}

TEST(Gateway_HttpError, TextsOfStatusesAndPlainExceptions) {
    struct Case {
        int status;
        QByteArray body;
        QString want;
    };
    // Covers the variable parts of the text: an empty body drops the colon as well, blanks and
    // line ends around a body are trimmed, and a status without a name of its own appears as
    // "Status418".
    const std::vector<Case> cases = {
        {429, "{\"error\":\"slow\"}", "HttpException: HTTP 429 TooManyRequests: {\"error\":\"slow\"}"},
        {529, "", "HttpException: HTTP 529 Overloaded"},
        {503, "  busy \n", "HttpException: HTTP 503 ServiceUnavailable: busy"},
        {418, "x", "HttpException: HTTP 418 Status418: x"},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpError::fromStatus(c.status, c.body).text(), c.want);
    // A long body is shortened: of 5000 characters 2000 are kept, and three more follow them.
    EXPECT_EQ(HttpError::fromStatus(500, QByteArray(5000, 'x')).text().size(),
              QString("HttpException: HTTP 500 InternalServerError: ").size() + 2000 + 3);

    EXPECT_EQ(mcp_core::errorText(std::runtime_error("boom")), "Exception: boom");
    EXPECT_EQ(mcp_core::errorText(HttpError::cancelled()), "CancelledException: Request cancelled");
    // 0xC3 opens a two-byte sequence, and here the text ends before its second byte. The strict
    // decoder throws on this instead of putting in a replacement character; with 0xA4 behind it,
    // as in the next check, the sequence is complete.
    EXPECT_THROW(mcp_core::decodeUtf8Strict(QByteArray("ok \xC3")), HttpError);
    EXPECT_EQ(mcp_core::decodeUtf8Strict(QByteArray("\xC3\xA4")), QString::fromUtf8("\xC3\xA4"));
}
