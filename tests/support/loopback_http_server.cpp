/*
 * Answers HTTP/1.1 requests on a loopback port with scripted responses and records what was asked.
 * Sockets, parsing and handlers live on one server thread, while tests call the public methods
 * from their own; the mutex in Impl guards the records, routes and queues both sides use. Bytes
 * flow from onData() to tryParse(), which cuts out one request, then respond(), which asks
 * answer() for a response and writes it whole, piece by piece or as a LiveBody is pushed.
 * finishResponse() then frees the connection for its next request.
 */
#include "tests/support/loopback_http_server.h"
#include "tests/support/spin.h"

#include "mcp_core/utils/json_read.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <deque>
#include <map>

namespace test_support {

// Names match without regard to case and the first match wins. An absent header gives an empty
// array, which tryParse() relies on: a missing Content-Length reads as 0.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

// An empty or malformed body makes the parser throw instead of returning a null value.
nlohmann::ordered_json RecordedRequest::json() const { return nlohmann::ordered_json::parse(body.toStdString()); }

// Percent escapes are decoded, but a plus sign stays a plus: "a%20b" gives "a b" and "a+b" stays
// "a+b".
QString RecordedRequest::queryValue(const QString& key) const {
    return QUrlQuery(QString::fromUtf8(query)).queryItemValue(key, QUrl::FullyDecoded);
}

FakeResponse FakeResponse::json(const nlohmann::ordered_json& body, int status) {
    FakeResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = QByteArray::fromStdString(body.dump());
    return r;
}

FakeResponse FakeResponse::text(const QByteArray& body, int status, const QByteArray& contentType) {
    FakeResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", contentType);
    r.body = body;
    return r;
}

// With no pieces the answer does not count as streamed in respond() and goes out with a
// Content-Length of 0.
FakeResponse FakeResponse::stream(std::vector<Piece> pieces, const QByteArray& contentType) {
    FakeResponse r;
    r.headers.emplace_back("Content-Type", contentType);
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.pieces = std::move(pieces);
    return r;
}

// Shared by the LiveBody the test holds and the connection that writes it, so either may go first.
// The flags only ever turn from false to true.
struct LiveBody::State {
    QMutex mutex;
    QObject* connection = nullptr;                // the connection writing the body, on the server's thread
    std::function<void(const QByteArray&)> write; // called on that thread
    std::function<void()> end;                    // likewise
    std::vector<QByteArray> pending;              // pushed before the response started
    bool started = false;
    bool closed = false;
    bool gone = false;

    // Runs on the server's thread when the response head has been written.
    void attach(QObject* conn, std::function<void(const QByteArray&)> writer, std::function<void()> ender) {
        std::vector<QByteArray> early;
        bool closeNow = false;
        {
            QMutexLocker l(&mutex);
            connection = conn;
            write = std::move(writer);
            end = std::move(ender);
            started = true;
            early.swap(pending);
            closeNow = closed;
        }
        // Called with the mutex released, because a write that loses the socket can lead to
        // detach(), which takes the same non-recursive mutex. Order still holds: a push() made
        // since then is only queued to this thread and runs after this method returns.
        for (const QByteArray& d : early) write(d);
        // A close() that came before the start only set the flag, so the end is written here,
        // after the early data.
        if (closeNow) end();
    }
    // May run twice for one connection, from the disconnect and from the destructor. Once gone is
    // set, push() and close() do nothing.
    void detach() {
        QMutexLocker l(&mutex);
        connection = nullptr;
        gone = true;
    }
};

LiveBody::LiveBody() : _state(std::make_shared<State>()) {}
LiveBody::~LiveBody() = default;

// Data pushed before the response head is written waits in pending; data pushed after close() or
// after the client has left is dropped silently.
void LiveBody::push(const QByteArray& data) {
    QMutexLocker l(&_state->mutex);
    if (_state->closed || _state->gone) return;
    if (!_state->started) {
        _state->pending.push_back(data);
        return;
    }
    // Queued under the lock: the connection cannot go away before the call is posted,
    // and a call posted to a connection that is gone by then is dropped.
    auto state = _state;
    QMetaObject::invokeMethod(
        _state->connection,
        [state, data] {
            if (state->write) state->write(data);
        },
        Qt::QueuedConnection);
}

void LiveBody::close() {
    QMutexLocker l(&_state->mutex);
    if (_state->closed || _state->gone) return;
    _state->closed = true;
    if (!_state->started) return;
    auto state = _state;
    QMetaObject::invokeMethod(
        _state->connection,
        [state] {
            if (state->end) state->end();
        },
        Qt::QueuedConnection);
}

// False until the head has been written, so a test can wait on it to know that a client is
// connected to this body.
bool LiveBody::isOpen() const {
    QMutexLocker l(&_state->mutex);
    return _state->started && !_state->closed && !_state->gone;
}

FakeResponse FakeResponse::liveStream(std::shared_ptr<LiveBody> body, const QByteArray& contentType) {
    FakeResponse r;
    r.headers.emplace_back("Content-Type", contentType);
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.live = std::move(body);
    return r;
}

FakeResponse& FakeResponse::withHeader(const QByteArray& name, const QByteArray& value) {
    headers.emplace_back(name, value);
    return *this;
}

namespace {

// Used only when the response brings no reason of its own; a status not listed, such as 418, gives
// "418 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 529: return "Overloaded";
    default: return "Status";
    }
}

// One connection: parses requests one after another (keep-alive) and writes answers.
class Connection : public QObject {
public:
    // The connection is a child of its socket and is deleted along with it.
    Connection(QTcpSocket* socket, LoopbackHttpServer::Impl* server);
    ~Connection() override;

private:
    void onData();
    bool tryParse();
    void respond(RecordedRequest req);
    void writePieces(std::shared_ptr<FakeResponse> r, size_t index);
    void finishResponse(const FakeResponse& r);

    QTcpSocket* _socket;
    LoopbackHttpServer::Impl* _server;
    QByteArray _buffer;
    // True from the moment a request is parsed until its answer is finished; meanwhile further
    // requests stay in _buffer, so answers keep the order of the requests.
    bool _busy = false;
    bool _closeAfter = false;
    std::shared_ptr<LiveBody::State> _live; // the body being written as it is pushed
};

} // namespace

struct LoopbackHttpServer::Impl {
    QThread thread;
    QTcpServer* tcp = nullptr; // lives on `thread`
    quint16 port = 0;

    mutable QMutex mutex;
    std::vector<RecordedRequest> recorded;
    std::map<std::pair<QByteArray, QByteArray>, Handler> routes;
    std::map<std::pair<QByteArray, QByteArray>, std::deque<FakeResponse>> queued;
    Handler fallback;
    int closed = 0;

    // Records the request first, so even one that gets a 404 or no response is counted. Queued
    // answers come before routes, and in both the exact method comes before "*". With two answers
    // queued for a path that also has a route, the first two requests take the queue and the third
    // reaches the route.
    FakeResponse answer(const RecordedRequest& req) {
        Handler h;
        {
            QMutexLocker l(&mutex);
            recorded.push_back(req);
            for (const QByteArray& m : {req.method, QByteArray("*")}) {
                auto q = queued.find({m, req.path});
                if (q != queued.end() && !q->second.empty()) {
                    FakeResponse r = std::move(q->second.front());
                    q->second.pop_front();
                    return r;
                }
            }
            for (const QByteArray& m : {req.method, QByteArray("*")}) {
                auto it = routes.find({m, req.path});
                if (it != routes.end()) {
                    h = it->second;
                    break;
                }
            }
            if (!h) h = fallback;
        }
        // The handler is a copy and runs without the mutex, so it may itself call requests() or
        // enqueue() without a deadlock.
        if (!h) return FakeResponse::text("", 404);
        return h(req);
    }
};

namespace {

Connection::Connection(QTcpSocket* socket, LoopbackHttpServer::Impl* server)
    : QObject(socket), _socket(socket), _server(server) {
    // A streamed answer goes out a small piece at a time; held back for the
    // acknowledgement of the piece before (Nagle against a delayed ACK), a
    // piece reached the client a millisecond late, which no real model
    // server's stream does.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::onData);
    connect(socket, &QTcpSocket::disconnected, socket, [server] {
        QMutexLocker l(&server->mutex);
        ++server->closed;
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (_live) _live->detach();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

// Also covers a connection destroyed without a disconnect signal, so that a test still pushing to
// the body no longer posts to this object.
Connection::~Connection() {
    if (_live) _live->detach();
}

void Connection::onData() {
    _buffer += _socket->readAll();
    // An answer that finishes at once clears _busy within tryParse(), so several requests that
    // arrived together are handled in this one loop.
    while (!_busy && tryParse()) {}
}

// Returns true once a request has been taken from the buffer and passed on. An incomplete one
// leaves the buffer untouched and is parsed again from its start when more data arrives.
bool Connection::tryParse() {
    int headerEnd = _buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return false;
    QList<QByteArray> lines = _buffer.left(headerEnd).split('\n');
    RecordedRequest req;
    QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    if (start.size() < 2) {
        _socket->abort();
        return false;
    }
    req.method = start[0];
    req.target = start[1];
    // A request sent through this server as a proxy names its origin
    // ("http://host:port/path"): routes see the origin's path.
    QByteArray local = req.target;
    if (local.startsWith("http://") || local.startsWith("https://")) {
        // The search starts past the "//" of the scheme, so the slash found is the one that opens
        // the path; an origin without a path becomes "/". req.target keeps the full form.
        const qsizetype slash = local.indexOf('/', local.indexOf("//") + 2);
        local = slash < 0 ? QByteArray("/") : local.mid(slash);
    }
    int q = local.indexOf('?');
    req.path = q < 0 ? local : local.left(q);
    req.query = q < 0 ? QByteArray() : local.mid(q + 1);
    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i].trimmed();
        int c = line.indexOf(':');
        // Only the first colon splits, so "Host: localhost:80" keeps "localhost:80" as its value.
        // Lines without a colon or without a name are skipped.
        if (c > 0) req.headers.emplace_back(line.left(c).trimmed(), line.mid(c + 1).trimmed());
    }
    qsizetype pos = headerEnd + 4;
    if (req.header("Transfer-Encoding").toLower().contains("chunked")) {
        QByteArray body;
        for (;;) {
            int eol = _buffer.indexOf("\r\n", pos);
            if (eol < 0) return false;
            bool ok = false;
            // The size is hexadecimal and anything after a semicolon is an extension to ignore:
            // "1a;x=1" means 26 bytes.
            qsizetype size = _buffer.mid(pos, eol - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok) {
                _socket->abort();
                return false;
            }
            pos = eol + 2;
            if (size == 0) {
                int end = _buffer.indexOf("\r\n", pos);
                if (end < 0) return false;
                pos = end + 2;
                break;
            }
            // The 2 is the line break that closes each chunk: "hello" needs 7 bytes after its size
            // line before it can be taken.
            if (_buffer.size() < pos + size + 2) return false;
            body += _buffer.mid(pos, size);
            pos += size + 2;
        }
        req.body = body;
    } else {
        qsizetype len = req.header("Content-Length").toLongLong();
        if (_buffer.size() < pos + len) return false;
        req.body = _buffer.mid(pos, len);
        pos += len;
    }
    // Removes exactly this request; what is left is the beginning of the next one on the same
    // connection.
    _buffer.remove(0, pos);
    _closeAfter = req.header("Connection").toLower() == "close";
    // Must be set before respond(), which may finish the answer and clear it again before
    // returning.
    _busy = true;
    respond(std::move(req));
    return true;
}

void Connection::respond(RecordedRequest req) {
    // Shared, because the timers and callbacks below use the response after this method has
    // returned.
    auto r = std::make_shared<FakeResponse>(_server->answer(req));
    if (r->noResponse) return; // stays busy: the peer hangs
    QPointer<QTcpSocket> sock(_socket);
    // A HEAD answer carries the head a GET would get, without the body.
    const bool headOnly = req.method == "HEAD";
    auto start = [this, sock, r, headOnly] {
        if (!sock) return;
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(r->status) + " " + r->reason.value_or(reasonPhrase(r->status)) + "\r\n";
        for (const auto& [k, v] : r->headers) head += k + ": " + v + "\r\n";
        const bool streamed = !r->pieces.empty() || r->live;
        if (!streamed) {
            // For a HEAD request this is still the size of the body that is then left out.
            head += "Content-Length: " + QByteArray::number(r->body.size()) + "\r\n";
        } else if (r->chunkedEncoding) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            head += "Connection: close\r\n";
        }
        // A streamed answer without chunks already got this header above; the condition keeps it
        // from being sent twice.
        if (_closeAfter && (!streamed || r->chunkedEncoding)) head += "Connection: close\r\n";
        head += "\r\n";
        sock->write(head);
        if (!streamed || headOnly) {
            if (!headOnly) sock->write(r->body);
            sock->flush();
            finishResponse(*r);
            return;
        }
        // Sends the head now, so the client sees status and headers even while the first piece is
        // still to come.
        sock->flush();
        if (r->live) {
            _live = r->live->state();
            auto state = _live;
            _live->attach(
                this,
                [sock](const QByteArray& data) {
                    // An empty push must not be written: a chunk of size 0 would end the body.
                    // "hello" goes out as size 5, the text and a line break.
                    if (!sock || data.isEmpty()) return;
                    sock->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
                    sock->flush();
                },
                [this, sock, state, r] {
                    if (!sock || _live != state) return;
                    sock->write("0\r\n\r\n");
                    sock->flush();
                    // Let go before finishing, so that a later disconnect does not mark this
                    // completed body as gone.
                    _live.reset();
                    finishResponse(*r);
                });
            return;
        }
        writePieces(r, 0);
    };
    // The delay holds back the head as well as the body. The timer is tied to this connection and
    // is dropped if the connection is destroyed first.
    if (r->delayMs > 0) QTimer::singleShot(r->delayMs, this, start);
    else start();
}

// Writes the piece at index and calls itself for the next until none is left. Each delay counts
// from the piece before: with delays of 0 and 50, the second goes out 50 ms after the first.
void Connection::writePieces(std::shared_ptr<FakeResponse> r, size_t index) {
    QPointer<QTcpSocket> sock(_socket);
    if (!sock) return;
    if (index >= r->pieces.size()) {
        if (r->dropConnection) {
            // Flushed first because abort() discards what is still buffered. The closing chunk is
            // left out, so a client reading chunks sees a body cut short.
            sock->flush();
            sock->abort();
            return;
        }
        if (r->chunkedEncoding) sock->write("0\r\n\r\n");
        sock->flush();
        if (!r->chunkedEncoding) {
            // Without chunks only the closed connection tells the client that the body is over, so
            // no further request is served on it.
            sock->disconnectFromHost();
            return;
        }
        finishResponse(*r);
        return;
    }
    auto write = [this, sock, r, index] {
        if (!sock) return;
        const QByteArray& data = r->pieces[index].data;
        if (r->chunkedEncoding) {
            // An empty piece writes nothing here, but its delay still counts, so it acts as a
            // pause.
            if (!data.isEmpty()) sock->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        } else {
            sock->write(data);
        }
        sock->flush();
        writePieces(r, index + 1);
    };
    int delay = r->pieces[index].delayMs;
    if (delay > 0) QTimer::singleShot(delay, this, write);
    else write();
}

void Connection::finishResponse(const FakeResponse&) {
    _busy = false;
    if (_closeAfter) {
        _socket->disconnectFromHost();
        return;
    }
    // Bytes already read into the buffer raise no new readyRead, so a waiting request has to be
    // picked up here. The zero timer does so from the event loop instead of nesting inside
    // onData().
    if (!_buffer.isEmpty()) QTimer::singleShot(0, this, [this] { onData(); });
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer() : _d(std::make_unique<Impl>()) {
    _d->thread.setObjectName(QStringLiteral("loopback-http"));
    _d->thread.start();
    Impl* d = _d.get();
    auto* starter = new QObject;
    starter->moveToThread(&d->thread);
    // Creates the listener on the server's thread, so that its sockets and handlers run there. The
    // blocking call returns only once the port is known.
    QMetaObject::invokeMethod(
        starter,
        [d, starter] {
            d->tcp = new QTcpServer;
            QObject::connect(d->tcp, &QTcpServer::newConnection, d->tcp, [d] {
                while (QTcpSocket* s = d->tcp->nextPendingConnection()) new Connection(s, d);
            });
            // Port 0 lets the system choose a free one, so servers running side by side do not
            // collide.
            d->tcp->listen(QHostAddress::LocalHost, 0);
            d->port = d->tcp->serverPort();
            delete starter;
        },
        Qt::BlockingQueuedConnection);
}

// A fake whose handlers read its own members declares the server after them,
// so this runs before they are freed.
LoopbackHttpServer::~LoopbackHttpServer() {
    Impl* d = _d.get();
    auto* stopper = new QObject;
    stopper->moveToThread(&d->thread);
    // Handlers run on the server's thread, so this call starts only once the
    // one in flight has returned; no handler runs after it.
    QMetaObject::invokeMethod(
        stopper,
        [d, stopper] {
            d->tcp->close();
            // Accepted sockets are the listener's children; aborting them drops
            // held answers, pending timers and live bodies, and their clients
            // see the connection close.
            for (QTcpSocket* socket : d->tcp->findChildren<QTcpSocket*>()) socket->abort();
            delete d->tcp;
            d->tcp = nullptr;
            delete stopper;
        },
        Qt::BlockingQueuedConnection);
    d->thread.quit();
    // The thread has to be finished before Impl, which owns the QThread, is destroyed.
    d->thread.wait();
}

// Needs no lock: the port is set before the constructor returns and does not change afterwards.
quint16 LoopbackHttpServer::port() const { return _d->port; }
QString LoopbackHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_d->port); }

// The path must match exactly and is compared without its query. A second call with the same
// method and path replaces the first handler.
void LoopbackHttpServer::route(const QByteArray& method, const QByteArray& path, Handler handler) {
    QMutexLocker l(&_d->mutex);
    _d->routes[{method, path}] = std::move(handler);
}

void LoopbackHttpServer::enqueue(const QByteArray& method, const QByteArray& path, FakeResponse response) {
    QMutexLocker l(&_d->mutex);
    _d->queued[{method, path}].push_back(std::move(response));
}

void LoopbackHttpServer::setFallback(Handler handler) {
    QMutexLocker l(&_d->mutex);
    _d->fallback = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    QMutexLocker l(&_d->mutex);
    return _d->recorded;
}

RecordedRequest LoopbackHttpServer::lastRequest() const {
    QMutexLocker l(&_d->mutex);
    return _d->recorded.empty() ? RecordedRequest{} : _d->recorded.back();
}

int LoopbackHttpServer::requestCount() const {
    QMutexLocker l(&_d->mutex);
    return static_cast<int>(_d->recorded.size());
}

// Forgets only the records: routes, queued answers and the closed count stay, and
// waitForRequests() counts from 0 again.
void LoopbackHttpServer::clearRequests() {
    QMutexLocker l(&_d->mutex);
    _d->recorded.clear();
}

int LoopbackHttpServer::closedConnections() const {
    QMutexLocker l(&_d->mutex);
    return _d->closed;
}

// The count runs over the server's whole life: after two closed connections, waiting for one more
// takes n = 3.
bool LoopbackHttpServer::waitForClosedConnections(int n, int timeoutMs) const {
    return spinUntil([&] { return closedConnections() >= n; }, timeoutMs);
}

// A request counts as soon as it is parsed, so true does not mean that its answer has been sent.
bool LoopbackHttpServer::waitForRequests(int n, int timeoutMs) const {
    return spinUntil([&] { return requestCount() >= n; }, timeoutMs);
}

} // namespace test_support
