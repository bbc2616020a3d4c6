// The playground's own commands, the turn limit and how steps hand their
// results to the next one.

#include "mcp_ui_core/playground_controller.h"

#include "tests/mcp_ui_core/playground_fixtures.h"

#include <gtest/gtest.h>

using mcp_core::ChatRole;
using mcp_core::Json;
using mcp_core::MCPToolResult;
using test_support::ScriptedTool;

namespace {

// The tests drive the controller through this fixture: answer() and callTool() queue what the
// model will say, send() submits a user message, and request(i) shows what was sent to the model.
class Playground_Commands : public test_support::PlaygroundTurnTest {};

// Both texts start in the middle of a sentence, this one with the full stop after the current
// value and the next one with the backtick that closes the quoted input.
const QString kToolCallsUsage =
    ".\n\nUsage:\n- `/max_tool_calls 0` — Set to unlimited\n- `/max_tool_calls <number>` — Set max tool calls\n- "
    "`/max_tool_calls` — Show current setting";
const QString kTurnLimitInvalid =
    "`. Please specify a positive number or 0 for unlimited.\n\nUsage: `/turn_limit 0` "
    "(unlimited) or `/turn_limit 10`";

} // namespace

TEST_F(Playground_Commands, AreAnsweredWithoutTheModel) {
    // One controller serves the whole table, so the rows depend on their order: the third row
    // reports the 0 set by the second.
    auto c = controller();
    // The two numbers are the limits after the command has run. A refused value leaves them alone,
    // so 12 survives the rows that follow it. Values may be hexadecimal or carry a plus sign: 0x10
    // gives 16. 99999999999 is refused because it does not fit a 32-bit int, whose largest value
    // is 2147483647.
    const struct {
        QString command;
        QString reply;
        int maxToolIterations;
        int turnLimit;
    } cases[] = {
        {"/max_tool_calls", "Current max tool calls: 30" + kToolCallsUsage, 30, 0},
        {"/max_tool_calls 0", "Max tool calls set to 0 (unlimited).", 0, 0},
        {"/max_tool_calls", "Current max tool calls: 0 (unlimited)" + kToolCallsUsage, 0, 0},
        {"  /max_tool_iterations   12  ", "Max tool calls set to 12.", 12, 0},
        {"/max_tool_calls -3",
         "⚠️ Invalid value: `-3`. Please specify a positive number or 0 for unlimited.\n\nUsage: `/max_tool_calls "
         "0` "
         "(unlimited) or `/max_tool_calls 30`",
         12, 0},
        {"/turn_limit -1", "⚠️ Invalid value: `-1" + kTurnLimitInvalid, 12, 0},
        {"/turn_limit abc", "⚠️ Invalid value: `abc" + kTurnLimitInvalid, 12, 0},
        {"/turn_limit 012x", "⚠️ Invalid value: `012x" + kTurnLimitInvalid, 12, 0},
        {"/turn_limit 99999999999", "⚠️ Invalid value: `99999999999" + kTurnLimitInvalid, 12, 0},
        {"/turn_limit 0x10", "Turn limit set to 16.", 12, 16},
        {"/turn_limit +010", "Turn limit set to 10.", 12, 10}, // decimal: no octal reading
        {"/turn_limit",
         "Current turn limit: 10.\n\nUsage:\n- `/turn_limit 0` — Set to unlimited\n- `/turn_limit <number>` — Set "
         "turn limit\n- `/turn_limit` — Show current setting",
         12, 10},
        {"/turn_limit 0", "Turn limit set to 0 (unlimited).", 12, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.command.toStdString());
        // Counted anew for each row, since the replies pile up in the same conversation.
        const auto before = c->messages().size();
        send(*c, row.command);
        ASSERT_EQ(c->messages().size(), before + 1); // the command itself is not kept
        EXPECT_EQ(c->messages().back().content(), row.reply);
        EXPECT_EQ(c->messages().back().role(), ChatRole::assistant);
        EXPECT_EQ(c->maxToolIterations(), row.maxToolIterations);
        EXPECT_EQ(c->turnLimit(), row.turnLimit);
    }
    // Not one of the rows, valid or refused, may have cost a model request.
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(Playground_Commands, LookAlikesGoToTheModel) {
    auto c = controller();
    // A command must match as a whole word, so a longer word or a hyphen makes it ordinary text.
    // "/plan" is not answered locally either. Each text uses up one queued answer, which gives the
    // three requests.
    for (const QString text : {"/turn_limitx", "/turn-limit 5", "/plan"}) {
        answer("model answer");
        send(*c, text);
    }
    EXPECT_EQ(fake.requestCount(), 3);
    EXPECT_EQ(c->turnLimit(), 0);
}

TEST_F(Playground_Commands, TheTurnLimitIsCheckedOnceBeforeTheSteps) {
    auto c = controller();
    answer("hello");
    send(*c, "hi");
    // "hi" has used one turn, so the next message still passes a limit of 2. Its two steps then
    // both run without another check, which makes 1 + 2 = 3 requests.
    send(*c, "/turn_limit 2");
    answer("one");
    answer("two");
    send(*c, "first\n++#++\nsecond");
    EXPECT_EQ(fake.requestCount(), 3);

    // Now the limit is reached: the request count stays at 3, and the refusal comes as a chat
    // message, not as an error state.
    send(*c, "third");
    EXPECT_EQ(fake.requestCount(), 3);
    EXPECT_EQ(c->messages().back().content(), QString("⚠️ Session turn limit (2) reached. Use /turn_limit <n> to "
                                                      "increase or /turn_limit 0 for unlimited."));
    EXPECT_FALSE(c->error());
    EXPECT_FALSE(c->isGenerating());
}

TEST_F(Playground_Commands, StepsHandTheirResultsOn) {
    // A tool result wrapped as {"tool_result": ...} reaches the next step as its inner value,
    // and the step that hands it on ends right after its tool call.
    auto tool = std::make_shared<ScriptedTool>(
        "lookup", [](const Json&) { return MCPToolResult::text(R"({"tool_result": "inner value"})"); });
    auto c = controller({tool});
    // The tool call answers the first step and "Used it." the second. If the first step went back
    // to the model after its tool call, it would use up that answer itself and the count would not
    // be 2.
    callTool("c1", "lookup", R"({"q":"x"})");
    answer("Used it.");
    // A line with ++#++ separates the steps, and both placeholder spellings are replaced.
    send(*c, "find it\n++#++\nUse ${tool_result} and [tool_result]");
    EXPECT_EQ(fake.requestCount(), 2);
    // The user messages are stored with the placeholders already filled in, so they show what was
    // really handed on.
    QStringList users;
    for (const auto& m : c->messages())
        if (m.role() == ChatRole::user) users << m.content();
    EXPECT_EQ(users, (QStringList{"find it", "Use inner value and inner value"}));

    // A step that only answered hands its answer on as the task result.
    fake.server().clearRequests();
    answer("first answer");
    answer("second answer");
    send(*c, "start [task_result]\n++#++\nThen [task_result] and ${task_result}");
    // Nothing is carried into the first step, so its placeholder stays.
    EXPECT_EQ(request(0)["messages"].back()["content"], "start [task_result]");
    EXPECT_EQ(request(1)["messages"].back()["content"], "Then first answer and first answer");
}

TEST_F(Playground_Commands, StopAfterToolCallEndsTheChainAfterAToolStep) {
    auto tool = std::make_shared<ScriptedTool>("lookup");
    auto c = controller({tool});
    c->setStopAfterToolCall(true);
    // No further answer is queued: the chain must end with the tool's own result as the last
    // message, and steps two and three are never sent.
    callTool("c1", "lookup");
    send(*c, "one\n++#++\ntwo\n++#++\nthree");
    EXPECT_EQ(fake.requestCount(), 1);
    EXPECT_EQ(tool->calls.size(), 1u);
    EXPECT_EQ(c->messages().back().content(), QString("lookup result 1"));

    // A next step that asks for the task result keeps the chain going; a step without a tool call too.
    fake.server().clearRequests();
    // The stop setting is still on. The first step calls a tool, but the second asks for its
    // result, so the chain goes on; the second makes no tool call, so the third runs too. That is
    // one request for each step.
    callTool("c2", "lookup", R"({"q":2})");
    answer("plain answer");
    answer("last");
    send(*c, "one\n++#++\nUse [task_result]\n++#++\nthree");
    EXPECT_EQ(fake.requestCount(), 3);
    EXPECT_EQ(c->messages().back().content(), QString("last"));
}

TEST_F(Playground_Commands, AStepWithItsOwnToolListAndStopFlag) {
    auto a = std::make_shared<ScriptedTool>("alpha");
    auto b = std::make_shared<ScriptedTool>("beta");
    auto c = controller({a, b});
    callTool("c1", "beta");
    answer("after");
    // The marks after the separator apply to that step alone. [NT:beta] offers just beta although
    // alpha is loaded too.
    send(*c, "++#++[NT:beta][SATC]\nonly beta\n++#++[N0]\nno tools");
    EXPECT_EQ(toolNamesOf(request(0)), QStringList{"beta"});
    // With [N0] the tools key is left out of the request altogether, not sent as an empty list. As
    // this is already the second request, the first step did not return to the model after its
    // tool call.
    EXPECT_FALSE(request(1).contains("tools"));
    EXPECT_EQ(b->calls.size(), 1u);
}
