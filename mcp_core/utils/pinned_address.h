#pragma once
// Connecting to the address a check approved, not to whatever the name
// resolves to a moment later. A model-chosen host is resolved once and every
// address is checked; the request then goes to one of those addresses: the
// URL's host is replaced by it, while the name still goes out as the Host
// header and is what the server's certificate is checked against (and what
// the TLS handshake names). Resolving again in between (a DNS answer that
// changes, a short TTL) would let a name that was public at the check reach
// loopback or the local network.
//
// A pinned request is one whose URL holds an address and whose Host header a
// name; the HTTP client (http_client.h) treats it so. Qt's HTTP/2 takes the
// authority from the URL, so a pinned request speaks HTTP/1.1, and it follows
// no redirect by itself: its caller checks and pins each hop.

#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/ip_address.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace mcp_core {

// The address to connect to among those a check approved (the first one; an
// IPv4-mapped IPv6 address, and ::, as plain IPv4); none for an empty list,
// which is what a check gives for a host written as an address.
std::optional<IpAddress> pinnedAddress(const QList<IpAddress>& checked);

// Points `request`, whose URL names the host, at the first of `checked`; an
// empty list changes nothing. Call it after the request's headers are set.
void pinToAddress(HttpRequest& request, const QList<IpAddress>& checked);

// The name a request to `url` with the Host header `hostHeader` is pinned for;
// none when the URL holds a name, or the header is absent or an address.
// The network library sets up a request pinned so (NetworkHttpRequest::pinnedName):
// the certificate checked against the name, HTTP/1.1, no redirect followed.
std::optional<QString> pinnedHostName(const QUrl& url, const QByteArray& hostHeader);
// `url` with `name` back in place of the address it was pinned to.
QUrl namedUrl(QUrl url, const QString& name);

} // namespace mcp_core
