// A playground turn against a scripted model on loopback: the turn frame,
// streaming and stop, the fallback answers, the tool budget, the tool offer
// and listing, and what happens to the model's tool calls, sub-agents included.

#include "mcp_ui_core/playground_controller.h"

#include "tests/mcp_ui_core/playground_fixtures.h"

#include "mcp_core/agents/async_wait.h"

#include <gtest/gtest.h>

#include <chrono>

using mcp_core::ChatRole;
using mcp_core::Json;
using mcp_core::MCPToolResult;
using mcp_core::MessageType;
using test_support::ScriptedTool;
namespace openai = test_support::openai;

namespace {

class Playground_Turn : public test_support::PlaygroundTurnTest {};

// Each tool object numbers its own answers, "lookup result 1", "lookup result 2" and so on, so a
// test that checks these texts starts with a new one.
std::shared_ptr<ScriptedTool> lookupTool() { return std::make_shared<ScriptedTool>("lookup"); }

// A tool whose call waits until the test opens it.
class GatedTool : public mcp_core::McpLocalTool {
public:
    QString name() const override { return QStringLiteral("gated"); }
    QString description() const override { return QStringLiteral("Waits"); }
    Json inputSchema() const override { return mcp_core::tool_schema::object(Json::object()); }
    QCoro::Task<MCPToolResult> execute(Json) override {
        // Set before the first wait, so a test that sees it knows the call is under way and held
        // at the gate.
        started = true;
        // The flag decides, not the wake-up: a wake-up without release() leads back to waiting,
        // and a gate opened beforehand is passed without any wait.
        while (!open) {
            auto woken = mcp_core::waitForWakeup(&gate, std::chrono::milliseconds(-1));
            co_await woken;
        }
        co_return MCPToolResult::text(QStringLiteral("gate passed"));
    }
    void release() {
        // The flag has to be set before the post; a call woken while it was still false would go
        // back to waiting.
        open = true;
        gate.post();
    }
    bool started = false;
    bool open = false;
    mcp_core::Wakeup gate;
};

} // namespace

TEST_F(Playground_Turn, BlankInputChangesNothingAndASecondSendDuringATurnIsIgnored) {
    auto c = controller();
    // Counting starts here, so that notifications from building and loading the controller do not
    // matter.
    notifications = 0;
    send(*c, "  \n\t ");
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(c->messages().empty());

    // One answer is queued for two sends, and the request count below shows that the second send
    // asked the model nothing.
    answer("Hello there.");
    auto first = c->sendMessage("one");
    // The turn is marked as running before the first send is awaited, which is what lets the
    // second one be turned away.
    EXPECT_TRUE(c->isGenerating());
    // This send returns while the first is still open and leaves no message behind, not even the
    // user's "two".
    test_support::await(c->sendMessage("two"));
    test_support::await(std::move(first));
    EXPECT_FALSE(c->isGenerating());
    EXPECT_EQ(fake.requestCount(), 1);
    EXPECT_EQ(contents(*c), (QStringList{"one", "Hello there."}));
    EXPECT_EQ(c->messages()[0].role(), ChatRole::user);
    EXPECT_EQ(c->messages()[1].role(), ChatRole::assistant);
}

TEST_F(Playground_Turn, StopDuringAStreamRemovesThePartialTextAndSkipsTheNextStep) {
    auto c = controller({}, [](auto& f) { f.useStreaming = true; });
    auto live = std::make_shared<test_support::LiveBody>();
    // The body stays under the test's control: one chunk goes out and the stream is left open, so
    // the model is still answering when the stop comes.
    fake.enqueue(test_support::FakeResponse::liveStream(live));
    for (const auto& event : openai::sseEvents({openai::textChunk("Partial")}, false)) live->push(event);

    // The line "++#++" divides the input into two steps, "first" and "second", that are sent one
    // after the other.
    auto turn = c->sendMessage("first\n++#++\nsecond");
    // The stop must fall in the middle of the answer, so the test first waits until the partial
    // text is on show.
    ASSERT_TRUE(test_support::spinUntil([&] { return contents(*c).contains("Partial"); }));
    c->cancelGeneration();
    test_support::await(std::move(turn));

    // "Partial" is gone and "second" was never added; a single system line stands for both.
    EXPECT_EQ(contents(*c), (QStringList{"first", "Execution cancelled by user. Remaining sub-prompts skipped."}));
    EXPECT_EQ(c->messages().back().role(), ChatRole::system);
    EXPECT_EQ(c->messages().back().type(), MessageType::log);
    EXPECT_FALSE(c->isGenerating());
    // The request to stop is cleared with the turn, so it cannot end the next one.
    EXPECT_FALSE(c->cancelRequested());
    // The stop aborted the transfer instead of waiting for the model to finish.
    EXPECT_TRUE(fake.server().waitForClosedConnections(1, 30000));
    EXPECT_EQ(fake.requestCount(), 1);
}

TEST_F(Playground_Turn, AStreamedToolCallReplacesTheStreamedText) {
    auto tool = lookupTool();
    auto c = controller({tool}, [](auto& f) { f.useStreaming = true; });
    // The reply carries text and a call together. "Let me check." is missing from the messages
    // expected below, where the line for the call stands in its place.
    openai::Reply reply;
    reply.content = "Let me check.";
    reply.toolCalls = {{"c1", "lookup", R"({"q":"x"})"}};
    fake.enqueue(openai::streamResponse(openai::streamChunks(reply, 4)));
    fake.enqueue(openai::streamResponse(openai::streamChunks({"Done."})));
    send(*c, "go");
    EXPECT_EQ(contents(*c),
              (QStringList{"go", "Calling tool: lookup with arguments: {\"q\":\"x\"}", "lookup result 1", "Done."}));
    EXPECT_EQ(request(0)["stream"], true);
}

TEST_F(Playground_Turn, EmptyAnswersGetTheFallbackOfTheirSituation) {
    // The mode and the tools run in this turn pick the text: direct chat has its own, and an agent
    // turn gets one text if no tool ran and another after two calls.
    const struct {
        bool chat;
        int toolCalls;
        QString expected;
    } cases[] = {
        {true, 0, "I do not have access to real-time tools or capabilities in Direct Chat mode to determine that."},
        {false, 0, "The model returned an empty response."},
        {false, 2, "Completed tool executions."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        auto ctl = controller({lookupTool()});
        ctl->setChatMode(c.chat);
        // Each call has its own id and its own argument, as a repeated call would not run the tool
        // again.
        for (int i = 0; i < c.toolCalls; ++i)
            callTool("c" + std::to_string(i), "lookup", R"({"q":")" + std::to_string(i) + R"("})");
        // Spaces and a line break count as an empty answer too.
        answer("  \n ");
        send(*ctl, "question");
        EXPECT_EQ(ctl->messages().back().content(), c.expected);
        EXPECT_EQ(ctl->messages().back().role(), ChatRole::assistant);
    }
}

TEST_F(Playground_Turn, TheToolBudgetEndsAStepAndZeroMeansNoLimit) {
    const QString limitText = "Maximum tool iteration limit (30) reached. Please refine your request or ask for help.";
    {
        auto tool = lookupTool();
        auto c = controller({tool});
        ASSERT_EQ(c->maxToolIterations(), 30);
        // The argument counts up from 0 to 29, so none of the calls is taken for a repeat and each
        // uses up one of the thirty.
        for (int i = 0; i < 30; ++i) callTool("c" + std::to_string(i), "lookup", R"({"q":)" + std::to_string(i) + "}");
        send(*c, "keep going");
        EXPECT_EQ(tool->calls.size(), 30u);
        EXPECT_EQ(fake.requestCount(), 30); // the pass after the 30th call asks the model nothing
        EXPECT_EQ(c->messages().back().content(), limitText);
    }
    // Both halves use the same fake provider, so the requests of the first are dropped before the
    // second begins.
    fake.server().clearRequests();
    {
        auto tool = lookupTool();
        auto c = controller({tool});
        // The limit is changed by a command typed as a chat message, and it holds for the messages
        // that follow.
        send(*c, "/max_tool_calls 0");
        // 31 calls are one more than the default limit would let through; with the limit at zero
        // they all run and the model is then asked once more for its answer.
        for (int i = 0; i < 31; ++i) callTool("d" + std::to_string(i), "lookup", R"({"q":)" + std::to_string(i) + "}");
        answer("All done.");
        send(*c, "keep going");
        EXPECT_EQ(tool->calls.size(), 31u);
        EXPECT_EQ(c->messages().back().content(), QString("All done."));
        EXPECT_FALSE(contents(*c).join('\n').contains("Maximum tool iteration limit"));
    }
}

TEST_F(Playground_Turn, SystemPromptListsToolsOnlyForModelsWithoutNativeCalls) {
    const QString listing =
        "\n\nAvailable Tools:\n- Tool Name: lookup\n  Description: Looks things up\n  Input Schema: "
        "{\"type\":\"object\",\"properties\":{\"q\":{\"type\":\"string\",\"description\":\"What "
        "to look up\"}}}\n";
    // In no row does the model get the tools twice: either the prompt lists them, or the request
    // carries them, or, in direct chat with native calls, neither.
    const struct {
        bool chat;
        bool native;
        bool listed;
        bool toolsSent;
        QString promptStart;
    } cases[] = {
        {true, false, true, false, "You are a helpful AI assistant."},
        {true, true, false, false, "You are a helpful AI assistant."},
        {false, true, false, true, "You are an agent equipped with tools."},
        {false, false, true, false, "You are an agent equipped with tools."}, // the gateway sends none natively
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message() << "chat " << row.chat << " native " << row.native);
        fake.server().clearRequests();
        auto c = controller({lookupTool()}, [&](auto& f) { f.useNativeToolCall = row.native; });
        c->setChatMode(row.chat);
        answer("ok");
        send(*c, "hi");
        const Json body = request(0);
        const QString system = systemOf(body);
        EXPECT_TRUE(system.startsWith(row.promptStart)) << system.toStdString();
        // The listing is looked for as one block, so the wording, the line breaks and the order of
        // the schema's keys all count.
        EXPECT_EQ(system.contains(listing), row.listed) << system.toStdString();
        EXPECT_EQ(system.contains("Tool execution rules:"), !row.chat);
        EXPECT_EQ(toolNamesOf(body).contains("lookup"), row.toolsSent);
        // In direct chat the field is left out altogether rather than sent as an empty list.
        if (row.chat) {
            EXPECT_FALSE(body.contains("tools"));
        }
    }
}

TEST_F(Playground_Turn, ActiveSkillAndUserPromptShapeTheSystemPrompt) {
    auto c = controller();
    c->setSystemPrompt("Be brief.");
    // The blanks around the skill's text are there to show that it is trimmed before it goes into
    // the prompt.
    c->setActiveSkill(mcp_ui_core::SkillDef("s1", "Reviewer", "", "", "  Check every line.  ", {},
                                            mcp_core::DateTime::now(), mcp_core::DateTime::now()));
    answer("ok");
    send(*c, "hi");
    // The order is fixed: the user's prompt, then the active skill under its heading, then the
    // rules for tools.
    EXPECT_TRUE(systemOf(request(0))
                    .startsWith("Be brief.\n\n### Active Skill (Reviewer):\nCheck every line.\n\nTool "
                                "execution rules:\n"));

    // A chat-mode prompt that talks of tools is replaced by the chat default.
    c->setChatMode(true);
    c->setSystemPrompt("You are an agent equipped with tools.");
    answer("ok");
    send(*c, "hi");
    // The prompt is compared whole, so it also shows that the skill set earlier, which the test
    // never clears, leaves no trace in direct chat.
    EXPECT_EQ(systemOf(request(1)),
              "You are a helpful AI assistant. Answer user questions directly and conversationally without tools.");
}

TEST_F(Playground_Turn, OllamaAlwaysStreams) {
    test_support::FakeLlmProvider ollama("/api/chat");
    namespace o = test_support::ollama;
    ollama.enqueue(o::streamResponse(o::streamLines({"Streamed anyway."}, 3)));
    mcp_core::LlmConfig::Fields f;
    f.provider = mcp_core::LlmProvider::ollama;
    f.model = "llama";
    f.baseUrl = ollama.baseUrl();
    // Streaming is switched off in the configuration, yet the request below asks for a stream.
    f.useStreaming = false;
    auto c = loaded(mcp_core::LlmConfig(f));
    send(*c, "hi");
    EXPECT_EQ(ollama.lastJson()["stream"], true);
    EXPECT_EQ(c->messages().back().content(), QString("Streamed anyway."));
}

TEST_F(Playground_Turn, OnlyTheFirstOfSeveralCallsRuns) {
    auto a = std::make_shared<ScriptedTool>("alpha");
    auto b = std::make_shared<ScriptedTool>("beta");
    auto c = controller({a, b});
    openai::Reply two;
    two.content = "Two things.";
    // Both calls arrive in one reply, each with its own id and valid arguments, so their order
    // alone decides which one runs.
    two.toolCalls = {{"c1", "alpha", "{}"}, {"c2", "beta", "{}"}};
    fake.enqueue(openai::completionResponse(two));
    answer("Done.");
    send(*c, "go");
    EXPECT_EQ(a->calls.size(), 1u);
    EXPECT_EQ(b->calls.size(), 0u);
    // Neither the second call nor the text "Two things." that came with the calls shows up in the
    // conversation.
    EXPECT_EQ(contents(*c), (QStringList{"go", "Calling tool: alpha with arguments: {}", "alpha result 1", "Done."}));
    const auto messages = c->messages();
    const auto& call = messages[1];
    // The message keeps the id the model gave its call.
    EXPECT_EQ(call.id(), QString("c1"));
    EXPECT_EQ(call.type(), MessageType::toolCall);
    EXPECT_EQ(call.toolName(), std::optional<QString>("alpha"));
    const auto& result = messages[2];
    EXPECT_EQ(result.role(), ChatRole::tool);
    EXPECT_EQ(result.type(), MessageType::toolResponse);
    ASSERT_TRUE(result.toolResult());
    EXPECT_EQ(result.toolResult()->text(), QString("alpha result 1"));
}

TEST_F(Playground_Turn, ARepeatedCallRunsNothingAndTheNextRequestHasNoTools) {
    // A call counts as a repeat on either ground: the same arguments under a new id, or a known id
    // with other arguments.
    const struct {
        const char* label;
        std::string secondId;
        std::string secondArguments;
    } cases[] = {
        {"same arguments, new id", "c2", R"({"q":"x"})"},
        {"same id, other arguments", "c1", R"({"q":"y"})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        fake.server().clearRequests();
        auto tool = lookupTool();
        auto c = controller({tool});
        callTool("c1", "lookup", R"({"q":"x"})");
        callTool(row.secondId, "lookup", row.secondArguments);
        answer("Final.");
        send(*c, "go");
        EXPECT_EQ(tool->calls.size(), 1u);
        // The notice quotes the earlier result, so the model still has what it asked for although
        // the tool did not run again.
        const QString repeat =
            "The tool \"lookup\" was already successfully executed. Previous result: lookup result "
            "1\n\nDo NOT call this tool again. Generate the final response using this result.";
        const auto messages = c->messages();
        // The five are the question, the call, its result, the notice about the repeat and the
        // final answer; the repeated call gets no call message.
        ASSERT_EQ(messages.size(), 5u);
        EXPECT_EQ(messages[3].content(), repeat);
        EXPECT_EQ(messages[3].role(), ChatRole::tool);
        ASSERT_TRUE(messages[3].toolResult());
        // The notice is not marked as an error, since the first call did succeed.
        EXPECT_FALSE(messages[3].toolResult()->isError());
        const Json third = request(2);
        // Without tools on offer the model has to answer in words, which ends the chain of
        // repeats.
        EXPECT_FALSE(third.contains("tools"));
        // The instruction goes last and in the user's name, after the history with the tool
        // results.
        EXPECT_EQ(third["messages"].back()["role"], "user");
        EXPECT_EQ(third["messages"].back()["content"],
                  "The tool \"lookup\" has already been successfully executed with these parameters. Do NOT call "
                  "this tool or any other tool again. Use the tool results in the history to write your final "
                  "response now.");
        // The nudge is for that one request only.
        for (const auto& m : messages) EXPECT_FALSE(m.content().startsWith("The tool \"lookup\" has already"));
    }
}

TEST_F(Playground_Turn, KeyOrderVariantsRunButTheGuardWarnsOnTheThirdAndBlocksTheFourth) {
    auto tool = lookupTool();
    auto c = controller({tool});
    // The four calls carry the same values under the same keys, but their order differs. The check
    // for repeats lets them through, while the guard still counts them as one call made over and
    // over.
    const std::string orders[] = {R"({"a":1,"b":2,"c":3})", R"({"a":1,"c":3,"b":2})", R"({"b":2,"a":1,"c":3})",
                                  R"({"b":2,"c":3,"a":1})"};
    int i = 0;
    for (const auto& args : orders) callTool("k" + std::to_string(i++), "lookup", args);
    answer("Stopped.");
    send(*c, "go");

    EXPECT_EQ(tool->calls.size(), 3u);
    std::vector<mcp_core::ChatMessage> results;
    for (const auto& m : c->messages())
        if (m.role() == ChatRole::tool) results.push_back(m);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].content(), QString("lookup result 1"));
    // The third call runs, and its result is followed by a blank line and the warning.
    EXPECT_TRUE(results[2].content().startsWith("lookup result 3\n\n")) << results[2].content().toStdString();
    // The longer size shows that some text does follow the blank line; its wording is left open.
    EXPECT_GT(results[2].content().size(), QString("lookup result 3\n\n").size());
    ASSERT_TRUE(results[3].toolResult());
    // The blocked fourth call gets an error in place of a result, under its own id. The ids count
    // from zero, so that is "k3".
    EXPECT_TRUE(results[3].toolResult()->isError());
    EXPECT_EQ(results[3].toolResult()->text(), results[3].content());
    EXPECT_EQ(results[3].id(), QString("k3"));
    // The blocked call shows no call message of its own.
    int callMessages = 0;
    // The comparison yields 0 or 1, so the sum is the number of call messages.
    for (const auto& m : c->messages()) callMessages += m.type() == MessageType::toolCall;
    EXPECT_EQ(callMessages, 3);
    const Json last = fake.lastJson();
    // After the block the model is asked again without tools, and the reason for the block is the
    // last thing it reads.
    EXPECT_FALSE(last.contains("tools"));
    EXPECT_EQ(QString::fromStdString(last["messages"].back()["content"].get<std::string>()), results[3].content());
    EXPECT_EQ(c->messages().back().content(), QString("Stopped."));
}

TEST_F(Playground_Turn, OllamaReadsToolResultsInTheirWrapper) {
    test_support::FakeLlmProvider ollama("/api/chat");
    namespace o = test_support::ollama;
    ollama.enqueue(o::streamResponse(o::streamLines({"", {{"lookup", Json{{"q", "x"}}}}})));
    ollama.enqueue(o::streamResponse(o::streamLines({"Done."})));
    // The tool gives back an empty text, and the model is to read "Executed." in its place.
    auto empty = std::make_shared<ScriptedTool>("lookup", [](const Json&) { return MCPToolResult::text(""); });
    delegate->enabled.insert("lookup");
    mcp_core::LlmConfig::Fields f;
    f.provider = mcp_core::LlmProvider::ollama;
    f.model = "llama";
    f.baseUrl = ollama.baseUrl();
    auto c = loaded(mcp_core::LlmConfig(f), {empty});
    send(*c, "go");
    const auto messages = c->messages();
    ASSERT_EQ(messages.size(), 4u);
    // The scripted call brings no id of its own, so the one in use is read from the message and
    // put into the expected wrapper.
    const QString id = messages[2].id();
    EXPECT_EQ(messages[2].content(),
              "{\"tool\":\"lookup\",\"id\":\"" + id + "\",\"tool_executed\":true,\"tool_result\":\"Executed.\"}");
    // Other providers read the bare text.
    auto plain =
        controller({std::make_shared<ScriptedTool>("lookup", [](const Json&) { return MCPToolResult::text(""); })});
    callTool("c1", "lookup");
    answer("Done.");
    send(*plain, "go");
    EXPECT_EQ(plain->messages()[2].content(), QString("Executed."));
}

TEST_F(Playground_Turn, DeniedAndAlwaysAllowedApprovals) {
    // A write tool asks unless writes are allowed.
    auto writer = std::make_shared<ScriptedTool>("save_note", ScriptedTool::Answer{}, mcp_core::ToolRiskLevel::write);
    auto c = controller({writer});
    // Set outright, so the test does not depend on what the permission is at the start.
    c->toolPermissions().setAutoApproved(mcp_core::ToolRiskLevel::write, false);
    // This answers as a user would, from inside a notification. The check for a completed question
    // keeps a later notification, sent while the answered question is still pending, from
    // answering it twice.
    const auto decide = [&](mcp_ui_core::ToolApprovalDecision decision) {
        return c->addListener([&c, decision] {
            if (c->pendingToolApproval() && !c->pendingToolApproval()->completion.isCompleted())
                c->respondToToolApproval(decision);
        });
    };

    auto listener = decide(mcp_ui_core::ToolApprovalDecision::deny);
    callTool("c1", "save_note", R"({"q":"x"})");
    answer("Understood.");
    send(*c, "save it");
    // Each answering listener is removed after its turn; left in place, this one would go on
    // denying in the next.
    c->removeListener(listener);
    EXPECT_TRUE(writer->calls.empty());
    // A denied call still appears in the conversation, followed by the rejection as its result,
    // and the turn goes on until the model has answered.
    EXPECT_EQ(contents(*c), (QStringList{"save it", "Calling tool: save_note with arguments: {\"q\":\"x\"}",
                                         "Tool execution of \"save_note\" was REJECTED by user.", "Understood."}));
    EXPECT_TRUE(c->messages()[2].toolResult()->isError());

    listener = decide(mcp_ui_core::ToolApprovalDecision::alwaysAccept);
    callTool("c2", "save_note", R"({"q":"y"})");
    answer("Saved.");
    send(*c, "again");
    c->removeListener(listener);
    EXPECT_EQ(writer->calls.size(), 1u);
    // The choice opens the whole risk level for writing, not just this one tool.
    EXPECT_TRUE(c->toolPermissions().isAutoApproved(mcp_core::ToolRiskLevel::write));

    // The next call runs without asking.
    int asked = 0;
    // This listener counts questions but answers none, so it cannot help the call along.
    auto counting = c->addListener([&] { asked += c->pendingToolApproval().has_value(); });
    callTool("c3", "save_note", R"({"q":"z"})");
    answer("Saved again.");
    send(*c, "once more");
    c->removeListener(counting);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(writer->calls.size(), 2u);
}

TEST_F(Playground_Turn, ASubAgentStopsAfterFivePassesWithItsLastToolOutput) {
    auto tool = lookupTool();
    auto hidden = std::make_shared<ScriptedTool>("hidden");
    auto c = controller({tool});
    c->addLocalTools({hidden}); // present, but never enabled
    // The delegated task names a model of its own, which the requests of the sub-agent have to
    // use.
    callTool("d1", "delegate_task", R"({"task":"audit the code","model":"small-model"})");
    // Five calls fill the five passes the sub-agent has, each with a new argument so that none is
    // taken for a repeat. It never gets to write an answer of its own.
    for (int i = 0; i < 5; ++i) callTool("s" + std::to_string(i), "lookup", R"({"q":)" + std::to_string(i) + "}");
    answer("The audit is done.");
    send(*c, "delegate");

    // One request for the delegation, five by the sub-agent and one for the closing answer make
    // seven. The loop below looks at numbers 1 to 5, the sub-agent's own.
    ASSERT_EQ(fake.requestCount(), 7);
    for (int i = 1; i <= 5; ++i) {
        const Json sub = request(i);
        EXPECT_EQ(sub["model"], "small-model");
        // The hidden tool is not offered, and neither is delegate_task, so this sub-agent is given
        // no means to delegate further.
        EXPECT_EQ(toolNamesOf(sub), (QStringList{"lookup", "retrieve_memory"})) << i;
        EXPECT_TRUE(
            systemOf(sub).startsWith("You are an autonomous specialist sub-agent (clone) tasked with: audit the "
                                     "code\n"));
    }
    // The other model applied to the sub-agent alone; the main conversation goes on with the
    // configured one.
    EXPECT_EQ(request(6)["model"], "fake-model");
    EXPECT_EQ(tool->calls.size(), 5u);
    EXPECT_TRUE(hidden->calls.empty());

    ASSERT_EQ(c->subAgentExecutions().size(), 1u);
    const auto& run = c->subAgentExecutions().begin()->second;
    EXPECT_EQ(run.status(), QString("completed"));
    // With no closing text from the model, the output of the fifth call becomes the result, and
    // the run still counts as completed.
    EXPECT_EQ(run.result(), std::optional<QString>("lookup result 5"));
    EXPECT_EQ(run.task(), QString("audit the code"));
    EXPECT_EQ(run.progressUpdates().first(), QString("Executing tool lookup..."));
    EXPECT_EQ(run.progressUpdates().last(), QString("Received output from lookup"));
    // The main conversation sees only the delegation and its answer.
    EXPECT_EQ(contents(*c), (QStringList{"delegate",
                                         "Calling tool: delegate_task with arguments: {\"task\":\"audit the "
                                         "code\",\"model\":\"small-model\"}",
                                         "lookup result 5", "The audit is done."}));
}

TEST_F(Playground_Turn, ASubAgentCannotReachADisabledTool) {
    auto tool = lookupTool();
    auto hidden = std::make_shared<ScriptedTool>("hidden");
    auto c = controller({tool});
    c->addLocalTools({hidden});
    // The task asks for a tool that is not enabled here. The list it gives can narrow the offer
    // but not widen it: "lookup" stays, "hidden" is dropped, and the memory tool, which it does
    // not name, is gone too.
    callTool("d1", "delegate_task", R"({"task":"look","enabledTools":["hidden","lookup"]})");
    callTool("s1", "hidden"); // not offered, though a local tool of that name exists
    answer("I cannot reach it.");
    answer("Could not.");
    send(*c, "delegate");
    EXPECT_EQ(toolNamesOf(request(1)), QStringList{"lookup"});
    EXPECT_TRUE(hidden->calls.empty());
    // The refusal goes back to the sub-agent as the result of its call, so it can carry on and
    // answer.
    EXPECT_EQ(request(2)["messages"].back()["content"], "Tool \"hidden\" is not enabled in the playground.");
    const auto& run = c->subAgentExecutions().begin()->second;
    // A refused call does not make the run a failure; the text the model then wrote is its result.
    EXPECT_EQ(run.status(), QString("completed"));
    EXPECT_EQ(run.result(), std::optional<QString>("I cannot reach it."));
}

TEST_F(Playground_Turn, AStoppedSubAgentFailsItsRecordAndAsksTheModelNothingMore) {
    auto gated = std::make_shared<GatedTool>();
    auto c = controller({gated});
    callTool("d1", "delegate_task", R"({"task":"wait for it"})");
    callTool("s1", "gated");
    auto turn = c->sendMessage("delegate");
    // The stop should come while a tool of the sub-agent is running, so the test waits for the
    // call to reach the gate.
    ASSERT_TRUE(test_support::spinUntil([&] { return gated->started; }));
    c->cancelGeneration();
    // The turn ends although the gate is still shut: the main conversation does not wait for the
    // sub-agent's tool to return.
    test_support::await(std::move(turn));
    EXPECT_EQ(c->messages().back().content(), QString("⏹️ Generation stopped by user."));

    // The sub-agent runs on in the background until its next check.
    gated->release();
    // This refers to the controller's own records, so the loop below sees the status change when
    // the sub-agent ends in the background.
    const auto& runs = c->subAgentExecutions();
    ASSERT_TRUE(test_support::spinUntil([&] { return runs.begin()->second.status() != "running"; }));
    EXPECT_EQ(runs.begin()->second.status(), QString("failed"));
    EXPECT_EQ(runs.begin()->second.error(), std::optional<QString>("Execution cancelled by user."));
    // The two are the delegation and the sub-agent's first pass. The result from the gate is not
    // sent to the model.
    EXPECT_EQ(fake.requestCount(), 2);
    EXPECT_FALSE(c->pendingToolApproval());
}

TEST_F(Playground_Turn, AFailingToolEndsTheSubAgentAndFailsItsRecord) {
    // The tool throws instead of returning an error result, which ends the sub-agent at once; the
    // next queued answer therefore goes to the main conversation.
    auto broken = std::make_shared<ScriptedTool>(
        "lookup", [](const Json&) -> MCPToolResult { throw std::runtime_error("lookup broke"); });
    auto c = controller({broken});
    callTool("d1", "delegate_task", R"({"task":"look"})");
    callTool("s1", "lookup");
    answer("The helper failed.");
    send(*c, "delegate");
    const auto& run = c->subAgentExecutions().begin()->second;
    EXPECT_EQ(run.status(), QString("failed"));
    EXPECT_EQ(run.error(), std::optional<QString>("Exception: lookup broke"));
    // A failed run gets an end time as well.
    EXPECT_TRUE(run.completedAt());
    const auto messages = c->messages();
    // The failure reaches the main conversation as an error result of the delegation, so the turn
    // itself survives and the model can comment on it.
    EXPECT_EQ(messages[2].content(), QString("Failed to execute delegated sub-task: Exception: lookup broke"));
    EXPECT_TRUE(messages[2].toolResult()->isError());
    EXPECT_EQ(messages.back().content(), QString("The helper failed."));
}

TEST_F(Playground_Turn, ProgressiveToolsReachOnlyEnabledTools) {
    // The strategy is put into the storage before the controller is made, and the assertion below
    // confirms that it was taken up.
    delegate->strategy = mcp_ui_core::PlaygroundToolStrategy{"llm1", true, "progressive"};
    auto tool = lookupTool();
    auto c = controller({tool});
    ASSERT_TRUE(c->useProgressiveTools());
    // A connected server's tools as its cache lists them: one enabled, one not.
    c->mcpManager().registerClient(mcp_core::MCPClientDef{
        "srv", nullptr, "Server", {mcp_core::MCPTool("weather_now"), mcp_core::MCPTool("disk_wipe")}});
    c->enabledTools().insert("weather_now");

    callTool("c1", "mcp_list_tools");
    // The name is given in part on purpose. The refusal checked below says "disk_wipe", so the
    // permission is checked for the tool the name was resolved to, and a shortened name does not
    // get round it.
    callTool("c2", "mcp_call_tool", R"({"tool_name":"disk_wi","arguments":{}})");
    answer("Done.");
    send(*c, "what is there");
    // In this mode the model is not sent "lookup" or "weather_now" directly; it gets one tool to
    // list them and one to call them.
    EXPECT_EQ(toolNamesOf(request(0)),
              (QStringList{"mcp_list_tools", "mcp_call_tool", "retrieve_memory", "delegate_task"}));
    std::vector<mcp_core::ChatMessage> results;
    for (const auto& m : c->messages())
        if (m.role() == ChatRole::tool) results.push_back(m);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].content().contains("weather_now"));
    EXPECT_TRUE(results[0].content().contains("lookup"));
    // A tool that is not enabled is left out of the listing as well as being refused when called.
    EXPECT_FALSE(results[0].content().contains("disk_wipe"));
    EXPECT_EQ(results[1].content(), QString("Tool \"disk_wipe\" is not enabled in the playground."));
    EXPECT_TRUE(results[1].toolResult()->isError());
}

TEST_F(Playground_Turn, AModelFailureBecomesAChatMessageAndTheError) {
    auto c = controller();
    // The provider answers with an error status instead of a completion, so the turn has no text
    // to show.
    fake.enqueue(openai::errorResponse(400, "model refused"));
    send(*c, "hi");
    ASSERT_TRUE(c->error());
    EXPECT_TRUE(c->error()->startsWith("Execution error: "));
    EXPECT_TRUE(c->messages().back().content().startsWith("⚠️ Execution error: "));
    // The chat shows the same text as the error, with a warning sign in front.
    EXPECT_EQ(c->messages().back().content(), "⚠️ " + *c->error());
    EXPECT_FALSE(c->isGenerating());
}

// The header counts offeredToolNames: it must be what the model is sent. A
// ticked name no server lists is not offered, an unticked local tool neither,
// the memory and delegation tools always are.
TEST_F(Playground_Turn, TheOfferedNamesAreWhatTheModelIsSent) {
    // The order matters: the strategy set in the second pass stays in the fixture's storage, so
    // the direct mode has to come first.
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "direct");
        fake.server().clearRequests();
        if (progressive) delegate->strategy = mcp_ui_core::PlaygroundToolStrategy{"llm1", true, "progressive"};
        auto c = controller({lookupTool(), std::make_shared<ScriptedTool>("unticked")});
        ASSERT_EQ(c->useProgressiveTools(), progressive);
        c->mcpManager().registerClient(mcp_core::MCPClientDef{
            "srv", nullptr, "Server", {mcp_core::MCPTool("weather_now"), mcp_core::MCPTool("disk_wipe")}});
        // This replaces the whole set. It leaves a local tool, a server's tool and a name that
        // nothing provides, while "unticked" and "disk_wipe" exist but are not enabled.
        c->enabledTools() = {"lookup", "weather_now", "tool_of_a_removed_server"};
        // Taken before the message is sent, as the header would show it, and then compared with
        // the request, order included.
        const QStringList offered = c->offeredToolNames();
        answer("Done.");
        send(*c, "hello");
        EXPECT_EQ(offered, toolNamesOf(request(0)));
        if (!progressive) {
            EXPECT_EQ(offered, (QStringList{"lookup", "weather_now", "retrieve_memory", "delegate_task"}));
        }
    }
}
