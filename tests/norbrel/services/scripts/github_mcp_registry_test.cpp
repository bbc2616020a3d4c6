// The curated catalogue of registry servers against a loopback catalogue
// host: the day-long cache and its exact edge, the remote shapes and the
// fallback to the packaged file, and the merge with a real library.
#include "norbrel/services/scripts/github_mcp_registry_service.h"

#include "mcp_core/utils/clock.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"

#include <QFile>
#include <QTcpServer>
#include <QUuid>

using mcp_core::Json;
using norbrel::GithubMcpLibraryService;
using norbrel::GithubMcpRegistryService;
using norbrel::PreferencesStore;
using norbrel_api::GithubMcpServerDefinition;
using test_support::await;
using test_support::FakeResponse;
using test_support::LogCapture;
using test_support::ScopedEnv;

namespace {

Json entry(const std::string& name, const std::string& package, const std::string& category = "other") {
    return Json{{"name", name}, {"packageName", package}, {"category", category}};
}

QStringList namesOf(const std::vector<GithubMcpServerDefinition>& list) {
    QStringList out;
    for (const auto& d : list) out << d.name();
    return out;
}

class Scripts_GithubMcpRegistry : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        useRealCipher();
        await(db().init());
        clock = std::make_shared<mcp_core::ManualClock>();
        mcp_core::Clock::setInstance(clock);
        address.emplace(norbrel::ServiceEndpoints::kGithubMcpRegistryEnv, server.baseUrl() + "/registry.json");
        bundled = home->file("bundled.json");
        writeBundled(Json{{"servers", Json::array({entry("bundled-one", "pkg-bundled")})}});
        registry()._setBundledCataloguePath(bundled);
    }
    void TearDown() override {
        address.reset();
        StorageFixture::TearDown();
    }

    static GithubMcpRegistryService& registry() { return GithubMcpRegistryService::instance(); }
    static std::shared_ptr<PreferencesStore> prefs() { return PreferencesStore::instance(); }

    void writeBundled(const Json& catalogue) {
        QFile file(bundled);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(catalogue.dump()));
    }
    void serve(FakeResponse response) {
        server.route("GET", "/registry.json", [response](const test_support::RecordedRequest&) { return response; });
    }
    void storeCache(const QString& text, qint64 ageMs) {
        std::vector<std::pair<QString, Json>> values;
        values.emplace_back(GithubMcpRegistryService::kCacheKey, text.toStdString());
        values.emplace_back(GithubMcpRegistryService::kCacheTimeKey, Json(clock->now().millisSinceEpoch() - ageMs));
        await(prefs()->setValues(std::move(values)));
    }
    std::optional<QString> cachedText() const { return prefs()->getString(GithubMcpRegistryService::kCacheKey); }
    std::optional<qint64> cachedAt() const { return prefs()->getInt(GithubMcpRegistryService::kCacheTimeKey); }

    test_support::LoopbackHttpServer server;
    std::shared_ptr<mcp_core::ManualClock> clock;
    std::optional<ScopedEnv> address;
    QString bundled;
};

} // namespace

TEST_F(Scripts_GithubMcpRegistry, ACacheExactlyOneDayOldIsUsedAndOneMillisecondOlderIsNot) {
    const Json cached = Json::array({entry("from-cache", "pkg-cache")});
    const Json remote = Json{{"servers", Json::array({entry("from-remote", "pkg-remote")})}};
    serve(FakeResponse::json(remote));

    storeCache(QString::fromStdString(cached.dump()), GithubMcpRegistryService::kCacheMaxAgeMs);
    LogCapture logs;
    await(registry().load());
    EXPECT_EQ(namesOf(registry().servers()), QStringList({"from-cache"}));
    EXPECT_EQ(server.requestCount(), 0) << "a fresh cache keeps the network out";
    EXPECT_TRUE(logs.contains("[GhMcpRegistry] Catalog ready: 1 entries"));

    storeCache(QString::fromStdString(cached.dump()), GithubMcpRegistryService::kCacheMaxAgeMs + 1);
    await(registry().load());
    EXPECT_EQ(namesOf(registry().servers()), QStringList({"from-remote"}));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(logs.contains("[GhMcpRegistry] Fetched 1 entries from remote"));
    EXPECT_EQ(cachedText(), QString::fromStdString(remote.dump()));
    EXPECT_EQ(cachedAt(), clock->now().millisSinceEpoch());
}

TEST_F(Scripts_GithubMcpRegistry, AForcedRefreshWithTheHostDownGivesThePackagedCatalogueAndKeepsTheCache) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString closed = QString("http://127.0.0.1:%1/registry.json").arg(probe.serverPort());
    probe.close();
    ScopedEnv down(norbrel::ServiceEndpoints::kGithubMcpRegistryEnv, closed);
    storeCache(R"([{"name": "from-cache", "packageName": "pkg-cache"}])", 1000);
    const auto textBefore = cachedText();
    const auto timeBefore = cachedAt();

    // The catalogue that ships with the program.
    registry()._setBundledCataloguePath(GithubMcpRegistryService::kBundledCatalogue);
    LogCapture logs;
    await(registry().load(true));
    const auto servers = registry().servers();
    ASSERT_FALSE(servers.empty());
    EXPECT_EQ(servers.front().name(), "fetch");
    EXPECT_TRUE(logs.contains("[GhMcpRegistry] Remote fetch failed: SocketException"))
        << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(logs.contains(" — using bundled fallback"));
    EXPECT_TRUE(
        logs.contains("[GhMcpRegistry] Loaded " + QString::number(servers.size()) + " entries from bundled asset"));
    EXPECT_EQ(cachedText(), textBefore);
    EXPECT_EQ(cachedAt(), timeBefore);
    for (const auto& d : servers) {
        EXPECT_FALSE(QUuid::fromString(d.id()).isNull()) << d.id().toStdString();
        EXPECT_FALSE(d.isInstalled());
    }

    // Without a packaged catalogue the list holds the library only.
    registry()._setBundledCataloguePath(home->file("absent.json"));
    await(registry().load(true));
    EXPECT_TRUE(registry().servers().empty());
    EXPECT_TRUE(logs.contains("[GhMcpRegistry] Failed to load bundled asset: "));
}

TEST_F(Scripts_GithubMcpRegistry, RemoteCatalogueShapes) {
    const Json two = Json::array({entry("r1", "p1"), 7, entry("r2", "p2")});
    struct Case {
        const char* name;
        FakeResponse response;
        QStringList names;
        bool cached;
    };
    const std::vector<Case> cases{
        {"a bare list", FakeResponse::text(QByteArray::fromStdString(two.dump())), {"r1", "r2"}, true},
        {"wrapped in servers", FakeResponse::json(Json{{"servers", two}}), {"r1", "r2"}, true},
        {"a status other than 200", FakeResponse::json(two, 203), {"bundled-one"}, false},
        {"a server error", FakeResponse::json(two, 500), {"bundled-one"}, false},
        {"an empty list", FakeResponse::json(Json::array()), {"bundled-one"}, false},
        {"entries that are not objects", FakeResponse::json(Json::array({1, "x"})), {"bundled-one"}, false},
        {"an object without servers", FakeResponse::json(Json{{"items", two}}), {"bundled-one"}, false},
        {"not JSON", FakeResponse::text("<html>"), {"bundled-one"}, false},
        {"not UTF-8", FakeResponse::text("[{\"name\": \"\xff\", \"packageName\": \"p\"}]"), {"bundled-one"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(
            prefs()->remove(QStringList{GithubMcpRegistryService::kCacheKey, GithubMcpRegistryService::kCacheTimeKey}));
        serve(c.response);
        LogCapture logs;
        await(registry().load(true));
        EXPECT_EQ(namesOf(registry().servers()), c.names);
        EXPECT_EQ(cachedText().has_value(), c.cached);
        EXPECT_FALSE(logs.contains("Remote fetch failed")) << "only a failed request is logged";
    }
}

TEST_F(Scripts_GithubMcpRegistry, EntriesAreMergedWithTheLibrary) {
    GithubMcpServerDefinition::Options mine;
    mine.description = "my words";
    mine.installType = "npx";
    mine.isInstalled = true;
    mine.isActive = true;
    mine.category = "files";
    mine.envVars = {{"TOKEN", "t"}};
    await(GithubMcpLibraryService::instance().save(
        GithubMcpServerDefinition("lib-a", "a", "My A", "pkg-a", mcp_core::DateTime::now(), mine)));
    GithubMcpServerDefinition::Options hand;
    hand.isManual = true;
    hand.isInstalled = true;
    hand.category = "files";
    await(GithubMcpLibraryService::instance().save(
        GithubMcpServerDefinition("hand", "hand", "Hand-made", "pkg-hand", mcp_core::DateTime::now(), hand)));

    Json first = entry("a1", "pkg-a", "web");
    first["displayName"] = "Catalogue A";
    first["description"] = "catalogue words";
    Json second = entry("a2", "pkg-a", "web");
    second["description"] = "second words";
    const Json catalogue = Json::array({first, second, entry("new", "pkg-new", "web"), Json{{"name", "no-package"}},
                                        Json{{"name", "x"}, {"packageName", 3}}});
    serve(FakeResponse::json(catalogue));
    await(registry().load(true));

    const auto list = registry().servers();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].id(), "lib-a");
    EXPECT_EQ(list[0].displayName(), "Catalogue A");
    EXPECT_EQ(list[0].description(), "catalogue words");
    EXPECT_TRUE(list[0].isInstalled());
    EXPECT_TRUE(list[0].isActive());
    EXPECT_EQ(list[0].installType(), "npx");
    EXPECT_EQ(list[0].envVars(), (norbrel_api::EnvVarList{{"TOKEN", "t"}}));
    EXPECT_EQ(list[1].id(), "lib-a");
    EXPECT_EQ(list[1].displayName(), "My A") << "the entry names no display name";
    EXPECT_EQ(list[1].description(), "second words");
    EXPECT_EQ(list[2].name(), "new");
    EXPECT_EQ(list[2].displayName(), "new");
    EXPECT_EQ(list[2].installType(), "uvx");
    EXPECT_EQ(list[2].language(), "python");
    EXPECT_FALSE(list[2].isInstalled());
    EXPECT_EQ(list[3].id(), "hand") << "a server installed by hand comes last";
    // The library keeps its own words.
    EXPECT_EQ(GithubMcpLibraryService::instance().findById("lib-a")->displayName(), "My A");

    EXPECT_EQ(registry().categories(), QStringList({"all", "files", "web"}));
    EXPECT_EQ(namesOf(registry().filterByCategory("web")), QStringList({"new"}));
    EXPECT_EQ(namesOf(registry().filterByCategory("files")), QStringList({"a", "a", "hand"}));
    EXPECT_EQ(registry().filterByCategory("all").size(), 4u);
    EXPECT_TRUE(registry().filterByCategory("Web").empty());
}

TEST_F(Scripts_GithubMcpRegistry, AnUnreadableCacheOrEntryKeepsThePreviousList) {
    serve(FakeResponse::json(Json::array({entry("good", "pkg-good")})));
    await(registry().load(true));
    ASSERT_EQ(namesOf(registry().servers()), QStringList({"good"}));

    storeCache("{not json", 0);
    LogCapture logs;
    await(registry().load());
    EXPECT_EQ(namesOf(registry().servers()), QStringList({"good"}));
    EXPECT_TRUE(logs.contains("[GhMcpRegistry] JSON parse error: "));
    EXPECT_FALSE(logs.contains("Catalog ready"));

    const std::vector<Json> unreadable{
        Json::array({entry("fine", "pkg-fine"), Json{{"packageName", "pkg-nameless"}}}),
        Json::array({Json{{"name", "typed"}, {"packageName", "pkg-typed"}, {"displayName", 5}}}),
    };
    for (const Json& catalogue : unreadable) {
        serve(FakeResponse::json(catalogue));
        EXPECT_THROW(await(registry().load(true)), mcp_core::JsonReadError) << catalogue.dump();
        EXPECT_EQ(namesOf(registry().servers()), QStringList({"good"}));
    }
}
