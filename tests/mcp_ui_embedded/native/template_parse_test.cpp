// The prebuilt chat helpers against the headers of their source bundle: the
// tool template the tiny test model carries renders its tools and its own
// call form parses back into tool calls.
#include "mcp_ui_embedded/native/llama_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using mcp_ui_embedded::EngineMessage;
using mcp_ui_embedded::EnginePart;
using mcp_ui_embedded::EngineTool;
using mcp_ui_embedded::ToolParam;

// A file that can't be opened gives an empty string, which the test checks before it parses
// anything.
std::string readTemplate() {
    std::ifstream in(NORBREL_TINY_TEMPLATE);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<EngineTool> searchTool() {
    ToolParam query;
    query.name = "query";
    query.required = true;
    return {EngineTool{"search", "Searches the web", {query}}};
}

TEST(OnDevice_TemplateParse, TheTemplatesCallFormBecomesToolCalls) {
    const std::string source = readTemplate();
    ASSERT_FALSE(source.empty()) << NORBREL_TINY_TEMPLATE;
    // Each case pairs the raw model output with the text and the calls that parsing it must give,
    // for the tools offered.
    struct Case {
        const char* name;
        std::vector<EngineTool> tools;
        std::string output;
        QString text;                                       // text beside the calls, or the whole reply
        std::vector<std::pair<QString, std::string>> calls; // name, arguments
    };
    // The line break between two calls belongs to neither, so that case expects empty text, while
    // the one after "Let me look." is kept. Without tools the same tags must come back unchanged.
    const std::vector<Case> cases = {
        {"one call after some text",
         searchTool(),
         "Let me look.\n<tool_call>\n{\"name\": \"search\", \"arguments\": {\"query\": \"cats\"}}\n</tool_call>",
         "Let me look.\n",
         {{"search", R"({"query":"cats"})"}}},
        {"two calls",
         searchTool(),
         "<tool_call>\n{\"name\": \"search\", \"arguments\": {\"query\": \"a\"}}\n</tool_call>\n"
         "<tool_call>\n{\"name\": \"search\", \"arguments\": {\"query\": \"b\"}}\n</tool_call>",
         "",
         {{"search", R"({"query":"a"})"}, {"search", R"({"query":"b"})"}}},
        {"plain answer", searchTool(), "Cats are mammals.", "Cats are mammals.", {}},
        {"no tools offered: the call form stays text",
         {},
         "<tool_call>\n{\"name\": \"search\", \"arguments\": {}}\n</tool_call>",
         "<tool_call>\n{\"name\": \"search\", \"arguments\": {}}\n</tool_call>",
         {}},
    };
    for (const auto& c : cases) {
        const EngineMessage reply = mcp_ui_embedded::parseReplyWithTemplate(source, c.tools, c.output);
        std::vector<std::pair<QString, std::string>> calls;
        // Plain text may arrive in content, in text parts or in both, so the two are joined before
        // the comparison.
        QString text = reply.content.value_or(QString());
        for (const auto& p : reply.parts) {
            // dump() writes compact JSON, so the arguments {"query": "cats"} in the output are
            // compared as {"query":"cats"}, without the space.
            if (p.kind == EnginePart::Kind::toolCall) calls.emplace_back(p.toolName, p.arguments.dump());
            if (p.kind == EnginePart::Kind::text) text += p.text;
        }
        // Comparing the whole lists checks the number and order of the calls as well as their
        // names and arguments.
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

} // namespace
