// Delegation in a run: the sub-agent works in a conversation of its own over
// the step's tools, never with delegate_task, and with only the tools the
// model named; its answer goes back to the delegating model; a sub-agent past
// its limit is stopped.
#include "norbrel/services/runner/task_runner_service.h"

#include "tests/norbrel/services/runner/run_fixtures.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using run_test::agent;
using run_test::Json;
using run_test::reply;
using run_test::RunRig;

namespace {

// Reads the names from the request as sent to the model, in their order there. A request without a
// tools member gives an empty list.
QStringList toolNames(const Json& request) {
    QStringList names;
    for (const auto& t : request.value("tools", Json::array()))
        names << QString::fromStdString(t["function"].value("name", std::string()));
    return names;
}

// Takes the content of the first message without looking at its role, and gives an empty string
// when there are no messages.
std::string systemText(const Json& request) {
    const auto& messages = request["messages"];
    return messages.empty() ? std::string() : messages[0].value("content", std::string());
}

class Runner_Delegation : public ::testing::Test {
protected:
    // The key "writer" is what the scripted delegate_task calls give as assignee; id and name
    // differ from it, if just by case for the name.
    norbrel_api::Agent delegating() {
        norbrel_api::SubAgentConfig::Options writer;
        writer.id = QStringLiteral("s1");
        writer.key = QStringLiteral("writer");
        writer.name = QStringLiteral("Writer");
        writer.systemPrompt = QStringLiteral("You write one line.");
        norbrel_api::Agent::Options o;
        o.enableDelegation = true;
        o.subAgents = {norbrel_api::SubAgentConfig(writer)};
        return agent("A", "Get it written", o);
    }
    RunRig rig;
};

} // namespace

TEST_F(Runner_Delegation, TheSubAgentGetsTheNamedToolsWithoutDelegationAndAnswersTheCaller) {
    const auto t = run_test::task("d1", {delegating()});
    // The six replies are used strictly in order across both runs: three for d1 (the delegating
    // call, the sub-agent, the final answer), then three for d2. One request more or less in the
    // first run would shift all the replies of the second.
    rig.provider.enqueue(reply(
        "",
        {{"c1", "delegate_task", R"({"assignee":"writer","task":"write a line","enabledTools":["recall_memory"]})"}}));
    rig.provider.enqueue(reply("the line"));       // the sub-agent
    rig.provider.enqueue(reply("Done: the line")); // the delegating agent again
    rig.provider.enqueue(reply("", {{"c2", "delegate_task", R"({"assignee":"clone","task":"think alone"})"}}));
    rig.provider.enqueue(reply("the clone's thought"));
    rig.provider.enqueue(reply("Done twice"));
    const auto t2 = run_test::task("d2", {delegating()});

    EXPECT_EQ(rig.run(t).output, "Done: the line");
    const auto requests = rig.provider.requests();
    ASSERT_EQ(requests.size(), 3u);
    const Json first = requests[0].json(), sub = requests[1].json(), back = requests[2].json();
    EXPECT_TRUE(toolNames(first).contains("delegate_task"));
    // An exact list, not a contains check: naming one tool must shut out the others, delegate_task
    // among them.
    EXPECT_EQ(toolNames(sub), QStringList({"recall_memory"}));
    EXPECT_NE(systemText(sub).find("You write one line."), std::string::npos) << systemText(sub);
    // The task argument becomes the sub-agent's user prompt as it stands; index 1 is the second
    // request, the sub-agent's own.
    EXPECT_EQ(run_test::userPrompts(rig.provider)[1], "write a line");
    EXPECT_NE(back.dump().find("the line"), std::string::npos);

    rig.run(t2); // what the clone's conversation makes of its answer is not under test here
    // Requests 0 to 2 belong to d1 and 3 is d2's delegating call, so the clone's request is number
    // 4.
    const Json clone = rig.provider.requests()[4].json();
    // The clone call names no enabledTools, so the step's tools stay on offer, store_memory for
    // one. Delegation is still taken out, which keeps a clone from delegating further.
    EXPECT_FALSE(toolNames(clone).contains("delegate_task"));
    EXPECT_TRUE(toolNames(clone).contains("store_memory"));
    EXPECT_NE(systemText(clone).find("You are an autonomous sub-agent (clone) tasked with: think alone\nExecute tools "
                                     "directly to accomplish this goal"),
              std::string::npos)
        << systemText(clone);
}

TEST_F(Runner_Delegation, ASubAgentPastItsLimitIsStoppedAndTheCallerToldWhy) {
    const auto t = run_test::task("d3", {delegating()});
    rig.provider.enqueue(reply("", {{"c1", "delegate_task", R"({"assignee":"writer","task":"take forever"})"}}));
    // The sub-agent's request is held open, so its limit is the one thing that can end it. No
    // third reply is queued for the caller.
    rig.provider.enqueueHang();
    // Starts from the rig's options so that nothing but the sub-agent's limit differs from the
    // other runs.
    auto options = rig.options();
    options.subAgentLimit = 500ms;
    // The error result is what the step's conversation ends with.
    const auto result = rig.run(t, std::nullopt, options);
    EXPECT_TRUE(
        result.output.contains("Failed to execute delegated sub-task: TimeoutException: Sub-agent task timed out."))
        << result.output.toStdString();
    // Reporting the timeout is not enough: the request to the model has to be closed as well, or
    // it would go on after the run.
    EXPECT_TRUE(rig.provider.server().waitForClosedConnections(1, 10000)) << "the sub-agent's request was not aborted";
}
