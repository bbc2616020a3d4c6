#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 for fakes of remote services.
// It runs on its own thread, so a client may block while it answers; handlers
// are called on that thread. A response body can be written in explicit pieces
// with delays, so a stream can be cut at chosen bytes.

#include "mcp_core/utils/json_fwd.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace test_support {

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // as sent: path and query (the whole URL when sent through a proxy)
    QByteArray path;   // without the query, not decoded; the URL's path when sent through a proxy
    QByteArray query;  // without "?", not decoded
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    nlohmann::ordered_json json() const;             // the body parsed; throws on bad JSON
    QString queryValue(const QString& key) const;    // decoded
};

struct Piece {
    QByteArray data;
    int delayMs = 0; // wait before writing this piece
};

// A response body written while the connection stays open: what is pushed, from
// any thread, goes out at once and in order (chunked), until close() or until
// the client goes away. Pushes before the response has started are kept.
class LiveBody {
public:
    LiveBody();
    ~LiveBody();
    LiveBody(const LiveBody&) = delete;
    LiveBody& operator=(const LiveBody&) = delete;

    void push(const QByteArray& data);
    void close();        // ends the body; the connection serves the next request
    bool isOpen() const; // started, not closed, and the client is still there

    struct State;
    std::shared_ptr<State> state() const { return _state; }

private:
    std::shared_ptr<State> _state;
};

struct FakeResponse {
    int status = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;                  // written whole with Content-Length, when `pieces` is empty
    std::vector<Piece> pieces;        // written one by one, each flushed
    bool chunkedEncoding = true;      // pieces framed as Transfer-Encoding: chunked; else ended by closing
    bool dropConnection = false;      // close right after the pieces without ending the body
    int delayMs = 0;                  // wait before the status line
    bool noResponse = false;          // read the request, never answer (a hung peer)
    std::shared_ptr<LiveBody> live;   // the body is written as it is pushed (see LiveBody)
    std::optional<QByteArray> reason; // the status line's reason phrase; default: the usual one for the status

    static FakeResponse json(const nlohmann::ordered_json& body, int status = 200);
    static FakeResponse text(const QByteArray& body, int status = 200,
                             const QByteArray& contentType = "text/plain; charset=utf-8");
    // Server-sent events: each piece is written as given (include "data: ...\n\n" yourself).
    static FakeResponse stream(std::vector<Piece> pieces, const QByteArray& contentType = "text/event-stream");
    static FakeResponse liveStream(std::shared_ptr<LiveBody> body, const QByteArray& contentType = "text/event-stream");
    FakeResponse& withHeader(const QByteArray& name, const QByteArray& value);
};

using Handler = std::function<FakeResponse(const RecordedRequest&)>;

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"

    // A handler for a method ("*" for any) and an exact path (query ignored).
    void route(const QByteArray& method, const QByteArray& path, Handler handler);
    // One-shot answers, used in order before the routes for the same method and path.
    void enqueue(const QByteArray& method, const QByteArray& path, FakeResponse response);
    // Answer for everything else (default: 404 with an empty body).
    void setFallback(Handler handler);

    std::vector<RecordedRequest> requests() const;
    RecordedRequest lastRequest() const;
    int requestCount() const;
    void clearRequests();
    // Waits (spinning the caller's event loop) until n requests have arrived.
    bool waitForRequests(int n, int timeoutMs = 5000) const;
    // Connections that have closed so far, by either side (a client that aborts shows here).
    int closedConnections() const;
    bool waitForClosedConnections(int n, int timeoutMs = 5000) const;

    struct Impl;

private:
    std::unique_ptr<Impl> _d;
};

} // namespace test_support
