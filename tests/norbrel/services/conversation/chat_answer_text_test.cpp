#include "norbrel/services/conversation/chat_answer_text.h"

#include "norbrel/services/conversation/chat_tool_result_text.h"
#include "tests/norbrel/services/conversation/conversation_fixtures.h"

#include <gtest/gtest.h>

using namespace norbrel;
using namespace conversation_fixtures;

namespace {

// g++ 12 at -O2 reports the optional inside each case's context as possibly
// unset in the table's clean-up path, though every case sets it; the report is
// false and only this table triggers it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(Conversation_AnswerCleaning, StepsInOrder) {
    struct Case {
        const char* label;
        QString answer;
        AnswerCleaningContext context;
        QString cleaned;
    };
    const AnswerCleaningContext shown{false, std::nullopt};
    const Case cases[] = {
        {"a tagged call leaves nothing", R"(<tool_call>{"name": "get_time", "arguments": {}}</tool_call>)", {}, ""},
        {"stray tags", "</tool_call> Done <TOOL_CALL>", {}, "Done"},
        {"both bare calls removed",
         R"(First {"name": "a", "arguments": {}} then {"tool_call": {"name": "b", "parameters": {}}} done)",
         {},
         "First  then  done"},
        {"data objects stay",
         R"(Result: {"name": "Berlin", "population": 3.7})",
         {},
         R"(Result: {"name": "Berlin", "population": 3.7})"},
        // Removing the inner call makes the enclosing object a call of its own.
        {"removal can complete the object around it",
         R"(x {"name": "a", "arguments": {} {"name": "b", "arguments": {}}} y)",
         {},
         "x  y"},
        {"think blocks hidden", "<think>plan\nsteps</think>\nAnswer </think>", {}, "Answer"},
        {"think blocks shown", "<think>plan</think> Answer", shown, "<think>plan</think> Answer"},
        {"echoed boilerplate",
         "Here it is.\nIf you have completed the request, summarize the results in a user-friendly way.",
         {},
         "Here it is."},
        {"five do-nots", "Text. DO NOT a. DO NOT b! DO NOT c? DO NOT d. DO NOT e. End", {}, "Text. End"},
        {"thought signatures",
         "Answer thought_signature: abc123 \"thought_signature\": \"xyz\" tail",
         {},
         "Answer   tail"},
        {"thought channel up to the final channel",
         "<|channel|>thought I should look.<|channel|>final The answer",
         {},
         "<|channel|>final The answer"},
        {"thought channel to the end", "Visible <|channel|> Thought hidden\nmore", {}, "Visible"},
        {"embedded base64 image",
         "See ![chart](data:image/png;base64,iVBORw0KGgo=) here",
         {},
         "See !File generated: chart (binary content removed from LLM context). here"},
        {"blank-line runs", "a\n\n \n\n\nb", {}, "a\n\nb"},
        // A bold path loses both pairs of stars, not just the first star.
        {"file list",
         "Files:\n* `/home/u/report.PDF`\n**C:\\data\\table.csv**\n",
         {},
         "filelist://\n/home/u/report.PDF\nC:\\data\\table.csv"},
        {"file list with a long title stays",
         "Here are the files you asked:\n/home/u/a.pdf\n/home/u/b.csv",
         {},
         "Here are the files you asked:\n/home/u/a.pdf\n/home/u/b.csv"},
        {"one path is no list", "Saved:\n/home/u/a.pdf", {}, "Saved:\n/home/u/a.pdf"},
        {"paths of a remote listing stay",
         "/srv/a.pdf\n/srv/b.csv",
         {true, QStringLiteral("list_directory")},
         "/srv/a.pdf\n/srv/b.csv"},
        {"already a file list", "filelist://\n/a.pdf", {}, "filelist://\n/a.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ChatAnswerText::_cleanAssistantResponse(c.answer, c.context), c.cleaned);
    }
}
#pragma GCC diagnostic pop

TEST(Conversation_AnswerCleaning, Base64LinksOnlyWhereTheTextHasThem) {
    const QString plain = QStringLiteral("[a](data:text/plain,hello)");
    EXPECT_EQ(ChatToolResultText::_stripEmbeddedBase64(plain), plain);
    EXPECT_EQ(ChatToolResultText::_stripEmbeddedBase64(QStringLiteral("[report.pdf]( DATA:application/pdf;base64,"
                                                                      "JVBER\n i0x = )")),
              QStringLiteral("File generated: report.pdf (binary content removed from LLM context)."));
}

TEST(Conversation_MalformedCalls, KindsAndCorrection) {
    struct Case {
        const char* answer;
        bool malformed;
        const char* kind;
    };
    const Case cases[] = {
        {R"(<function=read_files>{"path": "a"}</function>)", true, "xml_function"},
        {R"({'tool_code': 'print(1)'})", true, "tool_code"},
        {"<TOOL>search</TOOL>", true, "xml_tags"},
        {"<function>search</function>", true, "xml_tags"},
        {"[TOOL:search]", true, "unknown"},
        {"I used a tool to find this.", false, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(ChatAnswerText::_containsMalformedToolCall(QString::fromUtf8(c.answer)), c.malformed);
        EXPECT_EQ(ChatAnswerText::_detectToolCallErrorType(QString::fromUtf8(c.answer)), QString::fromUtf8(c.kind));
    }
    EXPECT_EQ(ChatAnswerText::_getToolCallErrorMessage(QStringLiteral("xml_function"), QStringLiteral("llama3.2")),
              QStringLiteral(" CRITICAL ERROR: Your model does not properly support native function calling!\n"
                             "\n"
                             "You are outputting XML-style function calls like: <function=read_files>{\"args\"}"
                             "<function>\n"
                             "This format is NOT supported by the native tool calling API.\n"
                             "\n"
                             "WARNING: YOUR CURRENT MODEL (llama3.2) IS NOT SUITABLE FOR TOOL CALLING.\n"
                             "\n"
                             " SOLUTION: Switch to a model specifically trained for function calling:\n"
                             "\n"
                             "Recommended Ollama models:\n"
                             "  - llama3.1:70b-instruct-fp16 (NOT llama3.2)\n"
                             "  - mistral:latest or mixtral:latest\n"
                             "  - qwen2.5:latest (excellent function calling)\n"
                             "  - command-r:latest (designed for tool use)\n"
                             "\n"
                             "For OpenAI Compatible providers (DeepInfra, etc.):\n"
                             "  - meta-llama/Meta-Llama-3.1-70B-Instruct\n"
                             "  - mistralai/Mixtral-8x7B-Instruct-v0.1\n"
                             "\n"
                             "To change models: Open Settings -> LLM Configuration -> Select a function-calling model\n"
                             "\n"
                             "NOTE: Llama 3.2 was NOT trained for function calling and will produce malformed tool "
                             "calls.\n"));
    const QString other = ChatAnswerText::_getToolCallErrorMessage(QStringLiteral("unknown"), QStringLiteral("m"));
    EXPECT_TRUE(other.contains(QStringLiteral("\n\nYou are using an unsupported tool calling format.\n\nWARNING")));
}

TEST(Conversation_CapabilityRefusal, NeedsToolsAskAndRefusal) {
    const std::vector<MCPTool> tools = {MCPTool(QStringLiteral("get_weather"))};
    struct Case {
        const char* user;
        const char* answer;
        bool withTools;
        bool retry;
    };
    const Case cases[] = {
        {"What's the weather in Bonn?", "I am unable to browse the internet.", true, true},
        {"What's the weather in Bonn?", "I am unable to browse the internet.", false, false},
        {"Tell me a joke", "I am unable to do that.", true, false},
        {"Wie wird das Wetter? forecast bitte", "Das ist leider nicht möglich.", true, true},
        {"Run the script", "Here is the output: 42", true, false},
        {"Plot this", "I CAN'T ACCESS plotting.", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(
            ChatAnswerText::_shouldRetryOnCapabilityRefusal(QString::fromUtf8(c.user), QString::fromUtf8(c.answer),
                                                            c.withTools ? tools : std::vector<MCPTool>{}),
            c.retry);
    }
}

} // namespace
