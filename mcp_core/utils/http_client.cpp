#include "mcp_core/utils/http_client.h"

#include "mcp_core/utils/network_library.h"
#include "mcp_core/utils/pinned_address.h"

#include <QIODevice>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>

namespace mcp_core {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// ---- headers -------------------------------------------------------------------------

QByteArray headerValue(const HttpHeaders& headers, QByteArrayView name) {
    for (const auto& [k, v] : headers)
        if (QByteArrayView(k).compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

bool hasHeader(const HttpHeaders& headers, QByteArrayView name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0; });
}

void removeHeader(HttpHeaders& headers, QByteArrayView name) {
    std::erase_if(headers,
                  [&](const auto& h) { return QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0; });
}

void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value) {
    for (auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            // Later duplicates would contradict the one just set.
            auto first = &h;
            std::erase_if(
                headers, [&](const auto& o) { return &o != first && o.first.compare(name, Qt::CaseInsensitive) == 0; });
            return;
        }
    }
    headers.emplace_back(name, value);
}

// ---- request and response ----------------------------------------------------------

HttpRequest HttpRequest::get(const QUrl& url) {
    HttpRequest r;
    r.url = url;
    return r;
}

HttpRequest HttpRequest::post(const QUrl& url, QByteArray body, const QByteArray& contentType) {
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", contentType);
    return r;
}

HttpRequest HttpRequest::postJson(const QUrl& url, const Json& body) {
    return post(url, QByteArray::fromStdString(body.dump()), "application/json");
}

HttpRequest& HttpRequest::withHeader(const QByteArray& name, const QByteArray& value) {
    setHeader(headers, name, value);
    return *this;
}

HttpRequest& HttpRequest::withTimeout(milliseconds t) {
    timeout = t;
    return *this;
}

Json HttpResponse::json() const {
    const QString decoded = decodeUtf8Strict(body);
    auto parsed = json::tryParse(decoded.toStdString());
    if (!parsed) throw HttpError::format(QStringLiteral("The response body is not JSON"));
    return *parsed;
}

QString HttpResponse::text() const { return decodeUtf8Strict(body); }

void HttpResponse::requireSuccess() const {
    if (!isSuccess()) throw HttpError::fromStatus(status, body);
}

// ---- retry policy ------------------------------------------------------------------

RetryPolicy RetryPolicy::standard() {
    RetryPolicy p;
    p.maxRetries = 3;
    p.initialDelay = 1000ms;
    p.maxDelay = 60000ms;
    p.jitter = 0.1;
    return p;
}

milliseconds RetryPolicy::delayFor(int retry, double unitRandom, std::optional<milliseconds> after) const {
    if (after) return std::clamp(*after, 0ms, maxDelay);
    const double base = static_cast<double>(initialDelay.count()) * std::pow(2.0, std::max(0, retry - 1));
    const double varied = base * (1.0 + jitter * (2.0 * unitRandom - 1.0));
    const double bounded =
        std::clamp(varied, static_cast<double>(initialDelay.count()), static_cast<double>(maxDelay.count()));
    return milliseconds(static_cast<long long>(std::llround(bounded)));
}

bool isRetryableStatus(int status) {
    return status == 408 || status == 409 || status == 429 || (status >= 500 && status <= 599);
}

bool isRetryableError(const HttpError& error, const RetryPolicy& policy) {
    switch (error.kind()) {
    case HttpErrorKind::ConnectionRefused:
    case HttpErrorKind::ConnectionClosed:
    case HttpErrorKind::Network: return true;
    case HttpErrorKind::Timeout: return policy.retryTimeouts;
    default: return false;
    }
}

std::optional<milliseconds> retryAfter(const HttpHeaders& headers) {
    const QByteArray v = headerValue(headers, "Retry-After").trimmed();
    if (v.isEmpty()) return std::nullopt;
    bool ok = false;
    const double seconds = v.toDouble(&ok);
    if (!ok || seconds < 0 || !std::isfinite(seconds)) return std::nullopt;
    return milliseconds(static_cast<long long>(seconds * 1000.0));
}

// ---- waiting -----------------------------------------------------------------------

namespace {

// The one coroutine waiting on some state, resumed by whoever changes it.
struct Waiter {
    std::coroutine_handle<> handle;
    void wake() {
        if (auto h = std::exchange(handle, {})) h.resume();
    }
};

struct Suspend {
    Waiter* w;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept {
        Q_ASSERT(!w->handle); // one reader at a time
        w->handle = h;
    }
    void await_resume() const noexcept {}
};

struct SleepState {
    Waiter waiter;
    QTimer timer;
    bool done = false;
    bool cancelled = false;
};

} // namespace

QCoro::Task<void> sleepFor(milliseconds duration, CancelToken cancel) {
    if (cancel.isCancelled()) throw HttpError::cancelled();
    auto st = std::make_shared<SleepState>();
    std::weak_ptr<SleepState> weak = st;
    st->timer.setSingleShot(true);
    QObject::connect(&st->timer, &QTimer::timeout, &st->timer, [weak] {
        if (auto s = weak.lock()) {
            s->done = true;
            s->waiter.wake();
        }
    });
    auto reg = cancel.onCancel([weak] {
        if (auto s = weak.lock()) {
            s->cancelled = true;
            s->timer.stop();
            s->waiter.wake();
        }
    });
    st->timer.start(duration);
    Suspend woken{&st->waiter};
    while (!st->done && !st->cancelled) co_await woken;
    if (st->cancelled) throw HttpError::cancelled();
}

// ---- the reply machinery -----------------------------------------------------------

namespace detail {

// The manager goes through the event loop: Qt may still hold posted events for
// its connection cache when the last client lets go of it.
struct LaterDelete {
    void operator()(QObject* nam) const { nam->deleteLater(); }
};

struct ClientCore {
    HttpClient::Options options;
    const NetworkHttpApi* api = nullptr;
    std::unique_ptr<QObject, LaterDelete> nam; // a QNetworkAccessManager of the client's thread

    // Made by the first request, so a client that never sends opens no network library;
    // throws HttpError::networkUnavailable when the library cannot be loaded.
    QObject* manager() {
        if (!nam) {
            api = &networkHttp();
            nam.reset(api->norbrel_network_http_make_manager(nullptr));
        }
        return nam.get();
    }

    double random() const { return options.random ? options.random() : QRandomGenerator::global()->generateDouble(); }
    QCoro::Task<void> sleep(milliseconds d, const CancelToken& c) const {
        return options.sleep ? options.sleep(d, c) : sleepFor(d, c);
    }
};

struct ReplyState {
    std::shared_ptr<ClientCore> core; // the manager outlives its replies
    const NetworkHttpApi* api = nullptr;
    QPointer<QIODevice> reply; // a QNetworkReply
    QUrl url;
    int status = 0;
    QByteArray reason;
    HttpHeaders headers;
    QByteArray buffer;
    bool headReceived = false;
    bool finished = false;
    std::optional<HttpError> error;
    bool deadlineCoversBody = true;
    bool followsRedirects = true;
    bool pinned = false; // the reply's URL holds the address (pinned_address.h); `url` keeps the name
    qint64 bodyLimit = 0;
    // A stream's reader takes the body from the reply itself, piece by piece as it asks:
    // what it has not asked for yet stays in the reply, whose bounded read buffer then
    // holds the peer back. Without it (send(), a stream with a body limit) every piece
    // is taken in as it arrives.
    bool readerPulls = false;
    qint64 bodyReceived = 0;
    bool bodyLimitExceeded = false;
    milliseconds deadlineLimit{0};
    milliseconds idleLimit{0};
    std::unique_ptr<QTimer> deadline;
    std::unique_ptr<QTimer> idle;
    CancelToken::Registration cancelReg;
    Waiter waiter;

    ~ReplyState() {
        stopTimers();
        cancelReg.reset();
        if (reply) {
            if (!finished) {
                finished = true;
                api->norbrel_network_http_abort(reply);
            }
            reply->deleteLater();
        }
    }

    void stopTimers() {
        if (deadline) deadline->stop();
        if (idle) idle->stop();
    }

    bool readHead() {
        if (headReceived || !reply) return headReceived;
        NetworkHttpHead head = api->norbrel_network_http_head(reply);
        if (!head.hasStatus) return false;
        status = head.status;
        // A redirect that will be followed is not the answer yet (Qt may announce its head
        // before it sets the redirection target; one it refuses ends the reply with an error).
        if (followsRedirects && status >= 300 && status <= 399 && !head.finished &&
            (head.hasRedirectTarget || hasHeader(head.headers, "Location")))
            return false;
        reason = std::move(head.reason);
        headers = std::move(head.headers);
        if (!pinned) url = head.url;
        headReceived = true;
        return true;
    }

    void onHead() {
        if (finished || !readHead()) return;
        if (!deadlineCoversBody && deadline) deadline->stop();
        if (idle && idleLimit > 0ms) idle->start(idleLimit);
        waiter.wake();
    }

    void onData() {
        if (finished || !reply) return;
        if (!headReceived) onHead();
        if (finished) return;
        if (!headReceived) {
            (void)reply->readAll(); // the body of a redirect being followed
            return;
        }
        if (readerPulls) {
            // The peer is not silent while its bytes wait for a busy reader: the idle
            // limit counts again once the reader has taken them (pull()).
            if (!waiter.handle) {
                if (idle && reply->bytesAvailable() > 0) idle->stop();
                return;
            }
            waiter.wake();
            return;
        }
        if (!take(reply->readAll())) return;
        if (idle && idleLimit > 0ms) idle->start(idleLimit);
        waiter.wake();
    }

    // The reader's next piece straight from the reply. One piece Qt holds is handed
    // over as it is, not copied. Empty when the reply holds nothing yet.
    QByteArray pull() {
        if (!reply || finished || !headReceived) return {};
        const qint64 available = reply->bytesAvailable();
        if (available <= 0) return {};
        QByteArray piece = reply->read(available);
        bodyReceived += piece.size();
        if (idle && idleLimit > 0ms) idle->start(idleLimit);
        return piece;
    }

    // Adds a piece of the body; false when it passes the limit, which ends the transfer.
    bool take(const QByteArray& piece) {
        bodyReceived += piece.size();
        if (bodyLimit > 0 && bodyReceived > bodyLimit) {
            bodyLimitExceeded = true;
            buffer.clear();
            abortWith(HttpError::format(QStringLiteral("The response body is larger than %1 bytes").arg(bodyLimit)));
            return false;
        }
        buffer += piece;
        return true;
    }

    void onFinished() {
        if (finished || !reply) return;
        readHead();
        if (!take(reply->readAll())) return;
        finished = true;
        stopTimers();
        const NetworkHttpHead head = api->norbrel_network_http_head(reply);
        const int n = head.error;
        // Qt flags 4xx and 5xx answers as errors (400 even as a protocol error); here they
        // are answers like any other. A transfer cut short keeps its transport error.
        const bool httpLevel = headReceived && status >= 400 && n >= 201 && n <= 499;
        if (n != 0 && !httpLevel) error = HttpError::fromNetwork(n, head.errorText, url); // 0: NoError
        cancelReg.reset();
        waiter.wake();
    }

    // Ends the transfer with `e`: the reply is aborted, so the peer sees the close.
    void abortWith(HttpError e) {
        if (finished) return;
        finished = true;
        error = std::move(e);
        if (error->kind() == HttpErrorKind::Cancelled) buffer.clear();
        stopTimers();
        // The engine leaves a reply alone that has finished or failed meanwhile.
        if (reply) api->norbrel_network_http_abort(reply);
        waiter.wake();
    }
};

namespace {

NetworkHttpRequest networkRequest(const HttpRequest& request, const std::optional<QString>& pinnedFor,
                                  bool ownConnection) {
    NetworkHttpRequest q;
    q.ownConnection = ownConnection;
    q.method = request.method.toUpper();
    q.url = request.url;
    for (const auto& [k, v] : request.headers) {
        // Qt writes the length of the body it is given; a stale one must not go out.
        if (k.compare("content-length", Qt::CaseInsensitive) == 0) continue;
        q.headers.emplace_back(k, v);
    }
    q.body = request.body;
    q.redirects = request.redirects == RedirectPolicy::AnyHostNoDowngrade ? NetworkRedirects::NoLessSafe
                  : request.redirects == RedirectPolicy::Manual           ? NetworkRedirects::Manual
                                                                          : NetworkRedirects::SameOrigin;
    q.maxRedirects = request.maxRedirects;
    // Sent to an address a check approved, for the name in its Host header: the certificate is
    // checked against that name, and no redirect is followed unchecked.
    if (pinnedFor) q.pinnedName = *pinnedFor;
    return q;
}

std::shared_ptr<ReplyState> start(const std::shared_ptr<ClientCore>& core, const HttpRequest& request,
                                  bool deadlineCoversBody, milliseconds idleLimit, const CancelToken& cancel,
                                  qint64 readBufferSize = 0) {
    if (cancel.isCancelled()) throw HttpError::cancelled();
    QObject* nam = core->manager();
    auto s = std::make_shared<ReplyState>();
    s->core = core;
    s->api = core->api;
    const std::optional<QString> pinnedFor = pinnedHostName(request.url, request.header("Host"));
    s->url = pinnedFor ? namedUrl(request.url, *pinnedFor) : request.url;
    s->pinned = pinnedFor.has_value();
    s->deadlineCoversBody = deadlineCoversBody;
    s->followsRedirects = request.redirects != RedirectPolicy::Manual && !s->pinned;
    s->deadlineLimit = request.timeout;
    s->idleLimit = idleLimit;
    std::weak_ptr<ReplyState> weak = s;

    NetworkHttpRequest q = networkRequest(request, pinnedFor, core->options.ownConnections);
    q.readBufferSize = readBufferSize;
    s->reply = s->api->norbrel_network_http_start(nam, q);
    QIODevice* r = s->reply;
    // Each handler holds the state while it runs: the coroutine it resumes may drop the
    // last other reference.
    NetworkHttpReplyEvents events;
    events.metaDataChanged = [weak] {
        if (auto st = weak.lock()) st->onHead();
    };
    events.finished = [weak] {
        if (auto st = weak.lock()) st->onFinished();
    };
    s->api->norbrel_network_http_on_events(r, r, std::move(events));
    QObject::connect(r, &QIODevice::readyRead, r, [weak] {
        if (auto st = weak.lock()) st->onData();
    });
    if (request.timeout > 0ms) {
        s->deadline = std::make_unique<QTimer>();
        s->deadline->setSingleShot(true);
        QObject::connect(s->deadline.get(), &QTimer::timeout, s->deadline.get(), [weak] {
            if (auto st = weak.lock()) st->abortWith(HttpError::timeout(st->deadlineLimit, st->url));
        });
        s->deadline->start(request.timeout);
    }
    if (idleLimit > 0ms) {
        s->idle = std::make_unique<QTimer>();
        s->idle->setSingleShot(true);
        QObject::connect(s->idle.get(), &QTimer::timeout, s->idle.get(), [weak] {
            if (auto st = weak.lock()) st->abortWith(HttpError::timeout(st->idleLimit, st->url, true));
        });
        s->idle->start(idleLimit);
    }
    s->cancelReg = cancel.onCancel([weak] {
        if (auto st = weak.lock()) st->abortWith(HttpError::cancelled());
    });
    return s;
}

QCoro::Task<HttpResponse> sendOnce(std::shared_ptr<ClientCore> core, const HttpRequest& request, CancelToken cancel) {
    auto s = start(core, request, true, 0ms, cancel);
    Suspend woken{&s->waiter};
    while (!s->finished) co_await woken;
    if (s->error) throw *s->error;
    HttpResponse r;
    r.status = s->status;
    r.reason = s->reason;
    r.headers = s->headers;
    r.body = std::move(s->buffer);
    s->buffer.clear();
    r.url = s->url;
    co_return r;
}

} // namespace
} // namespace detail

// ---- stream ------------------------------------------------------------------------

HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
    if (this != &other) {
        abort();
        _s = std::move(other._s);
    }
    return *this;
}

HttpStream::~HttpStream() { abort(); }

int HttpStream::status() const { return _s ? _s->status : 0; }
QByteArray HttpStream::reason() const { return _s ? _s->reason : QByteArray(); }
const HttpHeaders& HttpStream::headers() const {
    static const HttpHeaders none;
    return _s ? _s->headers : none;
}
QUrl HttpStream::url() const { return _s ? _s->url : QUrl(); }
bool HttpStream::bodyLimitExceeded() const { return _s && _s->bodyLimitExceeded; }

void HttpStream::abort() {
    // A next() left suspended by an abandoned task would otherwise keep the reply open.
    if (_s) _s->abortWith(HttpError::cancelled());
}

QCoro::Task<std::optional<QByteArray>> HttpStream::next() {
    auto s = _s;
    if (!s) co_return std::nullopt;
    for (;;) {
        if (!s->buffer.isEmpty()) {
            QByteArray piece = std::move(s->buffer);
            s->buffer.clear();
            co_return piece;
        }
        if (s->readerPulls) {
            if (QByteArray piece = s->pull(); !piece.isEmpty()) co_return piece;
        }
        if (s->finished) {
            if (s->error) throw *s->error;
            co_return std::nullopt;
        }
        // Waiting for the peer from here: its silence counts.
        if (s->readerPulls && s->idle && s->idleLimit > 0ms && !s->idle->isActive()) s->idle->start(s->idleLimit);
        Suspend woken{&s->waiter};
        co_await woken;
    }
}

QCoro::Task<QByteArray> HttpStream::readAll() {
    QByteArray all;
    while (true) {
        auto piece = co_await next();
        if (!piece) break;
        all += *piece;
    }
    co_return all;
}

QCoro::Task<void> HttpStream::requireSuccess() {
    if (isSuccess()) co_return;
    const QByteArray body = co_await readAll();
    throw HttpError::fromStatus(status(), body);
}

QCoro::Task<std::optional<SseEvent>> SseReader::next() {
    for (;;) {
        if (_pos < _ready.size()) {
            SseEvent e = std::move(_ready[_pos++]);
            co_return e;
        }
        if (_ended) co_return std::nullopt;
        auto piece = co_await _stream->next();
        _pos = 0;
        if (!piece) {
            _ready = _parser.finish();
            _ended = true;
        } else {
            _ready = _parser.feed(*piece);
        }
    }
}

QCoro::Task<std::optional<Json>> NdjsonReader::next() {
    for (;;) {
        if (auto v = _parser.next()) co_return v;
        if (_ended) co_return std::nullopt;
        auto piece = co_await _stream->next();
        if (!piece) {
            _parser.finish();
            _ended = true;
        } else {
            _parser.feed(*piece);
        }
    }
}

QCoro::Task<void> forEachSseEvent(HttpStream& stream, std::function<bool(const SseEvent&)> onEvent) {
    SseReader reader(stream);
    while (true) {
        auto e = co_await reader.next();
        if (!e) break;
        if (!onEvent(*e)) {
            stream.abort();
            co_return;
        }
    }
}

QCoro::Task<void> forEachNdjson(HttpStream& stream, std::function<bool(const Json&)> onValue) {
    NdjsonReader reader(stream);
    while (true) {
        auto v = co_await reader.next();
        if (!v) break;
        if (!onValue(*v)) {
            stream.abort();
            co_return;
        }
    }
}

// ---- client ------------------------------------------------------------------------

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : _core(std::make_shared<detail::ClientCore>()) {
    _core->options = std::move(options);
}

const HttpClient::Options& HttpClient::options() const { return _core->options; }

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, CancelToken cancel) {
    auto core = _core;
    // A broken install fails at once, not after the retries' waits.
    core->manager();
    const RetryPolicy& policy = core->options.retry;
    for (int attempt = 0;; ++attempt) {
        std::optional<HttpError> failure;
        HttpResponse response;
        try {
            response = co_await detail::sendOnce(core, request, cancel);
        } catch (const HttpError& e) {
            failure = e;
        }
        const bool again = attempt < policy.maxRetries &&
                           (failure ? isRetryableError(*failure, policy) : isRetryableStatus(response.status));
        if (!again) {
            if (failure) throw *failure;
            co_return response;
        }
        const auto wait =
            policy.delayFor(attempt + 1, core->random(), failure ? std::nullopt : retryAfter(response.headers));
        co_await core->sleep(wait, cancel);
    }
}

QCoro::Task<Json> HttpClient::sendJson(HttpRequest request, CancelToken cancel) {
    HttpResponse r = co_await send(std::move(request), std::move(cancel));
    r.requireSuccess();
    co_return r.json();
}

namespace {
constexpr qint64 kStreamReadBuffer = 1024 * 1024;
} // namespace

QCoro::Task<HttpStream> HttpClient::openStream(HttpRequest request, StreamOptions options, CancelToken cancel) {
    auto core = _core;
    const RetryPolicy& policy = core->options.retry;
    for (int attempt = 0;; ++attempt) {
        std::optional<HttpError> failure;
        HttpStream stream;
        {
            // Without a bound Qt's network thread hands over everything it has read, one queued
            // piece each; a fast peer then fills the event queue, and the loop that drains it
            // keeps the window from painting (a model download froze it this way).
            auto s = detail::start(core, request, false, options.idleTimeout, cancel, kStreamReadBuffer);
            s->bodyLimit = options.bodyLimit;
            // A limit is checked as the bytes arrive, so the transfer stops at once past it.
            s->readerPulls = options.bodyLimit <= 0;
            Suspend woken{&s->waiter};
            while (!s->headReceived && !s->finished) co_await woken;
            // Only a failure before any answer is tried again: once a head has come,
            // the request was answered, and a body cut short is that answer's failure
            // (its reader gets the error) — sending it again would ask the peer twice.
            // A redirect that was refused is no answer either.
            const bool redirect = s->status >= 300 && s->status <= 399;
            if (s->finished && s->error && (!s->headReceived || redirect)) failure = *s->error;
            else stream = HttpStream(std::move(s));
        }
        const bool again = attempt < policy.maxRetries &&
                           (failure ? isRetryableError(*failure, policy) : isRetryableStatus(stream.status()));
        if (!again) {
            if (failure) throw *failure;
            co_return stream;
        }
        const auto after = failure ? std::nullopt : retryAfter(stream.headers());
        if (!failure) {
            // An error answer is short; reading it out keeps the connection for the next try
            // (aborting a reply whose end is already queued also upsets Qt).
            try {
                (void)co_await stream.readAll();
            } catch (const HttpError& e) {
                if (e.kind() == HttpErrorKind::Cancelled) throw;
            }
        }
        stream.abort();
        const auto wait = policy.delayFor(attempt + 1, core->random(), after);
        co_await core->sleep(wait, cancel);
    }
}

} // namespace mcp_core
