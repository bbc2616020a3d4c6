#pragma once
// The errors of a plain or TLS socket used outside the HTTP layer (SMTP, IMAP), as
// HttpError values with the same texts, so later code that matches
// "SocketException", "TimeoutException" or "HandshakeException" sees one
// wording. Made in http_error.cpp beside the HTTP mapping.

#include "mcp_core/utils/http_error.h"

#include <QAbstractSocket>
#include <QString>

namespace mcp_core {

// `code` is a QAbstractSocket::SocketError as a number, so that no symbol the
// program references names a QtNetwork type. The peer is named "host:port" (IPv6
// hosts in brackets).
HttpError socketError(int code, const QString& qtText, const QString& host, quint16 port);

} // namespace mcp_core
