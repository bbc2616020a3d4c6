/*
 * Drives the two tools that let a model write to and read from the shared workflow memory, passing
 * JSON arguments as a model would and comparing the exact reply text. A write goes into the store
 * first and is then reported to a callback, which the fixture uses to record what would be
 * persisted. Mistakes such as a missing key come back as error results, while arguments of the
 * wrong JSON kind and callback failures are thrown to the caller.
 */
#include "mcp_core/memory/workflow_memory_tools.h"
#include "mcp_core/tools/tool_arguments.h"

#include "tests/mcp_core/tools/tool_fixtures.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <vector>

using agent_test::isToolText;
using mcp_core::Json;
using mcp_core::RecallMemoryTool;
using mcp_core::StoreMemoryTool;
using mcp_core::WorkflowMemoryStore;

namespace {

// Both tools share one store, so a value put through one can be recalled through the other. The
// store and the record of persisted pairs are declared before the tools that depend on them.
struct MemoryFixture {
    std::shared_ptr<WorkflowMemoryStore> store = std::make_shared<WorkflowMemoryStore>();
    std::vector<std::pair<QString, Json>> persisted;
    // The callback captures this, so the fixture has to stay where it was built; a copy's tool
    // would still report to the original object.
    StoreMemoryTool storeTool{store, [this](const QString& k, const Json& v) {
                                  // The store already holds the value when the owner hears of it.
                                  EXPECT_EQ(store->get(k), v);
                                  persisted.emplace_back(k, v);
                              }};
    RecallMemoryTool recallTool{store};

    mcp_core::MCPToolResult put(const char* args) { return test_support::await(storeTool.execute(Json::parse(args))); }
    mcp_core::MCPToolResult recall(const char* args) {
        return test_support::await(recallTool.execute(Json::parse(args)));
    }
};

TEST(Agent_WorkflowMemoryTools, StoreChecksTrimsAndPersists) {
    MemoryFixture f;
    struct Row {
        const char* args;
        const char* text;
        bool isError;
    };
    // The rows run in order against one store, so later rows build on earlier ones. An explicit
    // null value is accepted, but an absent value is refused. " budget " is trimmed before
    // storing, and "Budget" is a separate key because case counts.
    const Row rows[] = {
        {R"({"value":1})", "Parameter \"key\" is required and cannot be empty.", true},
        {R"({"key":null,"value":1})", "Parameter \"key\" is required and cannot be empty.", true},
        {R"({"key":" \t ","value":1})", "Parameter \"key\" is required and cannot be empty.", true},
        {R"({"key":"budget"})", "Parameter \"value\" is required.", true},
        {R"({"key":" budget ","value":100})", "Stored \"budget\" in workflow memory successfully.", false},
        {R"({"key":"notes","value":null})", "Stored \"notes\" in workflow memory successfully.", false},
        {R"({"key":"Budget","value":"x"})", "Stored \"Budget\" in workflow memory successfully.", false},
        {R"({"key":"budget","value":{"eur":5}})", "Stored \"budget\" in workflow memory successfully.", false},
    };
    for (const auto& row : rows) EXPECT_TRUE(isToolText(f.put(row.args), row.text, row.isError)) << row.args;

    // Refused calls neither stored nor persisted anything; the second write of
    // "budget" kept its first position.
    EXPECT_EQ(f.store->listKeys(), (QStringList{"budget", "notes", "Budget"}));
    EXPECT_EQ(*f.store->get("budget"), Json::parse(R"({"eur":5})"));
    // Four writes succeeded but only three keys exist: the callback also hears of the overwrite of
    // "budget".
    ASSERT_EQ(f.persisted.size(), 4u);
    EXPECT_EQ(f.persisted[0].first, QString("budget"));
    // The record keeps the value of the first write, 100, although the store now holds {"eur":5}.
    EXPECT_EQ(f.persisted[0].second, Json(100));
    EXPECT_TRUE(f.persisted[1].second.is_null());
}

TEST(Agent_WorkflowMemoryTools, RecallValuesAndListings) {
    MemoryFixture f;
    // Listing an empty memory is a normal reply, whereas asking for a specific key in it is an
    // error.
    EXPECT_TRUE(isToolText(f.recall("{}"), "Workflow memory is currently empty.", false));
    EXPECT_TRUE(isToolText(f.recall(R"({"key":"x"})"),
                           "Key \"x\" not found in workflow memory. No keys currently stored.", true));

    f.store->set("text", "plain \"words\"");
    f.store->set("n", 42);
    f.store->set("nothing", nullptr);
    f.store->set("obj", Json::parse(R"({"b":[1,"z"],"a":{}})"));
    // The second write to "n" must show up as 43 while "n" stays second in the listing.
    f.store->set("n", 43);

    struct Row {
        const char* args;
        const char* text;
        bool isError;
    };
    const char* listing = "Available workflow memory keys (4):\n- text\n- n\n- nothing\n- obj";
    // A stored string comes back bare, without JSON quotes; other values come back as JSON, with
    // objects indented by two spaces and their keys in stored order. A null, empty, blank or "*"
    // key asks for the listing, after trimming, so " * " works too.
    const Row rows[] = {
        {R"({"key":"text"})", "plain \"words\"", false},
        {R"({"key":" n "})", "43", false},
        {R"({"key":"nothing"})", "null", false},
        {R"({"key":"obj"})", "{\n  \"b\": [\n    1,\n    \"z\"\n  ],\n  \"a\": {}\n}", false},
        {R"({"key":"N"})", "Key \"N\" not found in workflow memory. Available keys: text, n, nothing, obj", true},
        {R"({})", listing, false},
        {R"({"key":null})", listing, false},
        {R"({"key":""})", listing, false},
        {R"({"key":"   "})", listing, false},
        {R"({"key":" * "})", listing, false},
    };
    for (const auto& row : rows) EXPECT_TRUE(isToolText(f.recall(row.args), row.text, row.isError)) << row.args;
}

TEST(Agent_WorkflowMemoryTools, ErrorsThatReachTheCaller) {
    MemoryFixture f;
    // A key of the wrong kind throws, unlike a null or blank key, which gives an error result.
    EXPECT_THROW(f.put(R"({"key":7,"value":1})"), mcp_core::ToolArgumentError);
    EXPECT_THROW(f.recall(R"({"key":["a"]})"), mcp_core::ToolArgumentError);
    EXPECT_TRUE(f.store->isEmpty());

    // A callback that fails at once: the error is the caller's, the value stays.
    auto store = std::make_shared<WorkflowMemoryStore>();
    StoreMemoryTool failing(store, [](const QString&, const Json&) { throw std::runtime_error("db down"); });
    EXPECT_THROW(test_support::await(failing.execute(Json{{"key", "k"}, {"value", 1}})), std::runtime_error);
    // The store is written before the callback runs and the write is not rolled back, so the value
    // is in memory even though persisting failed.
    EXPECT_EQ(store->get("k"), Json(1));

    // Missing collaborators are refused at construction, before any call can reach them.
    EXPECT_THROW(StoreMemoryTool(store, nullptr), std::invalid_argument);
    EXPECT_THROW(RecallMemoryTool(nullptr), std::invalid_argument);
}

TEST(Agent_WorkflowMemoryTools, SchemasAndRiskLevels) {
    MemoryFixture f;
    EXPECT_EQ(f.storeTool.name(), QString("store_memory"));
    EXPECT_EQ(f.storeTool.description(),
              QString("Stores a key-value pair into the shared workflow blackboard / scratchpad memory. "
                      "Use this to share findings, state, or results across workflow steps and sub-agents."));
    // Comparing the dumped text pins the order of the schema's keys as well as their content.
    // "value" has no type because any JSON value is allowed.
    EXPECT_EQ(f.storeTool.inputSchema().dump(),
              R"({"type":"object","properties":{"key":{"type":"string","description":"Unique )"
              R"(identifier/key for the memory entry (e.g. \"auth_vulnerabilities\")."},"value":{)"
              R"("description":"The value to store (can be a string, number, boolean, object, or )"
              R"(array)."}},"required":["key","value"]})");
    EXPECT_EQ(f.storeTool.riskLevel(), mcp_core::ToolRiskLevel::write);

    EXPECT_EQ(f.recallTool.name(), QString("recall_memory"));
    EXPECT_EQ(f.recallTool.description(),
              QString("Recalls a stored value from the shared workflow blackboard / scratchpad memory by "
                      "key. If key is omitted or \"*\", lists all available keys in workflow memory."));
    // There is no "required" list here, since leaving out the key is how the listing is requested.
    EXPECT_EQ(f.recallTool.inputSchema().dump(),
              R"({"type":"object","properties":{"key":{"type":"string","description":"The key of the )"
              R"(memory entry to recall. If omitted, empty, or \"*\", lists all stored keys."}}})");
    EXPECT_EQ(f.recallTool.riskLevel(), mcp_core::ToolRiskLevel::read);
}

} // namespace
