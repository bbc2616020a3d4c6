/*
 * Checks the JSON form of MCP content blocks, tool results, tools, resources and requests. Writing
 * is compared with exact text, and results, tools and resources are also read back and compared as
 * values. Optional keys that are absent or null read as defaults and are left out again on
 * writing. Wrong kinds and missing required keys throw JsonReadError, and a bad block fails the
 * whole result that holds it. Requests are tested for writing and for fresh ids.
 */
#include "mcp_core/models/mcp_models.h"

#include <gtest/gtest.h>

#include <functional>

using mcp_core::Json;
using mcp_core::JsonReadError;
using mcp_core::MCPContent;
using mcp_core::MCPRequest;
using mcp_core::MCPResource;
using mcp_core::MCPTool;
using mcp_core::MCPToolResult;

namespace {

std::string dumpOf(const Json& j) { return j.dump(); }

// A result writes content and isError even when they are empty and false, but requestStop appears
// just when it is true. Metadata keeps the order it was built in: z stays ahead of a, so a sorting
// JSON type would fail the case. Params given to a request keep an empty arguments object as {}.
TEST(Records_McpCoreMcp, WritesKeysInOrderAndOptionalOnesOnlyWhenPresent) {
    const struct {
        const char* what;
        // Filled while the table is built, so a toJson that throws ends the test before a trace
        // can name the case.
        Json written;
        const char* expected;
    } cases[] = {
        {"bare text block", MCPContent::textBlock("hi").toJson(), R"({"type":"text","text":"hi"})"},
        {"image block", MCPContent("image", std::nullopt, "AAAA", "image/png").toJson(),
         R"({"type":"image","data":"AAAA","mimeType":"image/png"})"},
        {"all block fields", MCPContent("x", "t", "d", "m").toJson(),
         R"({"type":"x","text":"t","data":"d","mimeType":"m"})"},
        {"empty result", MCPToolResult().toJson(), R"({"content":[],"isError":false})"},
        {"stop request and metadata",
         MCPToolResult({MCPContent::textBlock("a")}, true, true, Json{{"z", 1}, {"a", 2}}).toJson(),
         R"({"content":[{"type":"text","text":"a"}],"isError":true,"requestStop":true,"metadata":{"z":1,"a":2}})"},
        {"text factory with metadata", MCPToolResult::text("ok", Json{{"rows", 3}}).toJson(),
         R"({"content":[{"type":"text","text":"ok"}],"isError":false,"metadata":{"rows":3}})"},
        {"error factory", MCPToolResult::error("boom").toJson(),
         R"({"content":[{"type":"text","text":"boom"}],"isError":true})"},
        {"bare tool", MCPTool("t").toJson(), R"({"name":"t"})"},
        {"full tool", MCPTool("t", "d", Json{{"type", "object"}}).toJson(),
         R"({"name":"t","description":"d","inputSchema":{"type":"object"}})"},
        {"bare resource", MCPResource("file:///a", "a").toJson(), R"({"uri":"file:///a","name":"a"})"},
        {"full resource", MCPResource("u", "n", "d", "text/plain").toJson(),
         R"({"uri":"u","name":"n","description":"d","mimeType":"text/plain"})"},
        {"request without params", MCPRequest("1", "tools/list").toJson(),
         R"({"jsonrpc":"2.0","id":"1","method":"tools/list"})"},
        {"request with params",
         MCPRequest("7", "tools/call", Json{{"name", "echo"}, {"arguments", Json::object()}}).toJson(),
         R"({"jsonrpc":"2.0","id":"7","method":"tools/call","params":{"name":"echo","arguments":{}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dumpOf(c.written), c.expected);
    }
}

TEST(Records_McpCoreMcp, ReadsBackWhatItWrites) {
    // The middle result sets both flags and holds a block without text, so an absent optional
    // inside a nested block must survive the trip as absent and not come back as an empty text.
    const MCPToolResult results[] = {
        MCPToolResult(),
        MCPToolResult({MCPContent("image", std::nullopt, "AAAA", "image/png"), MCPContent::textBlock("x")}, true, true,
                      Json{{"k", Json::array({1, "two"})}}),
        MCPToolResult::text("plain"),
    };
    for (const auto& r : results) EXPECT_EQ(MCPToolResult::fromJson(r.toJson()), r);

    // In a braced JSON value, a list made up of pairs that start with a text becomes an object, so
    // the inner part is {"properties":{"a":{"type":"string"}}}. Dropping one level of braces
    // changes the kind of value that is built.
    const MCPTool tool("t", "d", Json{{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}});
    EXPECT_EQ(MCPTool::fromJson(tool.toJson()), tool);
    const MCPResource res("u", "n", std::nullopt, "m");
    EXPECT_EQ(MCPResource::fromJson(res.toJson()), res);
}

// The three documents must read alike: an empty list, a missing key and an explicit null all give
// no blocks. A missing content key is therefore no error, unlike a missing type in a block or a
// missing name in a tool.
TEST(Records_McpCoreMcp, AbsentOrNullOptionalKeysTakeDefaults) {
    for (const char* doc : {R"({"content": []})", R"({})", R"({"content": null, "isError": null,
                             "requestStop": null, "metadata": null})"}) {
        SCOPED_TRACE(doc);
        auto r = MCPToolResult::fromJson(Json::parse(doc));
        EXPECT_TRUE(r.content().empty());
        EXPECT_FALSE(r.isError());
        EXPECT_FALSE(r.requestStop());
        EXPECT_FALSE(r.metadata().has_value());
        EXPECT_EQ(r.text(), "");
    }
    // A false stop request is not written, and reads back as false.
    auto written = MCPToolResult({}, false, false).toJson();
    EXPECT_FALSE(written.contains("requestStop"));
    EXPECT_FALSE(MCPToolResult::fromJson(written).requestStop());

    // The null must come back as no value and not as an empty text, since an empty description
    // would be a value of its own.
    auto tool = MCPTool::fromJson(Json::parse(R"({"name": "t", "description": null})"));
    EXPECT_FALSE(tool.description().has_value());
    EXPECT_FALSE(tool.inputSchema().has_value());
}

// The block's type plays no part: a "resource" block with text R contributes like a text block.
// Blocks with no text or an empty one are skipped before joining, so "A", "" and "B" give "A\nB"
// without a blank line between them.
TEST(Records_McpCoreMcp, TextJoinsNonEmptyBlockTextsWithLineFeeds) {
    const struct {
        const char* what;
        std::vector<MCPContent> blocks;
        const char* expected;
    } cases[] = {
        {"no blocks", {}, ""},
        {"image without text, then A",
         {MCPContent("image", std::nullopt, "AAAA", "image/png"), MCPContent::textBlock("A")},
         "A"},
        {"A and B", {MCPContent::textBlock("A"), MCPContent::textBlock("B")}, "A\nB"},
        {"empty text left out",
         {MCPContent::textBlock("A"), MCPContent::textBlock(""), MCPContent::textBlock("B")},
         "A\nB"},
        {"text of a non-text block counts", {MCPContent("resource", "R"), MCPContent::textBlock("B")}, "R\nB"},
        {"inner line feeds kept", {MCPContent::textBlock("a\nb"), MCPContent::textBlock("c")}, "a\nb\nc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MCPToolResult(c.blocks).text(), c.expected);
    }
}

TEST(Records_McpCoreMcp, FactoriesSetFlagsAndMetadata) {
    auto ok = MCPToolResult::text("done", Json{{"count", 2}});
    EXPECT_EQ(ok.text(), "done");
    EXPECT_FALSE(ok.isError());
    EXPECT_FALSE(ok.requestStop());
    // An assertion that ends the test is needed here, because the next line dereferences the
    // optional.
    ASSERT_TRUE(ok.metadata());
    EXPECT_EQ((*ok.metadata())["count"], 2);
    EXPECT_FALSE(MCPToolResult::text("x").metadata().has_value());

    auto err = MCPToolResult::error("bad");
    // Ends the test on a wrong count, since the next line indexes the first block.
    ASSERT_EQ(err.content().size(), 1u);
    EXPECT_EQ(err.content()[0].type(), "text");
    EXPECT_EQ(err.text(), "bad");
    EXPECT_TRUE(err.isError());
    // An error result does not ask for a stop by itself; the two flags are independent.
    EXPECT_FALSE(err.requestStop());
    EXPECT_FALSE(err.metadata().has_value());
}

TEST(Records_McpCoreMcp, BadInputFailsTheWholeRead) {
    using Reader = std::function<void(const Json&)>;
    // Wrapping the four readers in one function type lets a single table mix them. The rows hold
    // pointers to these locals, so they must stay in scope until the loop ends.
    const Reader content = [](const Json& j) { (void)MCPContent::fromJson(j); };
    const Reader result = [](const Json& j) { (void)MCPToolResult::fromJson(j); };
    const Reader tool = [](const Json& j) { (void)MCPTool::fromJson(j); };
    const Reader resource = [](const Json& j) { (void)MCPResource::fromJson(j); };
    // Nothing is converted to fit: isError "true", requestStop 1 and an inputSchema given as the
    // text "{}" are all rejected. One faulty item in content fails the read instead of being
    // dropped.
    const struct {
        const char* what;
        const Reader* read;
        const char* doc;
    } cases[] = {
        {"block without type", &content, R"({"text": "a"})"},
        {"block type a number", &content, R"({"type": 1})"},
        {"block text a number", &content, R"({"type": "text", "text": 5})"},
        {"block mimeType a flag", &content, R"({"type": "image", "data": "A", "mimeType": true})"},
        {"content item not an object", &result, R"({"content": ["hi"]})"},
        {"content an object", &result, R"({"content": {"type": "text"}})"},
        {"bad block inside content", &result, R"({"content": [{"text": "no type"}]})"},
        {"isError as text", &result, R"({"content": [], "isError": "true"})"},
        {"requestStop a number", &result, R"({"requestStop": 1})"},
        {"metadata a list", &result, R"({"metadata": []})"},
        {"result not an object", &result, R"([])"},
        {"tool without name", &tool, R"({"description": "d"})"},
        {"tool name a number", &tool, R"({"name": 3})"},
        {"tool description a number", &tool, R"({"name": "t", "description": 3})"},
        {"tool inputSchema a text", &tool, R"({"name": "t", "inputSchema": "{}"})"},
        {"resource without uri", &resource, R"({"name": "n"})"},
        {"resource without name", &resource, R"({"uri": "u"})"},
        {"resource mimeType a number", &resource, R"({"uri": "u", "name": "n", "mimeType": 1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.doc);
        // The documents are valid JSON with wrong contents. A typo in one would raise the parser's
        // own exception type, which fails the case instead of passing for a rejected record.
        EXPECT_THROW((*c.read)(Json::parse(c.doc)), JsonReadError);
    }
}

TEST(Records_McpCoreMcp, RequestIdsAreFreshUuids) {
    auto a = MCPRequest::withNewId("tools/list");
    auto b = MCPRequest::withNewId("tools/list");
    EXPECT_NE(a.id(), b.id());
    // A UUID text has 32 hex digits and 4 hyphens, so 36 rules out the form with braces, which has
    // 38 characters.
    EXPECT_EQ(a.id().size(), 36);
    EXPECT_EQ(a.id(), a.id().toLower());
    EXPECT_EQ(a.jsonrpc(), "2.0");
    // Searching backwards from position 0 can match nowhere but at the start, so this tests for a
    // prefix. The quote that ends the prefix shows that the id is written as text.
    EXPECT_EQ(dumpOf(a.toJson()).rfind(R"({"jsonrpc":"2.0","id":")", 0), 0u);
}

} // namespace
