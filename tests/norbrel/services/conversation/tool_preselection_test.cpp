// Choosing the tools of a model turn: the keyword router, the model selector
// through the real gateway (its prompt, its answers, its time limit), the
// delivery rules of a turn, and the note a selection leaves.
#include "tests/norbrel/services/conversation/conversation_fixtures.h"

#include "norbrel/services/conversation/llm_tool_selector.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/utils/tool_router.h"

#include "tests/support/keyring_session.h"

#include "mcp_core/utils/clock.h"

#include <gtest/gtest.h>

using namespace conversation_fixtures;
using norbrel::LLMToolSelector;
using norbrel::ToolDef;
using norbrel::ToolRouter;
using norbrel_api::ChatRole;
using test_support::await;
using test_support::FakeResponse;
namespace openai = test_support::openai;

namespace {

using namespace std::chrono_literals;

QStringList namesOf(const std::vector<MCPTool>& tools) {
    QStringList names;
    for (const auto& t : tools) names << t.name();
    return names;
}

// The selector asks for one plain, non-streamed answer, so its replies are built here. A chat turn
// reads a stream and needs streamed() instead.
FakeResponse completion(const std::string& content) {
    openai::Reply reply;
    reply.content = content;
    return openai::completionResponse(reply);
}

FakeResponse streamed(const std::string& content) {
    openai::Reply reply;
    reply.content = content;
    return openai::streamResponse(openai::streamChunks(reply));
}

// Runs each test against a chat rig that talks to a fake provider on a clock moved by hand. The
// rig is built as a member, before SetUp puts in the clock and points the rig at the provider.
struct PreselectionTest : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }
    void SetUp() override {
        mcp_core::Clock::setInstance(clock);
        rig->useCompatible(provider, "qwen2.5-72b");
    }
    // The rig goes first, while the manual clock is still installed and the provider still exists,
    // so nothing it owns outlives what it works with.
    void TearDown() override {
        rig.reset();
        mcp_core::Clock::resetInstance();
    }

    // Members are destroyed in reverse order, so this environment is set up before everything
    // below it and outlives it.
    llm_test::GatewayEnvironment env;
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
    test_support::FakeLlmProvider provider;
    std::unique_ptr<ChatRig> rig = std::make_unique<ChatRig>();
};

// ---- the keyword router ----

TEST(Conversation_ToolRouter, ScoresCountContainmentBothWays) {
    const ToolDef weather{"get_current_weather", "Current weather for a city"};
    // A match counts whichever of the two words holds the other. "get_current_weather" and
    // "weather" hold the query word and "a" lies inside it, which gives 1 + 1 + 1; "for" and
    // "city" add nothing.
    EXPECT_EQ(ToolRouter::score(ToolRouter::queryWords("weather"), weather), 3.0)
        << "two words hold \"weather\", and \"a\" is inside it";
    EXPECT_EQ(ToolRouter::queryWords("is it ok"), QStringList()) << "words under three characters are ignored";
    const ToolDef bare{"lookup", ""};
    // The empty description still yields one empty word, which lies inside any word. "find" scores
    // 1 through it, and "lookup" scores 2 through it and the name, 3 in all.
    EXPECT_EQ(ToolRouter::score(ToolRouter::queryWords("find lookup"), bare), 3.0)
        << "the empty word after the name counts once per query word";
}

TEST(Conversation_ToolRouter, KeepsTheBestKAndEveryToolWhenKIsNotSmaller) {
    // The order of this list matters: it decides ties and is the order returned when nothing is
    // ranked.
    const ToolRouter router(
        {{"send_mail", "Sends mail"}, {"get_weather", "Weather of a city"}, {"list_files", "Files"}});
    auto names = [](const std::vector<ToolDef>& defs) {
        QStringList out;
        for (const auto& d : defs) out << d.name;
        return out;
    };
    // Here k is below the number of tools, so the scores decide. "in" is too short to count, and
    // only get_weather has words that hold "weather".
    EXPECT_EQ(names(await(router.selectTools("weather in Berlin", 1))), QStringList{"get_weather"});
    EXPECT_EQ(names(await(router.selectTools("weather", 3))), QStringList({"send_mail", "get_weather", "list_files"}))
        << "no ranking when k covers every tool";
    // Every word of this query is dropped for its length, so all three tools score 0 and the first
    // two stay.
    EXPECT_EQ(names(await(router.selectTools("is it ok", 2))), QStringList({"send_mail", "get_weather"}))
        << "equal scores keep the router's order";
}

// ---- the model selector ----

using Conversation_ToolSelector = PreselectionTest;

TEST_F(Conversation_ToolSelector, AnswersDecideTheSelection) {
    // The order differs from that of some answers below, which shows whose order the result
    // follows.
    const auto candidates = toolsNamed({"search_gmail", "get_gmail_message", "list_files", "read_file", "get_weather"});
    struct Case {
        const char* answer;
        QStringList expected;
    };
    const QStringList all = namesOf(candidates);
    // An empty array is a decision for no tools, also after a closed think block. An answer
    // without an array, or with no known name in it, is no decision and gives all candidates back.
    // Known names match in any letter case, repeats are dropped, and the result keeps the order of
    // the answer: "read_file" comes before "list_files" although the candidates list them the
    // other way round.
    const std::vector<Case> cases = {
        {"[]", {}},
        {"[ ]", {}},
        {"<think>No tools needed.</think>[]", {}},
        {"none", all},
        {"", all},
        {"<think>still thinking", all},
        {"Tools: [search_gmail, 'get_gmail_message']", {"search_gmail", "get_gmail_message"}},
        {R"(["SEARCH_GMAIL", "unknown_tool", "search_gmail"])", {"search_gmail"}},
        {R"(["read_file", "list_files"])", {"read_file", "list_files"}},
        {R"(["unknown_tool"])", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Each case queues exactly one reply for the one request it causes, so no answer is left
        // over for the next case.
        provider.enqueue(completion(c.answer));
        const auto chosen = await(LLMToolSelector::filterTools(candidates, rig->gateway, "Read my mail"));
        EXPECT_EQ(namesOf(chosen), c.expected);
    }
}

TEST_F(Conversation_ToolSelector, PromptListsTheCandidatesAndCutsLongTexts) {
    // filterTools has no lower limit of its own: these three candidates still reach the model. The
    // minimum of five tools shows only in _chooseTools. The first description has blanks to trim,
    // the second is one character over its limit, and the third tool has none.
    std::vector<MCPTool> candidates = {MCPTool("short_one", QString("  Finds things  ")),
                                       MCPTool("long_one", QString(121, 'd')), MCPTool("bare_one")};
    // One character over the limit of 600. A cut text keeps 597 characters plus "...", so the
    // result is 600 long again; for descriptions the sum is 117 + 3 = 120.
    const QString prompt(601, 'p');
    provider.enqueue(completion("[]"));
    await(LLMToolSelector::filterTools(candidates, rig->gateway, prompt));

    const auto body = provider.lastJson();
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    // The whole prompt is compared character by character, down to the blank after "bare_one:", so
    // any change to the selector's wording has to be made here too.
    const QString expected =
        "You are an expert AI tool selector.\n"
        "Given the user prompt and available tools, select the MINIMAL set of tool names necessary to fulfill the "
        "request.\n"
        "Guidelines:\n"
        "1. Select only from the Available Tools listed below.\n"
        "2. If the prompt requires searching/retrieving data, select the specific lookup/fetch tool.\n"
        "3. If no tools are needed (e.g. general conversation, greetings, calculations, direct questions), return an "
        "empty array [].\n"
        "4. Respond ONLY with a valid JSON array of tool names, e.g. [\"tool_name_1\", \"tool_name_2\"]. Do not add "
        "explanation or markdown formatting.\n"
        "\n"
        "Available Tools:\n"
        "- short_one: Finds things\n"
        "- long_one: " +
        QString(117, 'd') +
        "...\n"
        "- bare_one: \n"
        "\n"
        "User Prompt:\n" +
        QString(597, 'p') + "...";
    EXPECT_EQ(QString::fromStdString(body["messages"][0]["content"]), expected);
    EXPECT_EQ(body["max_tokens"], 512);
    EXPECT_EQ(body["temperature"], 0.0);
    // The candidates travel as text inside the prompt. The request itself offers no tools the
    // model could call.
    EXPECT_FALSE(body.contains("tools"));

    // Exactly 600 characters are still within the limit and arrive uncut.
    provider.enqueue(completion("[]"));
    await(LLMToolSelector::filterTools(candidates, rig->gateway, QString(600, 'p')));
    EXPECT_TRUE(
        QString::fromStdString(provider.lastJson()["messages"][0]["content"]).endsWith("\n" + QString(600, 'p')));
}

TEST_F(Conversation_ToolSelector, ASilentProviderFallsBackAtSixSecondsAndItsConnectionIsClosed) {
    const auto candidates = toolsNamed({"a_tool", "b_tool", "c_tool", "d_tool", "e_tool"});
    provider.enqueueHang();
    // The task is not awaited yet: its request has to go out while the test keeps control of the
    // clock.
    auto selection = LLMToolSelector::filterTools(candidates, rig->gateway, "anything");
    // The clock may move only once the request has arrived. Moving it earlier could use up the
    // time before the exchange is under way.
    ASSERT_TRUE(provider.waitForRequests(1));
    clock->advance(5999ms);
    EXPECT_EQ(provider.server().closedConnections(), 0) << "still waiting just before the limit";
    clock->advance(1ms);
    // 5999 ms + 1 ms reach the limit of six seconds. The result is the full candidate list, not an
    // error and not an empty selection.
    EXPECT_EQ(namesOf(await(std::move(selection))), namesOf(candidates));
    EXPECT_TRUE(provider.server().waitForClosedConnections(1)) << "the time limit cancels the request";
}

// ---- the tools of a turn ----

using Conversation_ToolDelivery = PreselectionTest;

TEST_F(Conversation_ToolDelivery, TheRulesOfATurn) {
    const std::vector<MCPTool> meta = {norbrel::MultiMCPManager::mcpListToolsDef(),
                                       norbrel::MultiMCPManager::mcpCallToolDef()};
    // A count of 0 or more is checked first and makes `expected` irrelevant. With the count at -1,
    // `expected` holds the exact names in order, and a missing value means that _chooseTools gives
    // no list at all, which differs from an empty one.
    struct Case {
        const char* name;
        QString strategy;
        int tools;
        QStringList extra; // more tools by name
        std::optional<QStringList> stepFilter;
        int iteration;
        std::optional<QStringList> expected; // none: no tool list
        int expectedCount = -1;              // instead of names
    };
    // The router's counts fit six tenths of the tools, rounded to the nearest number: 30 gives 18,
    // 25 gives 15, and 21 gives 12.6 and so 13. A coding tool such as terminal_exec, or an
    // iteration above 0, turns the narrowing off. A step list comes before the strategy: 30 tools
    // under "auto" would otherwise end in the meta tools.
    const std::vector<Case> cases = {
        {"auto with 26 tools offers the meta tools", "auto", 26, {}, std::nullopt, 0, namesOf(meta)},
        {"auto with 25 tools on a large model preselects", "auto", 25, {}, std::nullopt, 0, std::nullopt, 15},
        {"progressive offers the meta tools even with 3", "progressive", 3, {}, std::nullopt, 0, namesOf(meta)},
        {"30 tools ask the router for 18", "preselect", 30, {}, std::nullopt, 0, std::nullopt, 18},
        {"21 tools ask the router for 13", "preselect", 21, {}, std::nullopt, 0, std::nullopt, 13},
        {"coding tools offer all tools", "preselect", 22, {"terminal_exec"}, std::nullopt, 0, std::nullopt, 23},
        {"a later turn of the tool loop offers all tools", "preselect", 40, {}, std::nullopt, 1, std::nullopt, 40},
        {"direct offers all tools sorted",
         "direct",
         2,
         {"alpha"},
         std::nullopt,
         0,
         QStringList({"alpha", "tool_00", "tool_01"})},
        {"an empty step list offers no tool list", "auto", 30, {}, QStringList{}, 0, std::nullopt},
        {"step names that match nothing offer an empty list", "auto", 3, {}, QStringList{"nothing"}, 0, QStringList{}},
        {"step names offer those tools sorted",
         "auto",
         30,
         {},
         QStringList({"tool_05", "tool_02"}),
         0,
         QStringList({"tool_02", "tool_05"})},
    };
    // With the model stage off, the counts below are the router's alone, and no reply has to be
    // queued.
    rig->gateway->setEnable2ndStageToolFiltering(false);
    auto chat = rig->start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One chat serves all cases, so strategy, tools, step filter and iteration are all set
        // anew each time. A value left out here would leak in from the case before.
        await(norbrel::LlmSettingsService::instance().setToolDeliveryStrategy(c.strategy));
        auto tools = toolsNamed(numberedNames(c.tools) + c.extra);
        rig->setTools(tools);
        chat->_stepToolFilter = c.stepFilter;
        chat->_toolIterationCount = c.iteration;
        const auto chosen = await(chat->_chooseTools("tool_05 please"));
        if (c.expectedCount >= 0) {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(static_cast<int>(chosen->size()), c.expectedCount);
            QStringList names = namesOf(*chosen);
            QStringList sorted = names;
            sorted.sort();
            // The sorted order holds for the router's picks too, so the ranking decides which
            // tools are offered but not their order.
            EXPECT_EQ(names, sorted) << "sorted by name";
        } else if (c.expected) {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(namesOf(*chosen), *c.expected);
        } else {
            EXPECT_FALSE(chosen.has_value());
        }
    }
    EXPECT_EQ(provider.requestCount(), 0) << "no selector ran with the second stage off";
}

TEST_F(Conversation_ToolDelivery, FourToolsSkipTheSelectorAndTwelveLeaveANoteOfNone) {
    await(norbrel::LlmSettingsService::instance().setToolDeliveryStrategy("auto"));
    rig->gateway->setEnable2ndStageToolFiltering(true);
    auto chat = rig->start();
    rig->setTools(toolsNamed(numberedNames(4)));
    EXPECT_EQ(await(chat->_chooseTools("anything"))->size(), 4u);
    EXPECT_EQ(provider.requestCount(), 0) << "fewer than 5 tools: no selector";

    rig->setTools(toolsNamed(numberedNames(12)));
    provider.enqueue(completion("[]"));
    // The model chose nothing, so the result is a present but empty list. A fallback would have
    // given all 12 tools.
    const auto chosen = await(chat->_chooseTools("hello there"));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(chosen->empty());
    const auto& note = chat->messages().back();
    EXPECT_EQ(note.role(), ChatRole::system);
    EXPECT_EQ(note.actionType(), QString("tool_preselection"));
    // All 12 tools went to the selector, so the note names no larger total. The routed selection
    // in the next test does.
    EXPECT_EQ(note.content(),
              "🧠 [Tool Preselection] LLM 1 evaluated 12 tools → 0 tools selected (query requires no "
              "tools)");
}

TEST_F(Conversation_ToolDelivery, ARoutedSelectionNamesItsOriginAndTheNextBodyKeepsTheSystemPrompt) {
    await(norbrel::LlmSettingsService::instance().setToolDeliveryStrategy("preselect"));
    rig->gateway->setEnable2ndStageToolFiltering(true);
    // 22 tools pass two stages: the router keeps 13 (six tenths is 13.2) and the model then picks
    // 2 of them.
    rig->setTools(toolsNamed(numberedNames(22)));
    auto chat = rig->start();

    // The replies are used in the order queued: first the selector's plain answer, then the
    // streamed turn. Swapped, each request would get the other one's format.
    provider.enqueue(completion(R"(["tool_03", "tool_01"])"));
    provider.enqueue(streamed("First"));
    await(chat->sendMessage("tool_01 and tool_03"));
    // Reads the history anew on each call, so the same lambda counts the notes after the first and
    // after the second message.
    const auto notes = [&] {
        std::vector<norbrel_api::ChatMessage> found;
        for (const auto& m : chat->messages())
            if (m.actionType() == QString("tool_preselection")) found.push_back(m);
        return found;
    };
    ASSERT_EQ(notes().size(), 1u);
    // The note keeps the order in which the model named the tools, while the request body below
    // has them sorted.
    EXPECT_EQ(notes()[0].content(),
              "🧠 [Tool Preselection] LLM 1 evaluated 13 tools (from 22 total candidate tools) "
              "→ 2 tools selected: [tool_03, tool_01]");
    // The turn's request follows the selector's, so the last body recorded is the one that carries
    // the tools.
    auto body = provider.lastJson();
    ASSERT_EQ(body["tools"].size(), 2u);
    EXPECT_EQ(body["tools"][0]["function"]["name"], "tool_01") << "the offered list is sorted by name";

    provider.enqueue(completion(R"(["tool_02"])"));
    provider.enqueue(streamed("Second"));
    await(chat->sendMessage("tool_02 now"));
    body = provider.lastJson();
    // The first note now sits in the history with the role system. The next body still has to open
    // with the real system prompt.
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_TRUE(QString::fromStdString(body["messages"][0]["content"]).startsWith("You are a helpful AI assistant."))
        << "the note never stands in for the system prompt";
    EXPECT_EQ(notes().size(), 2u);
    EXPECT_EQ(chat->messages().back().content(), "Second");
}

} // namespace
