// Asking the user before a tool runs, the "/plan" write restriction, and
// running a tool that a stop may abandon.
#include "mcp_ui_core/playground_controller.h"

#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <QFile>

using mcp_core::Json;
using mcp_core::MCPToolResult;
using mcp_core::ToolRiskLevel;
using mcp_ui_core::PlaygroundController;
using mcp_ui_core::ToolApprovalDecision;
using test_support::await;
using test_support::spinUntil;

namespace {

using Playground_ToolApproval = test_support::PlaygroundControllerTest;

// A task left to run on the event loop, its result kept when it ends.
template <class T>
struct Started {
    // Shared with the running coroutine, so the result has a valid place to go even if this object
    // is destroyed before the task ends.
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    bool done() const { return result->has_value(); }
};

// Both parameters are taken by value on purpose: they then live in the coroutine's own frame.
// References would dangle once start() has returned and the task is still suspended.
template <class T>
QCoro::Task<void> keepResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
}

// The returned outer task is dropped. QCoro tasks begin to run when called and carry on without
// their task object, so the code up to the first real wait has already run when this returns. The
// tests rely on that when they look at the pending approval straight away.
template <class T>
Started<T> start(QCoro::Task<T>&& task) {
    Started<T> s;
    keepResult(std::move(task), s.result);
    return s;
}

// An approval that comes back empty means the tool may run; a result is the refusal to hand to the
// model in its place.
QString textOf(const std::optional<MCPToolResult>& r) { return r ? r->text() : QStringLiteral("<runs>"); }

} // namespace

// The check returns nothing when the call is allowed and an error result when it is refused.
TEST_F(Playground_ToolApproval, PlanModeLetsOnlyNotesAndPlansBeChanged) {
    const auto c = loaded();
    const QString refusal =
        "⚠️ **Disallowed in /plan Mode**: Direct modification of source code file \"lib/Main.cc\" is not allowed "
        "in "
        "/plan mode.\nPlease formulate your planned changes inside `tasks.md` or `implementation_plan.md`.\nTo "
        "implement code changes, please ask the user or switch to `/code` mode.";
    struct Case {
        const char* mode;
        const char* tool;
        Json arguments;
        std::optional<QString> refused;
    };
    // File names are compared without regard to case, and calls that name no file pass. In the
    // fs_delete row "path" is used ahead of "file_path": the latter alone would be refused. The
    // terminal tool is not covered by this restriction, and in /code mode the same write passes.
    const std::vector<Case> cases = {
        {"/plan", "fs_write_file", {{"path", "docs/plan"}}, std::nullopt},
        {"/plan", "fs_write_file", {{"file_path", "notes/TASKS.MD"}}, std::nullopt},
        {"/plan", "fs_move", {{"target", "config.YML"}}, std::nullopt},
        {"/plan", "fs_write_file", Json::object(), std::nullopt},
        {"/plan", "fs_write_file", {{"content", "x"}}, std::nullopt},
        {"/plan", "fs_write_file", {{"path", "lib/Main.cc"}}, refusal},
        {"/plan", "fs_delete", {{"file_path", "lib/Main.cc"}, {"path", "docs/plan.md"}}, std::nullopt},
        {"/plan", "terminal_exec", {{"path", "lib/Main.cc"}}, std::nullopt},
        {"/code", "fs_write_file", {{"path", "lib/Main.cc"}}, std::nullopt},
    };
    for (const auto& tc : cases) {
        // Set for each row because all rows share one controller.
        c->setCodingSubMode(tc.mode);
        const auto result = c->checkPlanModeToolRestriction(tc.tool, tc.arguments);
        EXPECT_EQ(result.has_value(), tc.refused.has_value()) << tc.tool << " " << tc.arguments.dump();
        // Guards the two dereferences; a mismatch has already been reported by the check above.
        if (result && tc.refused) {
            EXPECT_TRUE(result->isError());
            EXPECT_EQ(result->text(), *tc.refused);
        }
    }
}

TEST_F(Playground_ToolApproval, TheUsersAnswers) {
    const auto c = loaded();
    // Marks a turn as running by hand, since no message is sent here.
    c->_setIsGenerating(true);

    // Read tools run unasked by default; network tools wait for the user.
    EXPECT_EQ(await(c->_requestToolApproval("fs_read_file", Json::object(), ToolRiskLevel::read)), std::nullopt);
    EXPECT_FALSE(c->pendingToolApproval());
    {
        // No risk level is passed, so the controller works it out from the tool name and arrives
        // at network.
        auto network = start(c->_requestToolApproval("web_search", Json::object(), std::nullopt));
        ASSERT_TRUE(c->pendingToolApproval());
        EXPECT_EQ(c->pendingToolApproval()->riskLevel, ToolRiskLevel::network);
        c->respondToToolApproval(ToolApprovalDecision::deny);
        ASSERT_TRUE(spinUntil([&] { return network.done(); }));
        // The first star opens the shared pointer and the second the kept result. What remains is
        // the approval's own optional, which is what textOf() expects.
        EXPECT_EQ(textOf(**network.result), "Tool execution of \"web_search\" was REJECTED by user.");
        EXPECT_FALSE(c->pendingToolApproval());
    }

    struct Case {
        ToolApprovalDecision answer;
        QString outcome;
    };
    // The order matters: alwaysAccept has to be last, because it approves write tools from then
    // on, and "echo" counts as write. Placed earlier, the next row would find no pending approval.
    const std::vector<Case> cases = {
        {ToolApprovalDecision::deny, "Tool execution of \"echo\" was REJECTED by user."},
        {ToolApprovalDecision::accept, "<runs>"},
        {ToolApprovalDecision::alwaysAccept, "<runs>"},
    };
    for (const auto& tc : cases) {
        auto asked = start(c->_requestToolApproval("echo", Json{{"message", "hi"}}, std::nullopt));
        ASSERT_TRUE(c->pendingToolApproval());
        EXPECT_EQ(c->pendingToolApproval()->toolName, "echo");
        EXPECT_EQ(c->pendingToolApproval()->riskLevel, ToolRiskLevel::write);
        EXPECT_EQ(c->pendingToolApproval()->arguments, (Json{{"message", "hi"}}));
        c->respondToToolApproval(tc.answer);
        // Sent before the event loop has run. If it could replace the first answer, the two
        // accepting rows would end in a rejection.
        c->respondToToolApproval(ToolApprovalDecision::deny); // a second answer changes nothing
        ASSERT_TRUE(spinUntil([&] { return asked.done(); }));
        EXPECT_EQ(textOf(**asked.result), tc.outcome);
        EXPECT_FALSE(c->pendingToolApproval());
    }

    // Always Allow was given for a write tool: the file says so and writes run unasked.
    QFile file(home.file(".norbrel/permissions.yaml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The line breaks on both sides make this match the whole line, not part of a longer key or
    // value.
    EXPECT_TRUE(file.readAll().contains("\nauto_approve_write: true\n"));
    EXPECT_TRUE(c->toolPermissions().autoApproveWrite());
    // The caller passes read, but that does not lower the level of a tool known to write: with
    // fresh permissions the same call has to ask, as the stop test below shows. It runs unasked
    // here because writes are now allowed.
    EXPECT_EQ(await(c->_requestToolApproval("fs_write_file", Json::object(), ToolRiskLevel::read)), std::nullopt);
    EXPECT_FALSE(c->pendingToolApproval());
    // The write approval does not extend to running commands, and passing read does not help here
    // either. The request is answered afterwards so that no coroutine is left waiting when the
    // test ends.
    auto execute = start(c->_requestToolApproval("terminal_exec", Json::object(), ToolRiskLevel::read));
    EXPECT_TRUE(c->pendingToolApproval()) << "execute still asks";
    c->respondToToolApproval(ToolApprovalDecision::accept);
    ASSERT_TRUE(spinUntil([&] { return execute.done(); }));
}

TEST_F(Playground_ToolApproval, AStopDeniesThePendingApprovalAndEndsTheRunningTool) {
    const auto c = loaded();
    auto tool = std::make_shared<test_support::NamedTool>("fs_write_file");
    const auto runTool = [tool]() { return tool->execute(Json::object()); };

    // No turn runs: a stop does nothing.
    c->cancelGeneration();
    EXPECT_FALSE(c->cancelRequested());

    c->_setIsGenerating(true);
    auto asked = start(c->_requestToolApproval(tool->name(), Json::object(), ToolRiskLevel::read));
    ASSERT_TRUE(c->pendingToolApproval());
    // A later increase shows that listeners are told about the stop, so a view can take the
    // approval card away.
    const int before = notifications;
    c->cancelGeneration();
    EXPECT_FALSE(c->pendingToolApproval()) << "the card goes away at once";
    EXPECT_GT(notifications, before);
    // The pending entry is gone at once, but the coroutine that waited for it needs the event loop
    // to resume and deliver the denial.
    ASSERT_TRUE(spinUntil([&] { return asked.done(); }));
    EXPECT_EQ(textOf(**asked.result), "Tool execution of \"fs_write_file\" was REJECTED by user.");

    // After the stop nothing more starts.
    EXPECT_EQ(await(c->_executeToolWithCancellation(runTool)).text(), "Execution cancelled by user.");
    EXPECT_EQ(tool->calls, 0);

    // A stop while a tool runs ends the wait; what the tool brings later is dropped.
    c->_setIsGenerating(true);
    // Holds the tool open until the test posts to it, so the stop is sure to arrive while the tool
    // is running.
    auto gate = std::make_shared<mcp_core::Wakeup>();
    bool finished = false;
    auto running = start(c->_executeToolWithCancellation([gate, &finished]() -> QCoro::Task<MCPToolResult> {
        auto woken = mcp_core::waitForWakeup(gate.get(), std::chrono::milliseconds(-1));
        co_await woken;
        finished = true;
        co_return MCPToolResult::text("late");
    }));
    test_support::spinFor(100); // a few stop checks pass while the tool runs
    EXPECT_FALSE(running.done());
    c->cancelGeneration();
    ASSERT_TRUE(spinUntil([&] { return running.done(); }));
    // The caller gets the cancellation text although the tool itself is still suspended at its
    // gate.
    EXPECT_EQ((*running.result)->text(), "Execution cancelled by user.");
    // Lets the abandoned tool finish before the test returns. It writes to the local variable
    // "finished" by reference and would otherwise be left suspended with a reference to a variable
    // that is gone.
    gate->post();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
}

TEST_F(Playground_ToolApproval, AFinishedToolReturnsAtOnceAndAFailureBecomesAnErrorResult) {
    const auto c = loaded();
    c->_setIsGenerating(true);
    auto gate = std::make_shared<mcp_core::Wakeup>();
    bool started = false;
    auto running = start(c->_executeToolWithCancellation([gate, &started]() -> QCoro::Task<MCPToolResult> {
        started = true;
        auto woken = mcp_core::waitForWakeup(gate.get(), std::chrono::milliseconds(-1));
        co_await woken;
        co_return MCPToolResult::text("done");
    }));
    // True without running the event loop: the tool is started directly within the call, not
    // scheduled for later.
    ASSERT_TRUE(started);
    test_support::spinFor(60); // the waiting side is between two stop checks now
    ASSERT_FALSE(running.done());
    // Only posted events run from here on, no timer: a wait that relied on
    // its next stop check would not end.
    gate->post();
    // Several rounds are allowed because the result may pass through more than one posted event on
    // its way back. Timers do not fire in sendPostedEvents(), so only a direct wake-up can end the
    // loop with a result.
    for (int i = 0; i < 5 && !running.done(); ++i) QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(running.done());
    EXPECT_EQ((*running.result)->text(), "done");

    // The co_return after the throw is never reached but is needed: it makes the lambda a
    // coroutine, so the exception travels through the task and not out of the call itself. The
    // caller sees no exception, just an error result with the what() text after a fixed prefix.
    const auto failed = await(c->_executeToolWithCancellation([]() -> QCoro::Task<MCPToolResult> {
        throw std::runtime_error("broken");
        co_return MCPToolResult();
    }));
    EXPECT_TRUE(failed.isError());
    EXPECT_EQ(failed.text(), "Tool error: Exception: broken");
}
