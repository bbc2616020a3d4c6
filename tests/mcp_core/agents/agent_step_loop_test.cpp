/*
 * Runs whole agents against scripted model turns and checks the event order, the conversation, the
 * requests sent to the model and the final text. A case queues its turns, runs the agent to its
 * end, and then compares the outcome with what the model and the tool recorded. Since the script
 * does not react to what it is sent, the number of recorded requests shows where the loop stopped.
 * One case goes through a fake Ollama server instead, because the wrapping of tool results belongs
 * to that path, and the last one calls the step loop's helpers directly.
 */
#include "mcp_core/agents/agent_step_loop.h"
#include "mcp_core/agents/mcp_agent_engine.h"

#include "tests/mcp_core/agents/agent_fixtures.h"
#include "tests/support/fake_llm_provider.h"

#include <gtest/gtest.h>

using namespace mcp_core;
using namespace agent_test;

namespace {

using K = AgentEventKind;

// One engine with its model and tool. The model is declared before the engine and so is destroyed
// after it, which keeps the installed handlers valid while the engine goes away.
struct Loop {
    ScriptedModel model;
    McpAgentEngine engine;
    // Read when run() builds the agent, so a test may put in another tool up to that point.
    std::shared_ptr<FakeTool> tool = std::make_shared<FakeTool>("lookup");

    // The agents are set before each run because runToEnd finds the agent by its key.
    RunOutcome run(const Agent& agent) {
        engine.setAgents({agent});
        return runToEnd(engine, agent.key());
    }
    // Offers the single tool of this struct; a case that needs more tools builds its own agent and
    // uses the other overload.
    RunOutcome run(std::vector<SubPromptStep> steps, const std::function<void(LlmConfig::Fields&)>& edit = {}) {
        return run(makeAgent(ScriptedModel::config(edit), std::move(steps), {tool}));
    }
};

std::vector<SubPromptStep> oneStep(const QString& text = QStringLiteral("Find it")) { return {SubPromptStep(text)}; }

// Searches from the back and returns a pointer into the given vector, or null when no message has
// the type. The vector must outlive the pointer.
const ChatMessage* lastOf(const std::vector<ChatMessage>& messages, MessageType type) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->type() == type) return &*it;
    return nullptr;
}

// Both rows play the same two turns. Streaming adds one chunk event per fragment, one for the
// first turn and two for the second, and leaves the other eight events in the same order.
TEST(Agent_StepLoop, EventOrderOfAToolCallAndAnAnswer) {
    struct Row {
        bool streaming;
        std::vector<K> expected;
    } rows[] = {
        {false, {K::log, K::log, K::usage, K::log, K::toolResult, K::usage, K::assistantResult, K::finalResult}},
        {true,
         {K::log, K::log, K::textChunk, K::usage, K::log, K::toolResult, K::textChunk, K::textChunk, K::usage,
          K::assistantResult, K::finalResult}},
    };
    for (const auto& r : rows) {
        Loop l;
        Turn first = Turn::call("c1", "lookup", Json{{"q", "x"}}, "Let me look.");
        // Set for both rows; the answer that is not streamed ignores the fragments and uses the
        // response.
        first.fragments = {"Let me look."};
        Turn second = Turn::text("It is 42.");
        second.fragments = {"It is ", "42."};
        l.model.then(first).then(second);
        const RunOutcome out = l.run(oneStep(), [&](LlmConfig::Fields& f) { f.useStreaming = r.streaming; });
        EXPECT_EQ(kindsText(out.kinds()), kindsText(r.expected)) << "streaming " << r.streaming;
        // The text after << is evaluated only when the check fails, so the error is dereferenced
        // only when there is one.
        ASSERT_FALSE(out.error) << out.error->toStdString();
        EXPECT_EQ(out.logs(), (QStringList{"Agent \"Tester\" started.", "User prompt [step 1]: Find it",
                                           "Calling tool: lookup with args: {\"q\":\"x\"}"}));
        ASSERT_TRUE(out.final());
        EXPECT_EQ(out.final()->text(), QString("It is 42."));
        // Shows that the setting selected the matching gateway slot for both requests.
        for (const auto& call : l.model.calls) EXPECT_EQ(call.streamed, r.streaming);

        // user, commentary, call, result, answer
        const auto& conv = out.final()->messages();
        // Must be an ASSERT, since the lines below index into the conversation.
        ASSERT_EQ(conv.size(), 5u);
        EXPECT_EQ(conv[1].content(), QString("Let me look."));
        EXPECT_EQ(conv[2].id(), QString("c1"));
        EXPECT_EQ(conv[2].type(), MessageType::toolCall);
        EXPECT_EQ(conv[2].toolArguments(), Json({{"q", "x"}}));
        EXPECT_EQ(conv[3].role(), ChatRole::tool);
        // The result carries the id of the call it answers; that pairs the two in the
        // conversation.
        EXPECT_EQ(conv[3].id(), QString("c1"));
        EXPECT_EQ(conv[3].content(), QString("lookup result"));
        EXPECT_EQ(conv[3].toolName(), std::optional<QString>("lookup"));
        EXPECT_EQ(l.tool->calls, std::vector<Json>{Json({{"q", "x"}})});
        EXPECT_EQ(l.engine.status("agent-1"), AgentStatus::finished);
    }
}

// Usage the model reports is taken as it is: the total is 777 although the parts are 1 and 2.
// Without a report the engine estimates from text lengths.
TEST(Agent_StepLoop, UsageIsReportedOrEstimated) {
    Loop l;
    l.model.then(Turn{LLMResponse("abcde", {}, LLMUsage(1, 2, 777))});
    RunOutcome out = l.run(oneStep("1234"));
    ASSERT_EQ(out.all<AgentUsageEvent>().size(), 1u);
    EXPECT_EQ(out.all<AgentUsageEvent>()[0]->totalTokens(), 777);

    Loop e;
    e.model.then(Turn::call("c", "lookup")).then(Turn::text("abcde"));
    out = e.run(oneStep("1234"));
    // The prompt length is taken from the recorded request, so the expected numbers do not depend
    // on the prompt's exact wording.
    const qint64 prompt = e.model.calls[0].systemPrompt.size();
    const auto usage = out.all<AgentUsageEvent>();
    // Adding 3 before dividing by 4 rounds up. With a system prompt of 10 characters the request
    // would count (10 + 4 + 3) / 4 = 4, and the tool call adds 25, which makes 29.
    ASSERT_EQ(usage.size(), 2u);
    // (system prompt + "1234") / 4 up, then (0 + 100 for the tool call) / 4
    EXPECT_EQ(usage[0]->totalTokens(), (prompt + 4 + 3) / 4 + 25);
    // The second request is larger: it holds the user text, the recorded call and the tool's
    // result, so the lengths of its messages are summed from what was sent.
    qint64 secondRequest = prompt;
    for (const auto& m : e.model.calls[1].messages) secondRequest += m.content().size();
    EXPECT_EQ(usage[1]->totalTokens(), (secondRequest + 3) / 4 + 2); // "abcde" -> 2
}

TEST(Agent_StepLoop, SecondStepReceivesTheFirstStepsToolResult) {
    // Over the real Ollama path: the tool result is wrapped, and the placeholder gets the inner text.
    test_support::FakeLlmProvider ollama("/api/chat");
    namespace o = test_support::ollama;
    // The first reply has no text and one tool call, the second has text and no call, so two
    // requests serve two steps.
    ollama.enqueue(o::response({"", {{"lookup", Json{{"q", "a"}}}}}));
    ollama.enqueue(o::response({"second answer"}));
    McpAgentEngine engine;
    auto tool = std::make_shared<FakeTool>("lookup", [](const Json&) { return MCPToolResult::text("R-1"); });
    LlmConfig::Fields f;
    f.provider = LlmProvider::ollama;
    f.model = "llama";
    f.baseUrl = ollama.baseUrl();
    // The second prompt names the tool result in both placeholder spellings. That reference is
    // also what makes the first step end after its call, without asking the model for prose.
    engine.setAgents({makeAgent(
        LlmConfig(f), {SubPromptStep("first"), SubPromptStep("Use ${tool_result} and [tool_result]")}, {tool})});
    const RunOutcome out = runToEnd(engine, "agent-1");
    ASSERT_FALSE(out.error) << out.error->toStdString();
    ASSERT_EQ(ollama.requestCount(), 2); // the first step stopped right after its tool call

    const auto& conv = out.final()->messages();
    // The conversation keeps the wrapped form; the inner text is taken out when the next prompt is
    // filled in.
    const ChatMessage* result = lastOf(conv, MessageType::toolResponse);
    ASSERT_TRUE(result);
    // Both sides go through parse and dump, so spacing does not matter. The id is read from the
    // message itself because the scripted reply sets none.
    const Json wrapped = Json::parse(result->content().toStdString());
    EXPECT_EQ(wrapped.dump(), Json::parse(R"({"tool":"lookup","id":")" + result->id().toStdString() +
                                          R"(","tool_executed":true,"tool_result":"R-1"})")
                                  .dump());
    // The body of the second request: its last message is the second step's prompt with R-1 in
    // place of both placeholders, not the wrapping JSON.
    const Json sent = ollama.lastJson();
    EXPECT_EQ(sent["messages"].back()["content"], "Use R-1 and R-1");
    EXPECT_EQ(out.final()->text(), QString("second answer"));
}

// The two halves differ in whether the second prompt mentions the tool result, which decides if
// the first step asks the model again after its call.
TEST(Agent_StepLoop, StepOutputPrefersToolResultsOverTheModelsText) {
    Loop l;
    l.model.then(Turn::call("c1", "lookup")).then(Turn::text("done"));
    // The x directly after the placeholder checks that text touching it is kept.
    l.run({SubPromptStep("first"), SubPromptStep("Got: ${task_result} / ${tool_result}x")});
    ASSERT_EQ(l.model.calls.size(), 2u);
    // A step that refers to the tool result stops its predecessor right after the tool call.
    EXPECT_EQ(l.model.calls[1].last().content(), QString("Got: lookup result / lookup resultx"));

    Loop p;
    p.model.then(Turn::call("c1", "lookup")).then(Turn::text("model prose")).then(Turn::text("done"));
    p.run({SubPromptStep("first"), SubPromptStep("Got: ${task_result} / [task_result]")});
    // Three requests: the tool call, the prose that ends the first step, and the second step. In
    // the first half the prose request is missing, hence two.
    ASSERT_EQ(p.model.calls.size(), 3u);
    // Without a reference to the tool result the first step runs on to the model's prose,
    // yet its output is still the tool's result.
    EXPECT_EQ(p.model.calls[2].last().content(), QString("Got: lookup result / lookup result"));
}

// Running one call per response must not leave the others open, so the skipped ones get an error
// result that tells the model to call again.
TEST(Agent_StepLoop, OnlyTheFirstOfSeveralToolCallsRunsAndTheOthersAreAnswered) {
    Loop l;
    auto other = std::make_shared<FakeTool>("other");
    l.model
        .then(Turn::calls({LLMToolCall("c1", "lookup", Json{{"q", 1}}), LLMToolCall("c2", "other"),
                           LLMToolCall("c3", "lookup", Json{{"q", 2}})}))
        .then(Turn::text("fine"));
    // Both tools are registered, so the second call is skipped for its position and not because
    // its name is unknown.
    const RunOutcome out = l.run(makeAgent(ScriptedModel::config(), oneStep(), {l.tool, other}));
    EXPECT_EQ(l.tool->calls.size(), 1u);
    EXPECT_TRUE(other->calls.empty());
    // The skipped calls are answered in the conversation but raise no tool result event.
    EXPECT_EQ(out.all<AgentToolResultEvent>().size(), 1u);

    // The next turn sees every call of the response answered.
    ASSERT_EQ(l.model.calls.size(), 2u);
    // Collects id and type in conversation order, which proves that each call is followed directly
    // by its own answer.
    std::vector<std::pair<QString, MessageType>> seen;
    for (const auto& m : l.model.calls[1].messages)
        if (m.type() == MessageType::toolCall || m.type() == MessageType::toolResponse)
            seen.emplace_back(m.id(), m.type());
    using T = MessageType;
    EXPECT_EQ(seen, (std::vector<std::pair<QString, MessageType>>{{"c1", T::toolCall},
                                                                  {"c1", T::toolResponse},
                                                                  {"c2", T::toolCall},
                                                                  {"c2", T::toolResponse},
                                                                  {"c3", T::toolCall},
                                                                  {"c3", T::toolResponse}}));
    // The last message answers c3, so the note names lookup and not other.
    const ChatMessage& note = l.model.calls[1].messages.back();
    EXPECT_EQ(note.content(), QString("Tool call \"lookup\" was not run: only the first tool call of a response is "
                                      "executed. Call it again in a later turn if it is still needed."));
    EXPECT_TRUE(note.toolResult()->isError());
}

// Four equal calls in a row: the first runs, the second and third are answered with the first
// result, the fourth is blocked, and the fifth turn gives the answer.
TEST(Agent_StepLoop, RepeatedCallsAreAnsweredFromTheFirstResultThenBlocked) {
    Loop l;
    // The ids differ while name and arguments are equal, so a repeat is recognised without regard
    // to the id.
    for (int i = 0; i < 4; ++i) l.model.then(Turn::call(QStringLiteral("c%1").arg(i), "lookup", Json{{"q", "same"}}));
    l.model.then(Turn::text("final words"));
    const RunOutcome out = l.run(oneStep());
    ASSERT_FALSE(out.error) << out.error->toStdString();
    // One execution for four requested calls.
    EXPECT_EQ(l.tool->calls.size(), 1u);
    ASSERT_EQ(l.model.calls.size(), 5u);

    const QString duplicateNudge =
        "The tool \"lookup\" has already been executed. Do NOT call any tool again. Write your final response now.";
    const QString duplicateText =
        "The tool \"lookup\" was already executed. Previous result: lookup result\n\nDo NOT "
        "call this tool again. Generate the final response.";
    // Turns 2 and 3 (after a duplicate) and 4 (after the block) get no tools and the nudge, which never
    // enters the conversation.
    EXPECT_FALSE(l.model.calls[1].tools.empty());
    // These are indexes into the requests, counted from 0: request 2 is the first one sent after a
    // duplicate. The script still calls the tool in turns 2 and 3 although none is offered, and
    // that is how the block is reached.
    for (int turn : {2, 3, 4}) {
        EXPECT_TRUE(l.model.calls[turn].tools.empty()) << turn;
        EXPECT_EQ(l.model.calls[turn].last().role(), ChatRole::user) << turn;
    }
    EXPECT_EQ(l.model.calls[2].last().content(), duplicateNudge);
    EXPECT_EQ(l.model.calls[3].last().content(), duplicateNudge);

    std::vector<const ChatMessage*> results;
    for (const auto& m : out.final()->messages())
        if (m.type() == MessageType::toolResponse) results.push_back(&m);
    // The tool ran once, yet all four calls have a response in the conversation.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[1]->content(), duplicateText);
    EXPECT_EQ(results[2]->content(), duplicateText); // the guard's warning stays out of a duplicate
    EXPECT_FALSE(results[2]->toolResult()->isError());
    // A duplicate is a normal result, while a block is an error result; the two differ in this
    // flag and in their note kind.
    EXPECT_TRUE(results[3]->toolResult()->isError());
    EXPECT_EQ(results[3]->content(), *results[3]->toolResult()->content()[0].text());
    EXPECT_EQ(step_loop::loopNoteKind(*results[1]), std::optional<QString>("duplicate"));
    EXPECT_EQ(step_loop::loopNoteKind(*results[3]), std::optional<QString>("blocked"));
    // The result of the real execution carries no note, which sets it apart from the answers the
    // loop made up.
    EXPECT_FALSE(step_loop::loopNoteKind(*results[0]));
    // After the block the closing user message repeats the block's own text instead of the
    // duplicate nudge.
    EXPECT_EQ(l.model.calls[4].last().content(), results[3]->content());
    // The count includes the answered duplicates: one run, two duplicates and this call make 4.
    EXPECT_TRUE(out.logs().contains("⛔ Loop guard blocked tool call: lookup (4x)"));
    // The nudge goes into the request alone, so a later run on this conversation does not find it
    // there.
    for (const auto& m : out.final()->messages()) EXPECT_NE(m.content(), duplicateNudge);
    EXPECT_EQ(out.final()->text(), QString("final words"));
}

// With a limit of 2, the calls of requests 0 and 1 use it up, and request 2 is the synthesis turn
// without tools. The step then ends, so two of the five scripted turns stay unused.
TEST(Agent_StepLoop, ToolCallLimitGivesOneSynthesisTurnAndThenEndsTheStep) {
    Loop l;
    // The arguments change with i; equal ones would be treated as duplicates and hide the limit.
    for (int i = 0; i < 5; ++i) l.model.then(Turn::call(QStringLiteral("c%1").arg(i), "lookup", Json{{"n", i}}));
    const RunOutcome out = l.run(oneStep(), [](LlmConfig::Fields& f) { f.maxToolIterations = 2; });
    ASSERT_FALSE(out.error) << out.error->toStdString();
    ASSERT_EQ(l.model.calls.size(), 3u);
    EXPECT_EQ(l.tool->calls.size(), 3u); // the synthesis turn's own call still runs
    // Offering no tools asks for prose, but a call the model makes anyway is still carried out, as
    // the count of 3 shows.
    EXPECT_TRUE(l.model.calls[2].tools.empty());
    EXPECT_EQ(l.model.calls[2].last().content(),
              QString("You have completed the exploration phase (2 tool calls). Now synthesize all findings and "
                      "provide your comprehensive final analysis, implementation plan, and response to the user."));
    // No answer ended a tool loop: the newest non-blank assistant message is the answer.
    EXPECT_EQ(out.final()->text(), QString("Calling tool: lookup with args: {\"n\":2}"));
}

// The limit is 1 and the conversation already starts with one user message, so the run ends with a
// warning before any model request.
TEST(Agent_StepLoop, TurnLimitStopsBeforeTheFirstStep) {
    Loop l;
    const RunOutcome out =
        l.run(makeAgent(ScriptedModel::config([](LlmConfig::Fields& f) { f.turnLimit = 1; }), oneStep(), {},
                        [](Agent::Fields& f) { f.initialMessages = {ChatMessage::user("earlier")}; }));
    const QString warning = "\u26A0\uFE0F Session turn limit (1) reached. Turn stopped.";
    EXPECT_TRUE(l.model.calls.empty());
    ASSERT_TRUE(out.final());
    // The earlier message and the warning: the step's own prompt was not added.
    ASSERT_EQ(out.final()->messages().size(), 2u);
    EXPECT_EQ(out.final()->messages().back().content(), warning);
    EXPECT_EQ(out.final()->messages().back().role(), ChatRole::assistant);
    // The warning is an assistant message and serves as the final text, so the run ends with a
    // result and not with an error.
    EXPECT_EQ(out.final()->text(), warning);
    EXPECT_TRUE(out.logs().contains(warning));
}

// Blank means empty or whitespace. A blank answer is replaced by a fixed text that depends on
// whether a tool ran before it, and a tool result without text is stored as "Executed.".
TEST(Agent_StepLoop, EmptyAnswersAndEmptyToolResults) {
    struct Row {
        const char* name;
        std::vector<Turn> turns;
        MCPToolResult toolAnswer;
        QString final;
        QString toolContent; // of the last tool message, when one ran
    } rows[] = {
        {"blank first answer",
         {Turn::text(" \n\t ")},
         MCPToolResult::text("x"),
         "The model returned an empty response.",
         {}},
        {"blank after a tool",
         {Turn::call("c", "lookup"), Turn::text("  ")},
         MCPToolResult::text("x"),
         "Completed tool executions.",
         "x"},
        {"empty tool result", {Turn::call("c", "lookup"), Turn::text("ok")}, MCPToolResult(), "ok", "Executed."},
        {"blank text item", {Turn::call("c", "lookup"), Turn::text("ok")}, MCPToolResult::text(""), "ok", "Executed."},
    };
    for (const auto& r : rows) {
        Loop l;
        const MCPToolResult answer = r.toolAnswer;
        // The tool is replaced before run(), which hands it to the agent. The lambda holds its own
        // copy of the row's result.
        l.tool = std::make_shared<FakeTool>("lookup", [answer](const Json&) { return answer; });
        for (const auto& t : r.turns) l.model.then(t);
        const RunOutcome out = l.run(oneStep());
        ASSERT_TRUE(out.final()) << r.name;
        EXPECT_EQ(out.final()->text(), r.final) << r.name;
        // An empty value marks the row in which no tool runs, so there is no tool message to look
        // for.
        if (!r.toolContent.isEmpty()) {
            const ChatMessage* tool = lastOf(out.final()->messages(), MessageType::toolResponse);
            ASSERT_TRUE(tool) << r.name;
            EXPECT_EQ(tool->content(), r.toolContent) << r.name;
        }
    }
}

// Covers a tool that throws and a name that no tool has. Either becomes an error result the model
// can react to, so the third turn is reached and the run has no error.
TEST(Agent_StepLoop, FailingToolsBecomeErrorResultsAndTheLoopGoesOn) {
    Loop l;
    l.tool = std::make_shared<FakeTool>("lookup",
                                        [](const Json&) -> MCPToolResult { throw std::runtime_error("disk gone"); });
    // Three turns are needed, because the model is asked again after each failure.
    l.model.then(Turn::call("c1", "lookup")).then(Turn::call("c2", "nowhere")).then(Turn::text("gave up"));
    const RunOutcome out = l.run(oneStep());
    ASSERT_FALSE(out.error);
    const auto results = out.all<AgentToolResultEvent>();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->message().content(), QString("Tool execution error for \"lookup\": Exception: disk gone"));
    EXPECT_TRUE(results[0]->message().toolResult()->isError());
    // A name no local tool has goes to the (empty) registry, which fails.
    EXPECT_EQ(
        results[1]->message().content(),
        QString(
            "Tool execution error for \"nowhere\": Exception: Tool \"nowhere\" not found on any connected MCP server"));
    EXPECT_EQ(out.final()->text(), QString("gave up"));
}

// A stream that just stops counts as a complete answer made of its fragments. A raised error, a
// reported cut-off or silence fails the run.
TEST(Agent_StepLoop, StreamedTurnsThatEndEarlyOrFail) {
    // The timeout is shared by the whole step loop, so the old value is kept to be put back at the
    // end. With 300 ms the stalled row fails long before its 60-second sleep is over.
    const auto saved = step_loop::streamIdleTimeout;
    step_loop::streamIdleTimeout = std::chrono::milliseconds(300);
    struct Row {
        const char* name;
        Turn turn;
        std::optional<QString> error; // the run's failure, or none when it succeeds
        QString answer;
    };
    // Its response stays empty, so the expected "partial text" can come from the joined fragments
    // alone.
    Turn noLast;
    noLast.fragments = {"partial ", "text"};
    noLast.sendDone = false;
    Turn thrown;
    thrown.fragments = {"half"};
    thrown.fail = QStringLiteral("connection reset");
    // The last event carries both a response and an error; the error wins and "half" does not
    // become the answer.
    Turn cut;
    cut.fragments = {"half"};
    cut.response = LLMResponse("half");
    cut.doneError = QStringLiteral("SocketException: connection closed mid-answer");
    // One piece arrives and then nothing, so the timeout has to cover a stream that has already
    // begun.
    Turn stalled;
    stalled.fragments = {"half"};
    stalled.hang = true;
    const Row rows[] = {
        {"no last event", noLast, std::nullopt, "partial text"},
        {"error raised", thrown, "Exception: connection reset", {}},
        {"cut-off last event", cut, "SocketException: connection closed mid-answer", {}},
        {"stalled", stalled, "TimeoutException after 300ms: the model stream sent nothing", {}},
    };
    for (const auto& r : rows) {
        Loop l;
        l.model.then(r.turn);
        const RunOutcome out = l.run(oneStep(), [](LlmConfig::Fields& f) { f.useStreaming = true; });
        // Compares two optionals, so the row without an error also checks that none was raised.
        EXPECT_EQ(out.error, r.error) << r.name;
        if (r.error) {
            EXPECT_FALSE(out.final()) << r.name;
            // The error is also the last event, so a listener that reads events alone learns of
            // the failure.
            EXPECT_EQ(out.events.back()->kind(), K::error) << r.name;
            EXPECT_EQ(l.engine.status("agent-1"), AgentStatus::error) << r.name;
        } else {
            ASSERT_TRUE(out.final()) << r.name;
            EXPECT_EQ(out.final()->text(), r.answer) << r.name;
        }
        // The engine keeps no manager for the agent once the run is over, whether it succeeded or
        // failed.
        EXPECT_FALSE(l.engine.manager("agent-1")) << r.name;
    }
    step_loop::streamIdleTimeout = saved;
}

// Where the cancellation is seen decides what the conversation and the log
// get: the tool loop says so for the step it ends, the step loop for the step
// it no longer starts, and a turn cut short says nothing of its own.
TEST(Agent_StepLoop, ACancellationIsNotedWhereItIsSeen) {
    // A row's notes follow from who sees the cancel. With two steps and a cancel during the tool
    // call, the tool loop notes the first step and the step loop notes the second, which gives 2.
    const struct Row {
        const char* name;
        bool duringTool; // else while a streamed model turn is answering
        int steps;
        QStringList tail; // the conversation's last messages, by content
        int notes;        // cancellation messages and log events, each
    } rows[] = {
        {"a tool call of the only step", true, 1, {"got it", "Execution cancelled by user."}, 1},
        {"a tool call of the first of two steps",
         true,
         2,
         {"got it", "Execution cancelled by user.", "Execution cancelled by user."},
         2},
        {"the only step's model turn", false, 1, {"one"}, 0},
        {"the first of two steps' model turn", false, 2, {"one", "Execution cancelled by user."}, 1},
    };
    for (const Row& r : rows) {
        Loop l;
        std::vector<SubPromptStep> steps{SubPromptStep("one")};
        if (r.steps == 2) steps.emplace_back("two");
        if (r.duringTool) {
            // The call asked to stop runs to its end; the next pass notices.
            l.tool = std::make_shared<FakeTool>("lookup", [&l](const Json&) {
                // The cancel comes from inside the running tool, so it is certain to arrive
                // between the first model turn and the next one.
                l.engine.cancel("agent-1");
                return MCPToolResult::text("got it");
            });
            // The second turn is a trap: the single recorded request below proves that it was not
            // taken.
            l.model.then(Turn::call("c1", "lookup")).then(Turn::text("never asked"));
        } else {
            Turn slow;
            // This text must not reach the conversation. The expected tail therefore ends with the
            // user's prompt "one", or with the note after it.
            slow.fragments = {"dropped"};
            slow.hang = true;
            l.model.then(slow).then(Turn::text("never asked"));
            // onCall runs when the turn is taken, and the cancel follows 50 ms later, while the
            // model sleeps after its fragment.
            l.model.onCall = [&l](int) { QTimer::singleShot(50, [&l] { l.engine.cancel("agent-1"); }); };
        }
        const RunOutcome out = l.run(steps, [](LlmConfig::Fields& f) { f.useStreaming = true; });
        // A cancelled run is not a failure: it has a final result and its status is finished.
        EXPECT_FALSE(out.error) << r.name;
        EXPECT_EQ(l.engine.status("agent-1"), AgentStatus::finished) << r.name;
        EXPECT_EQ(l.model.calls.size(), 1u) << r.name;
        ASSERT_TRUE(out.final()) << r.name;
        const auto& conv = out.final()->messages();
        // Guards the iterator arithmetic below, which would step before the beginning of a shorter
        // conversation.
        ASSERT_GE(conv.size(), static_cast<std::size_t>(r.tail.size())) << r.name;
        QStringList tail;
        for (auto it = conv.end() - r.tail.size(); it != conv.end(); ++it) tail << it->content();
        EXPECT_EQ(tail, r.tail) << r.name;
        // Counts over the whole conversation and not just the tail, so a surplus note further up
        // is found too.
        int messages = 0;
        for (const auto& m : conv) {
            if (m.content() != QLatin1String("Execution cancelled by user.")) continue;
            ++messages;
            // The note is a log entry with the system role, so it is not taken for something the
            // user or the model said.
            EXPECT_EQ(m.type(), MessageType::log) << r.name;
            EXPECT_EQ(m.role(), ChatRole::system) << r.name;
        }
        EXPECT_EQ(messages, r.notes) << r.name;
        EXPECT_EQ(out.logs().count("Execution cancelled by user."), r.notes) << r.name;
        // The cut-off turn's answer is dropped and counts no usage.
        if (!r.duringTool) {
            // Not checked for the tool rows, whose first model turn was completed before the
            // cancel.
            EXPECT_TRUE(out.all<AgentUsageEvent>().empty()) << r.name;
        }
    }
}

// Writes one line per stage into a single list, so a comparison checks the order of the stages as
// well as their content. The number in a line is the size of the conversation at that moment.
struct RecordingHook : AgentHook {
    QStringList seen;
    bool failAfterResponse = false;
    QCoro::Task<void> beforeModelRequest(QString key, std::vector<ChatMessage> messages) override {
        seen << QStringLiteral("request %1 %2").arg(key).arg(messages.size());
        co_return;
    }
    QCoro::Task<void> afterModelResponse(QString, LLMResponse response) override {
        seen << "response " + response.content();
        // Throws after recording, so the list still shows that the stage was reached.
        if (failAfterResponse) throw std::runtime_error("hook refused");
        co_return;
    }
    QCoro::Task<void> beforeToolExecution(QString, QString name, Json& arguments,
                                          std::vector<ChatMessage> conversation) override {
        seen << QStringLiteral("before %1 %2").arg(name).arg(conversation.size());
        // The arguments come by reference, so this change is passed on to the tool.
        arguments["added"] = true;
        co_return;
    }
    QCoro::Task<void> afterToolExecution(QString, QString name, MCPToolResult result) override {
        seen << "after " + name + " " + result.text();
        co_return;
    }
};

// One hook is set on the engine and one on the agent, and both must see the same six stages.
TEST(Agent_StepLoop, HooksSeeEveryStageAndMayFailTheRun) {
    Loop l;
    auto engineHook = std::make_shared<RecordingHook>();
    auto agentHook = std::make_shared<RecordingHook>();
    l.engine.addHook(engineHook);
    l.model.then(Turn::call("c1", "lookup", Json{{"q", 1}}, "x")).then(Turn::text("y"));
    const RunOutcome out = l.run(
        makeAgent(ScriptedModel::config(), oneStep(), {l.tool}, [&](Agent::Fields& f) { f.hooks = {agentHook}; }));
    ASSERT_FALSE(out.error);
    // The sizes trace the conversation: 1 is the prompt, 3 adds the commentary "x" and the call,
    // and 4 adds the tool's result.
    const QStringList expected = {"request agent-1 1",          "response x",        "before lookup 3",
                                  "after lookup lookup result", "request agent-1 4", "response y"};
    EXPECT_EQ(engineHook->seen, expected);
    EXPECT_EQ(agentHook->seen, expected);
    // Both hooks added to the call's own copy; the conversation keeps the model's arguments.
    EXPECT_EQ(l.tool->calls.at(0), Json::parse(R"({"q": 1, "added": true})"));
    // The added key is absent here, so the conversation still shows what the model asked for.
    EXPECT_EQ(lastOf(out.final()->messages(), MessageType::toolCall)->toolArguments(), Json({{"q", 1}}));

    // An exception from a hook is not turned into a result as a tool's would be; it ends the run
    // with an error.
    Loop f;
    auto failing = std::make_shared<RecordingHook>();
    failing->failAfterResponse = true;
    f.engine.addHook(failing);
    f.model.then(Turn::text("z"));
    const RunOutcome failed = f.run(oneStep());
    EXPECT_EQ(failed.error, std::optional<QString>("Exception: hook refused"));
    EXPECT_EQ(f.engine.status("agent-1"), AgentStatus::error);
}

TEST(Agent_StepLoop, HelpersForCarriesAndWrappedResults) {
    using namespace step_loop;
    // T stands for the tool result and K for the task result, and either has two spellings. The
    // different letters would reveal a mix-up.
    EXPECT_EQ(
        substituteCarries("a ${tool_result} [tool_result] ${task_result} [task_result]", QString("T"), QString("K")),
        QString("a T T K K"));
    // A missing value leaves its placeholder as it is, instead of replacing it with an empty text.
    EXPECT_EQ(substituteCarries("a ${tool_result} [task_result]", std::nullopt, std::nullopt),
              QString("a ${tool_result} [task_result]"));
    // Leading blanks are accepted, and a result that is an object comes back as compact JSON.
    // Content without the key, broken JSON and plain text are returned unchanged.
    struct Row {
        const char* content;
        const char* reduced;
    } rows[] = {
        {R"(  {"tool":"t","tool_result":"inner"})", "inner"},
        {R"({"tool_result":{"a":1}})", R"({"a":1})"},
        {R"({"other":1})", R"({"other":1})"},
        {"{not json", "{not json"},
        {"plain", "plain"},
    };
    for (const auto& r : rows) EXPECT_EQ(reducedToolContent(r.content), QString(r.reduced)) << r.content;
    // Compared as text, so the order of the keys is fixed here as well, and the quote inside the
    // result must be escaped.
    EXPECT_EQ(ollamaWrapped("t", "id1", "x\"y"),
              QString(R"({"tool":"t","id":"id1","tool_executed":true,"tool_result":"x\"y"})"));
}

} // namespace
