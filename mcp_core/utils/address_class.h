#pragma once
// Which network addresses are this machine's own or its local network's: the
// one classification behind every check that keeps a request on, or off, the
// local network (outbound rule for model-chosen URLs, DNS warm-up, endpoint
// predicates). Hosts may be written with or without brackets ("[::1]").

#include <QString>

namespace mcp_core {

class IpAddress;

// "localhost" (any case, an ending dot allowed), 127.0.0.0/8, ::1 and the
// IPv4-mapped loopback ::ffff:127.0.0.0/104. A host name that is not
// "localhost" is not looked up and counts as not loopback.
bool isLoopbackHost(const QString& host);

// True for loopback, unspecified (0.0.0.0/8, ::), link-local (169.254.0.0/16,
// fe80::/10), private (10/8, 172.16/12, 192.168/16), shared (100.64/10),
// unique-local (fc00::/7) and multicast (224/4, ff00::/8) addresses, each also
// in its IPv4-mapped form (::ffff:a.b.c.d), and for "localhost". A text that
// is no IP address (any other host name) is false: callers classify the
// addresses a name resolves to.
bool isPrivateOrLocalAddress(const QString& address);
bool isPrivateOrLocalAddress(const IpAddress& address);

// The text is an IPv4 or IPv6 address (brackets allowed), not a host name.
bool isIpLiteral(const QString& host);

} // namespace mcp_core
