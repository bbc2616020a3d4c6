/*
 * Tests the two tools that hand skill names to their owner and turn the owner's answer into a tool
 * result. A call reads the names, answers with an error text if there are none, and otherwise
 * awaits the owner's callback, which suspends before it answers. An exception from the callback,
 * or a name that is not text, becomes a failed result, while a skills value that is no list is
 * raised to the caller. Further tests cover the schema texts and a call that is still running
 * after its tool is gone.
 */
#include "mcp_core/skills/skill_activation_tools.h"
#include "mcp_core/tools/tool_arguments.h"

#include "tests/mcp_core/tools/tool_fixtures.h"
#include "tests/support/coro.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using agent_test::isToolText;
using mcp_core::ActivateSkillsTool;
using mcp_core::DeactivateSkillsTool;
using mcp_core::Json;

namespace {

// Records what the owner was asked and answers after a real suspension.
struct SkillOwner {
    // No value means the callback never ran, which an empty list could not tell apart from a call
    // without names.
    std::optional<QStringList> received;
    bool fail = false;

    // The closure keeps a pointer to this object and to the verb's characters, so both must
    // outlive the tools and their suspended calls.
    mcp_core::SkillNamesCallback callback(const char* verb) {
        return [this, verb](QStringList names) -> QCoro::Task<QString> {
            // Stored before the suspension, so a call that fails afterwards still counts as having
            // reached the owner.
            received = names;
            // After this point the body still reads fail and verb through the closure, which is
            // not copied into the coroutine, so something must keep the closure alive until the
            // call resumes. The names are a by-value parameter and live in the coroutine itself.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            if (fail) throw std::runtime_error("skill registry offline");
            co_return QString::fromLatin1(verb) + QStringLiteral(" skills: ") + names.join(", ");
        };
    }
};

TEST(Agent_SkillTools, ActivateAndDeactivateTable) {
    struct Row {
        bool activate;
        const char* args;
        bool fail;
        const char* text;
        bool isError;
        bool calledBack;
    };
    const Row rows[] = {
        {true, R"({})", false, "No skill names provided to activate.", true, false},
        {true, R"({"skills":null})", false, "No skill names provided to activate.", true, false},
        {true, R"({"skills":[]})", false, "No skill names provided to activate.", true, false},
        {false, R"({"skills":[]})", false, "No skill names provided to deactivate.", true, false},
        // Names reach the owner exactly as written, unknown ones included.
        {true, R"({"skills":[" Web Research","nope"]})", false, "Activated skills:  Web Research, nope", false, true},
        {false, R"({"skills":["web"]})", false, "Deactivated skills: web", false, true},
        {true, R"({"skills":["web"]})", true, "Failed to activate skills: Exception: skill registry offline", true,
         true},
        {false, R"({"skills":["web"]})", true, "Failed to deactivate skills: Exception: skill registry offline", true,
         true},
        // A name that is not text fails inside the guarded run, before the owner hears of it.
        {true, R"({"skills":["web",3]})", false,
         "Failed to activate skills: Exception: Argument \"skills item\": expected text, found integer", true, false},
    };
    for (const auto& row : rows) {
        // A fresh owner for each row keeps names received in one row from counting in the next.
        SkillOwner owner;
        owner.fail = row.fail;
        // The list of available skills does not filter calls: the row with "nope" still reaches
        // the owner although the list holds "web" alone.
        ActivateSkillsTool activate(owner.callback("Activated"), {"web"});
        DeactivateSkillsTool deactivate(owner.callback("Deactivated"));
        // Casting one branch to the base type gives both branches a common type; two unrelated
        // derived types would not compile here.
        mcp_core::McpLocalTool& tool = row.activate ? static_cast<mcp_core::McpLocalTool&>(activate) : deactivate;
        const auto result = test_support::await(tool.execute(Json::parse(row.args)));
        EXPECT_TRUE(isToolText(result, row.text, row.isError)) << row.args;
        EXPECT_EQ(owner.received.has_value(), row.calledBack) << row.args;
    }
}

// The kind of the list is checked outside the guarded part, so the caller sees an exception here.
// A wrong item inside a proper list gives an error text instead, as the table shows.
TEST(Agent_SkillTools, SkillsThatAreNoListAreRaised) {
    SkillOwner owner;
    ActivateSkillsTool activate(owner.callback("Activated"));
    DeactivateSkillsTool deactivate(owner.callback("Deactivated"));
    for (const char* args : {R"({"skills":"web"})", R"({"skills":{"0":"web"}})"}) {
        EXPECT_THROW(test_support::await(activate.execute(Json::parse(args))), mcp_core::ToolArgumentError);
        EXPECT_THROW(test_support::await(deactivate.execute(Json::parse(args))), mcp_core::ToolArgumentError);
    }
    EXPECT_FALSE(owner.received);
}

TEST(Agent_SkillTools, SchemaFollowsTheOwnersList) {
    SkillOwner owner;
    ActivateSkillsTool activate(owner.callback("Activated"), {"web", "sql"});
    EXPECT_EQ(activate.inputSchema().dump(),
              R"({"type":"object","properties":{"skills":{"type":"array","items":{"type":"string"},)"
              R"("description":"List of skill names to activate (Available: web, sql)."}},"required":["skills"]})");
    // The schema is built from the current list, so a later change shows up in both inputSchema
    // and toMCPTool without creating a new tool.
    activate.setAvailableSkills({"web", "sql", "pdf"});
    EXPECT_EQ(activate.toMCPTool().inputSchema()->at("properties").at("skills").at("description"),
              "List of skill names to activate (Available: web, sql, pdf).");
    EXPECT_EQ(activate.toMCPTool().description(),
              QString("Activates one or more dynamic skills into the current agent session. Injects the "
                      "skill instructions and makes all its tools available for subsequent turns."));

    DeactivateSkillsTool deactivate(owner.callback("Deactivated"));
    EXPECT_EQ(deactivate.name(), QString("deactivate_skills"));
    EXPECT_EQ(deactivate.description(),
              QString("Deactivates currently active dynamic skills to free up LLM context window tokens "
                      "when their capabilities are no longer needed."));
    EXPECT_EQ(deactivate.inputSchema().dump(),
              R"({"type":"object","properties":{"skills":{"type":"array","items":{"type":"string"},)"
              R"("description":"List of skill names to deactivate."}},"required":["skills"]})");
    // Both tools count as read-level, although they change which skills are active.
    EXPECT_EQ(activate.riskLevel(), mcp_core::ToolRiskLevel::read);
    EXPECT_EQ(deactivate.riskLevel(), mcp_core::ToolRiskLevel::read);
}

// Destroying the tool must not destroy the callback closure, since the verb is read from it after
// the sleep. The running call therefore needs its own hold on what it uses.
TEST(Agent_SkillTools, CallOutlivesItsTool) {
    SkillOwner owner;
    auto tool = std::make_shared<ActivateSkillsTool>(owner.callback("Activated"));
    // The inner braces make a one-item list. The JSON value is a temporary that ends with this
    // statement, so nothing the call reads after suspending may refer to it.
    auto task = tool->execute(Json{{"skills", {"web"}}});
    tool.reset(); // the owner drops its tool set while the call is suspended
    EXPECT_TRUE(isToolText(test_support::await(std::move(task)), "Activated skills: web", false));
}

} // namespace
