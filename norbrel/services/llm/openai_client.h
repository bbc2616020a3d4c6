#pragma once
// The OpenAI-style chat-completions client of the application's gateway: the
// OpenAI path and every OpenAI-compatible endpoint speak through it. It builds
// the POST to "<base>/chat/completions" with the bearer key, tries again under
// its retry policy, and hands back the decoded answer or the stream's chunks.
// Below it sits a transport: the plain HTTP client for OpenAI itself, the
// request patch client for the compatible endpoints.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_fwd.h"
#include "mcp_core/utils/stream_parsers.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

// A response head and its body, read piece by piece: passed through from the
// network, re-emitted whole after a repair, or filtered line by line.
// Destroying it, or abort(), aborts a transfer that has not ended. Move-only.
class ChatHttpResponse {
public:
    // Rewrites the body of a streamed answer. feed() gets each network piece
    // and returns what is ready to pass on; finish() the rest at the end.
    class Filter {
    public:
        virtual ~Filter() = default;
        virtual QByteArray feed(QByteArrayView bytes) = 0;
        virtual QByteArray finish() = 0;
    };

    ChatHttpResponse() = default;
    ChatHttpResponse(ChatHttpResponse&&) noexcept = default;
    ChatHttpResponse& operator=(ChatHttpResponse&&) noexcept = default;

    // The body as it comes off the network.
    static ChatHttpResponse passThrough(mcp_core::HttpStream stream);
    // The head of `stream` (already read to its end) with `body` as the only piece.
    static ChatHttpResponse whole(const mcp_core::HttpStream& stream, QByteArray body);
    // Each piece of `stream` through `filter`.
    static ChatHttpResponse filtered(mcp_core::HttpStream stream, std::unique_ptr<Filter> filter);

    int status() const { return _status; }
    const QByteArray& reason() const { return _reason; }
    const mcp_core::HttpHeaders& headers() const { return _headers; }
    QByteArray header(QByteArrayView name) const { return mcp_core::headerValue(_headers, name); }
    const QUrl& url() const { return _url; }
    // Known only for a body that was read whole and re-emitted.
    std::optional<qint64> contentLength() const { return _contentLength; }
    bool isSuccess() const { return _status >= 200 && _status <= 299; }

    // The next piece; nullopt at the end. Throws HttpError.
    QCoro::Task<std::optional<QByteArray>> next();
    QCoro::Task<QByteArray> readAll();
    void abort() { _stream.abort(); }

private:
    enum class Mode { Pass, Whole, Filtered };
    void takeHead(const mcp_core::HttpStream& stream);

    Mode _mode = Mode::Pass;
    int _status = 0;
    QByteArray _reason;
    mcp_core::HttpHeaders _headers;
    QUrl _url;
    std::optional<qint64> _contentLength;
    mcp_core::HttpStream _stream;
    std::unique_ptr<Filter> _filter;
    QByteArray _whole;
    bool _ended = false;
};

// What the chat-completions client sends its requests through.
class ChatHttpTransport {
public:
    virtual ~ChatHttpTransport() = default;
    // Returns once the response head has arrived; every status is an answer.
    virtual QCoro::Task<ChatHttpResponse> send(mcp_core::HttpRequest request, mcp_core::StreamOptions options = {},
                                               mcp_core::CancelToken cancel = {}) = 0;
    virtual void close() {}
};

// Straight to the network.
class PlainChatTransport : public ChatHttpTransport {
public:
    explicit PlainChatTransport(mcp_core::HttpClient inner = mcp_core::HttpClient()) : _inner(std::move(inner)) {}
    QCoro::Task<ChatHttpResponse> send(mcp_core::HttpRequest request, mcp_core::StreamOptions options = {},
                                       mcp_core::CancelToken cancel = {}) override;

private:
    mcp_core::HttpClient _inner;
};

// "stop", "length", "toolCalls", "contentFilter", "functionCall" for the wire
// values; "unknown" for any other text.
QString openAIFinishReasonName(const QString& wire);

struct OpenAIChatClientOptions {
    QString apiKey;
    QString baseUrl; // requests go to this, without a trailing "/", and "/chat/completions"
    // Bounds the wait for a response head and every quiet spell of the body.
    std::chrono::milliseconds timeout{600000};
    mcp_core::RetryPolicy retry = mcp_core::RetryPolicy::standard();
    mcp_core::HttpHeaders headers;  // extra headers on every request
    mcp_core::SleepFunction sleep;  // the wait between tries; empty: a real timer
    std::function<double()> random; // [0, 1) for the jitter; empty: the global generator
};

// The chunks of a streamed chat completion, one decoded JSON object each.
// Destroying it, or cancel(), ends the transfer.
class OpenAIChatStream {
public:
    OpenAIChatStream() = default;
    explicit OpenAIChatStream(ChatHttpResponse response) : _response(std::move(response)) {}
    OpenAIChatStream(OpenAIChatStream&&) noexcept = default;
    OpenAIChatStream& operator=(OpenAIChatStream&&) noexcept = default;

    // The next chunk; nullopt after "[DONE]" or the end of the body. A data
    // line that is not a JSON object throws a Format HttpError, an error the
    // provider sent inside the stream its message. A body that carried chunks
    // and then ends with neither "[DONE]" nor a chunk naming its finish reason
    // was cut short (Qt may report a connection closed in the middle of a
    // chunked body as its end): that end throws HttpError::streamEnded, so
    // half an answer is never taken for the whole. A body without any chunk
    // ends quietly; its caller asks again in one piece.
    QCoro::Task<std::optional<mcp_core::Json>> next();
    void cancel();

private:
    ChatHttpResponse _response;
    mcp_core::SseParser _parser;
    std::vector<mcp_core::SseEvent> _ready;
    std::size_t _pos = 0;
    bool _ended = false;
    bool _finished = false;  // "[DONE]" or a finish reason came
    bool _chunks = false;    // a chunk came
    bool _bodyEnded = false; // the body ended (not a cancel)
};

class OpenAIChatClient {
public:
    OpenAIChatClient(OpenAIChatClientOptions options, std::shared_ptr<ChatHttpTransport> transport);

    const OpenAIChatClientOptions& options() const { return _options; }
    const QString& apiKey() const { return _options.apiKey; }
    const QString& baseUrl() const { return _options.baseUrl; }
    const std::shared_ptr<ChatHttpTransport>& transport() const { return _transport; }
    QUrl chatCompletionsUrl() const;

    // The answer's JSON object. A status outside 200..299 throws
    // HttpError::fromStatus (after the retries the policy allows).
    QCoro::Task<mcp_core::Json> createChatCompletion(mcp_core::Json body, mcp_core::CancelToken cancel = {});
    // The same request with "stream": true; returns once a successful head arrived.
    QCoro::Task<OpenAIChatStream> createChatCompletionStream(mcp_core::Json body, mcp_core::CancelToken cancel = {});

private:
    QCoro::Task<ChatHttpResponse> open(const mcp_core::Json& body, mcp_core::CancelToken cancel);

    OpenAIChatClientOptions _options;
    std::shared_ptr<ChatHttpTransport> _transport;
};

} // namespace norbrel
