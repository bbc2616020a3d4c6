#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/ip_address.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QString>

namespace {

struct AddressCase {
    const char* text;
    bool loopback;
    bool privateOrLocal;
};

} // namespace

TEST(Foundation_AddressClass, ClassifiesLocalRangesTheirMappedFormsAndPublicAddresses) {
    const AddressCase cases[] = {
        // loopback
        {"localhost", true, true},
        {"LOCALHOST.", true, true},
        {"127.0.0.1", true, true},
        {"127.255.3.4", true, true},
        {"::1", true, true},
        {"[::1]", true, true},
        {"::ffff:127.0.0.1", true, true},
        {"[::ffff:127.9.9.9]", true, true},
        {"2130706433", true, true}, // 127.0.0.1 as one number
        {"127.1", true, true},
        {"0x7f.1", true, true},
        {"0177.0.0.01", true, true},
        {"0x7F000001", true, true},
        {"127.0.1", true, true},
        {"127.256", true, true}, // 127.0.1.0
        {"127. +1", true, true}, // as QUrl reads a host
        {"10.0x10203", false, true},
        {"0300.0250.1.1", false, true}, // 192.168.1.1
        // unspecified
        {"0.0.0.0", false, true},
        {"::", false, true},
        {"::ffff:0.0.0.0", false, true},
        // link-local
        {"169.254.169.254", false, true},
        {"::ffff:169.254.1.1", false, true},
        {"fe80::1", false, true},
        {"febf::1", false, true},
        // private and shared
        {"10.1.2.3", false, true},
        {"::ffff:10.0.0.1", false, true},
        {"172.16.0.1", false, true},
        {"172.31.255.255", false, true},
        {"::ffff:172.20.1.1", false, true},
        {"192.168.1.10", false, true},
        {"::ffff:192.168.0.1", false, true},
        {"100.64.0.1", false, true},
        {"100.127.255.255", false, true},
        {"::ffff:100.100.1.1", false, true},
        {"fc00::1", false, true},
        {"fd12:3456::1", false, true},
        // multicast
        {"224.0.0.251", false, true},
        {"239.255.255.250", false, true},
        {"::ffff:224.0.0.1", false, true},
        {"ff02::1", false, true},
        // public, and the neighbours of the ranges
        {"8.8.8.8", false, false},
        {"172.15.255.255", false, false},
        {"172.32.0.1", false, false},
        {"100.63.255.255", false, false},
        {"100.128.0.1", false, false},
        {"169.255.0.1", false, false},
        {"11.0.0.1", false, false},
        {"128.0.0.1", false, false},
        {"::ffff:8.8.8.8", false, false},
        {"2001:4860:4860::8888", false, false},
        {"fec0::1", false, false},
        {"1.2.3", false, false}, // 1.2.0.3
        {"0x8.0x8.0x8.0x8", false, false},
        // names are not looked up
        {"example.com", false, false},
        {"localhost.example.com", false, false},
        {"", false, false},
        {"127.0.0.1.1", false, false},
        {"0x", false, false},
        {"-127.1", false, false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(mcp_core::isLoopbackHost(text), c.loopback) << c.text;
        EXPECT_EQ(mcp_core::isPrivateOrLocalAddress(text), c.privateOrLocal) << c.text;
        // A resolved address is classified as its text is.
        QString bare = text;
        if (bare.startsWith(u'[')) bare = bare.mid(1, bare.size() - 2);
        if (const mcp_core::IpAddress address(bare); !address.isNull()) {
            EXPECT_EQ(mcp_core::isPrivateOrLocalAddress(address), c.privateOrLocal) << c.text;
        }
    }
    EXPECT_FALSE(mcp_core::isPrivateOrLocalAddress(mcp_core::IpAddress())) << "nothing resolved is no verdict";
}

// Every spelling Qt's address type read is an address here too (and none it
// refused), so no spelling turns into a name that reaches the resolver.
TEST(Foundation_AddressClass, ReadsTheSpellingsQtsAddressTypeRead) {
    const char* parts[] = {"0",          "1",          "7",   "8",   "08",    "010",   "0x",       "0x1f",
                           "0XfF",       "0x100",      "255", "256", "65535", "65536", "16777215", "16777216",
                           "4294967295", "4294967296", "+1",  " 1",  "-1",    "a",     ""};
    QStringList spellings;
    for (const char* a : parts) {
        spellings << QString::fromLatin1(a);
        for (const char* b : parts) {
            spellings << QStringLiteral("%1.%2").arg(a, b) << QStringLiteral("127.%1.%2").arg(a, b)
                      << QStringLiteral("%1.%2.3.4").arg(a, b) << QStringLiteral("::ffff:%1.%2.3.4").arg(a, b);
        }
    }
    spellings << "fe80::1%eth0"
              << "::1%"
              << "1.2.3.4%eth0"
              << "::ffff:1.2.3.04"
              << "1:2:3:4:5:6:1.2.3.4"
              << "::%1";
    for (const QString& text : spellings) {
        if (text.trimmed() != text || (text.contains(u':') && (text.contains(u' ') || text.contains(u'+'))))
            continue; // surrounding white space is trimmed first; IPv6 addresses are not written so in URLs
        QHostAddress qt;
        EXPECT_EQ(mcp_core::isIpLiteral(text), qt.setAddress(text)) << text.toStdString();
    }
}

TEST(Foundation_AddressClass, IpLiteralsAreToldFromHostNames) {
    EXPECT_TRUE(mcp_core::isIpLiteral(QStringLiteral("10.1.2.3")));
    EXPECT_TRUE(mcp_core::isIpLiteral(QStringLiteral("[2001:db8::1]")));
    EXPECT_FALSE(mcp_core::isIpLiteral(QStringLiteral("api.openai.com")));
    EXPECT_FALSE(mcp_core::isIpLiteral(QStringLiteral("localhost")));
    EXPECT_FALSE(mcp_core::isIpLiteral(QString()));
}
