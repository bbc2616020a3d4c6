/*
 * Checks how the app's MCP records are written to JSON, read back, compared and refused when
 * malformed. Writing is tested against exact dumps, reading through round trips and a table of bad
 * documents that must raise JsonReadError. The app's tool carries an embedding vector that the
 * library's tool type does not keep, and the last test passes one through both to show what is
 * lost. Absent and empty embeddings count as different states throughout.
 */
#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/models/mcp_models.h"

#include <gtest/gtest.h>

#include <functional>

using mcp_core::JsonReadError;
using norbrel_api::Json;
using norbrel_api::MCPContent;
using norbrel_api::MCPRequest;
using norbrel_api::MCPResource;
using norbrel_api::MCPTool;
using norbrel_api::MCPToolResult;

namespace {

// Absent optional members leave out their key, but a result writes content and isError even at
// their defaults. The writer adds "jsonrpc":"2.0" to a request by itself.
TEST(Records_AppMcp, WritesKeysInOrderAndOptionalOnesOnlyWhenPresent) {
    const struct {
        const char* what;
        // Holds finished JSON instead of a record, so one table can cover records of different
        // types.
        Json written;
        const char* expected;
    } cases[] = {
        {"empty result", MCPToolResult().toJson(), R"({"content":[],"isError":false})"},
        {"error result with blocks",
         MCPToolResult({MCPContent::textBlock("a"), MCPContent("image", std::nullopt, "AAAA", "image/png")}, true)
             .toJson(),
         R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"AAAA","mimeType":"image/png"}],"isError":true})"},
        {"bare tool", MCPTool("t").toJson(), R"({"name":"t"})"},
        {"tool with embedding written as reals",
         MCPTool("t", "d", Json{{"type", "object"}}, std::vector<double>{1, 0.5, -2}).toJson(),
         R"({"name":"t","description":"d","inputSchema":{"type":"object"},"embedding":[1.0,0.5,-2.0]})"},
        {"empty embedding kept", MCPTool("t").withEmbedding(std::vector<double>{}).toJson(),
         R"({"name":"t","embedding":[]})"},
        {"resource", MCPResource("u", "n", std::nullopt, "m").toJson(), R"({"uri":"u","name":"n","mimeType":"m"})"},
        {"request without params", MCPRequest("1", "resources/list").toJson(),
         R"({"jsonrpc":"2.0","id":"1","method":"resources/list"})"},
        {"request with params", MCPRequest("2", "tools/call", Json{{"name", "n"}}).toJson(),
         R"({"jsonrpc":"2.0","id":"2","method":"tools/call","params":{"name":"n"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.written.dump(), c.expected);
    }
}

// Values must survive a write and a read unchanged, including an embedding whose 3 is written as
// 3.0.
TEST(Records_AppMcp, ReadsBackWhatItWritesAndDefaults) {
    const MCPTool tool("t", "d", Json{{"type", "object"}}, std::vector<double>{0.25, 3});
    EXPECT_EQ(MCPTool::fromJson(tool.toJson()), tool);
    const MCPToolResult result({MCPContent::textBlock("x"), MCPContent("file", std::nullopt, "ZA==", "text/csv")},
                               true);
    EXPECT_EQ(MCPToolResult::fromJson(result.toJson()), result);

    // Integer items become reals.
    auto read = MCPTool::fromJson(Json::parse(R"({"name": "t", "embedding": [1, 2.5]})"));
    // Ends the test if the embedding is absent, because the next line dereferences it.
    ASSERT_TRUE(read.embedding());
    EXPECT_EQ(*read.embedding(), (std::vector<double>{1.0, 2.5}));
    // Numbers are stored as doubles, so the integer 1 comes back as 1.0: the value is kept, the
    // text is not.
    EXPECT_EQ(read.toJson().dump(), R"({"name":"t","embedding":[1.0,2.5]})");

    auto empty = MCPToolResult::fromJson(Json::parse(R"({"content": []})"));
    EXPECT_TRUE(empty.content().empty());
    EXPECT_FALSE(empty.isError());
    // A null content list is accepted like a missing one, whereas a null item inside the list
    // fails the read, as the bad-input table shows.
    EXPECT_FALSE(MCPToolResult::fromJson(Json::parse(R"({"content": null})")).isError());
}

// Copies of a tool share its schema and vector: equality still goes by value,
// and a tool made from another leaves the first as it was.
TEST(Records_AppMcp, ToolsCompareByValueAndACopyWithAnotherVectorLeavesTheOriginal) {
    const MCPTool tool("t", "d", Json{{"type", "object"}}, std::vector<double>{1, 2});
    const struct {
        const char* what;
        MCPTool other;
        bool equal;
    } cases[] = {
        {"a copy", tool, true},
        {"the same values built apart", MCPTool("t", "d", Json{{"type", "object"}}, std::vector<double>{1, 2}), true},
        {"another schema", MCPTool("t", "d", Json{{"type", "string"}}, std::vector<double>{1, 2}), false},
        {"no schema", MCPTool("t", "d", std::nullopt, std::vector<double>{1, 2}), false},
        {"another vector", tool.withEmbedding(std::vector<double>{1, 3}), false},
        {"an empty vector", tool.withEmbedding(std::vector<double>{}), false},
        {"no vector", tool.withEmbedding(std::nullopt), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Equality is checked from both sides, so a comparison that skips a field on one side only
        // would be caught.
        EXPECT_EQ(c.other == tool, c.equal);
        EXPECT_EQ(tool == c.other, c.equal);
    }
    // Runs after the table has made three tools from this one with other vectors or none, and
    // shows that the original's vector is untouched.
    EXPECT_EQ(tool.embedding(), (std::optional<std::vector<double>>{{1, 2}}));
    // The outer braces are the optional and the inner ones an empty vector, so the embedding is
    // present with no items. A plain {} would make it absent.
    EXPECT_EQ(MCPTool("t").withEmbedding(std::vector<double>{}), MCPTool("t", std::nullopt, std::nullopt, {{}}));
}

// One bad item fails the entire document instead of being skipped. Kinds are not converted either:
// the text "0.2" is no number, and 0 is not taken for false.
TEST(Records_AppMcp, BadInputFailsTheWholeRead) {
    using Reader = std::function<void(const Json&)>;
    // The wrappers drop the returned record, which gives the readers of three types one signature
    // for the table.
    const Reader result = [](const Json& j) { (void)MCPToolResult::fromJson(j); };
    const Reader tool = [](const Json& j) { (void)MCPTool::fromJson(j); };
    const Reader resource = [](const Json& j) { (void)MCPResource::fromJson(j); };
    const struct {
        const char* what;
        // Points at one of the local readers above, which must outlive the table.
        const Reader* read;
        const char* doc;
    } cases[] = {
        {"embedding item a text", &tool, R"({"name": "t", "embedding": [0.1, "0.2"]})"},
        {"embedding item null", &tool, R"({"name": "t", "embedding": [0.1, null]})"},
        {"embedding an object", &tool, R"({"name": "t", "embedding": {"0": 1}})"},
        {"description a number", &tool, R"({"name": "t", "description": 1})"},
        {"inputSchema a list", &tool, R"({"name": "t", "inputSchema": []})"},
        {"no name", &tool, R"({})"},
        {"content item not an object", &result, R"({"content": [null]})"},
        {"block without type", &result, R"({"content": [{"text": "x"}]})"},
        {"isError a number", &result, R"({"isError": 0})"},
        {"resource uri a number", &resource, R"({"uri": 1, "name": "n"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.doc);
        // Parsing happens inside the check too, but a syntax error would be of another type and
        // fail it. The documents must therefore be valid JSON with wrong content.
        EXPECT_THROW((*c.read)(Json::parse(c.doc)), JsonReadError);
    }
}

// Moving a tool to the library by way of JSON is lossy: the unknown embedding key is ignored
// without an error, and name, description and schema arrive unchanged.
TEST(Records_AppMcp, LibraryReaderDropsTheEmbedding) {
    const MCPTool appTool("search", "find things", Json{{"type", "object"}, {"required", Json::array({"q"})}},
                          std::vector<double>{0.1, 0.2});
    const auto libTool = mcp_core::MCPTool::fromJson(appTool.toJson());
    EXPECT_EQ(libTool.name(), "search");
    EXPECT_EQ(libTool.description(), QString("find things"));
    EXPECT_EQ(libTool.inputSchema(), appTool.inputSchema());
    EXPECT_EQ(libTool.toJson().dump(),
              R"({"name":"search","description":"find things","inputSchema":{"type":"object","required":["q"]}})");
}

} // namespace
