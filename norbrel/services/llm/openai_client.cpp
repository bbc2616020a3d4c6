/*
 * Sends chat-completion requests with retries and reads the answers whole or as server-sent
 * events. OpenAIChatClient::open does the sending for both kinds of request and returns a
 * ChatHttpResponse, which hides whether the body is passed through, already read or filtered.
 * OpenAIChatStream pulls pieces from that response, parses them into events and yields one JSON
 * chunk per call until the stream ends.
 */
#include "norbrel/services/llm/openai_client.h"

#include <QRandomGenerator>

#include <exception>
#include <stdexcept>

namespace norbrel {

using mcp_core::HttpError;
using mcp_core::HttpRequest;
using mcp_core::HttpStream;
using mcp_core::Json;

// ---- response ----

void ChatHttpResponse::takeHead(const HttpStream& stream) {
    _status = stream.status();
    _reason = stream.reason();
    _headers = stream.headers();
    _url = stream.url();
}

ChatHttpResponse ChatHttpResponse::passThrough(HttpStream stream) {
    ChatHttpResponse r;
    // The head is copied before the stream is moved from; afterwards the moved-from object could
    // no longer be relied on for status or headers.
    r.takeHead(stream);
    r._mode = Mode::Pass;
    r._stream = std::move(stream);
    return r;
}

// The stream only lends its head here; the body was read by the caller, and the length is taken
// from those bytes rather than from a header.
ChatHttpResponse ChatHttpResponse::whole(const HttpStream& stream, QByteArray body) {
    ChatHttpResponse r;
    r.takeHead(stream);
    r._mode = Mode::Whole;
    r._contentLength = body.size();
    r._whole = std::move(body);
    return r;
}

ChatHttpResponse ChatHttpResponse::filtered(HttpStream stream, std::unique_ptr<Filter> filter) {
    ChatHttpResponse r;
    r.takeHead(stream);
    r._mode = Mode::Filtered;
    r._stream = std::move(stream);
    r._filter = std::move(filter);
    return r;
}

QCoro::Task<std::optional<QByteArray>> ChatHttpResponse::next() {
    switch (_mode) {
    case Mode::Whole:
        // The body is handed out once, as a single piece; an empty body gives no piece at all.
        if (_ended || _whole.isEmpty()) co_return std::nullopt;
        _ended = true;
        co_return std::move(_whole);
    case Mode::Pass: co_return co_await _stream.next();
    case Mode::Filtered:
        while (!_ended) {
            auto piece = co_await _stream.next();
            if (!piece) {
                _ended = true;
                // The filter may have held bytes back, so its rest goes out as the last piece.
                // With _ended set, the following call returns nullopt without touching the stream.
                QByteArray rest = _filter->finish();
                if (rest.isEmpty()) co_return std::nullopt;
                co_return rest;
            }
            QByteArray out = _filter->feed(*piece);
            // Empty output means that the filter is waiting for more input, not that the body has
            // ended, so the loop reads on.
            if (!out.isEmpty()) co_return out;
        }
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<QByteArray> ChatHttpResponse::readAll() {
    QByteArray all;
    while (true) {
        auto piece = co_await next();
        if (!piece) break;
        all += *piece;
    }
    co_return all;
}

QCoro::Task<ChatHttpResponse> PlainChatTransport::send(HttpRequest request, mcp_core::StreamOptions options,
                                                       mcp_core::CancelToken cancel) {
    HttpStream stream = co_await _inner.openStream(std::move(request), options, cancel);
    co_return ChatHttpResponse::passThrough(std::move(stream));
}

// Translates the wire names into the client's own, such as "tool_calls" into "toolCalls"; an
// unlisted text gives "unknown".
QString openAIFinishReasonName(const QString& wire) {
    if (wire == QLatin1String("stop")) return QStringLiteral("stop");
    if (wire == QLatin1String("length")) return QStringLiteral("length");
    if (wire == QLatin1String("tool_calls")) return QStringLiteral("toolCalls");
    if (wire == QLatin1String("content_filter")) return QStringLiteral("contentFilter");
    if (wire == QLatin1String("function_call")) return QStringLiteral("functionCall");
    return QStringLiteral("unknown");
}

// ---- stream ----

QCoro::Task<std::optional<Json>> OpenAIChatStream::next() {
    // Each round first serves the parsed events and only then reads another piece, since one piece
    // can hold several events or just a part of one.
    for (;;) {
        while (_pos < _ready.size()) {
            // The position moves on before the event is examined, so an event that throws is not
            // met again by a later call.
            const mcp_core::SseEvent event = std::move(_ready[_pos++]);
            // The end marker finishes the stream at once: events parsed after it are dropped and
            // the body is not read further.
            if (event.isDone()) {
                _ended = true;
                _finished = true;
                _ready.clear();
                _pos = 0;
                co_return std::nullopt;
            }
            if (event.data.trimmed().isEmpty()) continue;
            Json chunk = event.json();
            if (!chunk.is_object()) throw HttpError::format(QStringLiteral("A stream event is not a JSON object"));
            // An error can arrive inside a stream that began with a success status. Its "message"
            // text is preferred; otherwise the error's JSON is used, so a plain text keeps its
            // quotes.
            if (const auto error = chunk.find("error"); error != chunk.end() && !error->is_null()) {
                QString message;
                if (error->is_object())
                    if (const auto m = error->find("message"); m != error->end() && m->is_string())
                        message = mcp_core::toQ(m->get<std::string>());
                if (message.isEmpty()) message = QString::fromStdString(error->dump());
                throw std::runtime_error(message.toStdString());
            }
            _chunks = true;
            // A finish reason in any choice marks the answer as complete, which covers servers
            // that close without an end marker. Later chunks are still delivered.
            if (const auto choices = chunk.find("choices"); choices != chunk.end() && choices->is_array())
                for (const Json& choice : *choices)
                    if (const auto reason = choice.find("finish_reason");
                        choice.is_object() && reason != choice.end() && reason->is_string())
                        _finished = true;
            co_return chunk;
        }
        _ready.clear();
        _pos = 0;
        if (_ended) {
            // Chunks without a finish reason or end marker mean that the body broke off, and this
            // throws so that a partial answer is not taken for a whole one. A body without chunks
            // ends quietly.
            if (_chunks && !_finished && _bodyEnded) throw HttpError::streamEnded(_response.url());
            co_return std::nullopt;
        }
        auto piece = co_await _response.next();
        if (!piece) {
            _ended = true;
            _bodyEnded = true;
            // The parser may still hold an unfinished last event, so the loop goes round once more
            // to serve it before the end is reported.
            _ready = _parser.finish();
            continue;
        }
        _ready = _parser.feed(*piece);
    }
}

// Drops the waiting events and sets _ended, so a later next() returns nullopt without reading the
// aborted response.
void OpenAIChatStream::cancel() {
    _ended = true;
    _ready.clear();
    _pos = 0;
    _response.abort();
}

// ---- client ----

OpenAIChatClient::OpenAIChatClient(OpenAIChatClientOptions options, std::shared_ptr<ChatHttpTransport> transport)
    : _options(std::move(options)), _transport(std::move(transport)) {}

QUrl OpenAIChatClient::chatCompletionsUrl() const {
    // A base ending in "/v1//" gives "/v1/chat/completions".
    QString base = _options.baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + QStringLiteral("/chat/completions"));
}

QCoro::Task<ChatHttpResponse> OpenAIChatClient::open(const Json& body, mcp_core::CancelToken cancel) {
    HttpRequest request = HttpRequest::postJson(chatCompletionsUrl(), body);
    request.withHeader("Authorization", "Bearer " + _options.apiKey.toUtf8());
    for (const auto& [name, value] : _options.headers) request.withHeader(name, value);
    request.timeout = _options.timeout;
    mcp_core::StreamOptions streamOptions;
    streamOptions.idleTimeout = _options.timeout;

    const auto& policy = _options.retry;
    // retry numbers the retry that would follow this attempt. With maxRetries at 2, the attempts
    // run with 1, 2 and 3, and the third may not be repeated, so at most three requests go out.
    for (int retry = 1;; ++retry) {
        const bool mayRetry = retry <= policy.maxRetries;
        std::optional<ChatHttpResponse> response;
        // The exception is kept for after the handler, because C++ does not allow co_await inside
        // a catch block and the wait before the next try needs it.
        std::exception_ptr failure;
        bool retryable = false;
        try {
            // The request is passed as a copy, since a later round may have to send it again.
            response.emplace(co_await _transport->send(request, streamOptions, cancel));
        } catch (const HttpError& e) {
            failure = std::current_exception();
            // Only an HttpError can lead to another try; any other exception is rethrown at once.
            retryable = mayRetry && mcp_core::isRetryableError(e, policy);
        } catch (...) {
            failure = std::current_exception();
        }
        std::optional<std::chrono::milliseconds> serverWait;
        if (failure) {
            if (!retryable) std::rethrow_exception(failure);
        } else if (response->isSuccess()) {
            co_return std::move(*response);
        } else if (mayRetry && mcp_core::isRetryableStatus(response->status())) {
            serverWait = mcp_core::retryAfter(response->headers());
            // Read to its end (error answers are short) rather than aborted:
            // the connection stays usable for the next try.
            try {
                co_await response->readAll();
            } catch (const HttpError&) {
                // The next try starts afresh either way.
            }
        } else {
            // Reached with a status that is not retryable or when the retries are used up; the
            // answer's body goes into the error.
            const QByteArray answer = co_await response->readAll();
            throw HttpError::fromStatus(response->status(), answer);
        }
        // An injected random source or sleep replaces the built-in one, which makes the delays
        // controllable from outside.
        const double unit = _options.random ? _options.random() : QRandomGenerator::global()->generateDouble();
        const auto wait = policy.delayFor(retry, unit, serverWait);
        if (_options.sleep) co_await _options.sleep(wait, cancel);
        else co_await mcp_core::sleepFor(wait, cancel);
    }
}

QCoro::Task<Json> OpenAIChatClient::createChatCompletion(Json body, mcp_core::CancelToken cancel) {
    ChatHttpResponse response = co_await open(body, cancel);
    const QByteArray raw = co_await response.readAll();
    // Parsing with exceptions turned off gives a discarded value for broken JSON, so it ends in
    // the same HttpError as valid JSON that is not an object.
    Json answer = Json::parse(mcp_core::toStd(mcp_core::decodeUtf8Strict(raw)), nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        throw HttpError::format(QStringLiteral("The chat completion is not a JSON object"));
    co_return answer;
}

QCoro::Task<OpenAIChatStream> OpenAIChatClient::createChatCompletionStream(Json body, mcp_core::CancelToken cancel) {
    // The body is this coroutine's own copy, so setting the flag does not alter the caller's
    // object.
    body["stream"] = true;
    ChatHttpResponse response = co_await open(body, cancel);
    co_return OpenAIChatStream(std::move(response));
}

} // namespace norbrel
