// Our address type against Qt's, which it replaced: the same texts read, the
// same spelling written (the pinned URL's host is that spelling), the same
// answers from the system's resolver, and the address a request is pinned to.
#include "mcp_core/utils/ip_address.h"
#include "mcp_core/utils/pinned_address.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QHostInfo>

#include <random>

namespace {

using mcp_core::IpAddress;
using namespace Qt::Literals::StringLiterals;
using Protocol = IpAddress::Protocol;

struct TextCase {
    const char* text;
    const char* written; // null: the text is no address
    Protocol protocol = Protocol::None;
    std::optional<std::uint32_t> ipv4 = std::nullopt;
};

QStringList texts(const QList<IpAddress>& addresses) {
    QStringList out;
    for (const IpAddress& a : addresses) out << a.toString();
    return out;
}

} // namespace

TEST(Foundation_IpAddress, ReadsAndWritesTheUsualNotations) {
    const TextCase cases[] = {
        {"10.0.0.7", "10.0.0.7", Protocol::IPv4, 0x0a000007},
        {"0.0.0.0", "0.0.0.0", Protocol::IPv4, 0},
        {"255.255.255.255", "255.255.255.255", Protocol::IPv4, 0xffffffff},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", Protocol::IPv6},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", Protocol::IPv6}, // the first of two equal runs
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7", Protocol::IPv6},        // one zero group stays
        {"::", "::", Protocol::IPv6},
        {"::1", "::1", Protocol::IPv6},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4", Protocol::IPv6, 0x01020304},
        {"0:0:0:0:0:FFFF:0102:0304", "::ffff:1.2.3.4", Protocol::IPv6, 0x01020304},
        {"::ffff:0.0.0.0", "::ffff:0.0.0.0", Protocol::IPv6, 0},
        {"::1.2.3.4", "::1.2.3.4", Protocol::IPv6}, // IPv4-compatible: not mapped
        {"::0.0.1.2", "::102", Protocol::IPv6},
        {"::ffff:0:1.2.3.4", "::ffff:0:102:304", Protocol::IPv6},
        {"fe80::1%eth0", "fe80::1%eth0", Protocol::IPv6},
        {"FE80::AbCd%2", "fe80::abcd%2", Protocol::IPv6},
        // no addresses
        {"", nullptr},
        {"1.2.3", nullptr},
        {"127.1", nullptr},
        {"2130706433", nullptr},
        {"01.2.3.4", nullptr},
        {"256.1.1.1", nullptr},
        {"1.2.3.4.5", nullptr},
        {" 1.2.3.4", nullptr},
        {"1.2.3.4 ", nullptr},
        {"1.2.3.4%eth0", nullptr},
        {"[::1]", nullptr},
        {"::g", nullptr},
        {"1::2::3", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"::%eth0%1", nullptr},
        {"example.com", nullptr},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        const IpAddress address(text);
        EXPECT_EQ(address.isNull(), c.written == nullptr) << c.text;
        EXPECT_EQ(address.protocol(), c.protocol) << c.text;
        EXPECT_EQ(address.toIpv4(), c.ipv4) << c.text;
        if (!c.written) {
            EXPECT_TRUE(address.toString().isEmpty()) << c.text;
            continue;
        }
        EXPECT_EQ(address.toString().toStdString(), c.written) << c.text;
        const IpAddress again(address.toString());
        EXPECT_EQ(again, address) << c.text;
        EXPECT_EQ(again.scopeId(), address.scopeId()) << c.text;
        // Qt's type read it to the same address and wrote it the same way.
        const QHostAddress qt(text);
        EXPECT_EQ(qt.toString().toStdString(), c.written) << c.text;
    }
    // What inet_pton would read only a part of, or read as something else.
    EXPECT_TRUE(IpAddress(QString::fromLatin1("1.2.3.4\0junk", 12)).isNull());
    EXPECT_TRUE(IpAddress(u"\u0661.2.3.4"_s).isNull()); // an Arabic-Indic one
    EXPECT_EQ(IpAddress(u"fe80::1%eth0"_s).scopeId(), u"eth0"_s);
    EXPECT_TRUE(IpAddress(u"fe80::1"_s).scopeId().isEmpty());
}

TEST(Foundation_IpAddress, EqualityIsTheProtocolAndTheBitsNotTheScope) {
    const IpAddress v4(u"1.2.3.4"_s);
    EXPECT_EQ(v4, IpAddress(std::uint32_t(0x01020304)));
    EXPECT_FALSE(v4 == IpAddress(u"::ffff:1.2.3.4"_s)) << "an IPv4 address is not its mapped form";
    EXPECT_FALSE(v4 == IpAddress(u"1.2.3.5"_s));
    EXPECT_EQ(IpAddress(u"fe80::1%eth0"_s), IpAddress(u"fe80::1%2"_s));
    EXPECT_FALSE(IpAddress(u"fe80::1"_s) == IpAddress(u"fe80::2"_s));
    EXPECT_EQ(IpAddress(), IpAddress(u"nonsense"_s));
    EXPECT_FALSE(IpAddress() == IpAddress(std::uint32_t(0)));
    EXPECT_FALSE(IpAddress(u"::"_s) == IpAddress(std::uint32_t(0)));
    EXPECT_EQ(IpAddress(u"1.2.3.4"_s).toIpv6(), IpAddress(u"::ffff:1.2.3.4"_s).toIpv6());
}

// IPv6 addresses with runs of zero groups of every length, IPv4-mapped and
// -compatible ones among them, written as Qt's type writes them.
TEST(Foundation_IpAddress, WritesEveryIpv6AddressAsQtDid) {
    std::mt19937 random(20240607);
    for (int i = 0; i < 20000; ++i) {
        IpAddress::Ipv6Bytes bytes{};
        for (int group = 0; group < 8; ++group) {
            std::uint16_t word = 0;
            switch (random() % 4) {
            case 0: word = std::uint16_t(random()); break;
            case 1: word = std::uint16_t(random() % 256); break;
            case 2: word = group == 5 ? 0xffff : 0; break;
            default: break;
            }
            bytes[2 * group] = std::uint8_t(word >> 8);
            bytes[2 * group + 1] = std::uint8_t(word);
        }
        if (random() % 3 == 0) std::fill(bytes.begin(), bytes.begin() + 12, std::uint8_t(0));
        Q_IPV6ADDR raw;
        std::copy(bytes.begin(), bytes.end(), raw.c);
        const IpAddress ours(bytes);
        ASSERT_EQ(ours.toString(), QHostAddress(raw).toString());
        ASSERT_EQ(IpAddress(ours.toString()), ours) << ours.toString().toStdString();
    }
}

TEST(Foundation_IpAddress, ResolvesAsQtsLookUpDid) {
    // A literal is its own answer; "localhost" comes from the hosts file once
    // per address, not once per socket type.
    EXPECT_EQ(texts(mcp_core::resolveHost(u"10.0.0.7"_s)), QStringList{u"10.0.0.7"_s});
    EXPECT_EQ(texts(mcp_core::resolveHost(u"::1"_s)), QStringList{u"::1"_s});
    const QList<IpAddress> local = mcp_core::resolveHost(u"localhost"_s);
    EXPECT_TRUE(local.contains(IpAddress(u"127.0.0.1"_s)));
    EXPECT_EQ(texts(local), texts(mcp_core::resolveHost(u"LOCALHOST"_s)));
    QStringList qt;
    for (const QHostAddress& a : QHostInfo::fromName(u"localhost"_s).addresses()) qt << a.toString();
    EXPECT_EQ(texts(local), qt);
    // No name to ask for: nothing, without a look-up.
    EXPECT_TRUE(mcp_core::resolveHost(QString()).isEmpty());
    EXPECT_TRUE(mcp_core::resolveHost(u"bad..name"_s).isEmpty());
    EXPECT_TRUE(mcp_core::resolveHost(u"with space"_s).isEmpty());
}

TEST(Foundation_PinnedAddress, PinsTheFirstCheckedAddressAsPlainIpv4WhereItCan) {
    struct Case {
        QList<IpAddress> checked;
        const char* pinned; // null: none
    };
    const Case cases[] = {
        {{}, nullptr},
        {{IpAddress()}, nullptr},
        {{IpAddress(u"93.184.216.34"_s), IpAddress(u"127.0.0.1"_s)}, "93.184.216.34"},
        {{IpAddress(), IpAddress(u"2606:2800:220:1::1"_s)}, "2606:2800:220:1::1"},
        {{IpAddress(u"::ffff:203.0.113.9"_s)}, "203.0.113.9"},
        {{IpAddress(u"::"_s)}, "0.0.0.0"},
        {{IpAddress(u"fe80::1%2"_s)}, "fe80::1%2"},
    };
    for (const auto& c : cases) {
        const auto pinned = mcp_core::pinnedAddress(c.checked);
        ASSERT_EQ(pinned.has_value(), c.pinned != nullptr) << texts(c.checked).join(u',').toStdString();
        if (!pinned) continue;
        EXPECT_EQ(pinned->toString().toStdString(), c.pinned);
        EXPECT_EQ(pinned->protocol(), pinned->toString().contains(u':') ? Protocol::IPv6 : Protocol::IPv4);
    }

    mcp_core::HttpRequest named = mcp_core::HttpRequest::get(QUrl(u"https://api.example.com:8443/v1?q=1"_s));
    mcp_core::pinToAddress(named, {IpAddress(u"2606:2800:220:1::1"_s)});
    EXPECT_EQ(named.url, QUrl(u"https://[2606:2800:220:1::1]:8443/v1?q=1"_s));
    EXPECT_EQ(named.header("Host"), "api.example.com:8443");
    mcp_core::HttpRequest literal = mcp_core::HttpRequest::get(QUrl(u"http://10.0.0.7/"_s));
    mcp_core::pinToAddress(literal, {IpAddress(u"93.184.216.34"_s)});
    EXPECT_EQ(literal.url, QUrl(u"http://10.0.0.7/"_s)) << "an address is never replaced";
}
