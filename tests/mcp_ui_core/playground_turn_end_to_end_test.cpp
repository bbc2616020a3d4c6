// A whole playground session over the application's storage: a model profile
// at a scripted provider, the MCP reference server over stdio, approvals
// answered as a user would, the conversation saved and restored by a later
// controller that calls the server again through a new process.

#include "mcp_ui_core/playground_controller.h"

#include "norbrel/models/session_data.h"
#include "norbrel/services/storage/session_service.h"
#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/mcp_ui_core/playground_storage_fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

using mcp_core::ChatRole;
using mcp_core::MessageType;
using mcp_ui_core::PlaygroundController;
using mcp_ui_core::ToolApprovalDecision;
using test_support::await;
namespace openai = test_support::openai;

namespace {

class Playground_Session : public test_support::PlaygroundRealStorageTest {
protected:
    mcp_core::LlmConfig config() const {
        mcp_core::LlmConfig::Fields f;
        f.id = "fake-profile";
        f.name = "Fake";
        f.provider = mcp_core::LlmProvider::openaiCompatible;
        f.model = "fake-model";
        f.baseUrl = fake.url("/v1");
        return mcp_core::LlmConfig(f);
    }
    void echoCall(const std::string& id, const std::string& message) {
        openai::Reply reply;
        reply.toolCalls = {{id, "echo", R"({"message":")" + message + R"("})"}};
        fake.enqueue(openai::completionResponse(reply));
    }
    void answer(const std::string& text) { fake.enqueue(openai::completionResponse({text})); }

    // Answers every approval the controller asks with `decision`; counts the questions.
    mcp_core::McpChangeNotifier::Listener answering(PlaygroundController& c, ToolApprovalDecision decision) {
        return c.addListener([&c, decision, this] {
            if (!c.pendingToolApproval() || c.pendingToolApproval()->completion.isCompleted()) return;
            ++asked;
            lastAskedTool = c.pendingToolApproval()->toolName;
            c.respondToToolApproval(decision);
        });
    }
    QString lastToolMessageOfRequest(int i) const {
        const auto body = fake.requests().at(i).json();
        for (auto it = body["messages"].rbegin(); it != body["messages"].rend(); ++it)
            if ((*it)["role"] == "tool") return QString::fromStdString((*it)["content"].get<std::string>());
        return {};
    }

    test_support::FakeLlmProvider fake;
    int asked = 0;
    QString lastAskedTool;
};

} // namespace

TEST_F(Playground_Session, ApprovedCallsReachTheServerAndARestoredSessionCallsItAgain) {
    REQUIRE_SERVER_EVERYTHING();
    auto c = controller();
    await(c->updateLlmConfig(config()));
    await(c->addServer(test_support::localEverything()));
    ASSERT_TRUE(c->enabledTools().contains("echo"));

    // Accept: the call runs and the model reads the server's answer.
    auto listener = answering(*c, ToolApprovalDecision::accept);
    echoCall("e1", "hello");
    answer("The server said hello.");
    await(c->sendMessage("Echo hello"));
    c->removeListener(listener);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(lastAskedTool, QString("echo"));
    ASSERT_EQ(fake.requestCount(), 2);
    EXPECT_EQ(lastToolMessageOfRequest(1), QString("Echo: hello"));
    EXPECT_EQ(c->messages().back().content(), QString("The server said hello."));

    // Deny: the model reads the rejection.
    listener = answering(*c, ToolApprovalDecision::deny);
    echoCall("e2", "secret");
    answer("Understood.");
    await(c->sendMessage("Echo secret"));
    c->removeListener(listener);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(lastToolMessageOfRequest(3), QString("Tool execution of \"echo\" was REJECTED by user."));

    // Always Allow is written to the permission file; the next call runs unasked.
    listener = answering(*c, ToolApprovalDecision::alwaysAccept);
    echoCall("e3", "always");
    answer("Done.");
    await(c->sendMessage("Echo always"));
    c->removeListener(listener);
    EXPECT_EQ(asked, 3);
    QFile permissions(home.file(".norbrel/permissions.yaml"));
    ASSERT_TRUE(permissions.open(QIODevice::ReadOnly));
    EXPECT_TRUE(permissions.readAll().contains("\nauto_approve_write: true\n"));
    listener = answering(*c, ToolApprovalDecision::deny);
    echoCall("e4", "unasked");
    answer("Done again.");
    await(c->sendMessage("Echo unasked"));
    c->removeListener(listener);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(lastToolMessageOfRequest(7), QString("Echo: unasked"));

    // Save the conversation, end the controller and its server.
    norbrel::SessionService sessions(store);
    norbrel::SessionData::Fields fields;
    fields.id = "s1";
    fields.messages = c->messages();
    const QString path = await(sessions.saveSession(norbrel::SessionData(fields), home.file("session.json")));
    c->dispose();
    c.reset();
    ASSERT_TRUE(serverProcessesGone()) << "no process of the server's group is left";

    // A later controller restores the server and its tools, and the saved conversation.
    auto later = controller();
    await(later->updateLlmConfig(config()));
    ASSERT_EQ(later->servers().size(), 1u);
    EXPECT_TRUE(later->enabledTools().contains("echo"));
    EXPECT_TRUE(test_support::names(later->externalTools()).contains("echo"));
    const norbrel::SessionData restored = await(sessions.loadSession(path));
    later->loadMessages(restored.fields().messages);
    const auto& messages = later->messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[1].type(), MessageType::toolCall);
    EXPECT_EQ(messages[1].id(), QString("e1"));
    EXPECT_EQ(messages[1].toolName(), std::optional<QString>("echo"));
    EXPECT_EQ(messages[1].toolArguments(), mcp_core::Json({{"message", "hello"}}));
    EXPECT_EQ(messages[2].role(), ChatRole::tool);
    EXPECT_EQ(messages[2].content(), QString("Echo: hello"));
    ASSERT_TRUE(messages[2].toolResult());
    EXPECT_EQ(messages[2].toolResult()->text(), QString("Echo: hello"));

    // A further turn reaches the server through a new process (writes stay allowed).
    echoCall("e5", "again");
    answer("Back again.");
    const int before = fake.requestCount();
    await(later->sendMessage("Echo again"));
    EXPECT_EQ(fake.requestCount(), before + 2);
    EXPECT_EQ(lastToolMessageOfRequest(before + 1), QString("Echo: again"));
    EXPECT_EQ(serverProcesses(), 1);
    later->dispose();
    later.reset();
    EXPECT_TRUE(serverProcessesGone());
}
