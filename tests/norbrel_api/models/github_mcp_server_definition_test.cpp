// Registry server definitions: lenient list and map fields, defaults, copies.

#include "norbrel_api/models/github_mcp_server_definition.h"

#include "tests/norbrel_api/models/records_fixtures.h"

#include <gtest/gtest.h>

using namespace norbrel_api;
using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;
using records_test::compact;
using records_test::J;

namespace {
// Starts from a record that reads without error and sets one key, so a failure can be put down to
// the value under test.
Json withField(const char* key, const Json& value) {
    Json j = J(R"({"id":"g1","name":"mcp-server-time","packageName":"mcp-server-time"})");
    j[key] = value;
    return j;
}
} // namespace

// A string value is parsed once more as JSON. Blank text and JSON that is not a list give an empty
// list, and items that are not strings become their text: 8080 turns into "8080".
TEST(Records_GithubMcpServerDefinition, ListFieldsTakeListsOrTheJsonTextOfOne) {
    // J() parses its text into a list or an object, whereas Json("...") makes a JSON string that
    // holds the text. The two look alike here but take different paths through the reader.
    const std::pair<Json, QStringList> cases[] = {
        {J(R"(["--tz", "UTC"])"), {"--tz", "UTC"}},
        {J(R"(["--port", 8080, true])"), {"--port", "8080", "true"}},
        {Json("[\"--tz\", \"UTC\"]"), {"--tz", "UTC"}},
        {Json("  [1, \"a\"] "), {"1", "a"}},
        {Json("   "), {}},
        {Json(""), {}},
        {Json("{\"a\": 1}"), {}}, // JSON, but no list
        {Json(42), {}},
        {Json(nullptr), {}},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        // Both list fields follow the same rules, so one table serves the two of them.
        EXPECT_EQ(GithubMcpServerDefinition::fromJson(withField("launchArgs", value)).launchArgs(), expected);
        EXPECT_EQ(GithubMcpServerDefinition::fromJson(withField("requiredEnvVars", value)).requiredEnvVars(), expected);
    }
    // Text that is neither blank nor JSON is an error, unlike the number 42 above, which falls
    // back to an empty list.
    EXPECT_THROW(GithubMcpServerDefinition::fromJson(withField("launchArgs", "--tz UTC")), JsonReadError);
}

// Follows the list rules with the kinds swapped: here an object is wanted and a list, given
// directly or as text, yields no variables. Values become text, so the number 8080 is read as
// "8080".
TEST(Records_GithubMcpServerDefinition, EnvVarsTakeAnObjectOrTheJsonTextOfOne) {
    const std::pair<Json, EnvVarList> cases[] = {
        {J(R"({"TZ":"UTC","PORT":8080})"), {{"TZ", "UTC"}, {"PORT", "8080"}}},
        {Json("{\"B\":\"2\",\"A\":\"1\"}"), {{"B", "2"}, {"A", "1"}}},
        {Json(" "), {}},
        {Json("[1]"), {}},
        {J("[1]"), {}},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(GithubMcpServerDefinition::fromJson(withField("envVars", value)).envVars(), expected);
    }
    EXPECT_THROW(GithubMcpServerDefinition::fromJson(withField("envVars", "TZ=UTC")), JsonReadError);
}

// Unreadable date text does not fail the read: createdAt becomes the time of the read and
// installedAt becomes absent. A missing displayName takes the name.
TEST(Records_GithubMcpServerDefinition, DefaultsAndEighteenKeys) {
    // Taken before the read, so it is a lower bound for the createdAt that the reader fills in.
    const DateTime before = DateTime::now();
    const auto d = GithubMcpServerDefinition::fromJson(J(R"({"id":"g1","name":"time","packageName":"mcp-server-time",
        "createdAt":"not a date","installedAt":"nor this"})"));
    EXPECT_EQ(d.displayName(), "time");
    EXPECT_FALSE(d.installedAt());
    EXPECT_FALSE(d.createdAt().isBefore(before));
    Json j = d.toJson();
    // The time differs from run to run, so a fixed text replaces it. Assigning to a key that
    // exists keeps its place, and the order of keys can still be compared.
    j["createdAt"] = "<now>";
    EXPECT_EQ(j.dump(), compact(R"({"id":"g1","name":"time","displayName":"time","description":"","githubUrl":"",
        "language":"python","installType":"uvx","packageName":"mcp-server-time","entryPoint":null,"launchArgs":[],
        "requiredEnvVars":[],"envVars":{},"category":"other","isInstalled":false,"isActive":false,"isManual":false,
        "installedAt":null,"createdAt":"<now>"})"));

    // Each optional key here has a value other than its default, so a field lost on the way would
    // show up in the dump. One time ends in Z and the other does not, which checks that UTC and
    // local times stay apart.
    const char* full = R"({"id":"g2","name":"fs","displayName":"Files","description":"Reads files",
        "githubUrl":"https://github.example/fs","language":"nodejs","installType":"npx","packageName":"@x/fs",
        "entryPoint":"fs-server","launchArgs":["/data"],"requiredEnvVars":["ROOT"],"envVars":{"ROOT":"/data"},
        "category":"files","isInstalled":true,"isActive":true,"isManual":true,
        "installedAt":"2025-02-01T10:00:00.000Z","createdAt":"2025-01-01T10:00:00.000"})";
    EXPECT_EQ(GithubMcpServerDefinition::fromJson(J(full)).toJson().dump(), compact(full));
}

// Leniency covers the content of a date, not its kind: installedAt as unreadable text gives an
// absent time, but the number 17 throws. In the same way the text "true" is not converted to a
// boolean.
TEST(Records_GithubMcpServerDefinition, WrongKindsFail) {
    for (const char* bad : {R"({"name":"n","packageName":"p"})", R"({"id":1,"name":"n","packageName":"p"})",
                            R"({"id":"i","name":"n"})", R"({"id":"i","name":"n","packageName":"p","description":5})",
                            R"({"id":"i","name":"n","packageName":"p","isActive":"true"})",
                            R"({"id":"i","name":"n","packageName":"p","installedAt":17})",
                            R"({"id":"i","name":"n","packageName":"p","entryPoint":[]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(GithubMcpServerDefinition::fromJson(J(bad)), JsonReadError);
    }
}

// An entry brings no id, so each call makes a new one, and two reads of the same entry differ. The
// entry's own isInstalled and envVars are ignored, while launchArgs given as JSON text is still
// unpacked.
TEST(Records_GithubMcpServerDefinition, RegistryEntriesGiveNewUninstalledRecords) {
    const Json entry = J(R"({"name":"weather","packageName":"mcp-weather","installType":"npm",
        "launchArgs":"[\"--units\",\"metric\"]","envVars":{"API_KEY":"secret"},"isInstalled":true})");
    const auto a = GithubMcpServerDefinition::fromRegistryEntry(entry);
    const auto b = GithubMcpServerDefinition::fromRegistryEntry(entry);
    EXPECT_NE(a.id(), b.id());
    for (const auto& d : {a, b}) {
        EXPECT_FALSE(d.isInstalled());
        EXPECT_FALSE(d.isActive());
        EXPECT_FALSE(d.isManual());
        EXPECT_TRUE(d.envVars().empty());
        EXPECT_EQ(d.displayName(), "weather");
        EXPECT_EQ(d.installType(), "npm");
        EXPECT_EQ(d.launchArgs(), (QStringList{"--units", "metric"}));
    }
}

// Members left out of the braces keep the record's present value.
TEST(Records_GithubMcpServerDefinition, CopyWithChangesOnlyWhatIsGiven) {
    const auto d = GithubMcpServerDefinition::fromJson(J(R"({"id":"g1","name":"time","packageName":"p",
        "createdAt":"2025-01-01T10:00:00.000","installedAt":"2025-01-02T10:00:00.000"})"));
    const auto active = d.copyWith({.isActive = true});
    EXPECT_TRUE(active.isActive());
    // The expected record is the original's JSON with one key altered, so the comparison also
    // covers the fields that must stay the same.
    Json expected = d.toJson();
    expected["isActive"] = true;
    EXPECT_EQ(active.toJson(), expected);

    // fromFields returns an optional, which can go into the change and be compared with
    // installedAt without unwrapping.
    const auto later = DateTime::fromFields(2025, 3, 1, 12, 0);
    const auto installed = d.copyWith(
        {.displayName = "Time", .envVars = EnvVarList{{"TZ", "UTC"}}, .isInstalled = true, .installedAt = later});
    EXPECT_EQ(installed.displayName(), "Time");
    EXPECT_EQ(installed.installedAt(), later);
    EXPECT_EQ(installed.envVars(), (EnvVarList{{"TZ", "UTC"}}));
    EXPECT_EQ(installed.packageName(), "p");
}
