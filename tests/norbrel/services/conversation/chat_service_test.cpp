// The conversation service against the scripted provider through the real
// gateway: a streamed turn from prompt to cleaned answer, the request bodies
// of first and primed turns, priming, overlapping requests and the stop, the
// "<reset>" marker, the error texts, usage and cost, the two timers, and the
// handling of the answers a model gives.
#include "tests/norbrel/services/conversation/conversation_fixtures.h"

#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/settings/model_pricing.h"

#include "tests/support/error_of.h"
#include "tests/support/keyring_session.h"
#include "tests/support/temp_home.h"

#include "mcp_core/utils/clock.h"

#include <gtest/gtest.h>

using namespace conversation_fixtures;
using norbrel::ChatServiceOptions;
using norbrel::ProcessingType;
using norbrel_api::ChatRole;
using test_support::await;
using test_support::Chunking;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace openai = test_support::openai;
namespace gemini = test_support::gemini;
namespace anthropic = test_support::anthropic;

namespace {

using namespace std::chrono_literals;

// A fresh home, consent given, a clock that stands still at Monday
// 2026-01-05 09:00 (no timer fires unless the test moves it).
struct ConversationTest : ::testing::Test {
    // GoogleTest runs this once for each suite name, and the aliases further down give this one
    // fixture several suite names. In a full run ensure() is therefore called repeatedly within
    // one process.
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    // The clock is a process-wide instance. The rig is already built by now, as a member of the
    // fixture, but the conversations come from rig->start() in the test bodies and so meet the
    // manual clock.
    void SetUp() override { mcp_core::Clock::setInstance(clock); }
    // The rig goes first, while the manual clock is still installed, so nothing it owns is torn
    // down against the real clock. Left to the destructor, it would outlive the reset of the
    // clock.
    void TearDown() override {
        rig.reset();
        mcp_core::Clock::resetInstance();
    }

    // Members are built in this order and destroyed in reverse. The environment therefore exists
    // before the provider and the rig and outlives both; keep it first when adding members.
    llm_test::GatewayEnvironment env;
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
    FakeLlmProvider provider;
    std::unique_ptr<ChatRig> rig = std::make_unique<ChatRig>();

    // An OpenAI-style streamed answer.
    static FakeResponse streamed(const std::string& content, std::vector<openai::ToolCall> calls = {},
                                 Chunking chunking = Chunking::perEvent()) {
        // Empty content together with calls gives an answer that does nothing but ask for tools.
        // The reply carries no usage figures, which is why the usage tests see estimates after a
        // streamed turn.
        openai::Reply reply;
        reply.content = content;
        reply.toolCalls = std::move(calls);
        return openai::streamResponse(openai::streamChunks(reply, 3), chunking);
    }
    // Yields an empty string when there is no assistant message, so a comparison with an expected
    // text fails normally instead of reading back() of an empty list. It takes the rig as an
    // argument because several tests build one for each case.
    static QString lastAssistant(const ChatRig& r) {
        const auto all = r.ofRole(ChatRole::assistant);
        return all.empty() ? QString() : all.back().content();
    }
};

// ---- a streamed turn ----

using Conversation_ChatTurn = ConversationTest;

TEST_F(Conversation_ChatTurn, StreamedAnswerFillsThePlaceholderAndEndsCleaned) {
    // Provider and tools are set before start(). Changing them on a running, unprimed conversation
    // can arm an initialisation timer, as the timer tests show, and this test wants a plain
    // unprimed first turn.
    rig->useCompatible(provider);
    rig->setTools(toolsNamed({"lookup", "fetch"}));
    auto chat = rig->start();

    openai::Reply reply;
    reply.content = "<think>plan</think>Grüße aus Köln: ä";
    const auto events = openai::sseEvents(openai::streamChunks(reply, 4));
    // The umlauts take two bytes each in UTF-8, and the cuts fall between those bytes, so one
    // character arrives in two pieces. Code that decoded each piece by itself would produce
    // replacement characters, which the loop below looks for.
    provider.enqueue(test_support::streamResponse(
        events, Chunking::at(llm_test::offsetsInside(events, {"ä", "ü", "ö"}), 2), "text/event-stream"));

    // Every state of the conversation the stream showed.
    std::vector<QString> shownWhileStreaming;
    // States whose last message is the user's or the system prompt are skipped, so the record
    // starts with the placeholder. The lambda holds a reference to the local vector, hence the
    // cancel as soon as the turn is over.
    const int listener = chat->messagesStream().listen([&](const ChatService::MessageListPtr& list) {
        if (!list->empty() && list->back().role() == ChatRole::assistant)
            shownWhileStreaming.push_back(list->back().content());
    });
    await(chat->sendMessage("Hi"));
    chat->messagesStream().cancel(listener);

    // The user message, the system prompt the turn built (added after it), the answer.
    ASSERT_EQ(chat->messages().size(), 3u);
    EXPECT_EQ(chat->messages()[0].content(), "Hi");
    ASSERT_TRUE(chat->messages()[0].availableTools().has_value());
    EXPECT_EQ(chat->messages()[0].availableTools()->size(), 2u) << "the user message keeps the tools of its turn";
    // In the conversation the system prompt stands after the user message that caused it. In the
    // request it goes first, as the next test checks, so the stored order must not be taken for
    // the order sent.
    EXPECT_EQ(chat->messages()[1].role(), ChatRole::system);
    EXPECT_EQ(chat->messages()[1].actionType(), QString("internal_system_prompt"));
    EXPECT_EQ(chat->messages()[2].content(), "Grüße aus Köln: ä") << "the think block is gone and no character broke";
    // Three states are the empty placeholder and at least two with later content. Fewer would mean
    // that the answer appeared in one go, and the loop below would then say little about what
    // shows during streaming.
    ASSERT_GE(shownWhileStreaming.size(), 3u);
    EXPECT_EQ(shownWhileStreaming.front(), "") << "the placeholder comes first, empty";
    for (const auto& shown : shownWhileStreaming) {
        EXPECT_FALSE(shown.contains("plan")) << "reasoning never shows, not even while its block is open";
        EXPECT_FALSE(shown.contains(QChar::ReplacementCharacter));
    }
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
    EXPECT_FALSE(chat->isRequestInFlight());
    EXPECT_FALSE(chat->lastTurnError().failed);
}

TEST_F(Conversation_ChatTurn, FirstTurnBodyCarriesTheSystemPromptAndTheSortedTools) {
    rig->useCompatible(provider);
    // The names are given in reverse alphabetical order on purpose. With sorted input the check on
    // the body could not tell sorting from merely keeping the order.
    rig->setTools(toolsNamed({"zeta", "alpha"}));
    auto chat = rig->start();
    provider.enqueue(streamed("Hello"));
    await(chat->sendMessage("Hi"));

    const auto body = provider.lastJson();
    Json expectedMessages = Json::array();
    // The expected text is taken from the conversation rather than written out, so the comparison
    // shows that the stored prompt and the sent one are the same string. Its opening words are
    // checked separately below.
    const auto systemPrompts = rig->ofRole(ChatRole::system);
    ASSERT_EQ(systemPrompts.size(), 1u);
    expectedMessages.push_back({{"role", "system"}, {"content", systemPrompts[0].content().toStdString()}});
    expectedMessages.push_back({{"role", "user"}, {"content", "Hi"}});
    EXPECT_EQ(body["messages"], expectedMessages);
    EXPECT_TRUE(QString::fromStdString(body["messages"][0]["content"])
                    .startsWith("You are a helpful AI assistant. You can engage in natural conversations"));
    ASSERT_EQ(body["tools"].size(), 2u);
    EXPECT_EQ(body["tools"][0]["function"]["name"], "alpha");
    EXPECT_EQ(body["tools"][1]["function"]["name"], "zeta");
    EXPECT_EQ(body["model"], "qwen2.5");
    EXPECT_EQ(body["stream"], true);

    // The second turn sends the stored system prompt again, not a new one.
    provider.enqueue(streamed("Again"));
    await(chat->sendMessage("More"));
    const auto second = provider.lastJson()["messages"];
    // The four are the system prompt, "Hi", the answer "Hello" and "More". The two stored turns
    // are sent again in full, and the new message is last, at index 3.
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[0], expectedMessages[0]);
    EXPECT_EQ(second[3]["content"], "More");
}

TEST_F(Conversation_ChatTurn, PrimedGeminiConversationSendsNoSystemInstruction) {
    // The Gemini path contains the model name, so this test needs a provider of its own instead of
    // the fixture's. The same name has to appear in the path, in useGemini and in the enqueue
    // below.
    FakeLlmProvider google{gemini::streamPath("gemini-test")};
    rig->useGemini(google, "gemini-test");
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start();
    // No answer has been queued at this point. Had priming sent a request, the count checked two
    // lines further down would no longer be zero.
    await(chat->softResetConversation());
    ASSERT_TRUE(chat->isConversationPrimed()) << "a Gemini conversation is primed without a request";
    EXPECT_EQ(google.requestCount(), 0);

    gemini::Reply reply;
    reply.text = "Servus";
    google.enqueue(gemini::streamPath("gemini-test"), gemini::streamResponse(gemini::streamEvents(reply)));
    await(chat->sendMessage("Hi"));

    const auto body = google.lastJson();
    // Being primed changes the turn itself: the body has no system instruction, and the loop at
    // the end confirms that no system message was stored either. An unprimed first turn, as in the
    // tests above, has both.
    EXPECT_FALSE(body.contains("systemInstruction")) << body.dump();
    ASSERT_EQ(body["contents"].size(), 1u);
    EXPECT_EQ(body["contents"][0]["role"], "user");
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "Hi");
    EXPECT_EQ(lastAssistant(*rig), "Servus");
    for (const auto& m : chat->messages()) EXPECT_NE(m.role(), ChatRole::system);
}

TEST_F(Conversation_ChatTurn, ClaudeAndOllamaArePrimedWithTheSystemPromptAlone) {
    // Each case carries its own way of reading the body, because the two protocols put the system
    // text in different places: Claude in a top-level field, Ollama in the first message. The
    // checks in the loop can then be shared.
    struct Case {
        const char* name;
        QByteArray path;
        std::function<void(ChatRig&, FakeLlmProvider&)> use;
        FakeResponse answer;
        std::function<QString(const Json&)> systemOf;
        std::function<bool(const Json&)> noTools;
    };
    anthropic::Reply hello;
    hello.text = "ok";
    test_support::ollama::Reply ollamaHello;
    ollamaHello.content = "ok";
    const std::vector<Case> cases = {
        {"claude", "/v1/messages", [](ChatRig& r, FakeLlmProvider& p) { r.useClaude(p, "claude-test"); },
         anthropic::messageResponse(hello),
         [](const Json& b) {
             // The system field may be a plain string or a list of text blocks. Both forms are
             // accepted, so the test depends on the prompt text and not on the form chosen.
             return QString::fromStdString(b["system"].is_string() ? b["system"].get<std::string>()
                                                                   : b["system"][0]["text"].get<std::string>());
         },
         [](const Json& b) { return !b.contains("tools") || b["tools"].empty(); }},
        {"ollama", "/api/chat", [](ChatRig& r, FakeLlmProvider& p) { r.useOllama(p, "llama3.1:70b", true); },
         test_support::ollama::streamResponse(test_support::ollama::streamLines(ollamaHello)),
         [](const Json& b) {
             // Anything but exactly one system message gives an empty string, which fails the
             // startsWith check below. A user message sent along with the priming would thus be
             // noticed.
             return b["messages"].size() == 1 && b["messages"][0]["role"] == "system"
                        ? QString::fromStdString(b["messages"][0]["content"])
                        : QString();
         },
         [](const Json& b) { return !b.contains("tools") || b["tools"].empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig and a new provider for each case keep the request count at zero before the
        // reset, so the count of one belongs to the priming alone.
        ChatRig local;
        FakeLlmProvider fake{c.path};
        c.use(local, fake);
        local.setTools(toolsNamed({"lookup"}));
        auto chat = local.start();
        fake.enqueue(c.answer);
        await(chat->softResetConversation());
        ASSERT_EQ(fake.requestCount(), 1);
        const auto body = fake.lastJson();
        EXPECT_TRUE(c.systemOf(body).startsWith("You are a helpful AI assistant.")) << body.dump();
        // The conversation does have a tool, set before the start. An absent list and an empty one
        // both pass; what matters is that priming offers no tool to the model.
        EXPECT_TRUE(c.noTools(body)) << body.dump();
        EXPECT_TRUE(chat->isConversationPrimed());
        EXPECT_TRUE(chat->messages().empty()) << "the priming message is not part of the conversation";

        // A failing priming leaves a note and an unprimed conversation.
        fake.enqueue(FakeResponse::text("broken\nsecond line", 400));
        // The conversation is primed when this reset begins, so the check that follows also shows
        // that a failed priming takes the earlier primed state away. The failure does not come out
        // of await(); it ends up as the single message.
        await(chat->softResetConversation());
        EXPECT_FALSE(chat->isConversationPrimed());
        ASSERT_EQ(chat->messages().size(), 1u);
        EXPECT_TRUE(chat->messages()[0].content().startsWith("Failed to initialize chat: "));
        EXPECT_FALSE(chat->messages()[0].content().contains('\n')) << "only the first line of the error";
    }
}

// ---- overlapping requests and the stop ----

using Conversation_ChatStop = ConversationTest;

TEST_F(Conversation_ChatStop, StopAbortsAHungProviderAndNothingFollowsTheCancelNote) {
    rig->useCompatible(provider);
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start();
    // The provider takes the request and never answers, so the turn can end in no other way than
    // through the stop.
    provider.enqueueHang();

    auto first = chat->sendMessage("Hi");
    // The stop has to meet a request that has reached the provider. Without this wait it could
    // come before there is a connection, and the check for a closed connection would test nothing.
    ASSERT_TRUE(provider.waitForRequests(1));
    const auto before = chat->messages().size();
    // A second request is not queued: it fails with an exception, whose text errorOf returns. The
    // message count taken just before shows that the refused text was not added to the
    // conversation.
    EXPECT_EQ(test_support::errorOf([&] { await(chat->sendMessage("again")); }), "Already processing a message");
    EXPECT_EQ(chat->messages().size(), before) << "a refused request leaves the conversation as it was";

    chat->stopProcessing();
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
    EXPECT_TRUE(provider.server().waitForClosedConnections(1)) << "the stop closes the provider's connection";
    // The cancelled request still has to be awaited, and it finishes without throwing. After this
    // the list is final, so an error text arriving late would be seen by the checks below.
    await(std::move(first));

    const auto contents = rig->contents();
    ASSERT_FALSE(contents.isEmpty());
    EXPECT_EQ(contents.back(), ChatService::kCancelNote) << contents.join(" | ").toStdString();
    EXPECT_EQ(contents.count(ChatService::kCancelNote), 1);
    EXPECT_TRUE(rig->ofRole(ChatRole::assistant).empty()) << "no error text after the cancel note";

    // The next request runs normally.
    provider.enqueue(streamed("Hello"));
    await(chat->sendMessage("Next"));
    EXPECT_EQ(lastAssistant(*rig), "Hello");
}

TEST_F(Conversation_ChatStop, ARequestIsRefusedUntilTheCancelledOneHasEndedAndStartsNoFurtherTurn) {
    rig->useCompatible(provider);
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start();
    // The gate keeps the tool phase open until release(). That creates the moment this test needs:
    // the stop has been called, yet the request it belongs to has not ended.
    auto gate = std::make_shared<Gate>();
    chat->handoffs->holdToolCalls = gate;
    chat->handoffs->nextTurnAfterTools = true;
    provider.enqueue(streamed("", {{"call_1", "lookup", R"({"q":"x"})"}}));

    auto first = chat->sendMessage("Look it up");
    // A recorded tool call means that the model's answer has been read and handed over. Stopping
    // earlier would cancel the model call instead of the tool phase.
    ASSERT_TRUE(waitUntil([&] { return !chat->handoffs->toolCalls.empty(); }));
    chat->stopProcessing();
    // These are two separate states. The stop sets the processing type back at once, while the
    // request stays in flight until its tool returns, and it is the second state that makes the
    // next sendMessage fail.
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
    EXPECT_TRUE(chat->isRequestInFlight()) << "the tool is still running";
    EXPECT_EQ(test_support::errorOf([&] { await(chat->sendMessage("again")); }), "Already processing a message");

    gate->release();
    await(std::move(first));
    EXPECT_EQ(provider.requestCount(), 1) << "a tool result after the stop starts no model turn";
    EXPECT_EQ(rig->contents().back(), ChatService::kCancelNote);
    EXPECT_FALSE(chat->isRequestInFlight());

    // The count of one includes the note from the first stop, so it shows that this second call,
    // made with no request running, leaves the list alone.
    chat->stopProcessing();
    EXPECT_EQ(rig->contents().count(ChatService::kCancelNote), 1) << "a stop while idle adds nothing";
    chat->handoffs->holdToolCalls.reset();
    provider.enqueue(streamed("Fine"));
    await(chat->sendMessage("Next"));
    EXPECT_EQ(lastAssistant(*rig), "Fine");
}

TEST_F(Conversation_ChatStop, DisposeAbortsTheCallInFlightAndAddsNothing) {
    rig->useCompatible(provider);
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start();
    provider.enqueueHang();
    auto first = chat->sendMessage("Hi");
    ASSERT_TRUE(provider.waitForRequests(1));
    const auto before = chat->messages().size();
    // In contrast to stopProcessing(), dispose() leaves no cancel note: the connection is closed,
    // the pending request still completes, and the number of messages stays as it was.
    chat->dispose();
    EXPECT_TRUE(provider.server().waitForClosedConnections(1));
    await(std::move(first));
    EXPECT_EQ(chat->messages().size(), before);
}

// ---- "<reset>" ----

using Conversation_ChatReset = ConversationTest;

TEST_F(Conversation_ChatReset, TheAnswerIsReadableAndTheNextRequestStartsAfresh) {
    rig->useCompatible(provider);
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start();
    provider.enqueue(streamed("First answer"));
    // The marker is followed by spaces and has two before it. Both the stored message and the one
    // sent are plain "Hi", so the marker is removed and the rest is trimmed.
    await(chat->sendMessage("Hi  <reset>  "));

    EXPECT_EQ(rig->ofRole(ChatRole::user).back().content(), "Hi") << "sent without the marker";
    EXPECT_EQ(lastAssistant(*rig), "First answer") << "the caller reads the answer after the request";
    EXPECT_EQ(provider.lastJson()["messages"].back()["content"], "Hi");

    provider.enqueue(streamed("Second answer"));
    await(chat->sendMessage("Next"));
    // The reset takes effect when the next request starts, not when the marked one ends. That is
    // why the first answer could still be read above but is gone here.
    EXPECT_FALSE(rig->contents().contains("Hi"));
    EXPECT_FALSE(rig->contents().contains("First answer"));
    const auto sent = provider.lastJson()["messages"];
    // The two are a system prompt and "Next". Had the first turn been kept there would be four, as
    // in the two-turn test further up.
    ASSERT_EQ(sent.size(), 2u) << sent.dump();
    EXPECT_EQ(sent[1]["content"], "Next");
    // Both turns were estimated, as the streamed answers report no usage. Without the reset this
    // would be 2.
    EXPECT_EQ(chat->getChatStats()["estimatedUsageRequests"], 1) << "the counters started again";
}

// ---- failures ----

using Conversation_ChatErrors = ConversationTest;

TEST_F(Conversation_ChatErrors, ProviderFailuresBecomeTheirMessagesAndTheRawErrorIsKept) {
    const QString keyLocal = "Please configure your LLM API key in settings (tap the AI icon in the top bar).";
    const QString keyRemote = "Please configure your LLM API key in settings (tap the settings gear in the top bar).";
    const QString timeout =
        "⏱️ Request timeout: The AI model took too long to respond (>60s). This usually means:\n- The model is "
        "processing a very complex request\n- The server is overloaded\n- Try simplifying your request or try again "
        "later";
    const QString overloaded =
        "The Gemini API is overloaded. The system already retried automatically 5 times. "
        "Please wait a few minutes and try again.";
    const QString quota = "API quota exceeded. Please check your API usage or try again later.";
    // An empty expected text stands for the general "AI Error: " form. An absent serverMode leaves
    // the preference unset, which gives the local wording of the key message.
    struct Case {
        const char* name;
        FakeResponse answer;
        std::optional<QString> serverMode;
        bool chatMessage;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"key, local", openai::errorResponse(401, "Incorrect API key provided"), std::nullopt, false, keyLocal},
        {"key, remote", openai::errorResponse(401, "Incorrect API key provided"), "remote", false, keyRemote},
        {"gateway time-out", FakeResponse::text("upstream", 504), std::nullopt, false, timeout},
        {"overloaded, sendMessage", openai::errorResponse(400, "Engine overloaded"), std::nullopt, false, overloaded},
        {"overloaded, sendChatMessage", openai::errorResponse(400, "Engine overloaded"), std::nullopt, true, ""},
        {"quota", openai::errorResponse(400, "You exceeded your current quota"), std::nullopt, false, quota},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "remote" preference of one case must not reach the next, so each case gets a new
        // home. Consent has to be given again in it, and it is declared before the rig so that it
        // outlives the rig.
        test_support::TempHome home;
        llm_test::GatewayEnvironment::setConsent(true);
        mcp_core::Clock::setInstance(clock);
        if (c.serverMode) await(norbrel::PreferencesStore::instance()->setString("server_mode", *c.serverMode));
        ChatRig local;
        FakeLlmProvider fake;
        local.useCompatible(fake);
        local.setTools(toolsNamed({"lookup"}));
        auto chat = local.start();
        // Retries of the client see the same answer.
        fake.enqueueRepeated(c.answer, 6);
        // The same "Engine overloaded" answer is sent through both entry points. sendMessage
        // replaces it with the overload text, while sendChatMessage shows it as an "AI Error: "
        // message.
        if (c.chatMessage) {
            await(chat->sendChatMessage(message(ChatRole::user, "Hi")));
        } else {
            await(chat->sendMessage("Hi"));
        }
        const QString shown = lastAssistant(local);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(shown.startsWith("AI Error: ")) << shown.toStdString();
            EXPECT_FALSE(shown.contains("Exception:"));
        } else {
            EXPECT_EQ(shown, c.expected);
        }
        EXPECT_TRUE(chat->lastTurnError().failed);
        // The text shown and the text kept differ: the user may see advice about the key or the
        // quota, while lastTurnError() still names the provider failure underneath.
        EXPECT_TRUE(chat->lastTurnError().text.contains("OpenAI-compatible provider generation failed"))
            << chat->lastTurnError().text.toStdString();
        EXPECT_EQ(chat->processingType(), ProcessingType::none);

        // The first provider was given six copies of the failing answer and may not have used them
        // all. A second one makes sure that the next turn gets the good answer.
        FakeLlmProvider good;
        local.useCompatible(good);
        good.enqueue(streamed("Fine"));
        await(chat->sendMessage("Again"));
        EXPECT_EQ(lastAssistant(local), "Fine");
        EXPECT_FALSE(chat->lastTurnError().failed) << "a good turn clears the error";
        EXPECT_TRUE(chat->lastTurnError().text.isEmpty());
    }
}

TEST_F(Conversation_ChatErrors, AnUnconfiguredGatewayAnswersWithItsError) {
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start();
    await(chat->sendMessage("Hi"));
    // No provider was set on the rig. The request still ends normally, with the failure as its
    // answer; the "Exception: " prefix is dropped from the shown text but stays in
    // lastTurnError().
    EXPECT_EQ(lastAssistant(*rig), "AI Error: LLM service not configured");
    EXPECT_EQ(chat->lastTurnError().text, "Exception: LLM service not configured");
}

TEST_F(Conversation_ChatErrors, TheThirdUnexpectedToolCallReachesTheCallerAfterTwoWaits) {
    rig->useCompatible(provider);
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start();
    provider.enqueueRepeated(openai::errorResponse(400, "Malformed: UNEXPECTED_TOOL_CALL"), 3);

    // The request is not awaited here because its pauses run on the manual clock. Waiting for it
    // before advance() would block for good.
    auto request = chat->sendMessage("Hi");
    for (int wait = 0; wait < 2; ++wait) {
        // The clock may move only once the pause has been registered; advancing earlier would not
        // count towards it. Each pause is 500 ms, checked as 499 plus 1, and two pauses lie
        // between the three requests.
        ASSERT_TRUE(waitUntil([&] { return clock->pendingTimers() > 0; }));
        EXPECT_EQ(provider.requestCount(), wait + 1) << "no new try before the wait has passed";
        clock->advance(499ms);
        EXPECT_EQ(provider.requestCount(), wait + 1);
        clock->advance(1ms);
        // The next try has to arrive before the loop goes on: request 2 after the first pause,
        // request 3 after the second. The third failure arms no further wait and becomes the
        // answer.
        ASSERT_TRUE(provider.waitForRequests(wait + 2));
    }
    await(std::move(request));
    EXPECT_EQ(provider.requestCount(), 3);
    EXPECT_TRUE(lastAssistant(*rig).startsWith("AI Error: ")) << lastAssistant(*rig).toStdString();
    EXPECT_TRUE(lastAssistant(*rig).contains("UNEXPECTED_TOOL_CALL"));
    EXPECT_EQ(rig->ofRole(ChatRole::assistant).size(), 1u) << "the failed tries left no placeholder behind";
}

// ---- usage, cost and statistics ----

using Conversation_ChatUsage = ConversationTest;

TEST_F(Conversation_ChatUsage, MissingUsageIsEstimatedFromTheCharactersSent) {
    rig->useCompatible(provider);
    auto chat = rig->start(ChatServiceOptions{.chatMode = true});
    provider.enqueue(streamed("0123456789"));
    await(chat->sendMessage(QString(1000, 'x')));

    const auto stats = chat->getChatStats();
    EXPECT_EQ(stats["totalSentChars"], 1000) << "the empty system prompt of plain chat adds nothing";
    // Four characters count as one token, rounded up: 1000 / 4 is 250, and 10 / 4 is 2.5 and
    // becomes 3, so the request has 253. As this is the first turn, the cumulative figure is the
    // same.
    EXPECT_EQ(stats["lastRequestPromptTokens"], 250);
    EXPECT_EQ(stats["lastRequestCompletionTokens"], 3);
    EXPECT_EQ(stats["lastRequestTokens"], 253);
    EXPECT_EQ(stats["lastRequestUsageEstimated"], true);
    EXPECT_EQ(stats["estimatedUsageRequests"], 1);
    EXPECT_EQ(stats["cumulativeTokens"], 253);
}

TEST_F(Conversation_ChatUsage, TheTurnIsPricedFromTheCatalogue) {
    test_support::LoopbackHttpServer catalogue;
    catalogue.route("GET", "/api/v1/models", [](const auto&) {
        // The catalogue lists the model with a vendor prefix, and the refresh below asks for plain
        // "qwen2.5", so the lookup has to match without the prefix. Prices are strings in USD for
        // a single token.
        Json model = {
            {"id", "acme/qwen2.5"}, {"name", "Qwen"}, {"pricing", {{"prompt", "0.000002"}, {"completion", "0.00001"}}}};
        return FakeResponse::json({{"data", Json::array({model})}});
    });
    norbrel::setModelPricingSources(norbrel::ModelPricingSources{catalogue.baseUrl(), catalogue.baseUrl() + "/docs"});
    // The cache is emptied after the sources are switched, so that a price found earlier cannot
    // stand in for the one served here. The refresh then loads the price before the turn that uses
    // it.
    norbrel::resetModelPricingCache();
    ASSERT_TRUE(await(norbrel::refreshModelTokenPrice("qwen2.5", "openai_compatible")).has_value());

    rig->useCompatible(provider);
    auto chat = rig->start();
    provider.enqueue(streamed("Hello"));
    await(chat->sendMessage("Hi"));
    // The override is process-wide and points at a server that ends with this test, so it is
    // removed here before other tests can use it.
    norbrel::setModelPricingSources(std::nullopt);

    // The streamed path reports no usage: the estimate is what is priced.
    const auto stats = chat->getChatStats();
    ASSERT_EQ(stats["lastRequestUsageEstimated"], true);
    // The prompt count depends on the length of the system prompt, so it is read from the
    // statistics and not fixed. The completion side is known: 5 / 4 rounds up to 2 tokens, which
    // cost 0.00002 USD.
    const auto p = stats["lastRequestPromptTokens"].get<std::int64_t>();
    const auto c = stats["lastRequestCompletionTokens"].get<std::int64_t>();
    EXPECT_EQ(c, 2) << "\"Hello\" is 5 characters";
    EXPECT_NEAR(stats["lastRequestCostUsd"].get<double>(), double(p) * 2e-6 + double(c) * 1e-5, 1e-12);
    EXPECT_DOUBLE_EQ(stats["sessionCostUsd"].get<double>(), stats["lastRequestCostUsd"].get<double>());
    EXPECT_EQ(stats["providerKey"], "openai_compatible");
}

TEST_F(Conversation_ChatUsage, StatisticsOfANewConversationHaveTheirKeysInOrder) {
    // The model name decides the provider key here: through the same kind of endpoint
    // "Mistral-Small" is reported as "mistral", while "qwen2.5" in the test above gives
    // "openai_compatible".
    rig->useCompatible(provider, "Mistral-Small");
    auto chat = rig->start();
    const auto stats = chat->getChatStats();
    const std::vector<std::string> keys = {"totalMessages",
                                           "userMessages",
                                           "assistantMessages",
                                           "toolCalls",
                                           "cumulativeTokens",
                                           "cumulativePromptTokens",
                                           "cumulativeCompletionTokens",
                                           "lastRequestPromptTokens",
                                           "lastRequestCompletionTokens",
                                           "lastRequestTokens",
                                           "lastRequestUsageEstimated",
                                           "estimatedUsageRequests",
                                           "lastRequestCostUsd",
                                           "sessionCostUsd",
                                           "providerKey",
                                           "model",
                                           "totalSentChars",
                                           "availableTools",
                                           "mcpConnected",
                                           "llmConfigured"};
    // The comparison covers order as well as names, so adding, removing or moving a key in
    // getChatStats() means changing this list too.
    EXPECT_EQ(llm_test::keysOf(stats), keys);
    EXPECT_EQ(stats["providerKey"], "mistral");
    EXPECT_EQ(stats["totalMessages"], 0);
    EXPECT_EQ(stats["lastRequestUsageEstimated"], false);
    EXPECT_EQ(stats["llmConfigured"], true);

    ChatRig embedded;
    embedded.gateway->installProviderPath(LLMProvider::embedded, std::make_shared<llm_test::RecordingPath>(), "m.gguf");
    EXPECT_EQ(embedded.start()->getChatStats()["providerKey"], "");
}

// ---- the two timers ----

using Conversation_ChatTimers = ConversationTest;

TEST_F(Conversation_ChatTimers, AConfigurationChangeInitialisesAfter500msAToolChangeAfter1s) {
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start();
    // The tools were there from the start, so the provider is the last thing the conversation
    // lacked. Its arrival arms the 500 ms delay.
    rig->useCompatible(provider); // unconfigured -> configured
    clock->advance(499ms);
    EXPECT_FALSE(chat->isConversationPrimed());
    clock->advance(1ms);
    // This is read right after advance(), with no await and no answer queued: for this provider
    // the priming is finished when the timer has run.
    EXPECT_TRUE(chat->isConversationPrimed());
    rig->useCompatible(provider, "other"); // stays configured: nothing new
    EXPECT_EQ(clock->pendingTimers(), 0);

    ChatRig tools;
    tools.useCompatible(provider);
    auto second = tools.start();
    // Here the order is turned round: the provider is set before the start and the tools come
    // later, which arms the longer delay. It counts from this change, so the 500 ms already passed
    // on the shared clock do not matter.
    tools.setTools(toolsNamed({"lookup"}));
    clock->advance(999ms);
    EXPECT_FALSE(second->isConversationPrimed());
    clock->advance(1ms);
    EXPECT_TRUE(second->isConversationPrimed());
    tools.setTools(toolsNamed({"lookup", "more"}));
    EXPECT_EQ(clock->pendingTimers(), 0) << "a primed conversation ignores tool changes";
}

TEST_F(Conversation_ChatTimers, NothingFiresAfterDispose) {
    rig->setTools(toolsNamed({"lookup"}));
    auto chat = rig->start();
    rig->useCompatible(provider);
    ChatRig tools;
    tools.useCompatible(provider);
    auto second = tools.start();
    tools.setTools(toolsNamed({"lookup"}));
    // One timer belongs to each conversation: the first waits after a provider change, the second
    // after a tool change. The test thus covers both kinds.
    ASSERT_EQ(clock->pendingTimers(), 2);

    chat->dispose();
    second->dispose();
    EXPECT_EQ(clock->pendingTimers(), 0);
    // Two seconds is longer than either delay, so a timer that had survived dispose() would have
    // fired and primed its conversation.
    clock->advance(2s);
    EXPECT_FALSE(chat->isConversationPrimed());
    EXPECT_FALSE(second->isConversationPrimed());
    tools.setTools(toolsNamed({"again"}));
    EXPECT_EQ(clock->pendingTimers(), 0) << "a disposed conversation no longer listens";
}

// ---- what the answers lead to ----

using Conversation_AnswerHandling = ConversationTest;

// An Ollama answer: the content, native calls, and the closing line with its reason.
FakeResponse ollamaAnswer(const std::string& content, const std::string& doneReason = "stop",
                          std::vector<test_support::ollama::ToolCall> calls = {}) {
    Json message = {{"role", "assistant"}, {"content", content}};
    // The tool_calls field is added only when there are calls, so a plain answer has no such key
    // at all rather than an empty list.
    if (!calls.empty()) {
        Json list = Json::array();
        for (const auto& c : calls) list.push_back({{"function", {{"name", c.name}, {"arguments", c.arguments}}}});
        message["tool_calls"] = list;
    }
    const Json line = {{"model", "llama-fake"}, {"message", message}, {"done", false}};
    // The closing line carries the reason and the token counts. Every answer built here reports 10
    // + 5 = 15 tokens, and the threshold test below depends on that sum.
    const Json done = {{"model", "llama-fake"},
                       {"message", {{"role", "assistant"}, {"content", ""}}},
                       {"done", true},
                       {"done_reason", doneReason},
                       {"prompt_eval_count", 10},
                       {"eval_count", 5}};
    return test_support::ollama::streamResponse(
        {QByteArray::fromStdString(line.dump() + "\n"), QByteArray::fromStdString(done.dump() + "\n")});
}

TEST_F(Conversation_AnswerHandling, SequencesOfAnswers) {
    const QString afterRetry = "The assistant returned an empty response after retry.";
    const QString malformedStop =
        "Error: The model returned malformed tool calls again after 2 corrections. Please "
        "rephrase your request or use a different model.";
    const std::string malformed = "<tool>lookup</tool>";
    struct Case {
        const char* name;
        // One sendMessage may lead to several model turns, since a correction sends the
        // conversation to the model again. The answers are listed in the order in which those
        // turns use them.
        std::vector<FakeResponse> answers;
        bool offerTools;
        int requests;
        QString lastAssistantStartsWith;
        int systemCorrections; // system messages other than the system prompt
    };
    // Each correction adds one system message and one request. Three malformed answers give 2
    // corrections, and the third ends the turn after 3 requests. Two empty answers in a row give 1
    // correction and 2 requests. In the mixed case the first three answers are each corrected and
    // the fourth is the result.
    const std::vector<Case> cases = {
        {"blocked by safety",
         {ollamaAnswer("", "SAFETY")},
         true,
         1,
         "Error: The request was blocked or failed. Reason: DoneReason.SAFETY",
         0},
        {"empty, empty", {ollamaAnswer(""), ollamaAnswer("")}, true, 2, afterRetry, 1},
        // The text between the empty answers resets the count, so the second empty one is corrected again.
        {"empty, text, empty",
         {ollamaAnswer(""), ollamaAnswer(malformed), ollamaAnswer(""), ollamaAnswer("Done")},
         true,
         4,
         "Done",
         3},
        {"malformed three times",
         {ollamaAnswer(malformed), ollamaAnswer(malformed), ollamaAnswer(malformed)},
         true,
         3,
         malformedStop,
         2},
        {"\"call tool\" with tools offered",
         {ollamaAnswer("I will call tool x now")},
         true,
         1,
         "Error: The model said it would call tools but did not return any tool calls.",
         0},
        {"\"call tool\" without tools offered",
         {ollamaAnswer("I will call tool x later")},
         false,
         1,
         "I will call tool x later",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatRig local;
        FakeLlmProvider fake{"/api/chat"};
        local.useOllama(fake, "llama3.1:70b", true);
        if (c.offerTools) local.setTools(toolsNamed({"lookup"}));
        auto chat = local.start();
        for (const auto& a : c.answers) fake.enqueue(a);
        await(chat->sendMessage("Find x"));
        EXPECT_EQ(fake.requestCount(), c.requests);
        EXPECT_TRUE(lastAssistant(local).startsWith(c.lastAssistantStartsWith)) << lastAssistant(local).toStdString();
        int corrections = 0;
        // The system prompt is stored with the system role too, so it is told apart by its action
        // type and left out of the count.
        for (const auto& m : local.ofRole(ChatRole::system))
            if (m.actionType() != QString("internal_system_prompt")) ++corrections;
        EXPECT_EQ(corrections, c.systemCorrections) << local.contents().join(" | ").toStdString();
        for (const auto& m : local.ofRole(ChatRole::assistant))
            EXPECT_FALSE(m.content().isEmpty()) << "no empty placeholder is left";
        EXPECT_TRUE(chat->handoffs->toolCalls.empty());
    }
}

TEST_F(Conversation_AnswerHandling, NativeAndTextCallsGoToTheToolLoopWithTheirStatus) {
    FakeLlmProvider fake{"/api/chat"};
    rig->useOllama(fake, "llama3.1:70b", true);
    rig->setTools(toolsNamed({"lookup", "search_documents"}));
    auto chat = rig->start();

    // The query has spaces around it, and the placeholder checked below shows it trimmed. The
    // content is empty, so the status text comes from the call alone.
    fake.enqueue(ollamaAnswer("", "stop", {{"search_documents", Json{{"query", "  budget  "}}}}));
    await(chat->sendMessage("Find the budget"));
    ASSERT_EQ(chat->handoffs->toolCalls.size(), 1u);
    EXPECT_EQ(chat->handoffs->toolCalls[0].toolCalls()[0].name(), "search_documents");
    const auto placeholder = rig->ofRole(ChatRole::assistant).back();
    EXPECT_EQ(placeholder.content(), "Search for \"budget\" in indexed documents...");
    EXPECT_EQ(placeholder.actionType(), QString("tool_calling_placeholder"));

    // This call is written in the answer's text, with no native tool_calls. It must be parsed from
    // there into the same form, name and arguments, as the native one above. The recorded list
    // grows from one call to two.
    fake.enqueue(ollamaAnswer(R"(tool_call: {"name": "lookup", "arguments": {"q": "x"}})"));
    await(chat->sendMessage("Look x up"));
    ASSERT_EQ(chat->handoffs->toolCalls.size(), 2u);
    EXPECT_EQ(chat->handoffs->toolCalls[1].toolCalls()[0].name(), "lookup");
    EXPECT_EQ(chat->handoffs->toolCalls[1].toolCalls()[0].arguments(), Json({{"q", "x"}}));
}

TEST_F(Conversation_AnswerHandling, AFailingToolLoopEndsWithTheCriticalErrorNote) {
    FakeLlmProvider fake{"/api/chat"};
    rig->useOllama(fake, "llama3.1:70b", true);
    rig->setTools(toolsNamed({"lookup"}));
    // The conversation's own tool loop is not built here: it fails.
    auto chat = ChatService::create(rig->gateway, rig->location, rig->manager);
    fake.enqueue(ollamaAnswer("", "stop", {{"lookup", Json{{"q", "x"}}}}));
    await(chat->sendMessage("Look x up"));
    // The failure of the tool loop does not reach the caller through await(). It is added as the
    // last message, with the system role, and the processing type returns to none.
    const auto last = chat->messages().back();
    EXPECT_EQ(last.role(), ChatRole::system);
    EXPECT_TRUE(
        last.content().startsWith("⚠️ **Critical Error During Tool Execution**\n\nAn unexpected error "
                                  "occurred while processing tool calls:\n\n"));
    EXPECT_EQ(chat->processingType(), ProcessingType::none);
    chat->dispose();
}

TEST_F(Conversation_AnswerHandling, TokenThresholdAddsTheCleanupSuggestion) {
    FakeLlmProvider fake{"/api/chat"};
    rig->useOllama(fake, "llama3.1:70b", true);
    rig->gateway->applySessionLimits(std::nullopt, std::nullopt, 1000);
    auto chat = rig->start();
    // 10 + 5 tokens a turn, reported by the provider.
    for (int turn = 0; turn < 67; ++turn) {
        fake.enqueue(ollamaAnswer("ok"));
        await(chat->sendMessage("Hi"));
    }
    EXPECT_EQ(chat->getChatStats()["cumulativeTokens"], 1005);
    const auto last = chat->messages().back();
    EXPECT_EQ(last.actionType(), QString("reset"));
    EXPECT_TRUE(
        last.content().startsWith("🧹 **Chat Cleanup Suggested**\n\nToken threshold reached (1005 tokens used)."));
    int notes = 0;
    for (const auto& m : chat->messages()) notes += m.actionType() == QString("reset") ? 1 : 0;
    EXPECT_EQ(notes, 1) << "one token below the threshold adds none";
}

TEST_F(Conversation_AnswerHandling, StepsAndDirectActionsAreHandedOver) {
    rig->useCompatible(provider);
    auto chat = rig->start();
    // The separator lines split the text into two steps. The sequence goes to the step handoff as
    // a whole, so the provider receives no request for it.
    await(chat->sendMessage("++#++[NT:lookup]\nfirst\n++#++\nsecond"));
    ASSERT_EQ(chat->handoffs->stepSequences.size(), 1u);
    EXPECT_EQ(chat->handoffs->stepSequences[0].size(), 2);
    EXPECT_EQ(provider.requestCount(), 0);

    provider.enqueue(streamed("ok"));
    // Both parts between the separators are blank, so no step is left and the text takes the
    // normal path to the model. The number of sequences stays at one and the first request is
    // made.
    await(chat->sendMessage("++#++\n\n++#++\n"));
    EXPECT_EQ(chat->handoffs->stepSequences.size(), 1u) << "all steps empty: a plain prompt";
    EXPECT_EQ(provider.requestCount(), 1);

    chat->handoffs->directAction = norbrel::DirectAction{"list_files", Json::object()};
    await(chat->sendMessage("list my files"));
    EXPECT_EQ(chat->handoffs->directCalls, std::vector<QString>{"list_files"});
}

} // namespace
