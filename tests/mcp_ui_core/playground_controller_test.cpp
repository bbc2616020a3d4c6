// The playground controller over an in-memory storage: the start-up load, the
// plain state operations, model selection with prices from a loopback
// catalogue, and the gateway's on-device handlers over a recording driver.
#include "mcp_ui_core/playground_controller.h"

#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include "mcp_core/llm/llm_service.h"
#include "mcp_core/tools/base_coding_tool.h"
#include "mcp_core/utils/error_text.h"

#include <gtest/gtest.h>

#include <memory>

using mcp_core::ChatMessage;
using mcp_core::Json;
using mcp_core::LlmConfig;
using mcp_core::LlmProvider;
using mcp_ui_core::ModelPriceInfo;
using mcp_ui_core::ModelPricingService;
using mcp_ui_core::PlaygroundController;
using mcp_ui_core::PlaygroundToolStrategy;
using test_support::await;
using test_support::FakeResponse;
using test_support::NamedTool;
using test_support::RecordedRequest;
using test_support::RecordingDelegate;
using test_support::RecordingDriver;
using test_support::spinUntil;

namespace {

// A null id leaves the default id of Fields in place, which is how the load test builds a profile
// that matches no stored one. The key is passed only where two versions of one profile have to be
// told apart.
LlmConfig profile(const char* id, LlmProvider provider, const char* model, const char* key = "k") {
    LlmConfig::Fields f;
    if (id) f.id = QString::fromLatin1(id);
    f.provider = provider;
    f.model = model;
    f.apiKey = key;
    return LlmConfig(f);
}

// The catalogue quotes prices per token while the tests speak of prices per million: an input of
// 2.5 goes out as 0.0000025 and inputPricePerMillion() is expected to give 2.5 again.
Json priced(const char* id, double input, double output) {
    return {{"id", id}, {"pricing", {{"prompt", input / 1e6}, {"completion", output / 1e6}}}};
}

using Playground_ControllerLoad = test_support::PlaygroundControllerTest;
using Playground_ControllerState = test_support::PlaygroundControllerTest;
using Playground_ModelSelection = test_support::PlaygroundControllerTest;

// Advances the stream by hand, since both begin() and the increment have to be awaited, which a
// plain range-based for does not do. An exception raised by the stream passes through here to
// whoever awaits the result, and the check without a driver relies on that.
QCoro::Task<std::vector<mcp_core::LLMStreamChunk>> drain(mcp_core::LLMStream stream) {
    std::vector<mcp_core::LLMStreamChunk> out;
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        out.push_back(*it);
        co_await ++it;
    }
    co_return out;
}

QStringList sorted(const QSet<QString>& set) {
    QStringList out(set.begin(), set.end());
    out.sort();
    return out;
}

} // namespace

TEST_F(Playground_ControllerLoad, WhatTheStoredStateBecomes) {
    const LlmConfig stored = profile("p1", LlmProvider::openai, "gpt-4o", "stored-key");
    const LlmConfig second = profile("p2", LlmProvider::claude, "sonnet");
    // Has the id of the stored profile but another key, so comparing the configurations shows
    // which of the two survived the load.
    const LlmConfig sameAsStored = profile("p1", LlmProvider::openai, "gpt-4o", "initial-key");
    const LlmConfig unmatched = profile(nullptr, LlmProvider::mistral, "large");
    const auto twoLocalTools = [] {
        return mcp_core::McpLocalToolList{std::make_shared<NamedTool>("fs_read_file"),
                                          std::make_shared<NamedTool>("fs_list")};
    };
    // store fills the storage before the controller is created, and check looks at the loaded
    // result. An empty tools function means no local tools. The controller reaches check as const,
    // so rows that read enabledTools(), which is not a const method, have to cast that away.
    struct Case {
        const char* name;
        std::function<void(RecordingDelegate&)> store;
        std::optional<LlmConfig> initial;
        std::function<mcp_core::McpLocalToolList()> tools;
        std::function<void(const PlaygroundController&)> check;
    };
    const std::vector<Case> cases = {
        {"no strategy stored: auto, but not progressive, and the meta names stay",
         [](RecordingDelegate& d) {
             // With nothing stored the strategy reads auto, yet progressive tools are off, whereas
             // the later row that stores auto turns them on. The two meta names are kept here,
             // unlike in the progressive row further down.
             d.enabled = {"mcp_list_tools", "mcp_call_tool", "fs_read_file"};
         },
         std::nullopt, twoLocalTools,
         [](const PlaygroundController& c) {
             EXPECT_EQ(c.toolStrategy(), "auto");
             EXPECT_FALSE(c.useProgressiveTools());
             EXPECT_TRUE(c.injectToolCallingRules());
             EXPECT_EQ(sorted(c.initializedClients()), QStringList{});
             EXPECT_EQ(sorted(const_cast<PlaygroundController&>(c).enabledTools()),
                       (QStringList{"fs_read_file", "mcp_call_tool", "mcp_list_tools"}));
         }},
        {"direct",
         [](RecordingDelegate& d) {
             // This is the one row that stores false as the second value and the one that expects
             // injectToolCallingRules() to be off. With no strategy stored it is on.
             d.strategy = PlaygroundToolStrategy{"llm1", false, "direct"};
         },
         std::nullopt,
         {},
         [](const PlaygroundController& c) {
             EXPECT_EQ(c.toolStrategy(), "direct");
             EXPECT_FALSE(c.useProgressiveTools());
             EXPECT_FALSE(c.injectToolCallingRules());
         }},
        {"prefilter",
         [](RecordingDelegate& d) {
             d.strategy = PlaygroundToolStrategy{"llm1", true, "prefilter"};
         },
         std::nullopt,
         {},
         [](const PlaygroundController& c) { EXPECT_FALSE(c.useProgressiveTools()); }},
        {"progressive",
         [](RecordingDelegate& d) {
             d.strategy = PlaygroundToolStrategy{"llm1", true, "progressive"};
         },
         std::nullopt,
         {},
         [](const PlaygroundController& c) { EXPECT_TRUE(c.useProgressiveTools()); }},
        {"auto",
         [](RecordingDelegate& d) {
             d.strategy = PlaygroundToolStrategy{"llm1", true, "auto"};
         },
         std::nullopt,
         {},
         [](const PlaygroundController& c) { EXPECT_TRUE(c.useProgressiveTools()); }},
        {"progressive with only the meta names enables the local tools",
         [](RecordingDelegate& d) {
             // In progressive mode neither meta name stays in the enabled set. Nothing else was
             // stored as enabled, so the local tools are switched on instead: mcp_list_tools and
             // mcp_call_tool go in, fs_list and fs_read_file come out.
             d.strategy = PlaygroundToolStrategy{"llm1", true, "progressive"};
             d.enabled = {"mcp_list_tools", "mcp_call_tool"};
         },
         std::nullopt, twoLocalTools,
         [](const PlaygroundController& c) {
             EXPECT_EQ(sorted(const_cast<PlaygroundController&>(c).enabledTools()),
                       (QStringList{"fs_list", "fs_read_file"}));
         }},
        {"registry server names are dropped",
         [](RecordingDelegate& d) {
             // fs_read_file stays although this row supplies no local tools, so a name is not
             // dropped merely because no tool carries it.
             d.enabled = {"gh_mcp_github_search", "fs_read_file"};
         },
         std::nullopt,
         {},
         [](const PlaygroundController& c) {
             EXPECT_EQ(sorted(const_cast<PlaygroundController&>(c).enabledTools()), QStringList{"fs_read_file"});
         }},
        {"a stored profile wins over the initial one of the same id",
         [&](RecordingDelegate& d) {
             // The second member is the id of the selected profile. The initial profile matches p1
             // and is therefore not appended: the list stays at two, p1 keeps the key
             // "stored-key", and p2 is active.
             d.profiles = mcp_ui_core::PlaygroundLlmConfigs{{stored, second}, "p2"};
         },
         sameAsStored,
         {},
         [&](const PlaygroundController& c) {
             EXPECT_EQ(c.llmConfigs(), (std::vector<LlmConfig>{stored, second}));
             EXPECT_EQ(c.llmConfig(), second);
             EXPECT_EQ(c.selectedLlmId(), "p2");
         }},
        {"an unmatched initial profile stays behind the stored ones",
         [&](RecordingDelegate& d) {
             d.profiles = mcp_ui_core::PlaygroundLlmConfigs{{stored, second}, "p1"};
         },
         unmatched,
         {},
         [&](const PlaygroundController& c) {
             EXPECT_EQ(c.llmConfigs(), (std::vector<LlmConfig>{stored, second, unmatched}));
             EXPECT_EQ(c.llmConfig(), stored);
         }},
        {"an unknown selected id makes the first profile active",
         [&](RecordingDelegate& d) {
             // The profiles are stored in reverse order, so p2 can only win by its position in the
             // list. The stale id is replaced as well: selectedLlmId() reports p2 and not "gone".
             d.profiles = mcp_ui_core::PlaygroundLlmConfigs{{second, stored}, "gone"};
         },
         std::nullopt,
         {},
         [&](const PlaygroundController& c) {
             EXPECT_EQ(c.llmConfig(), second);
             EXPECT_EQ(c.selectedLlmId(), "p2");
         }},
        {"no profiles: the single stored configuration becomes the one profile",
         [&](RecordingDelegate& d) { d.single = stored; },
         std::nullopt,
         {},
         [&](const PlaygroundController& c) {
             EXPECT_EQ(c.llmConfigs(), std::vector<LlmConfig>{stored});
             EXPECT_EQ(c.llmConfig(), stored);
             EXPECT_EQ(c.selectedLlmId(), "p1");
         }},
        {"the on-device model without a driver becomes provider none and no profile",
         [](RecordingDelegate&) {},
         profile("dev", LlmProvider::embedded, "tiny.gguf"),
         {},
         [](const PlaygroundController& c) {
             // This result depends on no driver being registered. The registration is shared by
             // the tests of one process, so a test that sets a driver has to clear it again.
             EXPECT_EQ(c.llmConfig(), LlmConfig());
             EXPECT_TRUE(c.llmConfigs().empty());
             EXPECT_EQ(c.selectedLlmId(), "");
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        delegate = std::make_shared<RecordingDelegate>();
        tc.store(*delegate);
        // Calling an empty std::function throws, so a row without a tools function gets an empty
        // list instead.
        const auto c = loaded(tc.initial, tc.tools ? tc.tools() : mcp_core::McpLocalToolList{});
        EXPECT_EQ(c->error(), std::nullopt);
        tc.check(*c);
        c->dispose();
    }
}

TEST_F(Playground_ControllerLoad, TheStepsRunInOrderAndAFailingOneEndsTheLoadWithWhatWasRead) {
    delegate->skills = {mcp_ui_core::SkillDef("s1", "Skill", "", "", "", {}, {}, {})};
    delegate->workflows = {mcp_ui_core::PlaygroundWorkflow({.id = "w1"})};
    {
        const auto c = loaded();
        // The whole list is compared, so it also shows that a load without servers saves nothing
        // and asks for no cached tools.
        EXPECT_EQ(delegate->calls,
                  (QStringList{"loadToolStrategy", "loadLlmConfigs", "loadLlmConfig", "loadServers", "loadSetups",
                               "loadSkills", "loadWorkflows", "loadEnabledTools", "loadInitializedClients"}));
        EXPECT_EQ(c->workflows().size(), 1u);
        EXPECT_EQ(c->skills().size(), 1u) << delegate->skills.size();
        c->dispose();
    }
    delegate->calls.clear();
    // This step lies in the middle of the load: the skills are read before it and the enabled
    // tools after it, so the test can tell what is kept from what is skipped.
    delegate->failOn = "loadWorkflows";
    // make() hands the controller back while its load is still running, which lets the listener be
    // added before the last notification goes out.
    const auto c = make();
    int seenLoading = 0;
    c->addListener([&] { seenLoading += c->isLoading() ? 1 : 0; });
    ASSERT_TRUE(spinUntil([&] { return !c->isLoading(); }));
    EXPECT_EQ(c->error(), QString("Failed to load configuration: Exception: boom"));
    EXPECT_EQ(c->skills().size(), 1u) << "what was read before stays " << delegate->calls.join(",").toStdString();
    EXPECT_TRUE(c->workflows().empty());
    EXPECT_EQ(delegate->calls.last(), "loadWorkflows") << "the later steps are skipped";
    EXPECT_GE(notifications, 1);
    EXPECT_EQ(seenLoading, 0) << "the last notification reports the load as ended";
}

TEST_F(Playground_ControllerLoad, DisposeDuringTheLoadNotifiesNobodyAndTouchesNothing) {
    for (const char* step : {"loadToolStrategy", "loadSkills", "loadInitializedClients"}) {
        SCOPED_TRACE(step);
        delegate = std::make_shared<RecordingDelegate>();
        delegate->holdOn = step;
        auto c = make();
        ASSERT_TRUE(spinUntil([&] { return delegate->held; }));
        // Counted while the load is parked inside the storage, so a higher number later could only
        // come from the dispose or from the resumed load.
        const int before = notifications;
        c->dispose();
        EXPECT_TRUE(c->isDisposed());
        c.reset(); // the creator may drop it at once
        // Lets the parked load resume after its controller was disposed and dropped. From here it
        // may only wind down.
        delegate->release();
        // Nothing visible marks the end of an abandoned load, so the events run for a short while
        // to give a stray step or notification time to show.
        test_support::spinFor(50);
        EXPECT_EQ(notifications, before);
        EXPECT_EQ(delegate->calls.last(), QString(step)) << "no step after the held one ran";
    }
}

TEST_F(Playground_ControllerState, PlainOperations) {
    const auto c = loaded();

    // Notifications: an unchanged inspector flag and an index outside the parts notify nobody.
    int n = notifications;
    c->setIsInspectorVisible(true);
    // No parts are pending, so -1 lies below the range and 0 is already the first index past its
    // end.
    c->removePendingPart(-1);
    c->removePendingPart(0);
    EXPECT_EQ(notifications, n);
    c->setIsInspectorVisible(false);
    EXPECT_EQ(notifications, n + 1);

    // The input prompt is handed out once and survives clearChat.
    c->setInputPrompt("draft");
    c->clearChat();
    // Consuming empties the pending prompt only: the first call returns "draft", the second
    // nothing, while inputPrompt() goes on returning the text.
    EXPECT_EQ(c->consumePendingInputPrompt(), QString("draft"));
    EXPECT_EQ(c->consumePendingInputPrompt(), std::nullopt);
    EXPECT_EQ(c->inputPrompt(), "draft");

    // Workflows: saving a new one makes it the loaded one; deleting it clears that.
    await(c->saveWorkflow(mcp_ui_core::PlaygroundWorkflow({.id = "w1", .name = "one"})));
    EXPECT_EQ(c->loadedWorkflowId(), QString("w1"));
    await(c->saveWorkflow(mcp_ui_core::PlaygroundWorkflow({.id = "w1", .name = "renamed"})));
    ASSERT_EQ(c->workflows().size(), 1u);
    EXPECT_EQ(c->workflows()[0].fields().name, "renamed");
    EXPECT_EQ(delegate->workflows.size(), 1u);
    await(c->deleteWorkflow("w1"));
    EXPECT_EQ(c->loadedWorkflowId(), std::nullopt);
    EXPECT_TRUE(delegate->workflows.empty());

    // Skills: saving the active skill's id replaces the active skill; deleting it clears it.
    const mcp_ui_core::SkillDef v1("s1", "Skill", "goal 1", "", "", {}, {}, {});
    // Differs from v1 in the goal alone, so the comparison further down tells whether the active
    // skill was refreshed or left as it was.
    const mcp_ui_core::SkillDef v2("s1", "Skill", "goal 2", "", "", {}, {}, {});
    await(c->saveSkill(v1));
    c->setActiveSkill(v1);
    await(c->saveSkill(v2));
    EXPECT_EQ(c->activeSkill(), v2);
    await(c->deleteSkill("s1"));
    EXPECT_EQ(c->activeSkill(), std::nullopt);
    EXPECT_TRUE(c->skills().empty());

    // A failing save keeps the change in memory, notifies nobody and reaches the caller.
    delegate->failOn = "saveSkills";
    n = notifications;
    EXPECT_THROW(await(c->saveSkill(v1)), std::runtime_error);
    // Skills differ here from the server list, where a change that cannot be stored does not stay
    // in memory.
    EXPECT_EQ(c->skills().size(), 1u);
    EXPECT_EQ(notifications, n);

    // The memory archive exists from its first read and starts empty.
    EXPECT_TRUE(c->memoryArchive().empty());
    // Both calls have to return the same object. If each built a new store, what one caller wrote
    // would be missing for the next.
    EXPECT_EQ(&c->episodicMemoryStore(), &c->episodicMemoryStore());
}

TEST_F(Playground_ControllerState, TheWorkspaceReachesEveryCodingTool) {
    // The smallest tool that derives from BaseCodingTool. It begins at "/start", so the new
    // workspace can be told from the initial one; execute() is there only because the interface
    // needs it.
    struct Coding : mcp_core::BaseCodingTool {
        Coding() : BaseCodingTool("/start") {}
        QString name() const override { return "fs_list"; }
        QString description() const override { return {}; }
        Json inputSchema() const override { return Json::object(); }
        QCoro::Task<mcp_core::MCPToolResult> execute(Json) override { co_return mcp_core::MCPToolResult(); }
    };
    auto coding = std::make_shared<Coding>();
    const auto c = loaded(std::nullopt, {coding, std::make_shared<NamedTool>("other")});
    c->setWorkspaceDirectory("/work/project");
    EXPECT_EQ(coding->workspace(), "/work/project");
    EXPECT_EQ(c->workspaceDirectory(), "/work/project");
}

TEST_F(Playground_ModelSelection, UpdatingSelectingAndPricing) {
    // Routed before the controller exists, since the load itself leads to the first price request.
    // The input prices differ, so 2.5 or 3 tells which model was priced.
    catalogue.route("GET", "/api/v1/models", [](const RecordedRequest&) {
        return FakeResponse::json(
            {{"data", Json::array({priced("openai/gpt-4o", 2.5, 10), priced("anthropic/sonnet", 3, 15)})}});
    });
    const LlmConfig first = profile("p1", LlmProvider::openai, "gpt-4o");
    const LlmConfig second = profile("p2", LlmProvider::claude, "sonnet");
    delegate->profiles = mcp_ui_core::PlaygroundLlmConfigs{{first, second}, "p1"};
    const auto c = loaded();
    ASSERT_TRUE(spinUntil([&] { return c->activeModelPrice().has_value() && !c->isFetchingPrice(); }));
    EXPECT_DOUBLE_EQ(c->activeModelPrice()->inputPricePerMillion(), 2.5);

    // A changed second profile replaces it and becomes active; the selection stays.
    const LlmConfig changed = profile("p2", LlmProvider::claude, "sonnet", "new-key");
    await(c->updateLlmConfig(changed));
    EXPECT_EQ(c->llmConfigs(), (std::vector<LlmConfig>{first, changed}));
    EXPECT_EQ(c->llmConfig(), changed);
    EXPECT_EQ(c->selectedLlmId(), "p1");
    // Only the last two calls are compared, because the load has recorded its own steps before
    // them. The active configuration is saved first and then the list; selectLlm further down
    // saves in the opposite order.
    EXPECT_EQ(delegate->calls.mid(delegate->calls.size() - 2), (QStringList{"saveLlmConfig", "saveLlmConfigs"}));

    // Provider none without a model: active, no profile, no price.
    await(c->updateLlmConfig(LlmConfig()));
    EXPECT_EQ(c->llmConfig(), LlmConfig());
    EXPECT_EQ(c->llmConfigs().size(), 2u);
    // Checked without waiting for events: the price of the former model has to be gone as soon as
    // the update returns.
    EXPECT_EQ(c->activeModelPrice(), std::nullopt);

    // The on-device model without a driver is stored and active as provider none.
    await(c->updateLlmConfig(profile("dev", LlmProvider::embedded, "tiny.gguf")));
    EXPECT_EQ(c->llmConfig().provider(), LlmProvider::none);
    EXPECT_EQ(delegate->savedConfigs.back().provider(), LlmProvider::none);

    // Selecting an unknown id changes and saves nothing.
    const auto callsBefore = delegate->calls.size();
    const int n = notifications;
    await(c->selectLlm("nope"));
    EXPECT_EQ(delegate->calls.size(), callsBefore);
    EXPECT_EQ(notifications, n);

    await(c->selectLlm("p2"));
    EXPECT_EQ(c->selectedLlmId(), "p2");
    EXPECT_EQ(c->llmConfig(), changed);
    EXPECT_EQ(delegate->calls.mid(delegate->calls.size() - 2), (QStringList{"saveLlmConfigs", "saveLlmConfig"}));
    // The price was cleared further up, so a value at this point means that the new selection has
    // been priced.
    ASSERT_TRUE(spinUntil([&] { return c->activeModelPrice().has_value() && !c->isFetchingPrice(); }));
    EXPECT_DOUBLE_EQ(c->activeModelPrice()->inputPricePerMillion(), 3.0);

    // The session override is priced, not the selected profile.
    c->setCustomLlmConfig(first);
    // The price of 3 from the previous selection may still be present, so waiting for just any
    // value could end too early. The condition therefore names the price it expects.
    ASSERT_TRUE(spinUntil([&] {
        return !c->isFetchingPrice() && c->activeModelPrice() && c->activeModelPrice()->inputPricePerMillion() == 2.5;
    }));
    EXPECT_EQ(c->llmConfig(), changed);

    EXPECT_EQ(mcp_core::displayName(LlmProvider::embedded), "Embedded / Local GGUF (.gguf)");
    EXPECT_EQ(mcp_core::displayName(LlmProvider::openaiCompatible), "Custom OpenAI Compatible");
}

TEST_F(Playground_ModelSelection, OnDeviceHandlersForwardToTheRegisteredDriver) {
    const auto c = loaded();
    const std::vector<ChatMessage> conversation = {ChatMessage::user("hi")};
    LlmConfig::Fields f;
    f.provider = LlmProvider::embedded;
    f.model = "tiny.gguf";
    f.temperature = 0.4;
    const LlmConfig defaults(f);
    // The same Fields object is filled in further after defaults was built from it. That
    // configuration has its own copy, so these four values stay unset there and the fallbacks can
    // be tested.
    f.maxTokens = 256;
    f.topK = 7;
    f.topP = 0.5;
    f.repeatPenalty = 1.3;
    const LlmConfig explicitValues(f);

    // No driver: the state error, from the one-shot call and inside the stream.
    const QString missing = "No EmbeddedLlmDriver registered.";
    // Reaching ADD_FAILURE means that nothing was thrown. An exception of another type is not
    // caught here and fails the test by itself.
    try {
        await(mcp_core::LLMService::generate(defaults, conversation, {}));
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_TRUE(mcp_core::messageOf(e).startsWith(missing)) << e.what();
    }
    try {
        await(drain(mcp_core::LLMService::generateStream(defaults, conversation, "", {})));
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_TRUE(mcp_core::messageOf(e).startsWith(missing)) << e.what();
    }

    RecordingDriver driver;
    mcp_ui_core::EmbeddedLlmDriver::setCurrent(&driver);
    struct Case {
        LlmConfig config;
        std::optional<QString> systemPrompt;
        std::int64_t maxTokens;
        int topK;
        double repeatPenalty, topP;
        std::size_t messages;
    };
    // Left unset, the values reach the driver as 1024 tokens, top-k 40, repeat penalty 1.15 and
    // top-p 0.9. A system prompt of three blanks counts as none and leaves one message, while "Be
    // brief." is put in front of the conversation and makes it two.
    const std::vector<Case> cases = {
        {defaults, std::nullopt, 1024, 40, 1.15, 0.9, 1},
        {explicitValues, QString("   "), 256, 7, 1.3, 0.5, 1},
        {defaults, QString("Be brief."), 1024, 40, 1.15, 0.9, 2},
    };
    for (const auto& tc : cases) {
        // Emptied for each row, so that a size of 1 proves a single forwarded call and calls[0]
        // belongs to this row.
        driver.calls.clear();
        const auto response =
            await(mcp_core::LLMService::generate(tc.config, conversation, {mcp_core::MCPTool("t")}, tc.systemPrompt));
        EXPECT_EQ(response.content(), "Hello");
        ASSERT_EQ(driver.calls.size(), 1u);
        const auto& call = driver.calls[0];
        EXPECT_EQ(call.maxTokens, tc.maxTokens);
        EXPECT_EQ(call.topK, tc.topK);
        EXPECT_DOUBLE_EQ(call.repeatPenalty, tc.repeatPenalty);
        EXPECT_DOUBLE_EQ(call.topP, tc.topP);
        EXPECT_DOUBLE_EQ(call.temperature, 0.4);
        EXPECT_EQ(call.tools, 1u);
        ASSERT_EQ(call.messages.size(), tc.messages);
        if (tc.messages == 2) {
            EXPECT_EQ(call.messages[0].id(), "system_prompt");
            EXPECT_EQ(call.messages[0].role(), mcp_core::ChatRole::system);
            EXPECT_EQ(call.messages[0].content(), "Be brief.");
        }
    }

    // The stream: one chunk per piece, then the whole response.
    driver.calls.clear();
    const auto chunks = await(drain(mcp_core::LLMService::generateStream(defaults, conversation, "Sys", {})));
    // The pieces "Hel" and "lo" arrive as two unfinished chunks; the closing one has empty text
    // and carries the whole response. A reader that joins the contents therefore gets "Hello" once
    // and not twice.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].content(), "Hel");
    EXPECT_FALSE(chunks[0].isDone());
    EXPECT_EQ(chunks[1].content(), "lo");
    EXPECT_TRUE(chunks[2].isDone());
    EXPECT_EQ(chunks[2].content(), "");
    ASSERT_TRUE(chunks[2].response());
    EXPECT_EQ(chunks[2].response()->content(), "Hello");
    ASSERT_EQ(driver.calls.size(), 1u);
    // The streaming path applies the same token fallback as the one-shot call and also puts the
    // system prompt ahead of the user's message.
    EXPECT_EQ(driver.calls[0].maxTokens, 1024);
    EXPECT_EQ(driver.calls[0].messages.size(), 2u);

    // With a driver, an on-device configuration is kept as it is.
    await(c->updateLlmConfig(defaults));
    EXPECT_EQ(c->llmConfig().provider(), LlmProvider::embedded);
    // The driver is a local object, while the registered pointer would outlive it. Clearing it
    // also restores the state that the tests without a driver expect.
    mcp_ui_core::EmbeddedLlmDriver::setCurrent(nullptr);
}
