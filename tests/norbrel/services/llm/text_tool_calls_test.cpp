// Tool calls written into the answer text, in every recognised form.
#include "norbrel/services/llm/llm_service.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using mcp_core::Json;
using norbrel::LLMService;
using norbrel::LLMToolCall;

namespace {

// "name args-json [id]" per call, joined by " | ".
std::string callsText(const std::vector<LLMToolCall>& calls) {
    QStringList parts;
    for (const auto& c : calls) {
        QString p = c.name() + " " + QString::fromStdString(c.arguments().dump());
        if (c.id()) p += " #" + *c.id();
        parts << p;
    }
    return parts.join(" | ").toStdString();
}

} // namespace

TEST(Llm_TextToolCalls, ParserTable) {
    struct Case {
        const char* label;
        QString text;
        const char* calls;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"plain answer", "The weather is fine today.", ""},
        {"tag", R"(<tool_call>{"name":"search","arguments":{"q":"x"}}</tool_call>)", R"(search {"q":"x"})"},
        {"tag in any case, parameters", "<TOOL_CALL>\n {\"name\":\"s\",\"parameters\":{\"a\":1}}\n</Tool_Call>",
         R"(s {"a":1})"},
        {"tag around a tool_call object", R"(<tool_call>{"tool_call":{"name":"w","arguments":{}}}</tool_call>)",
         "w {}"},
        {"two tags in order",
         R"(<tool_call>{"name":"a","arguments":{}}</tool_call> then <tool_call>{"name":"b","arguments":{"n":2}}</tool_call>)",
         R"(a {} | b {"n":2})"},
        {"inside a think block", R"(<think>Let me <tool_call>{"name":"a","arguments":{}}</tool_call></think> ok)",
         "a {}"},
        {"arguments as a JSON text", R"(<tool_call>{"name":"a","arguments":"{\"q\":1}"}</tool_call>)", ""},
        {"tag and fence both count, tag first",
         "<tool_call>{\"name\":\"a\",\"arguments\":{}}</tool_call>\n```json\n{\"tool_call\": {\"name\": \"b\", "
         "\"arguments\": {\"x\": 1}}}\n```",
         R"(a {} | b {"x":1})"},
        {"fence word must be lower-case json",
         "<tool_call>{\"name\":\"a\",\"arguments\":{}}</tool_call>\n```JSON\n{\"tool_call\": {\"name\": \"b\", "
         "\"arguments\": {}}}\n```",
         "a {}"},
        {"fence with an id", "```\n{\"tool_call\": {\"id\": 7, \"name\": \"c\", \"arguments\": {}}}\n```", "c {} #7"},
        {"training form", R"(tool_call: {"name": "d", "arguments": {"k": "v"}})", R"(d {"k":"v"})"},
        {"training form wrapped", R"(Tool call:{"tool_call": {"name": "d", "arguments": {}}} and more)", "d {}"},
        {"bare object reached by both keys", R"(Sure: {"tool_call": {"name": "e", "arguments": {"n": 2}}} done)",
         R"(e {"n":2})"},
        {"bare object with parameters and id", R"(Call {"name": "f", "parameters": {"p": true}, "id": "x1"})",
         R"(f {"p":true} #x1)"},
        {"arguments before the name", R"({"arguments": {"q": 1}, "name": "g"})", ""},
        {"closing brace in an earlier string", R"({"note": "a}b", "name": "h", "arguments": {}})", ""},
        {"array repaired into an object", R"({"tool_call": ["name": "fix", "arguments": {"a": 1}]})", R"(fix {"a":1})"},
        {"qwen object form", "tool_call:\nsearch_web\n{\"query\": \"news\"}", R"(search_web {"query":"news"})"},
        {"qwen keyword lines", "Tool call:\nread_file\nparameters:\npath = 'a.txt'\noverwrite = True\n\nThanks",
         R"(read_file {"path":"a.txt","overwrite":true})"},
        {"keyword block at the end of the text", "tool call\nlist_dir\nparameters: limit = None",
         R"(list_dir {"limit":null})"},
        {"name on the tool-call line", "toolcall: get_time\nparameters: zone = \"UTC\"", R"(get_time {"zone":"UTC"})"},
        {"called-tool block with a script object",
         "Called tool: web_search\nArguments: {query: weather today, limit: 5}",
         R"(web_search {"query":"weather today","limit":5})"},
        {"two called-tool blocks", "Called tool: a\nArguments: {\"x\": 1}\nCalled tool: b\nArguments: {\"y\": [1, 2]}",
         R"(a {"x":1} | b {"y":[1,2]})"},
        {"tag wins over a called-tool block",
         "<tool_call>{\"name\":\"t\",\"arguments\":{}}</tool_call>\nCalled tool: c\nArguments: {\"x\": 1}", "t {}"},
        {"bracket form", R"(search[ARGS]{"q": "x"})", R"(search {"q":"x"})"},
        {"function tag without closing tag", "<function=search>\n{\"q\": \"y\"}", R"(search {"q":"y"})"},
        {"bracket form wins over a function tag", R"(a[ARGS]{"n": 1} <function=b>{"n": 2})", R"(a {"n":1})"},
        {"unbalanced bracket form", R"(a[ARGS]{"n": 1)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(callsText(LLMService::_extractToolCalls(c.text)), c.calls) << c.label;
}

TEST(Llm_TextToolCalls, Helpers) {
    EXPECT_EQ(LLMService::_extractBalancedJson(R"({"a":"}"} tail)"), R"({"a":"}"})");
    EXPECT_EQ(LLMService::_extractBalancedJson(R"({"a":"\"}"}x)"), R"({"a":"\"}"})");
    EXPECT_EQ(LLMService::_extractBalancedJson(R"({"a":{"b":1})"), "");
    EXPECT_EQ(LLMService::_extractBalancedJson(R"( {"a":1})"), "");

    EXPECT_EQ(Json::parse(LLMService::_convertJsObjectToJson("{tags: [a, 2, true], n: x, ok: null}").toStdString()),
              Json::parse(R"({"tags":["a",2,true],"n":"x","ok":null})"));

    struct ValueCase {
        QString text;
        Json value;
    };
    const std::vector<ValueCase> values = {
        {"'a.txt'", "a.txt"},
        {R"("say \"hi\"")", R"(say "hi")"},
        {"True", true},
        {"false", false},
        {"None", nullptr},
        {"-12", -12},
        {"3.5", 3.5},
        {"['a', 'b']", Json::parse(R"(["a","b"])")},
        {"[a, b]", "[a, b]"},
        {"{x: 1}", Json::parse(R"({"x":1})")},
        {"plain words", "plain words"},
        {"'", "'"},
    };
    for (const auto& v : values) EXPECT_EQ(LLMService::_parseLooseArgValue(v.text), v.value) << v.text.toStdString();

    EXPECT_EQ(LLMService::_parseLooseKeyValueArgs("a = 1\r\na = 2\nb= 'x'"), Json::parse(R"({"a":2,"b":"x"})"));
    EXPECT_EQ(LLMService::_parseLooseKeyValueArgs("(q='two words', n=3, tags=[1,2])"),
              Json::parse(R"({"q":"two words","n":3,"tags":[1,2]})"));
    EXPECT_EQ(LLMService::_parseLooseKeyValueArgs("nothing here"), Json::object());
}

TEST(Llm_TextToolCalls, OnlyOfferedToolsAreKept) {
    const auto calls = LLMService::_extractToolCalls(
        R"(<tool_call>{"name":"search","arguments":{}}</tool_call><tool_call>{"name":"rm_rf","arguments":{}}</tool_call>)");
    ASSERT_EQ(calls.size(), 2u);
    const auto kept = LLMService::_keepOfferedToolCalls(calls, std::vector{norbrel_api::MCPTool("search")});
    EXPECT_EQ(callsText(kept), "search {}");
    EXPECT_TRUE(LLMService::_keepOfferedToolCalls(calls, std::nullopt).empty());
}

TEST(Llm_TextToolCalls, LongAnswerIsParsedQuickly) {
    // 200 KB of listing text full of keys and braces that never close, with
    // one real call at the end.
    QString text;
    while (text.size() < 200000) text += R"({"name": "row", "value": [1, 2, 3], "more": { )";
    text += R"( {"name": "finish", "arguments": {"ok": true}})";
    // How fast it parses is for the benchmarks to show; this limit only
    // catches a pattern that backtracks without end (minutes, not seconds).
    QElapsedTimer timer;
    timer.start();
    const auto calls = LLMService::_extractToolCalls(text);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(callsText(calls), R"(finish {"ok":true})");
}
