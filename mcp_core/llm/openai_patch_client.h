#pragma once
// The transport under every OpenAI-style client of the library gateway. It bounds
// the wait for a response head, repairs chat-completion requests that
// OpenAI-compatible servers tend to reject (null content, tool results without
// the call they answer, Mistral's image parts) and answers the client would fail
// to read (token details that are not integers, content sent as a list of parts,
// tool calls without a type). Everything else passes untouched.
//
// Streamed answers are repaired line by line. A line is decoded only once it is
// complete, so a character whose bytes the network split between two pieces
// arrives intact; a piece is passed on as soon as its complete lines are.

#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/stream_parsers.h"

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace mcp_core {

// A response head and its body, read piece by piece. Destroying it, or abort(),
// aborts a transfer that has not ended. Move-only.
class PatchedResponse {
public:
    PatchedResponse() = default;
    PatchedResponse(PatchedResponse&&) noexcept = default;
    PatchedResponse& operator=(PatchedResponse&&) noexcept = default;

    int status() const { return _status; }
    const QByteArray& reason() const { return _reason; }
    const HttpHeaders& headers() const { return _headers; }
    QByteArray header(QByteArrayView name) const { return headerValue(_headers, name); }
    const QUrl& url() const { return _url; }
    // Known only for an answer that was read whole and re-emitted.
    std::optional<qint64> contentLength() const { return _contentLength; }
    bool isSuccess() const { return _status >= 200 && _status <= 299; }

    // The next piece; nullopt at the end. Throws HttpError.
    QCoro::Task<std::optional<QByteArray>> next();
    QCoro::Task<QByteArray> readAll();
    // For an answer outside 200..299: reads its body and throws HttpError::fromStatus.
    QCoro::Task<void> requireSuccess();
    void abort() { _stream.abort(); }

private:
    friend class _OpenAiCompatiblePatchClient;
    enum class Mode { Pass, Whole, Lines };

    class LineFilter {
    public:
        QByteArray feed(QByteArrayView bytes);
        QByteArray finish();

    private:
        LineSplitter _lines{true};
    };

    Mode _mode = Mode::Pass;
    int _status = 0;
    QByteArray _reason;
    HttpHeaders _headers;
    QUrl _url;
    std::optional<qint64> _contentLength;
    HttpStream _stream;
    QByteArray _whole;
    bool _wholeTaken = false;
    bool _ended = false;
    LineFilter _filter;
};

class _OpenAiCompatiblePatchClient {
public:
    // `timeout` bounds the wait for each response head (and, for an answer that is not a
    // stream, each quiet spell while its body arrives).
    _OpenAiCompatiblePatchClient(HttpClient inner, std::chrono::milliseconds timeout, bool mistral = false);
    virtual ~_OpenAiCompatiblePatchClient() = default;

    bool isMistral() const { return _mistral; }
    std::chrono::milliseconds timeout() const { return _timeout; }

    // The one operation the chat-completions client calls. `streamOptions` set the idle
    // limit of a streamed answer.
    QCoro::Task<PatchedResponse> send(HttpRequest request, StreamOptions streamOptions = {}, CancelToken cancel = {});
    // Nothing to release beyond what the inner client frees when it goes; kept for callers
    // that end a client explicitly.
    void close() {}

    // Returns the object with "messages" repaired; throws when a matched assistant
    // message's "tool_calls" is present but not a list.
    static Json _sanitizeOpenAiCompatibleChatRequest(Json request, bool mistral);
    // Each changes its argument in place and tells whether anything changed.
    static bool _sanitizeResponseMap(Json& answer);
    static bool _sanitizeChoices(Json& choices);
    static bool _sanitizeUsage(Json& answerOrChunk);
    // One stream line (with or without its "\n"), repaired when it is a data line whose
    // JSON needed it; otherwise the bytes as they came.
    static QByteArray _filterEventLine(const QByteArray& line);

private:
    HttpClient _inner;
    std::chrono::milliseconds _timeout;
    bool _mistral;
};

// Mistral's transport: the same client with the Mistral request repairs on.
class _MistralPatchClient : public _OpenAiCompatiblePatchClient {
public:
    _MistralPatchClient(HttpClient inner, std::chrono::milliseconds timeout)
        : _OpenAiCompatiblePatchClient(std::move(inner), timeout, true) {}
};

} // namespace mcp_core
