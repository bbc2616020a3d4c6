/*
 * Turns statuses, Qt error numbers and locally detected conditions into HttpError values. Each
 * factory pairs a kind, which the retry rules look at, with a text opening in an exception-like
 * word such as "SocketException: ", which later code matches. Qt failures come in through two
 * separate mappings, one for network reply codes and one for socket codes, because the two enums
 * number their errors differently. Both word the shared cases alike, so a change to one text
 * belongs in the other too.
 */
#include "mcp_core/utils/http_error.h"
#include "mcp_core/utils/socket_error.h"

#include <QNetworkReply>
#include <QStringDecoder>

namespace mcp_core {

namespace {

// Whole seconds print as an integer, other values with up to six significant digits: 30000 ms
// gives "30s", 1500 ms gives "1.5s".
QString secondsText(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return QString::number(ms.count() / 1000) + QLatin1Char('s');
    return QString::number(static_cast<double>(ms.count()) / 1000.0, 'g', 6) + QLatin1Char('s');
}

// Decodes leniently, so a malformed error body still yields a message instead of a second failure.
// Trimming comes before the length test, so a body of only whitespace gives an empty excerpt.
QString bodyExcerpt(const QByteArray& body) {
    constexpr qsizetype limit = 2000;
    QString text = QString::fromUtf8(body).trimmed();
    if (text.size() > limit) text = text.left(limit) + QStringLiteral("...");
    return text;
}

} // namespace

// The base class gets the text as UTF-8 while _text keeps the QString.
HttpError::HttpError(HttpErrorKind kind, const QString& text, int status, QByteArray body)
    : SelfDescribedError(text.toStdString()), _kind(kind), _text(text), _status(status), _body(std::move(body)) {}

// With 30000 ms, not idle, and an https URL without a port, the text reads "TimeoutException after
// 30s: No response from host:443".
HttpError HttpError::timeout(std::chrono::milliseconds after, const QUrl& url, bool idle) {
    const QString what = idle ? QStringLiteral("No data received from ") : QStringLiteral("No response from ");
    return HttpError(
        HttpErrorKind::Timeout,
        QStringLiteral("TimeoutException after %1: %2%3").arg(secondsText(after), what, endpointText(url)));
}

HttpError HttpError::cancelled() {
    return HttpError(HttpErrorKind::Cancelled, QStringLiteral("CancelledException: Request cancelled"));
}

// The text carries only the excerpt, but the error keeps the whole body for callers that parse it.
// The excerpt is appended, not passed through arg(), so a "%1" inside a server's answer stays as
// it is. A 404 with the body " missing " gives "HttpException: HTTP 404 NotFound: missing"; with
// an empty body the colon is left out as well.
HttpError HttpError::fromStatus(int status, const QByteArray& body) {
    QString text = QStringLiteral("HttpException: HTTP %1 %2").arg(status).arg(httpStatusName(status));
    const QString excerpt = bodyExcerpt(body);
    if (!excerpt.isEmpty()) text += QStringLiteral(": ") + excerpt;
    return HttpError(HttpErrorKind::Status, text, status, body);
}

HttpError HttpError::format(const QString& detail) {
    return HttpError(HttpErrorKind::Format, QStringLiteral("FormatException: ") + detail);
}

HttpError HttpError::streamEnded(const QUrl& url) {
    return HttpError(
        HttpErrorKind::ConnectionClosed,
        QStringLiteral("SocketException: Connection closed before the answer arrived (%1)").arg(endpointText(url)));
}

HttpError HttpError::networkUnavailable(const QString& loaderText) {
    return HttpError(HttpErrorKind::Network,
                     QStringLiteral("SocketException: The network library could not be loaded: ") + loaderText);
}

// The code is a QNetworkReply::NetworkError; a socket error number passed here would be misread,
// since 1 means refused here but closed by the peer in QAbstractSocket.
HttpError HttpError::fromNetwork(int code, const QString& qtText, const QUrl& url) {
    using E = QNetworkReply::NetworkError;
    const QString peer = endpointText(url);
    switch (static_cast<E>(code)) {
    case E::ConnectionRefusedError:
        return HttpError(HttpErrorKind::ConnectionRefused,
                         QStringLiteral("SocketException: Connection refused (%1)").arg(peer));
    case E::RemoteHostClosedError:
        return HttpError(HttpErrorKind::ConnectionClosed,
                         QStringLiteral("SocketException: Connection closed by the server (%1)").arg(peer));
    case E::HostNotFoundError:
        return HttpError(HttpErrorKind::HostLookup,
                         QStringLiteral("SocketException: Failed host lookup: '%1'").arg(url.host()));
    case E::TimeoutError:
        return HttpError(HttpErrorKind::Timeout,
                         QStringLiteral("TimeoutException: Connection timed out (%1)").arg(peer));
    // Qt reports this code for any aborted reply, whatever the reason for the abort. A caller that
    // aborts on a time limit must therefore raise timeout() itself, or the failure reads as a
    // cancel.
    case E::OperationCanceledError: return cancelled();
    case E::SslHandshakeFailedError:
        return HttpError(HttpErrorKind::Tls,
                         QStringLiteral("HandshakeException: TLS handshake with %1 failed: %2").arg(peer, qtText));
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return HttpError(HttpErrorKind::Protocol,
                         QStringLiteral("ClientException: Redirect refused (%1): %2").arg(peer, qtText));
    // Every proxy failure is of kind Network, a proxy time-out included, so it does not count as a
    // Timeout for the retry policy.
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
        return HttpError(HttpErrorKind::Network,
                         QStringLiteral("SocketException: Proxy error (%1): %2").arg(peer, qtText));
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
        return HttpError(HttpErrorKind::Protocol, QStringLiteral("ClientException: %1 (%2)").arg(qtText, peer));
    default: break;
    }
    const int n = code;
    // These ranges are Qt's numbers, not HTTP statuses: 401 here is Qt's internal server error.
    // That is why no status is passed on.
    if ((n >= 201 && n <= 299) || (n >= 401 && n <= 499))
        // Content and server errors are answers; the layer hands them on as responses, so this
        // text is only reached when a caller maps such a code itself.
        return HttpError(HttpErrorKind::Status, QStringLiteral("HttpException: %1 (%2)").arg(qtText, peer));
    // Catches every code not handled above, including ones unknown to this switch.
    return HttpError(HttpErrorKind::Network,
                     QStringLiteral("SocketException: Network error (%1): %2").arg(peer, qtText));
}

// Takes a QAbstractSocket::SocketError number, where 0 already means connection refused.
HttpError socketError(int number, const QString& qtText, const QString& host, quint16 port) {
    using E = QAbstractSocket::SocketError;
    const auto code = static_cast<E>(number);
    // An IPv6 host needs brackets to keep its own colons apart from the port's: "::1" with port
    // 8080 becomes "[::1]:8080".
    const QString peer = (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
                         QLatin1Char(':') + QString::number(port);
    switch (code) {
    case E::ConnectionRefusedError:
        return HttpError(HttpErrorKind::ConnectionRefused,
                         QStringLiteral("SocketException: Connection refused (%1)").arg(peer));
    case E::RemoteHostClosedError:
        return HttpError(HttpErrorKind::ConnectionClosed,
                         QStringLiteral("SocketException: Connection closed by the server (%1)").arg(peer));
    case E::HostNotFoundError:
        return HttpError(HttpErrorKind::HostLookup,
                         QStringLiteral("SocketException: Failed host lookup: '%1'").arg(host));
    case E::SocketTimeoutError:
        return HttpError(HttpErrorKind::Timeout,
                         QStringLiteral("TimeoutException: Connection timed out (%1)").arg(peer));
    // All three TLS codes share one kind, which is never retried.
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError:
        return HttpError(HttpErrorKind::Tls,
                         QStringLiteral("HandshakeException: TLS handshake with %1 failed: %2").arg(peer, qtText));
    default: break;
    }
    return HttpError(HttpErrorKind::Network,
                     QStringLiteral("SocketException: Network error (%1): %2").arg(peer, qtText));
}

// The name becomes part of the fromStatus() text, so renaming one changes what callers match.
// Unlisted statuses stay recognisable: 418 gives "Status418".
QString httpStatusName(int status) {
    switch (status) {
    case 400: return QStringLiteral("BadRequest");
    case 401: return QStringLiteral("Unauthorized");
    case 402: return QStringLiteral("PaymentRequired");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("NotFound");
    case 405: return QStringLiteral("MethodNotAllowed");
    case 408: return QStringLiteral("RequestTimeout");
    case 409: return QStringLiteral("Conflict");
    case 413: return QStringLiteral("PayloadTooLarge");
    case 415: return QStringLiteral("UnsupportedMediaType");
    case 422: return QStringLiteral("UnprocessableEntity");
    case 429: return QStringLiteral("TooManyRequests");
    case 500: return QStringLiteral("InternalServerError");
    case 501: return QStringLiteral("NotImplemented");
    case 502: return QStringLiteral("BadGateway");
    case 503: return QStringLiteral("ServiceUnavailable");
    case 504: return QStringLiteral("GatewayTimeout");
    case 529: return QStringLiteral("Overloaded");
    default: return QStringLiteral("Status%1").arg(status);
    }
}

// Gives host and port only, so the path, query and user info of a URL stay out of the text.
// Without an explicit port, https gives 443 and every other scheme 80. QUrl::host() returns IPv6
// addresses without brackets, so they are put back here.
QString endpointText(const QUrl& url) {
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    QString host = url.host();
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(port);
}

// Stateless makes a sequence cut off at the end of the bytes count as an error instead of being
// held for a further call. decode() itself only substitutes bad bytes, so hasError() has to be
// checked after it.
QString decodeUtf8Strict(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw HttpError::format(QStringLiteral("Invalid UTF-8 in the response body"));
    return text;
}

} // namespace mcp_core
