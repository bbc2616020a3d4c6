#pragma once
// The errors of the HTTP layer and the one place their texts are made.
//
// Code above the transport decides by substring what kind of failure it saw
// (a refused, reset or closed connection holds "Connection", a socket error
// "SocketException", an expired time-out "TimeoutException", a failed name
// resolution "Failed host lookup"), so every text is formed here and nowhere
// else.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <stdexcept>

#include "mcp_core/utils/error_text.h"

namespace mcp_core {

enum class HttpErrorKind {
    Timeout,           // the request's own time-out or the stream's idle limit ran out
    ConnectionRefused, // nobody listens at the address
    ConnectionClosed,  // the peer closed or reset the connection
    HostLookup,        // the name could not be resolved
    Network,           // any other socket or network failure
    Tls,               // the TLS handshake failed
    Protocol,          // the peer spoke broken HTTP, or a redirect was refused
    Status,            // an answer with a status outside 200..299 (see fromStatus)
    Cancelled,         // the caller cancelled the request
    Format,            // an answer that could not be decoded (UTF-8, JSON)
};

class HttpError : public SelfDescribedError {
public:
    HttpError(HttpErrorKind kind, const QString& text, int status = 0, QByteArray body = {});

    HttpErrorKind kind() const { return _kind; }
    QString text() const { return _text; }
    int status() const { return _status; }           // HTTP status for Status errors, else 0
    const QByteArray& body() const { return _body; } // the answer's body for Status errors

    // "TimeoutException after 10s: No response from 127.0.0.1:8080"; with `idle`
    // "... No data received from ...".
    static HttpError timeout(std::chrono::milliseconds after, const QUrl& url, bool idle = false);
    // "CancelledException: Request cancelled"
    static HttpError cancelled();
    // "HttpException: HTTP 429 TooManyRequests: <body, at most 2000 characters>"
    static HttpError fromStatus(int status, const QByteArray& body);
    // The mapping of Qt's network error codes (a QNetworkReply::NetworkError) to the texts above.
    static HttpError fromNetwork(int code, const QString& qtText, const QUrl& url);
    // "FormatException: <detail>"
    static HttpError format(const QString& detail);
    // "SocketException: Connection closed before the answer arrived (127.0.0.1:8080)": an
    // event stream that ended, and could not be resumed, before it carried the answer.
    static HttpError streamEnded(const QUrl& url);
    // "SocketException: The network library could not be loaded: <the loader's words>": a
    // broken install, whose requests all fail so.
    static HttpError networkUnavailable(const QString& loaderText);

private:
    HttpErrorKind _kind;
    QString _text;
    int _status;
    QByteArray _body;
};

// The status written as one word, the way error texts carry it ("UnprocessableEntity",
// "TooManyRequests", "Overloaded" for 529); "Status" followed by the code when unknown.
QString httpStatusName(int status);

// "host:port" of a URL, as error texts name the peer (no path or query, which may hold keys).
QString endpointText(const QUrl& url);

// Strict UTF-8 decoding of an answer body; throws a Format HttpError on a malformed sequence.
QString decodeUtf8Strict(const QByteArray& bytes);

} // namespace mcp_core
