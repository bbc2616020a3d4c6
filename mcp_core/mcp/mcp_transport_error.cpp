#include "mcp_core/mcp/mcp_transport_error.h"

namespace mcp_core {

bool isTransportError(QNetworkReply::NetworkError code) {
    // Qt numbers connection faults below 100 and proxy faults from 101 to 199;
    // content and protocol faults (200 and up) come with an HTTP status.
    return code != QNetworkReply::NoError && code < 200;
}

NamedError transportErrorFor(QNetworkReply::NetworkError code, const QString& errorString, const QString& host) {
    auto named = [](const char* type, const QString& message) { return NamedError(type, message.toStdString()); };
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        return named("SocketException", QStringLiteral("Connection refused (%1)").arg(errorString));
    case QNetworkReply::RemoteHostClosedError:
        return named("ClientException", QStringLiteral("Connection closed by the server (%1)").arg(errorString));
    case QNetworkReply::HostNotFoundError:
        return named("SocketException", QStringLiteral("Failed host lookup: '%1'").arg(host));
    case QNetworkReply::TimeoutError:
        return named("TimeoutException", QStringLiteral("Connection timed out (%1)").arg(errorString));
    case QNetworkReply::OperationCanceledError:
        return named("ClientException", QStringLiteral("Connection aborted"));
    case QNetworkReply::SslHandshakeFailedError:
        return named("HandshakeException", errorString);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return named("SocketException", errorString);
    default:
        break;
    }
    if (code > 100 && code < 200) return named("SocketException", QStringLiteral("Proxy: ") + errorString);
    return named("ClientException", errorString);
}

} // namespace mcp_core
