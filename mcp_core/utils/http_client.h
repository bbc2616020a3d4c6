#pragma once
// The one HTTP client layer under every model provider and remote service:
// JSON requests with headers and a time-out, answers streamed as they arrive
// (server-sent events, NDJSON) with an idle limit, the providers' retry policy,
// and real cancellation. A time-out, the idle limit and a cancel all abort the
// network reply, so the peer sees the connection close.
//
// Every failure is an HttpError (http_error.h) whose text later code matches.
// Use a client on the thread that created it; copies share one connection pool.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/http_error.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/stream_parsers.h"

#include <QCoroTask>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mcp_core {

using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

// Case-insensitive header helpers; headerValue gives an empty array when absent.
QByteArray headerValue(const HttpHeaders& headers, QByteArrayView name);
bool hasHeader(const HttpHeaders& headers, QByteArrayView name);
void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value); // replaces
void removeHeader(HttpHeaders& headers, QByteArrayView name);

// Which redirects a request follows. Headers carry credentials, so by default a
// redirect is followed only to the same origin; a download of public files may
// follow one to any host, but never from https to http. With Manual none is
// followed: the 3xx answer is the response, for callers that check every hop.
enum class RedirectPolicy { SameOrigin, AnyHostNoDowngrade, Manual };

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers; // sent in this order; a Content-Length given here is ignored
    QByteArray body;
    // send(): the whole exchange; openStream(): until the response head has arrived.
    // Zero: no limit.
    std::chrono::milliseconds timeout{0};
    RedirectPolicy redirects = RedirectPolicy::SameOrigin;
    // The most redirects followed; one more fails with a Protocol HttpError. Negative: Qt's default.
    int maxRedirects = -1;

    static HttpRequest get(const QUrl& url);
    static HttpRequest post(const QUrl& url, QByteArray body, const QByteArray& contentType);
    // The body is the JSON text with its key order; Content-Type application/json.
    static HttpRequest postJson(const QUrl& url, const Json& body);

    HttpRequest& withHeader(const QByteArray& name, const QByteArray& value); // replaces
    HttpRequest& withTimeout(std::chrono::milliseconds t);
    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }
};

struct HttpResponse {
    int status = 0;
    QByteArray reason;
    HttpHeaders headers;
    QByteArray body;
    QUrl url; // after redirects

    bool isSuccess() const { return status >= 200 && status <= 299; }
    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }
    // The body as JSON; a Format HttpError when it is not JSON or not valid UTF-8.
    Json json() const;
    // The body as text; a Format HttpError when it is not valid UTF-8.
    QString text() const;
    // Throws HttpError::fromStatus unless the status is in 200..299.
    void requireSuccess() const;
};

// Which failures are tried again and how long to wait between the tries.
struct RetryPolicy {
    int maxRetries = 0; // further tries after the first
    std::chrono::milliseconds initialDelay{1000};
    std::chrono::milliseconds maxDelay{60000};
    double jitter = 0.1;        // each wait varies by up to this fraction
    bool retryTimeouts = false; // a time-out already waited the whole limit, so not by default

    static RetryPolicy none() { return {}; }
    // The providers' policy: 3 retries, waits doubling from 1 s up to 60 s, jitter 0.1.
    static RetryPolicy standard();

    // The wait before retry number `retry` (1 for the first retry): initialDelay doubled
    // per retry, varied by +-jitter with `unitRandom` in [0, 1), kept within
    // initialDelay..maxDelay. A server's Retry-After (seconds) takes the place of the
    // computed wait, capped at maxDelay.
    std::chrono::milliseconds delayFor(int retry, double unitRandom,
                                       std::optional<std::chrono::milliseconds> retryAfter = std::nullopt) const;
};

// 408, 409, 429 and every 5xx (529 "overloaded" included) are worth another try; other
// statuses are the caller's mistake and are not retried.
bool isRetryableStatus(int status);
// Refused, closed and other network failures are retried; time-outs only when the policy
// says so; host lookup, TLS, protocol, status, format failures and cancels never.
bool isRetryableError(const HttpError& error, const RetryPolicy& policy);
// The Retry-After header in seconds (a number; dates are ignored).
std::optional<std::chrono::milliseconds> retryAfter(const HttpHeaders& headers);

// Waits, unless cancelled first: then throws HttpError::cancelled().
using SleepFunction = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancelToken)>;
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, CancelToken cancel = {});

struct StreamOptions {
    // The longest quiet time allowed from the start of the request to the head and between
    // two pieces of the body; when it passes, the reply is aborted and the stream fails with
    // a Timeout HttpError ("No data received"). Zero: no limit.
    std::chrono::milliseconds idleTimeout{0};
    // The most body bytes taken in; one more aborts the reply at once (the peer sees the
    // close, nothing more is buffered) and the stream fails with a Format HttpError, with
    // bodyLimitExceeded() set. Zero: no limit.
    qint64 bodyLimit = 0;
};

namespace detail {
struct ReplyState;
struct ClientCore;
} // namespace detail

// A response whose body is read as it arrives. Destroying it, or abort(), aborts the
// reply when the body has not ended. Move-only.
class HttpStream {
public:
    HttpStream() = default;
    HttpStream(HttpStream&&) noexcept = default;
    HttpStream& operator=(HttpStream&&) noexcept;
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;
    ~HttpStream();

    int status() const;
    QByteArray reason() const;
    const HttpHeaders& headers() const;
    QByteArray header(QByteArrayView name) const { return headerValue(headers(), name); }
    QUrl url() const;
    bool isSuccess() const { return status() >= 200 && status() <= 299; }
    // The body grew past StreamOptions::bodyLimit and the transfer was stopped.
    bool bodyLimitExceeded() const;

    // The next piece of the body as it came off the network; nullopt once the body has
    // ended. Throws HttpError on a failure, the idle limit or a cancel. Without a body
    // limit, what the reader has not asked for yet waits in the network layer's bounded
    // buffer, which holds the peer back; the idle limit does not count that wait.
    QCoro::Task<std::optional<QByteArray>> next();
    // The rest of the body.
    QCoro::Task<QByteArray> readAll();
    // For an answer outside 200..299: reads its body and throws HttpError::fromStatus.
    QCoro::Task<void> requireSuccess();
    // Stops the transfer now; a pending or later next() throws the cancel error.
    void abort();
    bool isOpen() const { return static_cast<bool>(_s); }

private:
    friend class HttpClient;
    explicit HttpStream(std::shared_ptr<detail::ReplyState> s) : _s(std::move(s)) {}
    std::shared_ptr<detail::ReplyState> _s;
};

// Server-sent events pulled from a stream: next() gives the events one by one, nullopt
// at the end. The stream must outlive the reader.
class SseReader {
public:
    explicit SseReader(HttpStream& stream) : _stream(&stream) {}
    QCoro::Task<std::optional<SseEvent>> next();

private:
    HttpStream* _stream;
    SseParser _parser;
    std::vector<SseEvent> _ready;
    size_t _pos = 0;
    bool _ended = false;
};

// NDJSON values pulled from a stream, one per line.
class NdjsonReader {
public:
    explicit NdjsonReader(HttpStream& stream) : _stream(&stream) {}
    QCoro::Task<std::optional<Json>> next();

private:
    HttpStream* _stream;
    NdjsonParser _parser;
    bool _ended = false;
};

// Callback forms: the callback returns false to stop early, which aborts the stream.
QCoro::Task<void> forEachSseEvent(HttpStream& stream, std::function<bool(const SseEvent&)> onEvent);
QCoro::Task<void> forEachNdjson(HttpStream& stream, std::function<bool(const Json&)> onValue);

class HttpClient {
public:
    struct Options {
        RetryPolicy retry;
        SleepFunction sleep;            // empty: sleepFor (a real timer)
        std::function<double()> random; // [0, 1) for the jitter; empty: the global generator
        // Requests may go over HTTP/1.1 connections of the network library's own
        // where those behave as Qt's would (network_http_connection.h): many small
        // exchanges with one server then cost about what the wire does.
        bool ownConnections = false;
    };

    HttpClient();
    explicit HttpClient(Options options);

    const Options& options() const;

    // One request. Every HTTP status is an answer (the caller decides; see
    // HttpResponse::requireSuccess); transport failures, the time-out and a cancel throw
    // HttpError. Retryable statuses and failures are tried again under the retry policy;
    // after the last try its answer is returned or its failure thrown.
    QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken cancel = {});
    // send(), then the answer's JSON; a status outside 200..299 throws HttpError::fromStatus.
    QCoro::Task<Json> sendJson(HttpRequest request, CancelToken cancel = {});
    // Sends the request and returns once the response head has arrived. Retries happen only
    // before that point (a retryable status or failure), never once the body is flowing.
    QCoro::Task<HttpStream> openStream(HttpRequest request, StreamOptions options = {}, CancelToken cancel = {});

private:
    std::shared_ptr<detail::ClientCore> _core;
};

} // namespace mcp_core
