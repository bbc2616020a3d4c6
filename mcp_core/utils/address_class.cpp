#include "mcp_core/utils/address_class.h"

#include <QHostAddress>

#include <cstdint>
#include <optional>

namespace mcp_core {

namespace {

QString bare(const QString& host) {
    QString h = host.trimmed();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    return h;
}

bool isLocalhostName(const QString& host) {
    QString h = host;
    if (h.endsWith(QLatin1Char('.'))) h.chop(1);
    return h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

// QHostAddress also reads the shortened IPv4 forms ("127.1", a bare number
// such as 2130706433) as the address they stand for, as resolvers do, so such
// spellings cannot slip past a check.
std::optional<QHostAddress> parse(const QString& text) {
    const QString h = bare(text);
    if (h.isEmpty()) return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(h)) return std::nullopt;
    return address;
}

// The IPv4 address of an IPv4 address or of an IPv4-mapped IPv6 one
// (::ffff:a.b.c.d); none for any other IPv6 address.
std::optional<std::uint32_t> ipv4Of(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return address.toIPv4Address();
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return std::nullopt;
    const Q_IPV6ADDR b = address.toIPv6Address();
    for (int i = 0; i < 10; ++i)
        if (b[i] != 0) return std::nullopt;
    if (b[10] != 0xff || b[11] != 0xff) return std::nullopt;
    return (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) |
           std::uint32_t(b[15]);
}

bool inV4(std::uint32_t a, std::uint32_t net, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    return (a & mask) == (net & mask);
}

constexpr std::uint32_t v4(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

bool isLocalV4(std::uint32_t a) {
    return inV4(a, v4(127, 0, 0, 0), 8)       // loopback
           || inV4(a, v4(0, 0, 0, 0), 8)      // unspecified, "this network"
           || inV4(a, v4(169, 254, 0, 0), 16) // link-local
           || inV4(a, v4(10, 0, 0, 0), 8)     // private
           || inV4(a, v4(172, 16, 0, 0), 12)  // private
           || inV4(a, v4(192, 168, 0, 0), 16) // private
           || inV4(a, v4(100, 64, 0, 0), 10)  // shared address space (carrier-grade NAT)
           || inV4(a, v4(224, 0, 0, 0), 4);   // multicast
}

} // namespace

bool isIpLiteral(const QString& host) { return parse(host).has_value(); }

bool isLoopbackHost(const QString& host) {
    const QString h = bare(host);
    if (isLocalhostName(h)) return true;
    const auto address = parse(h);
    if (!address) return false;
    if (const auto a = ipv4Of(*address)) return inV4(*a, v4(127, 0, 0, 0), 8);
    return *address == QHostAddress(QHostAddress::LocalHostIPv6);
}

bool isPrivateOrLocalAddress(const QHostAddress& address) {
    if (address.isNull()) return false;
    if (const auto a = ipv4Of(address)) return isLocalV4(*a);
    const Q_IPV6ADDR b = address.toIPv6Address();
    bool allZero = true;
    for (int i = 0; i < 16; ++i) allZero = allZero && b[i] == 0;
    if (allZero) return true;                                              // ::
    if (address == QHostAddress(QHostAddress::LocalHostIPv6)) return true; // ::1
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;                // fe80::/10
    if ((b[0] & 0xfe) == 0xfc) return true;                                // fc00::/7
    if (b[0] == 0xff) return true;                                         // ff00::/8
    return false;
}

bool isPrivateOrLocalAddress(const QString& address) {
    const QString h = bare(address);
    if (isLocalhostName(h)) return true;
    const auto parsed = parse(h);
    return parsed && isPrivateOrLocalAddress(*parsed);
}

} // namespace mcp_core
