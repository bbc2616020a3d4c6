// The library of registry servers over a real database file: write-through
// before memory, list order, lookups, and environment values sealed at rest.
#include "norbrel/services/scripts/github_mcp_library_service.h"

#include "mcp_core/utils/clock.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/log_capture.h"

using norbrel::GithubMcpLibraryService;
using norbrel_api::EnvVarList;
using norbrel_api::GithubMcpServerDefinition;
using storage_test::Json;
using test_support::await;
namespace json = mcp_core::json;

namespace {

class Scripts_GithubMcpLibrary : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        useRealCipher();
        await(db().init());
    }

    static GithubMcpLibraryService& library() { return GithubMcpLibraryService::instance(); }

    static QStringList names(const std::vector<GithubMcpServerDefinition>& list) {
        QStringList out;
        for (const auto& d : list) out << d.displayName();
        return out;
    }

    QStringList storedIds() {
        QStringList out;
        for (const auto& row : await(db().query("SELECT id FROM github_mcp_servers ORDER BY id"))) out << row[0].text();
        return out;
    }

    // The stored environment value under `key`, read with DuckDB's own JSON functions.
    QString storedEnvValue(const QString& id, const QString& key) {
        const auto rows = await(db().query(
            "SELECT json_extract_string(env_vars, ?) FROM github_mcp_servers WHERE id = ?", {"$." + key, id}));
        return rows.empty() || rows[0][0].isNull() ? QString() : rows[0][0].text();
    }
};

GithubMcpServerDefinition server(const QString& id, const QString& displayName, const QString& package,
                                 bool installed = false, bool active = false, EnvVarList env = {}) {
    GithubMcpServerDefinition::Options o;
    o.isInstalled = installed;
    o.isActive = active;
    o.envVars = std::move(env);
    o.installType = "npx";
    return GithubMcpServerDefinition(id, "n-" + id, displayName, package, mcp_core::DateTime::now(), std::move(o));
}

} // namespace

TEST_F(Scripts_GithubMcpLibrary, ListsOrderAndLookups) {
    await(library().save(server("d", "Delta", "pkg-d", true, false)));   // installed, not active
    await(library().save(server("b", "Bravo", "pkg-b", true, true)));    // both
    await(library().save(server("c", "Charlie", "pkg-c", false, true))); // active, not installed
    await(library().save(server("e", "Echo", "Pkg-E", true, true)));

    GithubMcpLibraryService::resetInstance();
    await(library().load());
    EXPECT_EQ(names(library().servers()), QStringList({"Bravo", "Charlie", "Delta", "Echo"}));
    EXPECT_EQ(names(library().activeServers()), QStringList({"Bravo", "Echo"}));
    EXPECT_EQ(names(library().installedServers()), QStringList({"Bravo", "Delta", "Echo"}));

    // A new id goes to the end whatever its name; a known id stays in its place.
    await(library().save(server("a", "Alpha", "pkg-a")));
    await(library().save(server("c", "Charlie 2", "pkg-c")));
    EXPECT_EQ(names(library().servers()), QStringList({"Bravo", "Charlie 2", "Delta", "Echo", "Alpha"}));
    await(library().load());
    EXPECT_EQ(names(library().servers()), QStringList({"Alpha", "Bravo", "Charlie 2", "Delta", "Echo"}));

    EXPECT_EQ(library().findById("d")->displayName(), "Delta");
    EXPECT_FALSE(library().findById("D"));
    EXPECT_EQ(library().findByPackage("Pkg-E")->id(), "e");
    EXPECT_FALSE(library().findByPackage("pkg-e")) << "package names are compared exactly";
    EXPECT_FALSE(library().findByPackage(" Pkg-E"));
    EXPECT_TRUE(library().isKnown("pkg-b"));
    EXPECT_FALSE(library().isKnown("PKG-B"));

    await(library().remove("b"));
    await(library().remove("never-there"));
    EXPECT_EQ(names(library().servers()), QStringList({"Alpha", "Charlie 2", "Delta", "Echo"}));
    EXPECT_EQ(storedIds(), QStringList({"a", "c", "d", "e"}));
}

TEST_F(Scripts_GithubMcpLibrary, ChangesGoThroughSaveAndUnknownIdsChangeNothing) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    await(library().save(server("s", "Server", "pkg", false, false, {{"OLD", "1"}, {"KEEP", "2"}})));

    const auto installed = await(library().markInstalled("s", {{"API_TOKEN", "tok-123"}}));
    EXPECT_TRUE(installed.isInstalled());
    EXPECT_TRUE(installed.isActive());
    EXPECT_EQ(installed.envVars(), (EnvVarList{{"API_TOKEN", "tok-123"}})) << "the whole map is replaced";
    ASSERT_TRUE(installed.installedAt());
    EXPECT_TRUE(installed.installedAt()->isAtSameMomentAs(clock->now()));
    EXPECT_EQ(library().findById("s"), installed);

    clock->advance(std::chrono::hours(1));
    const auto again = await(library().markInstalled("s", {}));
    EXPECT_TRUE(again.envVars().empty()) << "an empty map clears the values";
    EXPECT_TRUE(again.installedAt()->isAtSameMomentAs(clock->now())) << "a new installation time";

    EXPECT_FALSE(await(library().setActive("s", false)).isActive());
    EXPECT_EQ(await(library().updateEnvVars("s", {{"K", "v"}})).envVars(), (EnvVarList{{"K", "v"}}));

    // What the table holds, read back by a fresh library.
    GithubMcpLibraryService::resetInstance();
    await(library().load());
    ASSERT_EQ(library().servers().size(), 1u);
    const auto stored = library().servers()[0];
    EXPECT_TRUE(stored.isInstalled());
    EXPECT_FALSE(stored.isActive());
    EXPECT_EQ(stored.envVars(), (EnvVarList{{"K", "v"}}));

    const std::vector<std::function<void()>> unknown = {
        [] { await(library().setActive("nope", true)); },
        [] {
            await(library().markInstalled("nope", {{"A", "b"}}));
        },
        [] { await(library().updateEnvVars("nope", {})); },
    };
    for (const auto& call : unknown) {
        try {
            call();
            ADD_FAILURE() << "no error for an unknown id";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Server nope not found in library");
        }
    }
    EXPECT_EQ(library().servers().size(), 1u);
    EXPECT_EQ(storedIds(), QStringList({"s"}));
    mcp_core::Clock::resetInstance();
}

TEST_F(Scripts_GithubMcpLibrary, AFailingDatabaseLeavesMemoryAsItWas) {
    await(library().save(server("a", "Alpha", "pkg-a")));
    await(db().execute("DROP TABLE github_mcp_servers"));

    test_support::LogCapture logs;
    EXPECT_ANY_THROW(await(library().save(server("b", "Bravo", "pkg-b"))));
    EXPECT_ANY_THROW(await(library().save(server("a", "Alpha renamed", "pkg-a"))));
    EXPECT_ANY_THROW(await(library().remove("a")));
    EXPECT_ANY_THROW(await(library().setActive("a", true)));
    await(library().load()); // never throws
    EXPECT_TRUE(logs.contains("[GhMcpLibrary] Failed to load: ")) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(names(library().servers()), QStringList({"Alpha"}));
    EXPECT_FALSE(library().servers()[0].isActive());
}

TEST_F(Scripts_GithubMcpLibrary, LoadingWithTheDatabaseClosedKeepsTheList) {
    await(library().save(server("a", "Alpha", "pkg-a")));
    await(db().close());
    await(db().execute("DELETE FROM github_mcp_servers")); // opens it again for the check below
    await(db().close());
    await(library().load());
    EXPECT_EQ(names(library().servers()), QStringList({"Alpha"}));
    EXPECT_FALSE(db().isOpen()) << "loading must not open the database (server mode)";
}

TEST_F(Scripts_GithubMcpLibrary, EnvironmentValuesAreSealedAtRestAndOldPlainRowsAreSealedOnLoad) {
    test_support::LogCapture logs;
    await(library().save(server("s", "Server", "pkg", true, true, {{"API_TOKEN", "tok-secret"}, {"EMPTY", ""}})));
    EXPECT_TRUE(storedEnvValue("s", "API_TOKEN").startsWith("enc_v1:"))
        << storedEnvValue("s", "API_TOKEN").toStdString();
    EXPECT_EQ(storedEnvValue("s", "EMPTY"), "");

    // A row written before the values were encrypted.
    await(
        db().execute("INSERT INTO github_mcp_servers (id, name, display_name, package_name, env_vars) VALUES "
                     "('old', 'old', 'Old', 'p', '{\"GITHUB_TOKEN\": \"ghp_plain\", \"MODE\": \"fast\"}')"));
    await(library().load());
    const auto old = library().findById("old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->envVars(), (EnvVarList{{"GITHUB_TOKEN", "ghp_plain"}, {"MODE", "fast"}}));
    EXPECT_TRUE(storedEnvValue("old", "GITHUB_TOKEN").startsWith("enc_v1:")) << "sealed as soon as it was read";
    EXPECT_TRUE(storedEnvValue("old", "MODE").startsWith("enc_v1:"));
    EXPECT_EQ(library().findById("s")->envVars(), (EnvVarList{{"API_TOKEN", "tok-secret"}, {"EMPTY", ""}}));

    // A fresh library reads the sealed row back in the clear.
    GithubMcpLibraryService::resetInstance();
    await(library().load());
    EXPECT_EQ(library().findById("old")->envVars(), (EnvVarList{{"GITHUB_TOKEN", "ghp_plain"}, {"MODE", "fast"}}));
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains("tok-secret")) << line.toStdString();
        EXPECT_FALSE(line.contains("ghp_plain")) << line.toStdString();
    }
}
