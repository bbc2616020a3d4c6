// Requests of a conversation beyond a single plain turn: a prepared message
// with "<reset>", the stop after a tool call, a forced turn without tools,
// the user's position for text tool calls, and the corrections and forced
// calls that answer a refusal.
#include "tests/norbrel/services/conversation/conversation_fixtures.h"

#include "norbrel/services/settings/data_sources_settings_service.h"

#include "tests/support/keyring_session.h"

#include "mcp_core/utils/clock.h"

#include <gtest/gtest.h>

using namespace conversation_fixtures;
using norbrel::ChatServiceOptions;
using norbrel::ProcessingType;
using norbrel_api::ChatRole;
using test_support::await;
using test_support::FakeLlmProvider;
using test_support::FakeResponse;
namespace openai = test_support::openai;

namespace {

FakeResponse streamed(const std::string& content, std::vector<openai::ToolCall> calls = {}) {
    openai::Reply reply;
    reply.content = content;
    reply.toolCalls = std::move(calls);
    return openai::streamResponse(openai::streamChunks(reply));
}

FakeResponse ollamaText(const std::string& content) {
    test_support::ollama::Reply reply;
    reply.content = content;
    return test_support::ollama::streamResponse(test_support::ollama::streamLines(reply));
}

QString lastAssistant(const ChatService& service) {
    for (auto it = service.messages().rbegin(); it != service.messages().rend(); ++it)
        if (it->role() == ChatRole::assistant) return it->content();
    return {};
}

// A conversation whose tool loop adds a tool message and goes on with the
// next turn, as the real loop does, and whose next turn may be forced.
class LoopingChat : public RecordingChat {
public:
    using ChatService::_forcedNoToolHintNextTurn;
    using ChatService::_forceNoToolCallsNextTurn;
    using RecordingChat::RecordingChat;

protected:
    QCoro::Task<void> _handleToolCalls(LLMResponse response) override {
        handoffs->toolCalls.push_back(response);
        _addMessage(_newMessage("Called tool: lookup\nArguments: {}", ChatRole::tool));
        co_await _processLLMResponse();
    }
};

struct RequestTest : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    void SetUp() override { mcp_core::Clock::setInstance(clock); }
    void TearDown() override {
        if (chat) chat->dispose();
        rig.reset();
        mcp_core::Clock::resetInstance();
    }
    std::shared_ptr<LoopingChat> startLooping(ChatServiceOptions options = {}) {
        chat = ChatService::create<LoopingChat>(rig->gateway, rig->location, rig->manager, std::move(options));
        return chat;
    }

    llm_test::GatewayEnvironment env;
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
    FakeLlmProvider provider;
    std::unique_ptr<ChatRig> rig = std::make_unique<ChatRig>();
    std::shared_ptr<LoopingChat> chat;
};

using Conversation_ChatRequests = RequestTest;

TEST_F(Conversation_ChatRequests, APreparedMessageLosesItsResetMarkerAndKeepsItsFields) {
    rig->useCompatible(provider);
    auto service = rig->start();
    const auto prepared = message(ChatRole::user, "Describe this <reset>").withActionType(QString("from_editor"));
    provider.enqueue(streamed("A picture"));
    await(service->sendChatMessage(prepared));
    const auto users = rig->ofRole(ChatRole::user);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].content(), "Describe this");
    EXPECT_EQ(users[0].id(), prepared.id());
    EXPECT_EQ(users[0].actionType(), QString("from_editor"));
    EXPECT_EQ(lastAssistant(*service), "A picture");

    provider.enqueue(streamed("Fresh"));
    await(service->sendMessage("Next"));
    EXPECT_TRUE(rig->ofRole(ChatRole::user).size() == 1u) << "the reset ran before the next request";
}

TEST_F(Conversation_ChatRequests, StopAfterToolCallEndsTheRequestWithoutAnotherModelCall) {
    rig->useCompatible(provider);
    rig->setTools(toolsNamed({"lookup"}));
    auto looping = startLooping(ChatServiceOptions{.stopAfterToolCall = true});
    provider.enqueue(streamed("", {{"call_1", "lookup", R"({"q":"x"})"}}));
    await(looping->sendMessage("Look it up"));
    EXPECT_EQ(provider.requestCount(), 1);
    EXPECT_EQ(looping->messages().back().role(), ChatRole::tool);
    EXPECT_EQ(looping->processingType(), ProcessingType::none);
}

TEST_F(Conversation_ChatRequests, AForcedTurnSendsNoToolsAndItsHintLast) {
    rig->useCompatible(provider);
    rig->setTools(toolsNamed({"lookup"}));
    auto looping = startLooping();
    provider.enqueue(streamed("", {{"call_1", "lookup", R"({"q":"x"})"}}));
    provider.enqueue(streamed("Summary"));
    // The tool loop asks for the next turn without tools.
    const int listener = looping->messageAddedStream().listen([&](const norbrel_api::ChatMessage& m) {
        if (m.role() == ChatRole::tool) {
            looping->_forceNoToolCallsNextTurn = true;
            looping->_forcedNoToolHintNextTurn = QString("Answer from the results now.");
        }
    });
    await(looping->sendMessage("Look it up"));
    looping->messageAddedStream().cancel(listener);
    ASSERT_EQ(provider.requestCount(), 2);
    const auto body = provider.lastJson();
    EXPECT_FALSE(body.contains("tools")) << body.dump();
    EXPECT_EQ(body["messages"].back()["role"], "user");
    EXPECT_EQ(body["messages"].back()["content"], "Answer from the results now.");
    EXPECT_FALSE(looping->_forceNoToolCallsNextTurn) << "the flag is taken by the turn";
    EXPECT_EQ(lastAssistant(*looping), "Summary");
    for (const auto& m : looping->messages()) EXPECT_NE(m.content(), "Answer from the results now.");
}

TEST_F(Conversation_ChatRequests, TheUserPositionIsSentOnlyForTextToolCalls) {
    await(norbrel::DataSourcesSettingsService::instance().saveLocation(48.137154, 11.576124));
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native);
        ChatRig local;
        FakeLlmProvider fake{"/api/chat"};
        local.useOllama(fake, "llama3.1:70b", native);
        local.setTools(toolsNamed({"get_current_location", "other"}));
        auto service = local.start();
        fake.enqueue(ollamaText("Near you"));
        await(service->sendMessage("What is near me?"));
        const auto sent = fake.lastJson()["messages"];
        const bool hasPosition =
            sent.size() > 1 &&
            QString::fromStdString(sent[1]["content"])
                .startsWith("USER LOCATION: The user is currently at coordinates 48.13715, 11.57612. ");
        EXPECT_EQ(hasPosition, !native) << sent.dump();
        EXPECT_EQ(sent[0]["role"], "system");
        for (const auto& m : service->messages()) EXPECT_FALSE(m.content().startsWith("USER LOCATION")) << "sent only";
    }
}

TEST_F(Conversation_ChatRequests, ARefusalIsCorrectedOnceThenAnsweredByAForcedGmailSearch) {
    FakeLlmProvider fake{"/api/chat"};
    rig->useOllama(fake, "llama3.1:70b", true);
    rig->setTools(toolsNamed({"search_gmail", "get_gmail_message"}));
    auto service = rig->start();
    fake.enqueue(ollamaText("I am sorry, I cannot access your emails."));
    fake.enqueue(ollamaText("I am sorry, I cannot access your emails."));
    await(service->sendMessage("Search my emails for invoices"));

    EXPECT_EQ(fake.requestCount(), 2) << "one correction, then no further model call";
    int corrections = 0;
    for (const auto& m : rig->ofRole(ChatRole::system))
        if (m.content().startsWith("CORRECTION: Relevant tools are available in this session.")) ++corrections;
    EXPECT_EQ(corrections, 1);
    ASSERT_EQ(service->handoffs->toolCalls.size(), 1u);
    const auto& forced = service->handoffs->toolCalls[0];
    EXPECT_EQ(forced.finishReason(), "forced_tool_call");
    EXPECT_EQ(forced.content(), "Calling tools to retrieve the requested information...");
    ASSERT_EQ(forced.toolCalls().size(), 1u);
    EXPECT_EQ(forced.toolCalls()[0].name(), "search_gmail");
    EXPECT_EQ(forced.toolCalls()[0].arguments()["includeBody"], true);
    EXPECT_EQ(forced.toolCalls()[0].arguments()["maxResults"], 20);
    EXPECT_FALSE(forced.toolCalls()[0].id().has_value());
}

} // namespace
