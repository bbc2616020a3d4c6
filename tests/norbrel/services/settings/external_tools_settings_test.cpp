// The remote tool-server settings against the real test keyring: the URL
// rules, the upsert and its order, what a load takes and refuses, the key
// save with its connection cache (also with the keyring gone), the server-mode
// values that are never stored, and how the Smithery key travels.
#include "norbrel/services/settings/external_tools_settings_service.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

using norbrel::ExternalToolsSettingsService;
using norbrel::SecureStorage;
using norbrel::ServiceEndpoints;
using norbrel_api::McpToolConfig;
using test_support::await;

namespace {

using Service = ExternalToolsSettingsService;

McpToolConfig server(const QString& url, std::optional<QString> name = std::nullopt, const QString& endpoint = "/mcp") {
    McpToolConfig::Options o;
    o.name = std::move(name);
    o.mcpEndpoint = endpoint;
    return McpToolConfig(url, o);
}

QStringList urlsOf(const std::vector<McpToolConfig>& list) {
    QStringList out;
    for (const auto& s : list) out << s.serverUrl();
    return out;
}

class Scripts_ExternalToolsSettings : public norbrel_test::CleanKeyringTest {
protected:
    Service& svc() { return Service::instance(); }
    // What a restarted program finds.
    Service& restarted() {
        Service::resetInstance();
        await(Service::instance().load());
        return Service::instance();
    }
    void useUnreachableKeyring() {
        SecureStorage::setInstance(SecureStorage::forBusAddress("unix:path=" + home.file("no-bus-here")));
    }
    void put(const QString& key, const QString& value) { await(keyring->write(key, value)); }
    std::optional<QString> stored(const QString& key) { return await(keyring->read(key)); }
    int notifications = 0;
    void listen() {
        svc().addListener([this] { ++notifications; });
    }
};

} // namespace

TEST_F(Scripts_ExternalToolsSettings, UrlRules) {
    struct Case {
        const char* in;
        const char* server;
        const char* base;
    };
    const Case cases[] = {
        {"  example.com/x  ", "https://example.com/x", "https://example.com/x"},
        {"http://local:8080/", "http://local:8080", "http://local:8080"},
        {"https://a.b//", "https://a.b/", "https://a.b/"},
        {"https://a.b", "https://a.b", "https://a.b"},
        {"   ", "", nullptr}, // the base: the Glama catalogue
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Service::_normalizeServerUrl(c.in), QString::fromUtf8(c.server)) << c.in;
        EXPECT_EQ(Service::_normalizeBaseUrl(c.in),
                  c.base ? QString::fromUtf8(c.base) : ServiceEndpoints::glamaCatalog())
            << c.in;
    }
    const std::pair<std::optional<QString>, QString> endpoints[] = {
        {std::nullopt, "/mcp"}, {"", "/mcp"}, {"   ", "/mcp"}, {"sse", "/sse"}, {" /rpc ", "/rpc"}};
    for (const auto& [in, out] : endpoints)
        EXPECT_EQ(Service::_normalizeMcpEndpoint(in), out) << in.value_or("none").toStdString();
}

TEST(Scripts_Redaction, UserInfoAndKeyLikeQueryValuesAreHidden) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://s.example/a?api_key=sk-9", "https://s.example/a?api_key=***"},
        {"https://admin:hunter2@tasks.example:8443/api", "https://***@tasks.example:8443/api"},
        {"http://token@tasks.example/", "http://***@tasks.example/"},
        {"https://m.example/mcp?x=1&token=abc&apiKey=k2#top", "https://m.example/mcp?x=1&token=***&apiKey=***#top"},
        {"https://m.example/?access_token=a&client_secret=b&sig=c&Password=d",
         "https://m.example/?access_token=***&client_secret=***&sig=***&Password=***"},
        {"failed: Connection refused (https://u:p@h.example/?auth=z) after 3 s",
         "failed: Connection refused (https://***@h.example/?auth=***) after 3 s"},
        {"sent Mcp-Session-Id: 5f0c-77aa", "sent Mcp-Session-Id: ***"},
        {"authorization:Bearer sk-1 x\nnext line", "authorization:***\nnext line"},
        // What holds no secret stays as it is.
        {"https://m.example/search?q=keys&page=2", "https://m.example/search?q=keys&page=2"},
        {"mail me at someone@example.com", "mail me at someone@example.com"},
        {"https://m.example/a@b", "https://m.example/a@b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Service::redactApiKey(in), QString::fromUtf8(out)) << in;
}

TEST_F(Scripts_ExternalToolsSettings, UpsertReplacesTheSameServerAndKeepsTheListSortedAndStored) {
    struct Case {
        const char* what;
        McpToolConfig added;
        std::optional<QString> oldUrl;
        QStringList urls;
    };
    const Case cases[] = {
        {"a trailing slash is the same server",
         server("https://one.example/", "One v2"),
         std::nullopt,
         {"https://one.example", "https://two.example"}},
        {"a missing scheme is the same server",
         server("one.example", "One v2"),
         std::nullopt,
         {"https://one.example", "https://two.example"}},
        {"an edited address replaces its former entry",
         server("https://moved.example", "One v2"),
         "one.example/",
         {"https://moved.example", "https://two.example"}},
        {"a new address is added",
         server("three.example", "Three"),
         std::nullopt,
         {"https://one.example", "https://three.example", "https://two.example"}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        await(svc().saveSelectedServers({server("https://one.example", "One"), server("https://two.example", "Two")}));
        await(svc().upsertSelectedServer(c.added, c.oldUrl));
        EXPECT_EQ(urlsOf(svc().selectedServers()), c.urls) << c.what;
        EXPECT_EQ(urlsOf(restarted().selectedServers()), c.urls) << c.what << " (stored)";
    }

    // Names sort case-sensitively, and a server without a name by its URL.
    TearDown();
    SetUp();
    await(svc().upsertSelectedServer(server("https://nameless.example", std::nullopt, " sse ")));
    await(svc().upsertSelectedServer(server("https://b.example", "b")));
    await(svc().upsertSelectedServer(server("https://a.example", " A ")));
    const auto list = svc().selectedServers();
    EXPECT_EQ(urlsOf(list), (QStringList{"https://a.example", "https://b.example", "https://nameless.example"}));
    EXPECT_EQ(list[2].mcpEndpoint(), "/sse");
    EXPECT_EQ(svc().selectedCount(), 3);
    EXPECT_TRUE(svc().isConfigured());
}

TEST_F(Scripts_ExternalToolsSettings, LoadTakesWhatIsStoredAndRefusesUnknownSources) {
    put(Service::kSelectedServersKey,
        mcp_core::json::dump(mcp_core::Json::array({server("https://x.example", "X").toJson(), 7, "not an object"})));
    put(Service::kSmitheryApiKeyKey, "  sk-1  ");
    put(Service::kSmitheryConnectionsKey, R"({"https://x.example":"https://x.example/mcp?c=1","n":3})");
    put(Service::kCatalogSourceKey, "glama");
    listen();
    await(svc().load());

    EXPECT_TRUE(svc().isLoaded());
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(svc().catalogBaseUrl(), ServiceEndpoints::smitheryRegistry()) << "nothing stored: the Smithery registry";
    EXPECT_EQ(urlsOf(svc().selectedServers()), QStringList{"https://x.example"});
    EXPECT_EQ(svc().smitheryApiKey(), "sk-1");
    EXPECT_EQ(svc().smitheryConnections(),
              (QMap<QString, QString>{{"https://x.example", "https://x.example/mcp?c=1"}}));
    EXPECT_EQ(svc().catalogSource(), "pulsemcp");

    await(svc().saveCatalogSource("smithery"));
    await(svc().saveCatalogBaseUrl(" registry.example/ "));
    EXPECT_EQ(restarted().catalogSource(), "smithery");
    EXPECT_EQ(svc().catalogBaseUrl(), "https://registry.example");
}

TEST_F(Scripts_ExternalToolsSettings, ADamagedSelectionIsLoggedWithoutItsTextAndResetsTheCatalogue) {
    put(Service::kCatalogBaseUrlKey, "https://custom.registry.example");
    put(Service::kSelectedServersKey, R"([{"serverUrl":"https://x.example","apiKey":"sk-secret-in-the-list")");
    test_support::LogCapture lines;
    await(svc().load());

    EXPECT_TRUE(svc().isLoaded());
    EXPECT_TRUE(svc().selectedServers().empty());
    EXPECT_EQ(svc().catalogBaseUrl(), ServiceEndpoints::smitheryRegistry());
    EXPECT_TRUE(lines.contains("[ExternalTools] load failed: "));
    EXPECT_FALSE(lines.contains("sk-secret")) << lines.lines().join('\n').toStdString();
}

TEST_F(Scripts_ExternalToolsSettings, SavingTheKeyEmptiesTheConnectionCacheAlsoWithTheKeyringGone) {
    put(Service::kSmitheryConnectionsKey, R"({"https://s.example":"https://s.example/mcp"})");
    put(Service::kSmitheryNamespaceKey, "ns");
    await(svc().load());
    ASSERT_EQ(svc().smitheryConnections().size(), 1);

    await(svc().saveSmitheryApiKey("  sk-new "));
    EXPECT_TRUE(svc().smitheryConnections().isEmpty());
    EXPECT_EQ(stored(Service::kSmitheryApiKeyKey), "sk-new");
    EXPECT_EQ(stored(Service::kSmitheryConnectionsKey), std::nullopt);
    EXPECT_EQ(stored(Service::kSmitheryNamespaceKey), std::nullopt);

    // The keyring goes away: the new key and the emptied cache hold in memory.
    put(Service::kSmitheryConnectionsKey, R"({"https://s.example":"https://s.example/mcp"})");
    Service::resetInstance();
    await(svc().load());
    ASSERT_EQ(svc().smitheryConnections().size(), 1);
    useUnreachableKeyring();
    listen();
    test_support::LogCapture lines;
    await(svc().saveSmitheryApiKey(" sk-memory "));
    EXPECT_EQ(svc().smitheryApiKey(), "sk-memory");
    EXPECT_TRUE(svc().smitheryConnections().isEmpty());
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(lines.contains("[ExtTools] Keyring unavailable, Smithery key in memory only: Exception: Libsecret"))
        << lines.lines().join('\n').toStdString();
    EXPECT_FALSE(lines.contains("sk-memory"));
}

TEST_F(Scripts_ExternalToolsSettings, OtherStorageFailuresReachTheCallerWithoutANotification) {
    class FailingStore : public SecureStorage {
    public:
        QCoro::Task<void> write(QString, QString) override {
            throw std::runtime_error("disk quota exceeded");
            co_return;
        }
    };
    SecureStorage::setInstance(std::make_shared<FailingStore>());
    listen();
    EXPECT_THROW(await(svc().saveSelectedServers({server("https://x.example")})), std::runtime_error);
    EXPECT_THROW(await(svc().saveCatalogSource("custom")), std::runtime_error);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(svc().selectedCount(), 1) << "the value in memory already changed";
}

TEST_F(Scripts_ExternalToolsSettings, ServerModeValuesAreTakenInMemoryOnly) {
    listen();
    svc().applyInMemory("custom.example/", "glama", std::vector<McpToolConfig>{server("https://m.example")}, " sk-m ");
    EXPECT_TRUE(svc().isLoaded());
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(svc().catalogBaseUrl(), "https://custom.example");
    EXPECT_EQ(svc().catalogSource(), "pulsemcp") << "an unknown source is ignored";
    EXPECT_EQ(urlsOf(svc().selectedServers()), QStringList{"https://m.example"});
    EXPECT_EQ(svc().smitheryApiKey(), "sk-m");

    // Only what is given changes.
    svc().applyInMemory(std::nullopt, "custom");
    EXPECT_EQ(svc().catalogSource(), "custom");
    EXPECT_EQ(svc().smitheryApiKey(), "sk-m");
    EXPECT_EQ(svc().selectedCount(), 1);
    EXPECT_TRUE(await(keyring->readAll()).isEmpty()) << "nothing is written to this machine";
}

TEST_F(Scripts_ExternalToolsSettings, InvalidatingACachedConnectionStoresTheRestAndLogsWithoutTheKey) {
    put(Service::kSmitheryConnectionsKey,
        R"({"https://s.example/a?api_key=sk-9":"https://s.example/a/mcp","https://s.example/b":"https://s.example/b/mcp"})");
    await(svc().load());
    test_support::LogCapture lines;

    await(svc().invalidateSmitheryConnection("https://unknown.example"));
    EXPECT_EQ(svc().smitheryConnections().size(), 2);
    EXPECT_FALSE(lines.contains("[SmitheryConn]"));

    await(svc().invalidateSmitheryConnection("https://s.example/a?api_key=sk-9"));
    EXPECT_EQ(restarted().smitheryConnections().keys(), QStringList{"https://s.example/b"});
    EXPECT_TRUE(lines.contains("[SmitheryConn] Invalidated cached connection for https://s.example/a?api_key=***"));
    EXPECT_FALSE(lines.contains("sk-9"));
}

TEST_F(Scripts_ExternalToolsSettings, TheSmitheryKeyTravelsInTheQueryOfHostedServersAndAsTokenElsewhere) {
    test_support::ScopedEnv hosted(ServiceEndpoints::kSmitheryServersEnv, "https://hosted.example");
    const QString hostedUrl = "https://hosted.example/@me/srv/mcp?api_key=old&profile=p1";

    // Blank keys everywhere: nothing travels.
    await(svc().saveSmitheryApiKey("   "));
    auto r = svc().resolveSmitheryEndpoint(hostedUrl, "  ");
    EXPECT_EQ(r.url, hostedUrl);
    EXPECT_EQ(r.bearerToken, std::nullopt);

    await(svc().saveSmitheryApiKey(" sk-stored "));
    r = svc().resolveSmitheryEndpoint(hostedUrl, std::nullopt);
    EXPECT_EQ(r.bearerToken, std::nullopt);
    const QUrlQuery query{QUrl(r.url)};
    EXPECT_EQ(query.queryItemValue("api_key"), "sk-stored");
    EXPECT_EQ(query.allQueryItemValues("api_key").size(), 1);
    EXPECT_EQ(query.queryItemValue("profile"), "p1");
    EXPECT_EQ(QUrl(r.url).path(), "/@me/srv/mcp");

    r = svc().resolveSmitheryEndpoint("https://other.example/mcp", " sk-own ");
    EXPECT_EQ(r.url, "https://other.example/mcp");
    EXPECT_EQ(r.bearerToken, "sk-own");
}
