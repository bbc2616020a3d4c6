#include "norbrel/services/conversation/chat_text_tool_calls.h"

#include "norbrel/services/conversation/chat_answer_text.h"
#include "norbrel/services/conversation/chat_text_scan.h"
#include "tests/norbrel/services/conversation/conversation_fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>

using namespace norbrel;
using namespace conversation_fixtures;

namespace {

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

const std::vector<MCPTool> kWeatherTools = {
    toolWithSchema(QStringLiteral("get_weather"),
                   R"({"type":"object","properties":{"city":{"type":"string"},"days":{"type":"integer"}}})")};

TEST(Conversation_TextToolCalls, CorpusOfAnswers) {
    struct Case {
        const char* label;
        QString answer;
        bool withTools;
        const char* name; // nullptr: no call
        const char* arguments;
    };
    const Case cases[] = {
        {"tagged, empty arguments", R"(<tool_call>{"name": "get_time", "arguments": {}}</tool_call>)", false,
         "get_time", "{}"},
        {"tagged, broken first then good",
         R"(<TOOL_CALL>{broken}</TOOL_CALL> <tool_call>
{"name": "b", "arguments": {"x": 1}}
</tool_call>)",
         false, "b", R"({"x":1})"},
        {"two bare calls: the first",
         R"(Sure. {"name": "first", "arguments": {"n": 1}} and {"name": "second", "arguments": {}})", false, "first",
         R"({"n":1})"},
        {"wrapped with parameters", R"({"tool_call": {"name": "w", "parameters": {"q": "a"}}})", false, "w",
         R"({"q":"a"})"},
        {"arguments of the wrong type", R"({"name": "w", "arguments": "q=a"})", false, nullptr, nullptr},
        {"a name that is no text", R"({"name": 5, "arguments": {}})", false, nullptr, nullptr},
        {"bare object without arguments", R"({"name": "n"})", false, nullptr, nullptr},
        {"the same after the label", R"(tool_call: {"name": "n"})", false, "n", "{}"},
        {"labelled, parameters not consulted", R"(Tool Call: {"name": "n", "parameters": 5})", false, "n", "{}"},
        {"call syntax, quoted comma", R"(tool_call: send(to="a@b.c", subject="Hi, there", count=5))", false, "send",
         R"({"to":"a@b.c","subject":"Hi, there","count":5})"},
        {"positional city and days", R"(toolcall get_weather("Berlin", 3))", true, "get_weather",
         R"({"city":"Berlin","days":3})"},
        {"positional without the tool", R"(toolcall get_weather("Berlin", 3))", false, "get_weather",
         R"({"arg0":"Berlin","arg1":3})"},
        {"keywords do not advance positions", R"(tool call: get_weather(days=2, "Rome"))", true, "get_weather",
         R"({"days":2,"city":"Rome"})"},
        {"list in single quotes", R"(tool_call: tag(['a', 'b'], [x, y], flag=True, none=None, r=2.5))", false, "tag",
         R"({"arg0":["a","b"],"arg1":"[x, y]","flag":true,"none":null,"r":2.5})"},
        {"escapes in quotes", R"x(tool_call: note(text='it\'s\tfine\n', q="say \"hi\")"))x", false, "note",
         R"x({"text":"it's\tfine\n","q":"say \"hi\")"})x"},
        {"unclosed call syntax", R"(tool_call: f("a", )", false, nullptr, nullptr},
        {"legacy flat", "Called tool: lookup\nArguments: {\"id\": 7}", false, "lookup", R"({"id":7})"},
        {"legacy nested fails", "Called tool: lookup\nArguments: {\"filter\": {\"id\": 7}}", false, nullptr, nullptr},
        {"call inside a think block", R"(<think>{"name": "hidden", "arguments": {}}</think>Nothing to do.)", false,
         nullptr, nullptr},
        {"bare JSON comes before call syntax", R"(tool_call: a(1) {"name": "b", "arguments": {}})", false, "b", "{}"},
        {"plain prose", "The weather is fine (mostly).", false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto calls =
            ChatTextToolCalls::_parseTextToolCalls(c.answer, c.withTools ? kWeatherTools : std::vector<MCPTool>{});
        if (!c.name) {
            EXPECT_TRUE(calls.empty()) << calls.front().name().toStdString();
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name(), QString::fromUtf8(c.name));
        EXPECT_EQ(calls[0].arguments().dump(), c.arguments);
        EXPECT_FALSE(calls[0].id().has_value());
    }
}

TEST(Conversation_TextToolCalls, LogsWhyATaggedCallWasSkipped) {
    test_support::LogCapture log;
    ChatTextToolCalls::_parseTextToolCalls(QStringLiteral("<tool_call>{oops}</tool_call>"), {});
    EXPECT_TRUE(log.contains(QStringLiteral("[parseToolCall] Failed to parse XML-style tool call JSON: ")));
    log.clear();
    ChatTextToolCalls::_parseTextToolCalls(QStringLiteral(R"(<tool_call>{"name":"a","arguments":{}}</tool_call>)"), {});
    EXPECT_TRUE(log.contains(QStringLiteral("[parseToolCall] XML-style tool call")));
}

TEST(Conversation_TextToolCalls, SplitsAndReadsArguments) {
    EXPECT_EQ(ChatTextToolCalls::_splitCallArgs(QStringLiteral(R"( "a, b" , [1, 2], {"k": (3, 4)}, , 'x\', y' )")),
              (QStringList{QStringLiteral(R"("a, b")"), QStringLiteral("[1, 2]"), QStringLiteral(R"({"k": (3, 4)})"),
                           QString(), QStringLiteral(R"('x\', y')")}));
    struct Case {
        QString text;
        const char* json;
    };
    const Case values[] = {
        {QString(), R"("")"},
        {QStringLiteral("\"\""), R"("")"},
        {QStringLiteral("'"), R"("'")"},
        {QStringLiteral("False"), "false"},
        {QStringLiteral("null"), "null"},
        {QStringLiteral("-12"), "-12"},
        {QStringLiteral("0x1F"), "31"},
        {QStringLiteral("1e3"), "1000.0"},
        {QStringLiteral(".5"), "0.5"},
        {QStringLiteral("[1, 'b']"), R"([1,"b"])"},
        {QStringLiteral("[it's]"), R"("[it's]")"},
        {QStringLiteral("Berlin"), R"("Berlin")"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.text.toStdString());
        EXPECT_EQ(ChatTextToolCalls::_parseArgValue(v.text).dump(), v.json);
    }
}

// The one-pass extents must agree with the specified walks on every text.
TEST(Conversation_TextToolCalls, FastExtentsAgreeWithTheWalks) {
    std::mt19937 random(20261219);
    const QString jsonAlphabet = QStringLiteral("{}\"\\a");
    const QString parenAlphabet = QStringLiteral("()\"'\\a");
    for (int round = 0; round < 3000; ++round) {
        const int length = 1 + static_cast<int>(random() % 24);
        QString jsonText;
        QString parenText;
        for (int i = 0; i < length; ++i) {
            jsonText += jsonAlphabet[static_cast<qsizetype>(random() % jsonAlphabet.size())];
            parenText += parenAlphabet[static_cast<qsizetype>(random() % parenAlphabet.size())];
        }
        const chat::JsonObjectExtents json(jsonText);
        const chat::ParenExtents parens(parenText);
        for (qsizetype at = 0; at < length; ++at) {
            if (jsonText[at] == QLatin1Char('{')) {
                const QString walked = ChatTextToolCalls::_extractBalancedJson(QStringView(jsonText).mid(at));
                const qsizetype close = json.closingOf(at);
                ASSERT_EQ(close < 0 ? QString() : jsonText.mid(at, close - at + 1), walked)
                    << jsonText.toStdString() << " at " << at;
            }
            if (parenText[at] == QLatin1Char('(')) {
                const auto walked = ChatTextToolCalls::_extractBalancedParens(parenText, at);
                const qsizetype close = parens.closingOf(at);
                ASSERT_EQ(close >= 0, walked.has_value()) << parenText.toStdString() << " at " << at;
                if (walked) {
                    ASSERT_EQ(parenText.mid(at + 1, close - at - 1), *walked) << parenText.toStdString();
                }
            }
        }
    }
}

TEST(Conversation_TextToolCalls, PathologicalAnswersStayFast) {
    struct Case {
        const char* label;
        QString answer;
    };
    std::mt19937 random(7);
    // One "name" up front, so the object scans run over the whole text.
    QString bracesAndQuotes = QStringLiteral(R"({"name": "f", "arguments": )");
    bracesAndQuotes.reserve(1 << 20);
    for (int i = 0; i < (1 << 20); ++i) bracesAndQuotes += (random() % 3 == 0) ? QLatin1Char('"') : QLatin1Char('{');
    // A closing brace at the end, so the scans cannot skip the text.
    bracesAndQuotes += QLatin1Char('}');
    const Case cases[] = {
        {"2 MB of braces and quotes", bracesAndQuotes},
        {"100,000 unclosed call fragments",
         QStringLiteral("tool_call: f({\"name\"\n").repeated(100000) + QLatin1Char('}')},
        {"100,000 bare labels", QStringLiteral("tool_call: ").repeated(100000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::LogCapture log;
        // The processor time of this thread. The figure itself is the benchmark's
        // (bench/chat_text_parse.cpp, optimised build); under the sanitizers on a
        // busy machine this only tells a linear pass (about a second at most)
        // from one that starts over at every brace or label (hours).
        const double before = threadSeconds();
        const auto calls = ChatTextToolCalls::_parseTextToolCalls(c.answer, {});
        const QString cleaned = ChatAnswerText::_cleanAssistantResponse(c.answer, {});
        const double spent = threadSeconds() - before;
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(cleaned, c.answer.trimmed());
        EXPECT_LT(spent, 5.0);
        EXPECT_FALSE(log.contains(QStringLiteral("limit")));
    }
}

TEST(Conversation_TextToolCalls, WorkLimitIsLoggedNotSilent) {
    // Each of the 5,000 nested objects spells "name", so every one would be
    // decoded in full: the budget stops the search and says so.
    const QString nested = QStringLiteral("{\"a\":").repeated(5000) + QStringLiteral(R"({"name": "x"})") +
                           QStringLiteral("}").repeated(5000);
    test_support::LogCapture log;
    EXPECT_TRUE(ChatTextToolCalls::_parseTextToolCalls(nested, {}).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("[parseToolCall] Work limit reached")));
    log.clear();
    EXPECT_EQ(ChatAnswerText::_cleanAssistantResponse(nested, {}), nested);
    EXPECT_TRUE(log.contains(QStringLiteral("Work limit reached while removing JSON tool calls")));
}

} // namespace
