// Model settings and tool selections of a task or agent.

#include "norbrel_api/models/internal_mcp_entry.h"
#include "norbrel_api/models/mcp_tool_config.h"
#include "norbrel_api/models/task_llm_config.h"
#include "norbrel_api/models/task_model_hooks.h"

#include "tests/norbrel_api/models/records_fixtures.h"

#include <gtest/gtest.h>

using namespace norbrel_api;
using mcp_core::Json;
using mcp_core::JsonReadError;
using records_test::compact;
using records_test::J;

TEST(Records_TaskLlmConfig, GoldenFormMapsEveryFieldToItsKey) {
    const char* golden = R"({"provider":"openai_compatible","base_url":"http://127.0.0.1:8080/v1",
        "api_key":"sk-1","model":"qwen","temperature":0.25,"max_tokens":2048,
        "extra_params":{"profile_id":"p1","top_k":40,"thinking":true}})";
    // The record is built from named fields, independently of the golden text. A plain round trip
    // would not notice two keys swapped in both the reader and the writer, as the two mistakes
    // would cancel out.
    const TaskLlmConfig built("openai_compatible", "qwen",
                              {.baseUrl = "http://127.0.0.1:8080/v1",
                               .apiKey = "sk-1",
                               .temperature = 0.25,
                               .maxTokens = 2048,
                               .extraParams = J(R"({"profile_id":"p1","top_k":40,"thinking":true})")});
    EXPECT_EQ(built.toJson().dump(), compact(golden));
    // Checks the reading direction by itself, against the record built from fields and not against
    // the writer's output.
    EXPECT_EQ(TaskLlmConfig::fromJson(J(golden)), built);
}

TEST(Records_TaskLlmConfig, TemperatureTakesAnyNumberAsAReal) {
    const auto c = TaskLlmConfig::fromJson(J(R"({"provider":"claude","model":"m","temperature":1})"));
    EXPECT_EQ(c.temperature(), 1.0);
    // Comparing with 1.0 would also succeed for an integer 1, so the kind of number is checked on
    // the written JSON. An input of 1 is therefore written back as a real.
    EXPECT_TRUE(c.toJson()["temperature"].is_number_float());
}

TEST(Records_TaskLlmConfig, UseNativeToolCallDefaultsToTrue) {
    // The flag lives inside extra_params and not in a field of its own. A missing key and an
    // explicit null both give true, so only a stored false switches it off.
    const std::pair<const char*, bool> cases[] = {
        {R"({"provider":"p","model":"m"})", true},
        {R"({"provider":"p","model":"m","extra_params":{"use_native_tool_call":null}})", true},
        {R"({"provider":"p","model":"m","extra_params":{"use_native_tool_call":true}})", true},
        {R"({"provider":"p","model":"m","extra_params":{"use_native_tool_call":false}})", false},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(TaskLlmConfig::fromJson(J(input)).useNativeToolCall(), expected);
    }
    // The record stores extra parameters unchecked; the wrong kind shows when asked.
    const auto odd =
        TaskLlmConfig::fromJson(J(R"({"provider":"p","model":"m","extra_params":{"use_native_tool_call":"no"}})"));
    // The read above succeeds with the text "no" in place of a flag, and the exception comes from
    // the accessor. Callers of useNativeToolCall() must expect it to throw even on a record that
    // was read without error.
    EXPECT_THROW(odd.useNativeToolCall(), JsonReadError);
}

// The parameter hooks are set through free functions and apply to every InternalMcpEntry, not to
// one object. Tests that set them belong in this fixture, so that the hooks don't outlast the
// test.
class Records_InternalMcpEntry : public ::testing::Test {
protected:
    // Runs after a failed assertion as well, so a hook that throws can't stay in place and break
    // the writes of later tests in the same process.
    void TearDown() override { resetParamsHooks(); }
};

TEST_F(Records_InternalMcpEntry, GoldenFormWithAndWithoutSystemPrompt) {
    // The port is a number inside init_params and must be written as one: the parameters are
    // free-form JSON and keep their kinds.
    const InternalMcpEntry full("e1", "ssh",
                                {.label = "Build box",
                                 .initParams = J(R"({"host":"10.0.0.2","port":22})"),
                                 .systemPrompt = "Use the build box.",
                                 .enabled = false});
    const char* golden = R"({"id":"e1","mcp_type":"ssh","label":"Build box",
        "init_params":{"host":"10.0.0.2","port":22},"system_prompt":"Use the build box.","enabled":false})";
    EXPECT_EQ(full.toJson().dump(), compact(golden));
    EXPECT_EQ(InternalMcpEntry::fromJson(J(golden)), full);

    const InternalMcpEntry bare("e2", "fetch");
    // The two optional texts are treated differently when unset: label is written as null, while
    // the system_prompt key is left out altogether.
    EXPECT_EQ(bare.toJson().dump(),
              compact(R"({"id":"e2","mcp_type":"fetch","label":null,"init_params":{},"enabled":true})"));
}

TEST_F(Records_InternalMcpEntry, WithHooksSetSecretParametersAreWrittenEncryptedAndReadBackPlain) {
    const InternalMcpEntry entry("e1", "imap",
                                 {.initParams = J(R"({"host":"mail.example","password":"hunter2","user":"bob"})")});
    // Declared outside the block because the encrypted form is read once more after the hooks are
    // gone.
    Json written;
    {
        // The hooks are active until the end of this block, which is what separates the encrypted
        // part of the test from the plain part after it.
        records_test::ScopedFakeCipherHooks hooks;
        written = entry.toJson();
        const Json& p = written["init_params"];
        // Must come before the next check, since get<std::string>() throws on a value that is not
        // a string. ASSERT ends the test cleanly instead.
        ASSERT_TRUE(p["password"].is_string());
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix and not for the marker somewhere inside the text.
        EXPECT_TRUE(p["password"].get<std::string>().rfind("enc_v1:", 0) == 0);
        EXPECT_NE(p["password"], "hunter2");
        EXPECT_EQ(p["host"], "mail.example");
        EXPECT_EQ(p["user"], "bob");
        // Same keys in the same order: only the secret value differs.
        EXPECT_EQ(p.size(), 3u);
        EXPECT_EQ(p.begin().key(), "host");
        // The record keeps its plain parameters.
        EXPECT_EQ(entry.initParams()["password"], "hunter2");

        // With the hooks still set, reading undoes the encryption, so code that uses the record
        // sees the plain value in either case.
        EXPECT_EQ(InternalMcpEntry::fromJson(written).initParams()["password"], "hunter2");
        // The transport form for the task server never goes through the hook.
        EXPECT_EQ(entry.toPlainJson()["init_params"]["password"], "hunter2");
    }
    // Without hooks the stored encrypted text stays a text in memory.
    EXPECT_EQ(InternalMcpEntry::fromJson(written).initParams()["password"], written["init_params"]["password"]);
    // The same entry now writes its password in plain text. Whether secrets are encrypted depends
    // on the hooks set at the moment of writing, not on the record, so they have to be set before
    // anything is stored.
    EXPECT_EQ(entry.toJson()["init_params"]["password"], "hunter2");
}

TEST_F(Records_InternalMcpEntry, AHookThatFailsFailsTheWrite) {
    // The exception from the hook has to reach the caller of toJson(). Falling back to the plain
    // parameters would write secrets unencrypted without anyone noticing. The entries here have no
    // parameters, so the hook is evidently called for an empty object too.
    setEncryptParamsHook([](const Json&) -> Json { throw std::runtime_error("cipher broken"); });
    EXPECT_THROW(InternalMcpEntry("e", "t").toJson(), std::runtime_error);
    // Replaces the throwing hook with one that returns normally but gives a text instead of an
    // object. The result is checked as well, because init_params written as a text could not be
    // read back.
    setEncryptParamsHook([](const Json&) { return Json("oops"); });
    EXPECT_THROW(InternalMcpEntry("e", "t").toJson(), std::runtime_error);
}

TEST_F(Records_InternalMcpEntry, CopyWithKeepsIdentityAndToStringShowsTypeAndFlag) {
    const InternalMcpEntry entry("e1", "ssh", {.label = "L", .systemPrompt = "old"});
    // Fields left out of the options keep their old value, here the label and the system prompt.
    // The id and the type are carried over from the source entry.
    const auto copy = entry.copyWith({.initParams = J(R"({"a":1})"), .enabled = false});
    EXPECT_EQ(copy.id(), "e1");
    EXPECT_EQ(copy.mcpType(), "ssh");
    EXPECT_EQ(copy.label(), "L");
    EXPECT_EQ(copy.systemPrompt(), "old");
    EXPECT_EQ(copy.initParams(), J(R"({"a":1})"));
    EXPECT_FALSE(copy.enabled());
    // The source must stay as it was, since copyWith returns a new entry.
    EXPECT_TRUE(entry.enabled());
    EXPECT_EQ(entry.copyWith({.systemPrompt = "new"}).systemPrompt(), "new");
    // The text holds only the type and the flag. Parameters, which may contain passwords, don't
    // appear in it.
    EXPECT_EQ(copy.toString(), "InternalMcpEntry(ssh, enabled=false)");
    EXPECT_EQ(entry.toString(), "InternalMcpEntry(ssh, enabled=true)");
}

TEST(Records_McpToolConfig, GoldenFormMapsEveryFieldToItsKey) {
    const char* golden = R"({"server_url":"https://mcp.example","name":"Search","description":"Finds things",
        "is_online":true,"mcp_endpoint":"/v2/mcp","specification_url":"https://docs.example",
        "catalog_page_url":"https://catalog.example/search","api_key":"k","api_password":"pw",
        "enabled_tools":["find"],"discovered_tools":["find","fetch"],"discovered_prompts":["p"],
        "discovered_resources":["r"],"discovered_tool_schemas":[{"name":"find","inputSchema":{"type":"object"}}]})";
    // The enabled tools are given as an explicit QStringList because that field may also be
    // absent, which is written as null. The discovered lists have no absent state: unset, they are
    // written as empty lists.
    const McpToolConfig built("https://mcp.example",
                              {.name = "Search",
                               .description = "Finds things",
                               .isOnline = true,
                               .mcpEndpoint = "/v2/mcp",
                               .specificationUrl = "https://docs.example",
                               .catalogPageUrl = "https://catalog.example/search",
                               .apiKey = "k",
                               .apiPassword = "pw",
                               .enabledTools = QStringList{"find"},
                               .discoveredTools = {"find", "fetch"},
                               .discoveredPrompts = {"p"},
                               .discoveredResources = {"r"},
                               .discoveredToolSchemas = {J(R"({"name":"find","inputSchema":{"type":"object"}})")}});
    // Covers all fourteen keys with a value other than the default, so that a key that is dropped
    // or mixed up shows in the text.
    EXPECT_EQ(built.toJson().dump(), compact(golden));
    EXPECT_EQ(McpToolConfig::fromJson(J(golden)), built);
    // An empty enabled-tools list is kept as such (it also means every tool).
    EXPECT_EQ(McpToolConfig::fromJson(J(R"({"server_url":"u","enabled_tools":[]})")).enabledTools(), QStringList{});
}

TEST(Records_McpToolConfig, CopyWithReplacesOnlyItsTenFields) {
    // The fields that copyWith is not given below have values here, so a copy that loses one can
    // be told from a copy that keeps it.
    const McpToolConfig base("https://a", {.name = "A",
                                           .description = "d",
                                           .isOnline = false,
                                           .specificationUrl = "s",
                                           .catalogPageUrl = "c",
                                           .apiKey = "k"});
    // Unlike in the constructor, the discovered lists are optional here and need their type
    // spelled out. That lets a list left out, which keeps the old one, differ from an empty list
    // that replaces it.
    const auto copy = base.copyWith({.serverUrl = "https://b",
                                     .name = "B",
                                     .mcpEndpoint = "/x",
                                     .apiPassword = "pw",
                                     .enabledTools = QStringList{"t"},
                                     .discoveredTools = QStringList{"t", "u"},
                                     .discoveredToolSchemas = std::vector<Json>{J(R"({"name":"t"})")}});
    EXPECT_EQ(copy.serverUrl(), "https://b");
    EXPECT_EQ(copy.name(), "B");
    EXPECT_EQ(copy.mcpEndpoint(), "/x");
    EXPECT_EQ(copy.apiKey(), "k"); // not given: kept
    EXPECT_EQ(copy.apiPassword(), "pw");
    EXPECT_EQ(copy.enabledTools(), QStringList{"t"});
    EXPECT_EQ(copy.discoveredTools(), (QStringList{"t", "u"}));
    ASSERT_EQ(copy.discoveredToolSchemas().size(), 1u);
    EXPECT_EQ(copy.description(), "d");
    // Compared with false instead of using EXPECT_FALSE, because the value may also be absent. An
    // absent value doesn't equal false, so the check fails if the copy loses it.
    EXPECT_EQ(copy.isOnline(), false);
    EXPECT_EQ(copy.specificationUrl(), "s");
    EXPECT_EQ(copy.catalogPageUrl(), "c");
    // With no field given the copy must equal its source, which also covers the fields not checked
    // one by one above.
    EXPECT_EQ(base.copyWith({}), base);
}
