// The installed registry server table in the record's JSON form, with its
// environment values encrypted at rest.
#include "norbrel_api/models/github_mcp_server_definition.h"

#include "tests/norbrel/database/storage_fixtures.h"

using norbrel_api::GithubMcpServerDefinition;
using storage_test::Json;
using test_support::await;
namespace json = mcp_core::json;

namespace {

// Each test runs in a temporary home of its own, so the table starts empty and positions such as
// all()[0] or rows[2] can be worked out from the records that the test itself saved.
class Storage_GithubMcpServers : public storage_test::StorageFixture {
protected:
    std::vector<Json> all() { return await(db().getAllGithubMcpServers()); }
};

// Derives name and package from the id: server("a", "omega") has the name "name-a" and the package
// "pkg-a". The creation time is fixed, so records built here differ only in what the caller
// passes.
GithubMcpServerDefinition server(const QString& id, const QString& displayName,
                                 GithubMcpServerDefinition::Options o = {}) {
    const auto created = *mcp_core::DateTime::fromFields(2025, 3, 4, 5, 6, 7, 89000);
    return GithubMcpServerDefinition(id, "name-" + id, displayName, "pkg-" + id, created, std::move(o));
}

} // namespace

TEST_F(Storage_GithubMcpServers, RecordsRoundTripThroughTheTable) {
    useRealCipher(); // environment values are kept encrypted, so saving them needs the key
    GithubMcpServerDefinition::Options full;
    full.description = "Does things";
    full.githubUrl = "https://github.com/x/y";
    full.language = "node";
    full.installType = "npx";
    full.entryPoint = "index.js";
    full.launchArgs = {"--port", "0"};
    full.requiredEnvVars = {"TOKEN"};
    full.envVars = {{"TOKEN", "t-123"}, {"MODE", "fast"}};
    full.category = "dev";
    full.isInstalled = true;
    full.isActive = true;
    full.isManual = true;
    full.installedAt = *mcp_core::DateTime::fromFields(2025, 5, 6, 7, 8, 9, 10000, true);
    const auto bare = server("bare", "Bare");

    // On the second pass the table already holds "full", so the row is looked up by id and not by
    // position.
    for (const auto& record : {server("full", "Full", full), bare}) {
        await(db().saveGithubMcpServer(record.toJson()));
        const auto rows = all();
        const auto it =
            std::find_if(rows.begin(), rows.end(), [&](const Json& j) { return j["id"] == record.id().toStdString(); });
        // Has to be an ASSERT: the next step dereferences the iterator, which must not happen at
        // the end of the list.
        ASSERT_NE(it, rows.end());
        const auto back = GithubMcpServerDefinition::fromJson(*it);
        // A missing installation time must come back as JSON null: the two sides are both false
        // for "full" and both true for "bare".
        EXPECT_EQ(back.toJson()["installedAt"].is_null(), !record.installedAt().has_value());
        if (record.installedAt()) {
            EXPECT_TRUE(back.installedAt()->isAtSameMomentAs(*record.installedAt())) << "the instant moved";
        }
        EXPECT_TRUE(back.createdAt().isAtSameMomentAs(record.createdAt()));
        // The times were compared above as instants. Putting the record's own time objects into
        // the rebuilt definition keeps a different form of the same instant from failing the
        // comparison, so the equality check is about the remaining fields.
        GithubMcpServerDefinition::Options o = back.options();
        o.installedAt = record.installedAt();
        EXPECT_EQ(GithubMcpServerDefinition(back.id(), back.name(), back.displayName(), back.packageName(),
                                            record.createdAt(), o),
                  record);
    }
    const Json b = all()[0]; // "Bare" sorts first
    EXPECT_EQ(b["entryPoint"], nullptr);
    EXPECT_EQ(b["launchArgs"], Json::array());
    EXPECT_EQ(b["requiredEnvVars"], Json::array());
    EXPECT_EQ(b["envVars"], Json::object());
    EXPECT_EQ(b["installedAt"], nullptr);
    // The list is not alphabetical ("name" comes before "displayName", "createdAt" is last), so
    // this holds only while Json keeps insertion order and the service writes the keys in exactly
    // this sequence.
    const std::vector<std::string> keys = {
        "id",          "name",        "displayName", "description", "githubUrl",       "language",
        "installType", "packageName", "entryPoint",  "launchArgs",  "requiredEnvVars", "envVars",
        "category",    "isInstalled", "isActive",    "isManual",    "installedAt",     "createdAt"};
    std::vector<std::string> order;
    for (auto it = b.begin(); it != b.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, keys);
}

TEST_F(Storage_GithubMcpServers, WritingDefaultsSortingAndReplacing) {
    // Only the three required keys: every other column takes its writing default.
    await(db().saveGithubMcpServer({{"id", "m"}, {"name", "minimal"}, {"packageName", "p"}, {"isActive", "true"}}));
    // Ids and display names sort in opposite directions here: by id the rows would be a, m, z, but
    // by display name "alpha" (z) comes before "beta" (a).
    await(db().saveGithubMcpServer(server("z", "alpha").toJson()));
    await(db().saveGithubMcpServer(server("a", "omega").toJson()));
    await(db().saveGithubMcpServer(server("a", "beta").toJson())); // replaces

    const auto rows = all();
    std::vector<std::string> names;
    for (const Json& j : rows) names.push_back(j["displayName"]);
    // Three rows after four saves, because the second save of id "a" took the place of "omega".
    // The record without a displayName shows its name, "minimal", and so sorts last, which is why
    // rows[2] is used for the defaults.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "minimal"}));
    const Json& m = rows[2];
    EXPECT_EQ(m["language"], "python");
    EXPECT_EQ(m["installType"], "uvx");
    EXPECT_EQ(m["category"], "other");
    EXPECT_EQ(m["isActive"], false) << "only the JSON value true counts";
    // No createdAt was given, so the value depends on the clock and the check is only that it
    // parses as a time.
    EXPECT_TRUE(mcp_core::DateTime::parse(QString::fromStdString(m["createdAt"].get<std::string>())));

    // The nested braces build JSON objects, because each inner pair begins with a string. Apart
    // from the first, each record has the three required keys and exactly one value of the wrong
    // kind.
    const struct {
        Json record;
    } bad[] = {
        {{{"id", "x"}, {"name", "n"}}},                                        // no package
        {{{"id", 5}, {"name", "n"}, {"packageName", "p"}}},                    // id not a text
        {{{"id", "x"}, {"name", "n"}, {"packageName", "p"}, {"language", 1}}}, // another text key of the wrong kind
        {{{"id", "x"}, {"name", "n"}, {"packageName", "p"}, {"envVars", "[1]"}}},
    };
    for (const auto& c : bad)
        EXPECT_THROW(await(db().saveGithubMcpServer(c.record)), mcp_core::JsonReadError) << c.record.dump();
    // The count is still three, so a refused record leaves no row behind, not even a partial one
    // under the id "x".
    EXPECT_EQ(all().size(), 3u);

    await(db().deleteGithubMcpServer("a"));
    // Deleting an id that does not exist is no error and removes nothing: three rows less "a"
    // leaves two.
    await(db().deleteGithubMcpServer("never"));
    EXPECT_EQ(all().size(), 2u);
}

TEST_F(Storage_GithubMcpServers, EnvironmentValuesAreEncryptedAtRest) {
    useRealCipher();
    GithubMcpServerDefinition::Options o;
    o.envVars = {{"API_TOKEN", "secret-value"}, {"EMPTY", ""}};
    await(db().saveGithubMcpServer(server("s", "S", o).toJson()));
    // Reads the column with plain SQL because all() returns the values already decrypted and could
    // not show what is stored.
    const auto raw = await(db().query("SELECT env_vars FROM github_mcp_servers"));
    const Json env = json::parse(raw[0][0].text());
    EXPECT_TRUE(QString::fromStdString(env["API_TOKEN"]).startsWith("enc_v1:")) << env.dump();
    // An empty value is stored as it is, without the "enc_v1:" prefix that marks an encrypted one.
    EXPECT_EQ(env["EMPTY"], "");
    EXPECT_EQ(all()[0]["envVars"], Json({{"API_TOKEN", "secret-value"}, {"EMPTY", ""}}));

    // A row from before the rule, and JSON columns of the wrong kind.
    await(
        db().execute("INSERT INTO github_mcp_servers (id, name, display_name, package_name, launch_args, env_vars) "
                     "VALUES ('old', 'old', 'Old', 'p', '\"not a list\"', '{\"K\": \"plain\"}')"));
    // "Old" sorts before "S", so the inserted row is the first one.
    const Json old = all()[0];
    // A stored value without the prefix is passed through unchanged, so rows holding plain text
    // stay readable beside encrypted ones.
    EXPECT_EQ(old["envVars"], Json({{"K", "plain"}}));
    EXPECT_EQ(old["launchArgs"], Json::array());
}
