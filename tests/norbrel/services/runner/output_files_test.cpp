// What the delivery makes of a run's steps: the files tools returned, the HTML
// of an answer and its file name, the JSON formatting and the Markdown logs,
// checked against whole expected texts.
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/task_runner_service.h"

#include "mcp_core/utils/clock.h"
#include "tests/norbrel/services/delivery/delivery_fixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using norbrel::EmailAttachmentPayload;
using norbrel::ExecutorOutput;
using norbrel::TaskRunnerService;
using norbrel_api::Agent;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
using norbrel_api::WorkflowTask;

// Month, day, hour, minute and second are all one digit, so the logs must pad them: the expected
// texts show 2026-03-03 07:05:09. The optional is dereferenced unchecked, so the fields must form
// a valid date.
const mcp_core::DateTime kWhen = *mcp_core::DateTime::fromFields(2026, 3, 3, 7, 5, 9);

// Every argument after the content is optional, so a case spells out only what it is about. A tool
// message built without a result has only its content text, which the logs read but the file
// extraction ignores.
ChatMessage message(ChatRole role, const QString& content, std::optional<MCPToolResult> result = std::nullopt,
                    std::optional<QString> toolName = std::nullopt, bool withTools = false) {
    std::optional<std::vector<norbrel_api::MCPTool>> tools;
    // The list stays empty: what counts is that the optional holds a value, which marks the
    // message as having tools without naming one.
    if (withTools) tools.emplace();
    return ChatMessage("m", content, role, kWhen, norbrel_api::MessageType::text, tools, std::move(result),
                       std::nullopt, std::move(toolName));
}

// The content is empty, so whatever a test finds in such a message must come from the items of its
// result.
ChatMessage toolMessage(std::vector<MCPContent> items, std::optional<QString> name = std::nullopt) {
    return message(ChatRole::tool, "", MCPToolResult(std::move(items)), std::move(name));
}

MCPContent text(const QString& t) { return MCPContent::textBlock(t); }
// The type is "image" whatever the MIME type says, and there is no text part. Passing nullopt as
// mime gives the untyped item of the ".bin" case.
MCPContent binary(const QString& base64, std::optional<QString> mime) {
    return MCPContent("image", std::nullopt, base64, std::move(mime));
}

// The parts are joined without JSON escaping, so name and base64 must hold no quotes or
// backslashes. The MIME type is fixed at text/plain; cases that need another type, encoding or key
// write their JSON out.
QString fileJson(const QString& name, const QString& base64) {
    return R"({"fileName":")" + name + R"(","mimeType":"text/plain","encoding":"base64","content":")" + base64 + "\"}";
}

WorkflowTask task(const QString& name = "Daily Report", const QString& prompt = "  Summarise the day.  ") {
    return WorkflowTask("task-1", name, prompt, norbrel_api::ExecutionPlan("@manual"));
}

// Puts a manual clock in place of the global one for each test, because files without a name are
// named after the current time. GoogleTest builds a new fixture object per test, so each test gets
// its own clock.
class Runner_DeliveryFiles : public ::testing::Test {
protected:
    void SetUp() override { mcp_core::Clock::setInstance(clock); }
    // The instance is global, so without this reset the manual clock would stay in place for tests
    // that run later in the same process.
    void TearDown() override { mcp_core::Clock::resetInstance(); }
    // The time part of a generated name such as output_<millis>.png. Expected names are built
    // before the extraction runs, so they match only if the clock stands still in between.
    QString stamp() const { return QString::number(clock->now().millisSinceEpoch()); }
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
};

struct Named {
    QString name;
    QString mime;
    QByteArray bytes;
};

// Compares files in order as well as in content. The label is added to each check because a
// failure is reported at a line in this helper, which does not tell which case was running.
void expectFiles(const std::vector<EmailAttachmentPayload>& got, const std::vector<Named>& want,
                 const std::string& label) {
    // ASSERT rather than EXPECT: on a size mismatch the helper returns here, before the loop could
    // index past the end of want. Only the helper ends; the caller goes on with its next case.
    ASSERT_EQ(got.size(), want.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].fileName, want[i].name) << label;
        EXPECT_EQ(got[i].mimeType, want[i].mime) << label;
        EXPECT_EQ(got[i].bytes, want[i].bytes) << label;
    }
}

// The newest message that yields at least one usable file supplies all the files, and older ones
// add nothing. In the first case the last message has no file, so new.txt is taken from the one
// before it and old.txt is left out.
TEST_F(Runner_DeliveryFiles, ExtractsTheFilesOfTheNewestToolMessageThatHasAny) {
    // Byte 0x89 cannot start a UTF-8 character, so these four bytes survive only if they are
    // handled as bytes and never as text. The hex escape ends at P because P is no hex digit.
    const QString png = QByteArray("\x89PNG").toBase64();
    struct Case {
        std::string label;
        std::vector<ChatMessage> messages;
        std::vector<Named> expected;
    };
    // A lone fileName item applies to the next binary item and is then used up, so the second
    // picture of "the name is used once" gets a generated name. Broken base64 drops just that
    // file: good.txt after it still counts, and a message left with no file lets the search go on
    // to an older one.
    const std::vector<Case> cases = {
        {"newest wins",
         {toolMessage({text(fileJson("old.txt", "b2xk"))}), message(ChatRole::assistant, "between"),
          toolMessage({text(fileJson("new.txt", "bmV3"))}), toolMessage({text("no file here")})},
         {{"new.txt", "text/plain", "new"}}},
        {"a fileName item names the binary item after it",
         {toolMessage({text(R"({"fileName":"chart.png"})"), binary(png, "image/png")})},
         {{"chart.png", "image/png", "\x89PNG"}}},
        {"a binary item without a name",
         {toolMessage({binary(png, "image/png")})},
         {{"output_" + stamp() + ".png", "image/png", "\x89PNG"}}},
        {"a binary item without a type",
         {toolMessage({binary(png, std::nullopt)})},
         {{"output_" + stamp() + ".bin", "application/octet-stream", "\x89PNG"}}},
        {"the name is used once",
         {toolMessage({text(R"({"fileName":"a.png"})"), binary(png, "image/png"), binary(png, "image/png")})},
         {{"a.png", "image/png", "\x89PNG"}, {"output_" + stamp() + ".png", "image/png", "\x89PNG"}}},
        {"the file under data",
         {toolMessage({text(R"({"success":true,"data":{"fileName":"r.csv","mimeType":"text/csv",)"
                            R"("encoding":"base64","content":"YSxi"}})")})},
         {{"r.csv", "text/csv", "a,b"}}},
        {"data instead of content",
         {toolMessage({text(R"({"fileName":"d.txt","mimeType":"text/plain","encoding":"base64","data":"ZA=="})")})},
         {{"d.txt", "text/plain", "d"}}},
        {"bad base64 is skipped, the next file still counts",
         {toolMessage({text(fileJson("bad.txt", "%%%not base64")), text(fileJson("good.txt", "Z29vZA=="))})},
         {{"good.txt", "text/plain", "good"}}},
        {"a message whose only file is broken does not hide an older one",
         {toolMessage({text(fileJson("old.txt", "b2xk"))}), toolMessage({text(fileJson("bad.txt", "@@"))})},
         {{"old.txt", "text/plain", "old"}}},
        {"blank parts and other encodings are ignored",
         {toolMessage({text(fileJson("  ", "YQ==")),
                       text(R"({"fileName":"x","mimeType":"text/plain","encoding":"hex","content":"61"})"),
                       text(R"({"fileName":null,"mimeType":"text/plain","encoding":"base64","content":"YQ=="})")})},
         {}},
        {"a name that leaves the folder keeps only its last part",
         {toolMessage({text(fileJson("../../x", "eA=="))})},
         {{"x", "text/plain", "x"}}},
        {"not a tool message, or no result",
         {message(ChatRole::assistant, fileJson("a.txt", "YQ==")), message(ChatRole::tool, fileJson("b.txt", "Yg=="))},
         {}},
    };
    for (const auto& c : cases)
        expectFiles(TaskRunnerService::_extractEmailAttachments(c.messages), c.expected, c.label);
}

// Matching ignores case, and types not recognised give "bin", even text/plain.
TEST_F(Runner_DeliveryFiles, ExtensionsForMimeTypes) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"application/pdf", "pdf"},
        {"IMAGE/PNG", "png"},
        {"image/jpeg", "jpg"},
        {"image/jpg", "jpg"},
        {"image/gif", "gif"},
        {"image/svg+xml", "svg"},
        {"text/html", "html"},
        {"text/csv", "csv"},
        {"application/json", "json"},
        {"application/zip", "zip"},
        {"application/vnd.ms-excel", "xlsx"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
        {"text/plain", "bin"},
        // The first test that holds wins.
        {"application/pdf+zip", "pdf"},
    };
    for (const auto& [mime, ext] : cases)
        EXPECT_EQ(TaskRunnerService::_extensionForMime(mime), ext) << mime.toStdString();
}

// A filled html fence wins, even with capitals, trailing spaces or a closing fence on the last
// line of HTML. A blank fence is passed over, and the whole trimmed answer is returned because of
// its <p>. A full document is cut out of the prose around it, but without a closing tag the text
// is kept whole. <pre> must not pass for <p>.
TEST_F(Runner_DeliveryFiles, FindsTheHtmlOfAnAnswer) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"Here:\n```html\n<h1>Report</h1>\n```\nDone.", QString("<h1>Report</h1>")},
        {"```HTML  \n<p>a</p>\n<p>b</p>```", QString("<p>a</p>\n<p>b</p>")},
        {"```html\n   \n```\n<p>fallback</p>", QString("```html\n   \n```\n<p>fallback</p>")},
        {"  <p>A paragraph</p>  ", QString("<p>A paragraph</p>")},
        {"<TABLE class=x><tr><td>1</td></tr></TABLE>", QString("<TABLE class=x><tr><td>1</td></tr></TABLE>")},
        {"Intro <!DOCTYPE html>\n<html><body>x</body></html> outro",
         QString("<!DOCTYPE html>\n<html><body>x</body></html>")},
        {"<html><body>never closed", QString("<html><body>never closed")},
        {"Plain prose with a <pre> tag is not html.", std::nullopt},
        {"Plain prose.", std::nullopt},
    };
    for (const auto& [answer, html] : cases)
        EXPECT_EQ(TaskRunnerService::_extractHtmlFromOutput(answer), html) << answer.toStdString();
}

// A name can follow wording such as "saved as" or stand in backticks alone. The position matters
// too: `page.html` near the start is found, while `late.html` after 401 characters is not.
TEST_F(Runner_DeliveryFiles, FindsTheNameAnAnswerGivesItsHtmlFile) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"The report was saved as weather_report.html for you.", QString("weather_report.html")},
        {"I created a file called \"summary-2026.html\".", QString("summary-2026.html")},
        {"Output file: `daily.v2.html`", QString("daily.v2.html")},
        {"The file is output.html", std::nullopt},
        {"See `page.html` below.", QString("page.html")},
        {QString(400, 'x') + " `late.html`", std::nullopt},
        {"No name here.", std::nullopt},
    };
    for (const auto& [answer, name] : cases)
        EXPECT_EQ(TaskRunnerService::_extractHtmlFileName(answer), name) << answer.toStdString();
}

// Input that already contains a line break is left alone, as is text that does not parse,
// including its outer spaces. Key "b" stays before "a", an order QJsonObject would lose because it
// sorts its keys.
TEST_F(Runner_DeliveryFiles, PrettyPrintsOneLineJsonOnly) {
    const std::vector<std::pair<QString, QString>> cases = {
        {R"({"b":1,"a":[true,null]})", "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null\n  ]\n}"},
        {"  [1,2]  ", "[\n  1,\n  2\n]"},
        {"{\n\"a\": 1}", "{\n\"a\": 1}"},
        {"{not json", "{not json"},
        {"  plain  ", "  plain  "},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TaskRunnerService::_prettyPrintIfJson(in), out) << in.toStdString();
}

// Conditions are compared without outer spaces or case, and on_error means the same as on_failure.
// An unknown or empty condition does not silence a successful run: on_change and "" both push.
TEST_F(Runner_DeliveryFiles, PushConditions) {
    struct Case {
        QString condition;
        bool success;
        bool push;
    };
    const Case cases[] = {
        {"always", false, true},       {" On_Success ", true, true},
        {"On_Success ", false, false}, {"on_failure", false, true},
        {"ON_ERROR", false, true},     {"on_error", true, false},
        {"on_change", true, false},    {"", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TaskRunnerService::_shouldSendPush(c.condition, c.success), c.push) << c.condition.toStdString();
    // Two digits are a minimum width, so 123 is not cut.
    EXPECT_EQ(TaskRunnerService::_pad(7), "07");
    EXPECT_EQ(TaskRunnerService::_pad(123), "123");
}

// ---- the logs ----

ExecutorOutput step(const QString& agentName, const QString& prompt, std::vector<ChatMessage> messages,
                    const QString& output) {
    // The values are matched by position, so this order must follow the fields of ExecutorOutput.
    // The last two are both strings, and swapping them would compile but exchange provider and
    // model in the log.
    return ExecutorOutput{
        Agent("id-" + agentName, agentName, prompt), std::move(messages), output, kWhen, "openai", "gpt-4o"};
}

// Outputs are trimmed before they are joined, so "  first  " and "second\n" both end in the
// spacing the log itself adds: a blank line between agents and one line break at the end.
TEST_F(Runner_DeliveryFiles, CombinedOutputLog) {
    const auto log = TaskRunnerService::_buildCombinedOutputLog(
        task(), {step("Collector", "p", {}, "  first  "), step("Writer", "p", {}, "second\n")});
    const QString sep(64, '=');
    EXPECT_EQ(log, "# Combined Task Output: Daily Report\n\n" + sep + "\n## Agent: Collector\n" + sep +
                       "\n\nfirst\n\n" + sep + "\n## Agent: Writer\n" + sep + "\n\nsecond\n");
}

TEST_F(Runner_DeliveryFiles, CombinedExecutionLog) {
    // Longer than the 128 characters the logs keep of a tool result, so the expected text has 128
    // letters followed by "...".
    const QString longResult(200, 'r');
    // The system prompt and the blank assistant message leave no trace. The stock "Calling tools
    // to retrieve..." sentence gives way to the list of calls, while other wording is kept above
    // it. The first tool message has no name and takes get_weather from the call before it; its
    // texts are trimmed one by one and joined by line breaks, skipping the image.
    const std::vector<ChatMessage> messages = {
        message(ChatRole::system, "system prompt"),
        message(ChatRole::user, "  What is the weather?  "),
        message(ChatRole::assistant, "Calling tools to retrieve the requested information...", std::nullopt,
                QString("get_weather"), true),
        message(ChatRole::tool, "", MCPToolResult({text("  sunny  "), MCPContent("image"), text("22 C")})),
        message(ChatRole::assistant, "Let me look that up, calling tools now", std::nullopt, QString("get_time")),
        message(ChatRole::tool, longResult, std::nullopt, QString("get_time")),
        message(ChatRole::assistant, "   "),
        message(ChatRole::assistant, " Sunny, 22 C. "),
    };
    // The prompt section comes from the step's agent, here " Ask. " trimmed, and not from the
    // task's prompt.
    const auto log = TaskRunnerService::_buildCombinedExecutionLog(task(), {step("Weather", " Ask. ", messages, "x")});
    const QString sep(64, '=');
    const QString expected = "# Combined Task Execution Log: Daily Report\n\n" + sep + "\n## Agent: Weather\n" + sep +
                             "\n**Timestamp:** 2026-03-03 07:05:09\n**Provider:** openai | **Model:** gpt-4o\n\n"
                             "### Prompt\n```\nAsk.\n```\n\n### LLM Interactions\n"
                             "\n**User/System Message:**\nWhat is the weather?\n\n"
                             "\n**Initial LLM Response:**\nFunction Calls:\n- `get_weather`\n"
                             "\n**Tool Response (`get_weather`):**\n\n```\nsunny\n22 C\n```\n\n"
                             "\n**Initial LLM Response:**\n\nLet me look that up, calling tools now\n"
                             "Function Calls:\n- `get_time`\n"
                             "\n**Tool Response (`get_time`):**\n\n```\n" +
                             QString(128, 'r') +
                             "...\n```\n\n"
                             "\n**Final Response:**\n\nSunny, 22 C.\n";
    // Compared as std::string because GoogleTest then prints a readable line diff when long texts
    // differ.
    EXPECT_EQ(log.toStdString(), expected.toStdString());
}

TEST_F(Runner_DeliveryFiles, StepExecutionLogWithTwoToolCalls) {
    QStringList twenty;
    for (int i = 1; i <= 20; ++i) twenty << "line " + QString::number(i) << "";
    // Tool messages are numbered from 0 across the whole run, not per call. The first borrows
    // list_files from the call before it and the second has its own name. The last two have
    // neither, and the earlier names are not carried over, so they appear as `tool`. One-line JSON
    // is pretty-printed and a result without items reads "(empty)".
    const std::vector<ChatMessage> messages = {
        message(ChatRole::user, "Go"),
        message(ChatRole::assistant, "Calling tools to retrieve the requested information...", std::nullopt,
                QString("list_files"), true),
        message(ChatRole::tool, "", MCPToolResult({text(twenty.join('\n'))})),
        message(ChatRole::assistant, "Calling tools again", std::nullopt, std::nullopt, true),
        message(ChatRole::tool, "", MCPToolResult({text(QString(300, 'z'))}), QString("read_file")),
        message(ChatRole::tool, R"({"ok":true})"),
        message(ChatRole::tool, "", MCPToolResult(std::vector<MCPContent>{})),
        message(ChatRole::assistant, "All done."),
    };
    norbrel::LLMService llm; // unconfigured: provider none
    norbrel_api::WorkflowTaskOptions withModel;
    // The task's own model choice takes precedence in the header: it reads claude and claude-x
    // although llm itself would report none.
    withModel.llmConfig = norbrel_api::TaskLlmConfig("claude", "claude-x");
    const WorkflowTask configured("task-1", "T", "  the prompt ", norbrel_api::ExecutionPlan("@manual"), withModel);

    // The prompt section is filled from the task, so the user message "Go" does not appear. Unlike
    // the combined log, this one ends without a line break after the final response.
    const QString log = TaskRunnerService::_buildRawOutput(llm, messages, kWhen, configured);
    const QString expected =
        "## Step 1 of 1\n\n**Timestamp:** 2026-03-03 07:05:09\n**Provider:** claude\n"
        "**Model:** claude-x\n\n### Prompt\n\n```\nthe prompt\n```\n\n### LLM Interactions\n"
        "\n**Initial LLM Response:**\nFunction Calls:\n- `list_files`\n"
        "\n**Function Result (Iteration 0):** `list_files`\n\n```\n"
        "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n```\n"
        "\n**Initial LLM Response:**\n\nCalling tools again\n"
        "\n**Function Result (Iteration 1):** `read_file`\n\n```\n" +
        QString(128, 'z') +
        "...\n```\n"
        "\n**Function Result (Iteration 2):** `tool`\n\n```\n{\n  \"ok\": true\n}\n```\n"
        "\n**Function Result (Iteration 3):** `tool`\n\n```\n(empty)\n```\n"
        "\n**Final Response:**\n\nAll done.";
    EXPECT_EQ(log.toStdString(), expected.toStdString());

    // Without a model record of its own the gateway's provider and model are named.
    EXPECT_TRUE(
        TaskRunnerService::_buildRawOutput(llm, {}, kWhen, task()).contains("**Provider:** none\n**Model:** \n"));
}

} // namespace
