#pragma once
// Errors of the HTTP layer under the MCP client, classified from Qt's error
// codes into texts that callers match by word: a refused, reset or closed
// connection reads with "Connection", other socket faults "SocketException",
// an expired time-out "TimeoutException", a failed name lookup "Failed host lookup".

#include "mcp_core/utils/error_text.h"

#include <QNetworkReply>
#include <QString>

namespace mcp_core {

// True for faults of the connection itself, as opposed to an HTTP status the
// server answered with.
bool isTransportError(QNetworkReply::NetworkError code);

// The error to raise for a failed exchange; `host` names the peer in a lookup failure.
NamedError transportErrorFor(QNetworkReply::NetworkError code, const QString& errorString, const QString& host);

} // namespace mcp_core
