/*
 * Covers two stored records, the MCP server configuration and the saved playground setup, by
 * writing them to JSON and reading them back. They treat gaps differently: a server fills in a
 * missing id and name and leaves absent optionals out, while a setup requires id and name and
 * writes its absent optionals as null. Wrong kinds throw JsonReadError in both, except for a
 * setup's creation time, which falls back to the current time. The setup also embeds an LlmConfig,
 * so errors inside that record surface through it.
 */
#include "mcp_core/models/mcp_server_config.h"
#include "mcp_core/models/saved_playground_setup.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::JsonReadError;
using mcp_core::LlmConfig;
using mcp_core::LlmProvider;
using mcp_core::McpServerConfig;
using mcp_core::SavedPlaygroundSetup;

namespace {

Json j(const char* text) { return Json::parse(text); }

// The third group must start with 4, the version digit, and the fourth with 8, 9, a or b, the
// variant bits. The anchors reject a form with braces, and the static object compiles the pattern
// once.
bool isUuidV4(const QString& s) {
    static const QRegularExpression re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return re.match(s).hasMatch();
}

// Keeps the order in which the object iterates, so comparing the result with a list catches a
// moved key as well as an extra or missing one.
std::vector<std::string> keysOf(const Json& o) {
    std::vector<std::string> keys;
    for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Two reads of the same empty object get different ids, so a record stored without an id is a new
// server on each read until it is written back.
TEST(Records_McpServerConfig, EmptyObjectDefaultsAndMinimalKeySet) {
    const Json empty = Json::object();
    const McpServerConfig a = McpServerConfig::fromJson(empty);
    const McpServerConfig b = McpServerConfig::fromJson(empty);
    EXPECT_TRUE(isUuidV4(a.id())) << a.id().toStdString();
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a.name(), "unnamed_mcp");
    EXPECT_EQ(a.url(), "");
    EXPECT_EQ(a.mcpEndpoint(), "/mcp");
    EXPECT_TRUE(a.enabled());
    EXPECT_FALSE(a.isLocal());
    EXPECT_FALSE(a.isInstalled());
    // For the optional flag isOnline this tests presence and not truth: a stored false would fail
    // here, because unknown and offline are different states.
    EXPECT_FALSE(a.apiKey() || a.isOnline() || a.localEnvVars() || a.description());

    const Json written = a.toJson();
    EXPECT_EQ(keysOf(written),
              (std::vector<std::string>{"id", "name", "url", "mcpEndpoint", "enabled", "isLocal", "isInstalled"}));
    // Equality holds because the generated id is among the written keys; were it left out, this
    // read would make up another one.
    EXPECT_EQ(McpServerConfig::fromJson(written), a);
}

TEST(Records_McpServerConfig, FullLocalServerRoundTripsInOrder) {
    // The false isOnline must be written since it is a present value, unlike the absent one in the
    // minimal record. The variables are named so that sorting would swap them: Z_LAST has to stay
    // ahead of A_FIRST.
    const McpServerConfig local(
        McpServerConfig::Fields{.id = "srv1",
                                .name = "fs",
                                .url = "--root /tmp",
                                .apiKey = "tok",
                                .apiPassword = "pw",
                                .enabled = false,
                                .isOnline = false,
                                .description = "files",
                                .isLocal = true,
                                .localType = "python",
                                .localInstallMethod = "uvx",
                                .localPackage = "mcp-fs",
                                .localCommand = "mcp-fs",
                                .customLaunchCommand = "uvx mcp-fs",
                                .localEnvVars = mcp_core::EnvVarList{{"Z_LAST", "1"}, {"A_FIRST", "2"}},
                                .isInstalled = true});
    const Json written = local.toJson();
    EXPECT_EQ(written.dump(),
              R"({"id":"srv1","name":"fs","url":"--root /tmp","mcpEndpoint":"/mcp","apiKey":"tok","apiPassword":"pw",)"
              R"("enabled":false,"isOnline":false,"description":"files","isLocal":true,"localType":"python",)"
              R"("localInstallMethod":"uvx","localPackage":"mcp-fs","localCommand":"mcp-fs",)"
              R"("customLaunchCommand":"uvx mcp-fs","localEnvVars":{"Z_LAST":"1","A_FIRST":"2"},"isInstalled":true})");
    EXPECT_EQ(McpServerConfig::fromJson(written), local);
}

TEST(Records_McpServerConfig, WrongKindsFail) {
    // One environment value that is not text fails the whole server instead of losing that
    // variable, and a flag given as 1 or "yes" is not converted.
    for (const char* doc : {R"({"id":1})", R"({"name":false})", R"({"enabled":"yes"})", R"({"isOnline":1})",
                            R"({"localEnvVars":{"A":1}})", R"({"localEnvVars":["A"]})", R"({"apiKey":{}})"}) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(McpServerConfig::fromJson(j(doc)), JsonReadError);
    }
    // Null does not count as a wrong kind, even for the id.
    EXPECT_EQ(McpServerConfig::fromJson(j(R"({"id":null,"description":null})")).description(), std::nullopt);
}

TEST(Records_McpServerConfig, CopyWithKeepsIdAndLocalFields) {
    const McpServerConfig base(McpServerConfig::Fields{
        .name = "a", .isLocal = true, .localPackage = "pkg", .localEnvVars = mcp_core::EnvVarList{{"K", "V"}}});
    // A server built in code without an id gets a generated one, so copyWith has to carry it over
    // or an edited copy would become a different server.
    EXPECT_TRUE(isUuidV4(base.id()));
    const McpServerConfig c = base.copyWith({.name = "b", .apiKey = "k", .isOnline = true, .isInstalled = true});
    EXPECT_EQ(c.id(), base.id());
    EXPECT_EQ(c.name(), "b");
    EXPECT_EQ(c.apiKey(), QString("k"));
    EXPECT_EQ(c.isOnline(), true);
    EXPECT_TRUE(c.isInstalled());
    EXPECT_EQ(c.localPackage(), QString("pkg"));
    EXPECT_EQ(c.localEnvVars(), base.localEnvVars());
    EXPECT_EQ(c.url(), base.url());
    // With no changes named, the copy equals the base, including its id.
    EXPECT_EQ(base.copyWith({}), base);
}

TEST(Records_SavedPlaygroundSetup, WritesEveryKeyAndReadsBack) {
    // The last argument counts microseconds, so 8000 is written as .008 after the 7 seconds.
    const auto created = *DateTime::fromFields(2025, 3, 4, 5, 6, 7, 8000);
    const SavedPlaygroundSetup minimal(SavedPlaygroundSetup::Fields{.id = "s1", .name = "Setup", .createdAt = created});
    // A time without a zone suffix is local. Keys are written even without a value:
    // customLlmConfig and mcpInitParams become null.
    EXPECT_EQ(minimal.toJson().dump(),
              R"({"id":"s1","name":"Setup","description":"","createdAt":"2025-03-04T05:06:07.008",)"
              R"("systemPrompt":"","initialPrompt":"","enabledToolNames":[],"chatMode":false,)"
              R"("stopAfterToolCall":false,"useCustomLlm":false,"customLlmConfig":null,"mcpInitParams":null})");
    EXPECT_EQ(SavedPlaygroundSetup::fromJson(minimal.toJson()), minimal);

    const SavedPlaygroundSetup full(
        SavedPlaygroundSetup::Fields{.id = "s2",
                                     .name = "Full",
                                     .description = "d",
                                     .createdAt = created.toUtc(),
                                     .systemPrompt = "sys",
                                     .initialPrompt = "hi",
                                     .enabledToolNames = {"a", "b"},
                                     .chatMode = true,
                                     .stopAfterToolCall = true,
                                     .useCustomLlm = true,
                                     .customLlmConfig = LlmConfig(LlmProvider::ollama, "llama3", "", "http://x"),
                                     .mcpInitParams = j(R"({"srv":{"root":"/tmp"}})")});
    const Json written = full.toJson();
    // The local 05:06 becomes 04:06 with a Z, so this text expects the process to run in a zone
    // one hour ahead of UTC on that date.
    EXPECT_EQ(written["createdAt"], "2025-03-04T04:06:07.008Z");
    EXPECT_EQ(SavedPlaygroundSetup::fromJson(written), full);
}

TEST(Records_SavedPlaygroundSetup, ReadingRules) {
    // Taken before the loop as a lower bound for the fallback time. Testing for "not before" also
    // accepts an equal time, which two quick clock reads can give.
    const DateTime before = DateTime::now();
    for (const char* doc : {R"({"id":"a","name":"n","createdAt":"yesterday"})", R"({"id":"a","name":"n"})",
                            R"({"id":"a","name":"n","createdAt":12})"}) {
        SCOPED_TRACE(doc);
        const SavedPlaygroundSetup s = SavedPlaygroundSetup::fromJson(j(doc));
        EXPECT_FALSE(s.createdAt().isBefore(before));
        // The fallback is local time, which is then written without the Z.
        EXPECT_FALSE(s.createdAt().isUtc());
    }
    // Unlike the creation time, these fields have no fallback. The bad temperature lies inside the
    // embedded configuration, yet it fails the setup with the same exception type.
    for (const char* doc :
         {R"({"name":"n"})", R"({"id":"a"})", R"({"id":"a","name":3})",
          R"({"id":"a","name":"n","enabledToolNames":["x",1]})", R"({"id":"a","name":"n","chatMode":"false"})",
          R"({"id":"a","name":"n","customLlmConfig":{"temperature":"hot"}})",
          R"({"id":"a","name":"n","mcpInitParams":[]})"}) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(SavedPlaygroundSetup::fromJson(j(doc)), JsonReadError);
    }
}

} // namespace
