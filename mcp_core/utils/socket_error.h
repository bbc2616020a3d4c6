#pragma once
// The errors of a plain or TLS socket used outside the HTTP layer (SMTP), as
// HttpError values with the same texts, so later code that matches
// "SocketException", "TimeoutException" or "HandshakeException" sees one
// wording. Made in http_error.cpp beside the HTTP mapping.

#include "mcp_core/utils/http_error.h"

#include <QAbstractSocket>
#include <QString>

namespace mcp_core {

// The peer is named "host:port" (IPv6 hosts in brackets).
HttpError socketError(QAbstractSocket::SocketError code, const QString& qtText, const QString& host, quint16 port);

} // namespace mcp_core
