#include "mcp_core/agents/delegate_task_tool.h"
#include "mcp_core/tools/tool_arguments.h"

#include "tests/mcp_core/tools/tool_fixtures.h"
#include "tests/support/coro.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>

using agent_test::isToolText;
using mcp_core::DelegateTaskRequest;
using mcp_core::DelegateTaskTool;
using mcp_core::Json;

namespace {

// Plays the owner of the tool. The callback captures this, so a Delegator has to stay in place and
// outlive each tool and pending call made from it.
struct Delegator {
    // Empty until the callback runs, so the tests also use it to tell whether a call got past
    // argument checking.
    std::optional<DelegateTaskRequest> received;
    bool fail = false;

    DelegateTaskTool::OnDelegate callback() {
        return [this](DelegateTaskRequest request) -> QCoro::Task<QString> {
            // Stored before the sleep and the throw, so a failing delegation still leaves its
            // request behind for the test to see.
            received = request;
            // Suspends for real, so the tool has to await an answer that is not ready when the
            // callback first returns.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            if (fail) throw std::runtime_error("Sub-agent task timed out.");
            co_return QStringLiteral("answer from ") + request.assignee;
        };
    }
};

// Flattens a request into one comparable line. Brackets make blanks and empty strings visible, and
// "none" marks an unset optional: a missing enabledTools prints tools=none, while an empty array
// prints tools=[].
std::string describe(const DelegateTaskRequest& r) {
    std::string s = "assignee=[" + r.assignee.toStdString() + "] task=[" + r.task.toStdString() + "]";
    s += " tools=" + (r.enabledTools ? "[" + r.enabledTools->join(",").toStdString() + "]" : std::string("none"));
    s += " model=" + (r.model ? "[" + r.model->toStdString() + "]" : std::string("none"));
    return s;
}

TEST(Agent_DelegateTaskTool, ArgumentsReachingTheOwner) {
    struct Row {
        const char* args;
        const char* expected;
    };
    // A null assignee counts as absent and becomes "clone", but an empty one is passed on as it
    // is. Spaces survive in assignee and task, whereas the model name is trimmed: " local "
    // arrives as "local" and "   " as no model. The numeric modelOverride raises nothing because
    // "model" is present in that row.
    const Row rows[] = {
        {R"({"task":"find bugs"})", "assignee=[clone] task=[find bugs] tools=none model=none"},
        {R"({"assignee":null,"task":"t"})", "assignee=[clone] task=[t] tools=none model=none"},
        {R"({"assignee":"","task":"t"})", "assignee=[] task=[t] tools=none model=none"},
        {R"({"assignee":" coder ","task":"  spaced  words "})",
         "assignee=[ coder ] task=[  spaced  words ] tools=none model=none"},
        {R"({"task":"t","model":"   "})", "assignee=[clone] task=[t] tools=none model=none"},
        {R"({"task":"t","model":" local "})", "assignee=[clone] task=[t] tools=none model=[local]"},
        {R"({"task":"t","modelOverride":"  fast "})", "assignee=[clone] task=[t] tools=none model=[fast]"},
        {R"({"task":"t","model":null,"modelOverride":"fast"})", "assignee=[clone] task=[t] tools=none model=[fast]"},
        // "modelOverride" is only read when "model" is absent.
        {R"({"task":"t","model":"","modelOverride":"fast"})", "assignee=[clone] task=[t] tools=none model=none"},
        {R"({"task":"t","model":"m","modelOverride":7})", "assignee=[clone] task=[t] tools=none model=[m]"},
        {R"({"task":"t","enabledTools":["fs_find","fs_read_file"]})",
         "assignee=[clone] task=[t] tools=[fs_find,fs_read_file] model=none"},
        {R"({"task":"t","enabledTools":[]})", "assignee=[clone] task=[t] tools=[] model=none"},
    };
    for (const auto& row : rows) {
        // A fresh owner for each row, so a request recorded by an earlier row can't satisfy the
        // next check.
        Delegator owner;
        DelegateTaskTool tool(owner.callback(), {"clone"});
        const auto result = test_support::await(tool.execute(Json::parse(row.args)));
        ASSERT_TRUE(owner.received) << row.args;
        EXPECT_EQ(describe(*owner.received), row.expected) << row.args;
        EXPECT_TRUE(isToolText(result, "answer from " + owner.received->assignee, false)) << row.args;
    }
}

TEST(Agent_DelegateTaskTool, RefusalsAndFailures) {
    struct Row {
        const char* args;
        bool fail;
        const char* text;
        // Whether the callback is expected to have run; true just for the row where the callback
        // itself throws.
        bool calledBack;
    };
    // The row with a blank task and enabledTools of [1] pins the order of checks: the blank task
    // is reported, not the bad item. A bad item inside the array becomes an error result here,
    // unlike an enabledTools value that is no array at all, which raises.
    const Row rows[] = {
        {R"({})", false, "Task description cannot be empty.", false},
        {R"({"assignee":"clone","task":" \n\t "})", false, "Task description cannot be empty.", false},
        {R"({"task":"  ","enabledTools":[1]})", false, "Task description cannot be empty.", false},
        {R"({"task":"t","enabledTools":["a",1]})", false,
         "Failed to execute delegated sub-task: Exception: Argument \"enabledTools item\": expected "
         "text, found integer",
         false},
        {R"({"task":"t"})", true, "Failed to execute delegated sub-task: Exception: Sub-agent task timed out.", true},
    };
    for (const auto& row : rows) {
        Delegator owner;
        owner.fail = row.fail;
        DelegateTaskTool tool(owner.callback());
        EXPECT_TRUE(isToolText(test_support::await(tool.execute(Json::parse(row.args))), row.text, true)) << row.args;
        EXPECT_EQ(owner.received.has_value(), row.calledBack) << row.args;
    }
}

TEST(Agent_DelegateTaskTool, WrongArgumentKindsAreRaised) {
    const char* rows[] = {
        R"({"task":5})",
        R"({"assignee":1,"task":"t"})",
        R"({"task":"t","model":3})",
        R"({"task":"t","modelOverride":["fast"]})",
        R"({"task":"t","enabledTools":"fs_find"})",
        R"({"task":"t","enabledTools":{"a":"b"}})",
    };
    // Here the argument as a whole has the wrong JSON type, so the error leaves the call as an
    // exception and the owner is never reached.
    for (const char* args : rows) {
        Delegator owner;
        DelegateTaskTool tool(owner.callback());
        EXPECT_THROW(test_support::await(tool.execute(Json::parse(args))), mcp_core::ToolArgumentError) << args;
        EXPECT_FALSE(owner.received) << args;
    }
}

TEST(Agent_DelegateTaskTool, SchemaFollowsTheAssigneeList) {
    Delegator owner;
    DelegateTaskTool tool(owner.callback(), {"clone"});
    EXPECT_EQ(tool.name(), QString("delegate_task"));
    EXPECT_EQ(tool.riskLevel(), mcp_core::ToolRiskLevel::execute);
    EXPECT_EQ(tool.description(),
              QString("Delegates an isolated sub-task to a specialized sub-agent or to an isolated clone of "
                      "the current agent. The sub-agent executes with fresh context, performs tools, and "
                      "returns its final synthesized response back to you."));
    // Compared as dumped text, so the order of the keys matters too. The schema lists assignee as
    // required, although execute() accepts a call without it and fills in "clone".
    EXPECT_EQ(
        tool.inputSchema().dump(),
        R"({"type":"object","properties":{)"
        R"("assignee":{"type":"string","description":"Target sub-agent key (e.g. \"clone\", or one of: clone)."},)"
        R"("task":{"type":"string","description":"Clear, detailed instructions and objective for the sub-agent to perform."},)"
        R"("model":{"type":"string","description":"Optional model override for the delegated task (e.g. \"qwen2.5-coder\", \"fast\", \"local\")."},)"
        R"("enabledTools":{"type":"array","items":{"type":"string"},"description":"Optional subset of tool names the sub-agent is permitted to use."}},)"
        R"("required":["assignee","task"]})");

    // The description is built from the current list: after this call "one of: clone" reads "one
    // of: clone, researcher" in the tool's MCP form.
    tool.setAvailableAssignees({"clone", "researcher"});
    EXPECT_EQ(tool.toMCPTool().inputSchema()->at("properties").at("assignee").at("description"),
              "Target sub-agent key (e.g. \"clone\", or one of: clone, researcher).");
}

TEST(Agent_DelegateTaskTool, CallOutlivesItsTool) {
    Delegator owner;
    auto tool = std::make_shared<DelegateTaskTool>(owner.callback());
    auto task = tool->execute(Json{{"task", "t"}, {"assignee", "researcher"}});
    // Drops the test's reference while the call is unfinished, since the callback's sleep has not
    // elapsed. The call must therefore hold what it needs itself and not reach back into the tool;
    // owner stays alive because the callback points to it.
    tool.reset();
    EXPECT_TRUE(isToolText(test_support::await(std::move(task)), "answer from researcher", false));
}

} // namespace
