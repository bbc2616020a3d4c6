#include "mcp_core/utils/address_class.h"

#include "mcp_core/utils/ip_address.h"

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

// An IPv4 address in the forms inet_aton reads: one to four parts, each
// decimal, octal (a leading 0) or hex (0x), the last one filling the bytes the
// others leave ("127.1" is 127.0.0.1, "2130706433" the same).
std::optional<std::uint32_t> shortenedIpv4(const QString& text) {
    const QByteArray s = text.toLatin1(); // anything beyond Latin-1 is '?', no digit
    const char* p = s.constData();
    const char* const end = p + s.size();
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        // White space and a '+' before a part too, as QUrl reads a host: a
        // text must mean here what it means in a URL.
        while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
        if (p < end && *p == '+') ++p;
        int base = 10;
        if (p < end && *p == '0') {
            base = 8;
            if (p + 1 < end && (p[1] == 'x' || p[1] == 'X')) {
                base = 16;
                p += 2;
            }
        }
        std::uint64_t value = 0;
        const char* const digits = p;
        for (; p < end; ++p) {
            const char c = *p;
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0 || digit >= base) break;
            value = value * std::uint64_t(base) + std::uint64_t(digit);
            if (value > 0xffffffffu) return std::nullopt;
        }
        if (p == digits) return std::nullopt;
        const bool last = p == end;
        if (!last && (*p != '.' || part == 3)) return std::nullopt;
        // Each part but the last is one byte; the last fills the rest.
        const int bits = last ? 32 - 8 * part : 8;
        if (bits < 32 && value >> bits != 0) return std::nullopt;
        address = bits == 32 ? std::uint32_t(value) : (address << bits) | std::uint32_t(value);
        if (last) return address;
        ++p;
    }
    return std::nullopt;
}

IpAddress ipv6Loopback() {
    IpAddress::Ipv6Bytes b{};
    b[15] = 1;
    return IpAddress(b);
}

// Besides the usual notations, the shortened IPv4 forms resolvers read
// ("127.1", a bare number such as 2130706433, octal and hex parts) are read as
// the address they stand for, so such spellings cannot slip past a check.
std::optional<IpAddress> parse(const QString& text) {
    const QString h = bare(text);
    if (h.isEmpty()) return std::nullopt;
    if (const IpAddress address(h); !address.isNull()) return address;
    if (const auto v4 = shortenedIpv4(h)) return IpAddress(*v4);
    return std::nullopt;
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
    if (const auto a = address->toIpv4()) return inV4(*a, v4(127, 0, 0, 0), 8);
    return *address == ipv6Loopback();
}

bool isPrivateOrLocalAddress(const IpAddress& address) {
    if (address.isNull()) return false;
    if (const auto a = address.toIpv4()) return isLocalV4(*a);
    const IpAddress::Ipv6Bytes b = address.toIpv6();
    bool allZero = true;
    for (int i = 0; i < 16; ++i) allZero = allZero && b[i] == 0;
    if (allZero) return true;                               // ::
    if (address == ipv6Loopback()) return true;             // ::1
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true; // fe80::/10
    if ((b[0] & 0xfe) == 0xfc) return true;                 // fc00::/7
    if (b[0] == 0xff) return true;                          // ff00::/8
    return false;
}

bool isPrivateOrLocalAddress(const QString& address) {
    const QString h = bare(address);
    if (isLocalhostName(h)) return true;
    const auto parsed = parse(h);
    return parsed && isPrivateOrLocalAddress(*parsed);
}

} // namespace mcp_core
