// The agent sections' rules without a widget: the routing graph over small
// lists of agents, the schedule checks, the model-settings picks and the keys
// of quick-added sub-agents.
#include "norbrel/screens/workflow_edit/agent_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace norbrel;
using namespace norbrel::agent_rules;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::SubAgentConfig;

namespace {

// Only a planned agent gets an execution plan. For the others the option stays unset, which is
// what marks an agent without its own schedule.
Agent agent(const char* id, bool planned = false) {
    Agent::Options o;
    if (planned) o.executionPlan = ExecutionPlan(QStringLiteral("0 7 * * *"));
    return Agent(QString::fromLatin1(id), QString::fromLatin1(id).toUpper(), QString(), o);
}

// The counter is static, so ids run on through the whole test program and depend on which tests
// ran before. Tests therefore read an id back from the edge instead of writing it out.
Edge edge(const char* from, const char* op, const char* to) {
    static int n = 0;
    return Edge(QStringLiteral("e%1").arg(++n), QString::fromLatin1(from), QStringLiteral("task_result"),
                QString::fromLatin1(op), QString(), QString::fromLatin1(to));
}

QStringList ids(const std::vector<Agent>& agents, const std::vector<int>& indices) {
    QStringList out;
    for (int i : indices) out << agents[static_cast<std::size_t>(i)].id();
    return out;
}

// The count sits behind a shared pointer, so copies of the returned function go on counting
// together instead of each repeating new1. Another call of counter() starts over.
std::function<QString()> counter() {
    auto n = std::make_shared<int>(0);
    return [n] { return QStringLiteral("new%1").arg(++*n); };
}

// The edges are (source, operator, target) triples, current is an index into agents, and offered
// holds the expected ids in list order. The name ends up in the test's name, so it must be unique.
struct TargetCase {
    const char* name;
    std::vector<const char*> agents;
    std::vector<std::tuple<const char*, const char*, const char*>> edges;
    int current;
    QStringList offered;
};

class Ui_RoutingGraph : public ::testing::TestWithParam<TargetCase> {};

} // namespace

// An agent without an edge passes on to the next one in the list, so list order alone already
// makes a route. In chainNoEdgesLast a leads to b and b to c, which leaves nothing to offer c; in
// chainNoEdgesFirst nobody leads to a, so b and c are both open to it.
TEST_P(Ui_RoutingGraph, OffersOnlyAgentsThatCannotReachTheCurrentOne) {
    const TargetCase& c = GetParam();
    std::vector<Agent> agents;
    for (const char* id : c.agents) agents.push_back(agent(id));
    std::vector<Edge> edges;
    for (const auto& [from, op, to] : c.edges) edges.push_back(edge(from, op, to));
    // An edge replaces the step to the next agent. In routedAroundMiddle a jumps to c and no
    // longer reaches b, so b may pick a. In stopFirstEndsThePath the stop edge stands before the
    // llm_eval edge to b, and the later edge is not followed. In cycleInDataTerminates a and b
    // lead to each other and never to c; the search has to end on such a loop and offer both.
    EXPECT_EQ(ids(agents, targetsFor(agents, edges, c.current)), c.offered);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, Ui_RoutingGraph,
    ::testing::Values(
        TargetCase{"chainNoEdgesLast", {"a", "b", "c"}, {}, 2, {}},
        TargetCase{"chainNoEdgesFirst", {"a", "b", "c"}, {}, 0, {"b", "c"}},
        TargetCase{"routedAroundMiddle", {"a", "b", "c"}, {{"a", "sequential", "c"}}, 1, {"a", "c"}},
        TargetCase{"stopFirstEndsThePath", {"a", "b"}, {{"a", "stop", ""}, {"a", "llm_eval", "b"}}, 1, {"a"}},
        TargetCase{"branchesReach", {"a", "b", "c"}, {{"a", "llm_eval", "b"}, {"a", "llm_eval", "c"}}, 2, {"b"}},
        TargetCase{"alwaysCountsAsRoute", {"a", "b"}, {{"a", "always", "b"}}, 1, {}},
        TargetCase{"cycleInDataTerminates",
                   {"a", "b", "c"},
                   {{"a", "sequential", "b"}, {"b", "sequential", "a"}},
                   2,
                   {"a", "b"}},
        TargetCase{"implicitNextTakenByRoute", {"a", "b", "c"}, {{"c", "sequential", "b"}}, 0, {"b", "c"}},
        TargetCase{"loneAgent", {"a"}, {}, 0, {}},
        TargetCase{"stopEndsTheImplicitChain", {"a", "b", "c"}, {{"b", "stop", ""}}, 2, {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ui_RoutingRules, PickingTargetsKeepsOneSourceAndRemovesOnlyRoutedSchedules) {
    // A routes to C; B picks C: A's edge goes, A then shows the default.
    std::vector<Agent> agents{agent("a"), agent("b"), agent("c", true)};
    std::vector<Edge> edges{edge("a", "sequential", "c")};
    // The pick writes an edge with a target at once. A routes to C and so does not reach B, which
    // puts A first on B's offer.
    ASSERT_TRUE(pickMode(agents, edges, 1, RoutingMode::sequential, counter()));
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[1].targetAgentId(), "a"); // the first offered agent
    // C may have one source only, so giving it to B drops A's edge and two edges become one.
    ASSERT_TRUE(pickTarget(agents, edges, 1, edges[1].id(), QStringLiteral("c")));
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].sourceAgentId(), "b");
    EXPECT_EQ(modeOf(edges, QStringLiteral("a")), RoutingMode::defaultNext);
    EXPECT_FALSE(agents[2].executionPlan()) << "a routed agent after the first runs on no own schedule";
    EXPECT_FALSE(isSchedulingEnabled(agents, edges, 2));
    EXPECT_TRUE(isSchedulingEnabled(agents, edges, 1));
}

TEST(Ui_RoutingRules, AModePickKeepsThePickersAndTheFirstAgentsPlan) {
    std::vector<Agent> agents{agent("a", true), agent("b", true), agent("c")};
    std::vector<Edge> edges;
    // B routes to A (A is not upstream of B once B stops being reached by A).
    edges.push_back(edge("a", "stop", ""));
    // The stop edge keeps A from running on into B. Without it A would be upstream of B and not on
    // offer, and the later pick of A as target would be refused.
    ASSERT_TRUE(pickMode(agents, edges, 1, RoutingMode::conditional, counter()));
    EXPECT_TRUE(agents[1].executionPlan()) << "the picking agent keeps its plan";
    // A is planned and becomes a routed agent here, just as C did when it lost its plan in the
    // test above. Being first in the list is what spares it.
    ASSERT_TRUE(pickTarget(agents, edges, 1, edges.back().id(), QStringLiteral("a")));
    EXPECT_TRUE(agents[0].executionPlan()) << "the first agent's plan is the task's";
    ASSERT_TRUE(pickMode(agents, edges, 0, RoutingMode::none, counter()));
    EXPECT_TRUE(agents[0].executionPlan());
    EXPECT_EQ(modeOf(edges, QStringLiteral("a")), RoutingMode::none);
}

TEST(Ui_RoutingRules, WithoutATargetNoEdgeIsWrittenAndNoSelfLoopAppears) {
    std::vector<Agent> agents{agent("a")};
    std::vector<Edge> edges;
    EXPECT_FALSE(pickMode(agents, edges, 0, RoutingMode::sequential, counter()));
    EXPECT_FALSE(pickMode(agents, edges, 0, RoutingMode::conditional, counter()));
    EXPECT_FALSE(addBranch(agents, edges, 0, counter()));
    EXPECT_TRUE(edges.empty());
    // A target not on offer (itself, or upstream) is refused too.
    agents.push_back(agent("b"));
    EXPECT_FALSE(pickMode(agents, edges, 1, RoutingMode::sequential, counter()));
    EXPECT_TRUE(edges.empty()) << "a is upstream of b through the list order";
    ASSERT_TRUE(pickMode(agents, edges, 0, RoutingMode::sequential, counter()));
    EXPECT_FALSE(pickTarget(agents, edges, 0, edges[0].id(), QStringLiteral("a")));
    EXPECT_EQ(edges[0].targetAgentId(), "b");
}

TEST(Ui_RoutingRules, TheImplicitNextAgentStopsAtOneWithItsOwnSchedule) {
    const std::vector<Agent> agents{agent("a"), agent("b", true), agent("c")};
    EXPECT_EQ(implicitNext(agents, 0), std::nullopt);
    // Only the following agent's plan counts: A stops because B has one, while B goes on to C
    // although B itself is planned.
    EXPECT_EQ(implicitNext(agents, 1), 2);
    EXPECT_EQ(implicitNext(agents, 2), std::nullopt);
}

TEST(Ui_AgentScheduleRules, CronAndNumberChecks) {
    struct Case {
        const char* cron;
        const char* retries;
        const char* delay;
        std::optional<ScheduleProblem> problem;
    };
    // An empty cron text and @manual both pass, since having no time is a valid choice. A step of
    // 0 is refused although it has the shape of a cron field. A text that is no number, such as
    // two, reports the same problem as a negative one, and 1.5 fails because the delay takes whole
    // numbers.
    const Case cases[] = {
        {"0 9 * * 1-5", "2", "15", std::nullopt},
        {"", "3", "15", std::nullopt},
        {"@manual", "0", "0", std::nullopt},
        {"*/15 * * * *", "3", "15", std::nullopt},
        {"every day", "3", "15", ScheduleProblem::invalidCron},
        {"*/0 * * * *", "3", "15", ScheduleProblem::invalidCron},
        {"0 8 * * *", "-1", "15", ScheduleProblem::negativeRetries},
        {"0 8 * * *", "two", "15", ScheduleProblem::negativeRetries},
        {"0 8 * * *", "3", "1.5", ScheduleProblem::negativeDelay},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkSchedule({QString::fromLatin1(c.cron), QString(), QString::fromLatin1(c.retries),
                                 QString::fromLatin1(c.delay)}),
                  c.problem)
            << c.cron << " / " << c.retries << " / " << c.delay;
}

TEST(Ui_AgentLlmRules, ExtraParamsLeaveOutWhatIsNotANumberAndAnOffThinking) {
    AgentLlmFields f;
    f.topK = QStringLiteral("40");
    f.topP = QStringLiteral("high");
    f.seed = QStringLiteral(" 7 ");
    f.thinking = false;
    // The fields are texts and each is parsed on its own: high is no number, so top_p is left out
    // while the rest is kept, and the spaces around 7 are ignored.
    mcp_core::Json extras = buildExtraParams(f);
    EXPECT_FALSE(extras.contains("thinking"));
    EXPECT_FALSE(extras.contains("top_p"));
    EXPECT_EQ(extras.value("top_k", 0), 40);
    EXPECT_EQ(extras.value("seed", 0), 7);
    EXPECT_EQ(extras.value("use_native_tool_call", false), true);
    f.thinking = true;
    f.topP = QStringLiteral("0.9");
    extras = buildExtraParams(f);
    EXPECT_EQ(extras.value("thinking", false), true);
    EXPECT_DOUBLE_EQ(extras.value("top_p", 0.0), 0.9);
}

TEST(Ui_AgentLlmRules, AProviderPickTakesThatProvidersOwnKeyAndUrl) {
    AgentLlmFields f;
    f.profileId = QStringLiteral("p1");
    f.provider = QStringLiteral("ollama");
    f.baseUrl = QStringLiteral("http://127.0.0.1:11434");
    f.apiKey = QStringLiteral("ollama-key");
    f.temperature = QStringLiteral("0.3");
    // Only openai has a stored key and no provider has a stored URL. The old local URL must
    // therefore vanish with the pick instead of staying on under the new provider.
    const auto keyOf = [](const QString& k) { return k == "openai" ? QStringLiteral("sk-openai") : QString(); };
    const auto urlOf = [](const QString&) { return QString(); };
    pickProvider(f, QStringLiteral("openai"), keyOf, urlOf);
    EXPECT_EQ(f.provider, "openai");
    EXPECT_EQ(f.model, "gpt-5");
    EXPECT_EQ(f.baseUrl, "");
    EXPECT_EQ(f.apiKey, "sk-openai");
    EXPECT_FALSE(f.profileId);
    EXPECT_EQ(f.temperature, "0.3");
    pickProvider(f, QStringLiteral("ollama"), keyOf, urlOf);
    EXPECT_EQ(f.model, "");
    EXPECT_EQ(f.apiKey, "") << "no OpenAI key travels to another vendor";
}

TEST(Ui_AgentLlmRules, TheDefaultsClearTheProfileAndKeepTheSamplingValues) {
    AgentLlmFields f;
    f.profileId = QStringLiteral("p1");
    f.topK = QStringLiteral("12");
    // The defaults below set neither this nor topK, so applyDefaults() must leave both alone while
    // it replaces provider, model and thinking.
    f.useSafeToolCall = true;
    LlmSet d;
    d.provider = LlmProvider::claude;
    d.model = QStringLiteral("claude-haiku-4.5");
    d.apiKey = QStringLiteral("k");
    d.thinking = true;
    applyDefaults(f, d);
    EXPECT_FALSE(f.profileId);
    EXPECT_EQ(f.provider, "claude");
    EXPECT_EQ(f.model, "claude-haiku-4.5");
    EXPECT_TRUE(f.thinking);
    EXPECT_EQ(f.topK, "12");
    EXPECT_TRUE(f.useSafeToolCall);
}

TEST(Ui_SubAgentRules, PresetKeysCountFromTheFirstFreeSuffix) {
    const auto with = [](std::initializer_list<const char*> keys) {
        std::vector<SubAgentConfig> out;
        for (const char* k : keys) {
            SubAgentConfig::Options o;
            o.key = QString::fromLatin1(k);
            out.emplace_back(o);
        }
        return out;
    };
    struct Case {
        std::vector<SubAgentConfig> existing;
        QString key;
        QString name;
    };
    const Case cases[] = {
        {with({}), "clone", "Clone"},
        {with({"clone"}), "clone_1", "Clone 2"},
        {with({"clone", "clone_1"}), "clone_2", "Clone 3"},
        {with({"clone", "clone_2"}), "clone_1", "Clone 2"},
        {with({"Clone"}), "clone", "Clone"},
    };
    // The name's number is the suffix plus one, because the plain key counts as the first: clone_1
    // goes with Clone 2. With clone and clone_2 taken, the gap at clone_1 is filled before
    // counting on to 3. Keys are compared with their case, so an existing Clone does not occupy
    // clone.
    for (const Case& c : cases) {
        const auto [key, name] = presetKeyAndName(c.existing, QStringLiteral("clone"), QStringLiteral("Clone"));
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(name, c.name);
    }
}
