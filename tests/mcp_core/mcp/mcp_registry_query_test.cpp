// The registry query: which parameters appear, in which order and how they are
// encoded, and where the registry's root comes from.
#include "mcp_core/mcp/mcp_registry_query.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

using mcp_core::mcpRegistryBase;
using mcp_core::mcpRegistryUrl;
using mcp_core::setMcpRegistryBase;

// Each row is checked in two directions: the exact encoded text of the URL, and the values a
// reader decodes from it.
TEST(Mcp_RegistryQuery, ParametersAppearInOrderAndBlankOnesAreLeftOut) {
    struct Case {
        const char* what;
        QString base;
        QString path;
        int limit;
        QString search;
        QString cursor;
        QString expected;
    };
    const Case cases[] = {
        {"limit only", "https://reg.example", "/v0/servers", 40, "", "", "https://reg.example/v0/servers?limit=40"},
        {"search trimmed", "https://reg.example", "/v0/servers", 40, "  weather ", "",
         "https://reg.example/v0/servers?limit=40&search=weather"},
        {"blank search left out", "https://reg.example", "/v0/servers", 40, " \t ", "abc",
         "https://reg.example/v0/servers?limit=40&cursor=abc"},
        {"all three in order", "https://reg.example/", "/v0.1/servers", 100, "time", "c1",
         "https://reg.example/v0.1/servers?limit=100&search=time&cursor=c1"},
        {"cursor kept exactly", "http://127.0.0.1:8080//", "v0/servers", 40, "", " a b ",
         "http://127.0.0.1:8080/v0/servers?limit=40&cursor=%20a%20b%20"},
        {"reserved characters encoded", "https://reg.example", "/v0/servers", 40, "c++ & a=b",
         "x/y+z==", "https://reg.example/v0/servers?limit=40&search=c%2B%2B%20%26%20a%3Db&cursor=x%2Fy%2Bz%3D%3D"},
        {"non-ASCII search", "https://reg.example", "/v0/servers", 40, "Wetter Zürich", "",
         "https://reg.example/v0/servers?limit=40&search=Wetter%20Z%C3%BCrich"},
    };
    for (const Case& c : cases) {
        const QUrl url = mcpRegistryUrl(c.base, c.path, c.limit, c.search, c.cursor);
        // The default form of toString may show some escapes decoded, such as %20 as a space, and
        // would hide an encoding mistake. The plus sign matters most, since many servers read a
        // bare one as a space.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.expected) << c.what;
        // What a server reads back is what was asked for.
        const QUrlQuery query(url);
        // A blank search adds no parameter, so there is nothing to read back.
        if (!c.search.trimmed().isEmpty()) {
            EXPECT_EQ(query.queryItemValue("search", QUrl::FullyDecoded), c.search.trimmed()) << c.what;
        }
        if (!c.cursor.isEmpty()) {
            EXPECT_EQ(query.queryItemValue("cursor", QUrl::FullyDecoded), c.cursor) << c.what;
        }
    }
}

TEST(Mcp_RegistryQuery, BaseComesFromTheInstalledProviderElseThePublicRegistry) {
    // The provider is shared by the whole process, so the test first clears whatever was installed
    // before.
    setMcpRegistryBase({});
    EXPECT_EQ(mcpRegistryBase(), "https://registry.modelcontextprotocol.io");

    QString configured = "http://127.0.0.1:9/mirror//";
    // The lambda holds a reference to configured, so the assignments below reach the provider
    // without installing it again.
    setMcpRegistryBase([&configured] { return configured; });
    EXPECT_EQ(mcpRegistryBase(), "http://127.0.0.1:9/mirror");
    configured = "http://other.example"; // asked on every query
    EXPECT_EQ(mcpRegistryBase(), "http://other.example");
    // A text of spaces counts as not configured and falls back to the public registry.
    configured = "  ";
    EXPECT_EQ(mcpRegistryBase(), "https://registry.modelcontextprotocol.io");
    // Must run before configured goes out of scope, or the installed provider would keep a
    // dangling reference for later tests.
    setMcpRegistryBase({});
}
