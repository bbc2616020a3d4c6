// The settings record's questions and the server's values: nothing here
// touches a store (applyRemoteState writes nothing), so a plain instance will do.
#include "norbrel/services/settings/llm_settings_service.h"

#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

using mcp_core::Json;
using norbrel::LlmProvider;
using norbrel::LlmSettingsService;

namespace {

Json j(const char* text) { return Json::parse(text); }

TEST(Settings_LlmSettingsRecord, BuiltInModelListsAndDefaultModels) {
    using norbrel::builtInProviderModels;
    EXPECT_EQ(builtInProviderModels(LlmProvider::gemini),
              QStringList({"gemini-3.8-flash", "gemini-3.8-flash-lite", "gemini-3.8-pro", "gemini-3.1-flash",
                           "gemini-3.1-flash-lite", "gemini-3.1-pro"}));
    EXPECT_EQ(builtInProviderModels(LlmProvider::openai), QStringList({"gpt-5", "gpt-5-mini", "o3", "o3-mini"}));
    EXPECT_EQ(builtInProviderModels(LlmProvider::claude),
              QStringList({"claude-sonnet-4.5", "claude-haiku-4.5", "claude-opus-4.5", "claude-3-7-sonnet",
                           "claude-3-5-sonnet"}));
    EXPECT_EQ(builtInProviderModels(LlmProvider::mistral),
              QStringList({"mistral-large-latest", "mistral-medium-latest", "mistral-small-latest"}));
    // These providers have no fixed list: an empty answer means that there is no model to suggest,
    // which is why ollama gets an empty model further down.
    for (LlmProvider p : {LlmProvider::none, LlmProvider::ollama, LlmProvider::openaiCompatible, LlmProvider::embedded})
        EXPECT_TRUE(builtInProviderModels(p).isEmpty()) << norbrel::configKey(p).toStdString();

    // LLM 1 uses openai: every other provider gets its first built-in model, or nothing.
    LlmSettingsService s;
    // The model is deliberately not the first of its list. That separates the two sources: openai
    // answers with the model in use, the others with the head of their built-in list.
    s.applyRemoteState(j(R"({"provider":"openai","model":"gpt-5-mini","api_key":"k"})"));
    EXPECT_EQ(s.getModelForProvider(LlmProvider::openai), "gpt-5-mini");
    EXPECT_EQ(s.getModelForProvider(LlmProvider::claude), "claude-sonnet-4.5");
    EXPECT_EQ(s.getModelForProvider(LlmProvider::gemini), "gemini-3.8-flash");
    EXPECT_EQ(s.getModelForProvider(LlmProvider::mistral), "mistral-large-latest");
    EXPECT_EQ(s.getModelForProvider(LlmProvider::ollama), "");
}

TEST(Settings_LlmSettingsRecord, NewRecord) {
    const LlmSettingsService s;
    EXPECT_FALSE(s.isConfigured());
    EXPECT_FALSE(s.isConfigured2());
    // The selection names "llm1" before a profile of that id exists, so callers must expect
    // selectedProfile() to be empty even though the id is not.
    EXPECT_EQ(s.selectedProfileId(), "llm1");
    EXPECT_TRUE(s.profiles().empty());
    EXPECT_FALSE(s.selectedProfile());
    EXPECT_FALSE(s.isLoaded());
    EXPECT_FALSE(s.keyringUnavailable());
    EXPECT_EQ(s.llm1(), norbrel::LlmSet{});
    EXPECT_EQ(s.llm2(), norbrel::LlmSet{});
    // The same defaults come back elsewhere: 0.2 is also what an empty server record or an
    // unreadable stored temperature leads to.
    EXPECT_DOUBLE_EQ(s.temperature(), 0.2);
    EXPECT_EQ(s.maxToolOutputSize(), 2560000);
    EXPECT_EQ(s.tokenWarningThreshold(), 1500000);
    EXPECT_TRUE(s.isMultiModal());
    EXPECT_TRUE(s.useNativeToolCall());
    EXPECT_TRUE(s.enableToolParameterAutoRecovery());
    EXPECT_TRUE(s.injectToolCallingRules());
    EXPECT_FALSE(s.enable2ndStageToolFiltering());
    EXPECT_EQ(s.toolFilteringLlmSource(), "llm1");
    EXPECT_EQ(s.toolDeliveryStrategy(), "auto");
}

TEST(Settings_LlmSettingsRecord, IsConfiguredTable) {
    struct Case {
        const char* record;
        bool configured;
        bool configured2;
    };
    // What makes a set complete depends on the provider. In LLM 1, embedded needs just a model,
    // ollama and openai_compatible are complete with a base URL, and mistral needs a key, so its
    // base URL alone is not enough. LLM 2 differs for embedded, which is configured here once a
    // key is present. Provider names are matched with their case: "Gemini" is not recognised and
    // leaves the set without a provider.
    const Case cases[] = {
        {R"({"provider":"embedded","model":"qwen.gguf"})", true, false},
        {R"({"provider2":"embedded","model2":"qwen.gguf"})", false, false},
        {R"({"provider2":"embedded","model2":"qwen.gguf","api_key2":"k"})", false, true},
        {R"({"provider":"ollama","model":"llama3","base_url":"http://127.0.0.1:11434"})", true, false},
        {R"({"provider":"ollama","model":"llama3","api_key":"k"})", false, false},
        {R"({"provider":"openai_compatible","model":"m","base_url":"http://h"})", true, false},
        {R"({"provider":"mistral","model":"mistral-small-latest","base_url":"https://x/v1"})", false, false},
        {R"({"provider":"mistral","model":"mistral-small-latest","api_key":"k"})", true, false},
        {R"({"provider":"claude","model":"","api_key":"k"})", false, false},
        {R"({"provider":"","model":"m","api_key":"k"})", false, false},
        {R"({"provider":"Gemini","model":"m","api_key":"k"})", false, false},
        {R"({"provider2":"ollama","model2":"llama3","base_url2":"http://h"})", false, true},
        {R"({"provider2":"gemini","model2":"m","base_url2":"http://h"})", false, false},
    };
    for (const Case& c : cases) {
        // A fresh service for each row, because applyRemoteState() keeps some earlier values when
        // a record lacks them, and rows must not influence each other.
        LlmSettingsService s;
        s.applyRemoteState(j(c.record));
        EXPECT_EQ(s.isConfigured(), c.configured) << c.record;
        EXPECT_EQ(s.isConfigured2(), c.configured2) << c.record;
    }
}

TEST(Settings_LlmSettingsRecord, BaseUrlForProvider) {
    const QString mistralDefault = norbrel::kMistralDefaultBaseUrl;
    LlmSettingsService s;
    // A remembered Mistral URL on this machine or at another provider is replaced.
    for (const char* url :
         {"http://localhost:8080/v1", "https://api.deepinfra.com/v1/openai", "https://api.openai.com/v1"}) {
        Json rec = j(R"({"provider":"mistral","model":"mistral-small-latest","api_key":"k"})");
        rec["base_url"] = url;
        s.applyRemoteState(rec);
        EXPECT_EQ(s.baseUrl(), url); // the server's value is taken as it is ...
        EXPECT_EQ(s.getBaseUrlForProvider(LlmProvider::mistral), mistralDefault) << url; // ... but never used
    }
    // A host that is neither local nor one of the other providers' above is used as given, even
    // without a key in the record.
    s.applyRemoteState(j(R"({"provider":"mistral","model":"m","base_url":"https://eu.mistral.example/v1"})"));
    EXPECT_EQ(s.getBaseUrlForProvider(LlmProvider::mistral), "https://eu.mistral.example/v1");

    // A second service, because the first one has a Mistral URL in use by now. Here none is known,
    // so the default answers for Mistral, while providers without a default give an empty text.
    LlmSettingsService other;
    other.applyRemoteState(j(R"({"provider":"claude","model":"c","api_key":"k"})"));
    EXPECT_EQ(other.getBaseUrlForProvider(LlmProvider::mistral), mistralDefault);
    EXPECT_EQ(other.getBaseUrlForProvider(LlmProvider::openai), "");
    EXPECT_EQ(other.getBaseUrlForProvider(LlmProvider::claude), "");
}

TEST(Settings_LlmSettingsRecord, ApiKeyForProviderUsesWhatWasRemembered) {
    LlmSettingsService s;
    // This makes "gem" and "g" the remembered key and model of gemini. The next record replaces
    // LLM 1, and both must still be found under gemini afterwards.
    s.applyRemoteState(j(R"({"provider":"gemini","model":"g","api_key":"gem"})"));
    EXPECT_EQ(s.getApiKeyForProvider(LlmProvider::gemini), "gem");
    EXPECT_EQ(s.getApiKeyForProvider(LlmProvider::claude), "");
    // Switching LLM 1 to another provider keeps gemini's key for the editors.
    s.applyRemoteState(
        j(R"({"profiles":[{"id":"b","name":"B","provider":"openai","model":"o","api_key":"openai-key"}]})"));
    // The record has neither top-level LLM 1 fields nor a selected id. The key arrives through the
    // profile: the first one is selected and copied into LLM 1.
    EXPECT_EQ(s.apiKey(), "openai-key");
    EXPECT_EQ(s.getApiKeyForProvider(LlmProvider::openai), "openai-key");
    EXPECT_EQ(s.getApiKeyForProvider(LlmProvider::gemini), "gem");
    EXPECT_EQ(s.getModelForProvider(LlmProvider::gemini), "g");
    EXPECT_EQ(s.getApiKeyForProvider(LlmProvider::none), "");
}

TEST(Settings_LlmSettingsRecord, DetectDefaultMultiModal) {
    struct Case {
        LlmProvider provider;
        const char* model;
        bool expected;
    };
    // For ollama, embedded and no provider the model name decides, without regard to case:
    // "LLaVA-13b" and "llama3.2-Vision" count as multimodal, "llama3" does not. For the other
    // providers listed the answer is true whatever the name says, even for an empty name or
    // "text-only".
    const Case cases[] = {
        {LlmProvider::ollama, "LLaVA-13b", true},
        {LlmProvider::ollama, "llama3", false},
        {LlmProvider::embedded, "qwen2-7b.gguf", false},
        {LlmProvider::embedded, "MiniCPM-V", true},
        {LlmProvider::none, "paligemma", true},
        {LlmProvider::none, "llama3.2-Vision", true},
        {LlmProvider::openai, "", true},
        {LlmProvider::mistral, "tiny", true},
        {LlmProvider::openaiCompatible, "text-only", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LlmSettingsService::detectDefaultMultiModal(c.provider, c.model), c.expected) << c.model;
}

TEST(Settings_LlmSettingsRecord, StoredRealText) {
    // Whole numbers keep one decimal (1.0 becomes "1.0", not "1"), and large ones are written
    // without an exponent.
    const std::pair<double, const char*> cases[] = {
        {0.2, "0.2"},   {1.0, "1.0"}, {0.0, "0.0"},   {2.0, "2.0"},
        {0.95, "0.95"}, {1.1, "1.1"}, {-3.5, "-3.5"}, {123456789.0, "123456789.0"}};
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(norbrel::storedRealText(v), text);
        // Exact comparison on purpose: the text has to read back as the same double, or a value
        // would drift with repeated saving and loading.
        EXPECT_EQ(QString(text).toDouble(), v);
    }
}

// ---- the task server's values ----

TEST(Settings_LlmRemoteState, EmptyRecordResetsAndBuildsOneProfile) {
    LlmSettingsService s;
    // Each value here differs from its default, so that the empty record afterwards shows which
    // fields are reset and which are kept.
    s.applyRemoteState(j(R"({"provider":"ollama","model":"x","base_url":"http://h","temperature":1.5,
        "max_tool_output_size":5,"token_warning_threshold":7,"top_k":3,"top_p":0.5,"is_slm":true,
        "tool_delivery_strategy":"direct","enable_2nd_stage_tool_filtering":true})"));
    // The listener is added after the first record, so the count covers the empty record alone.
    int announced = 0;
    s.addListener([&] { ++announced; });
    s.applyRemoteState(Json::object());
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(s.isLoaded());
    EXPECT_TRUE(s.holdsRemoteState());
    EXPECT_EQ(s.provider(), LlmProvider::none);
    EXPECT_EQ(s.model(), "");
    EXPECT_EQ(s.baseUrl(), "");
    EXPECT_DOUBLE_EQ(s.temperature(), 0.2);
    EXPECT_FALSE(s.isSlm());
    EXPECT_FALSE(s.enable2ndStageToolFiltering());
    // Kept when missing:
    EXPECT_EQ(s.maxToolOutputSize(), 5);
    EXPECT_EQ(s.tokenWarningThreshold(), 7);
    EXPECT_EQ(s.topK(), 3);
    EXPECT_EQ(s.topP(), 0.5);
    EXPECT_EQ(s.toolDeliveryStrategy(), "direct");
    // The profile is built from the state after the reset, hence the kept output size of 5 and not
    // the default.
    ASSERT_EQ(s.profiles().size(), 1u);
    EXPECT_EQ(s.profiles()[0].id(), "llm1");
    EXPECT_EQ(s.profiles()[0].name(), "LLM 1");
    EXPECT_EQ(s.profiles()[0].maxToolOutputSize(), 5);
}

TEST(Settings_LlmRemoteState, ValuesOfAnotherTypeCountAsMissing) {
    LlmSettingsService s;
    s.applyRemoteState(j(R"({"provider":"openai","model":"gpt-5","temperature":1,"max_tokens":4096,
        "max_tool_output_size":100,"top_k":40,"seed":7})"));
    EXPECT_DOUBLE_EQ(s.temperature(), 1.0); // a whole number is fine for a real field
    // Two groups of fields react differently to a wrong type. Provider, model, temperature and
    // max_tokens fall back to their defaults, while max_tool_output_size, top_k and seed keep the
    // values of the first record (100, 40 and 7). No conversion is tried: the text "0.9" is no
    // number, 10.0 is no whole number and the text "false" is no boolean, so is_multi_modal ends
    // at its default of true.
    s.applyRemoteState(j(R"({"provider":7,"model":false,"temperature":"0.9","max_tokens":10.0,
        "max_tool_output_size":"9","is_multi_modal":"false","top_k":2.5,"seed":"1",
        "tool_delivery_strategy":5,"tool_filtering_llm_source":null})"));
    EXPECT_EQ(s.provider(), LlmProvider::none);
    EXPECT_EQ(s.model(), "");
    EXPECT_DOUBLE_EQ(s.temperature(), 0.2);
    EXPECT_EQ(s.maxTokens(), 0);
    EXPECT_EQ(s.maxToolOutputSize(), 100);
    EXPECT_TRUE(s.isMultiModal());
    EXPECT_EQ(s.topK(), 40);
    EXPECT_EQ(s.seed(), 7);
    EXPECT_EQ(s.toolDeliveryStrategy(), "auto");
    EXPECT_EQ(s.toolFilteringLlmSource(), "llm1");
}

TEST(Settings_LlmRemoteState, ProfilesAndSelection) {
    LlmSettingsService s;
    // The selected id names no profile: the first is selected and wins over the record's LLM 1 keys.
    s.applyRemoteState(j(R"({"provider":"openai","model":"gpt-5","api_key":"top-level",
        "profiles":[{"id":"p1","name":"One","provider":"claude","model":"claude-haiku-4.5","api_key":"ck","top_k":9},
                    42, {"id":"p2","temperature":"hot"}, {"id":"p3","name":"Three","provider":"gemini"}],
        "selected_profile_id":"gone"})"));
    ASSERT_EQ(s.profiles().size(), 2u); // the number and the unreadable object are skipped
    EXPECT_EQ(s.profiles()[0].id(), "p1");
    EXPECT_EQ(s.profiles()[1].id(), "p3");
    EXPECT_EQ(s.selectedProfileId(), "p1");
    EXPECT_EQ(s.provider(), LlmProvider::claude);
    EXPECT_EQ(s.model(), "claude-haiku-4.5");
    EXPECT_EQ(s.apiKey(), "ck");
    EXPECT_EQ(s.topK(), 9);
    // Both keys are remembered: the one from the selected profile and the top-level one, although
    // the profile has replaced the latter in LLM 1.
    EXPECT_EQ(s.perProviderApiKeys().value("claude"), "ck");
    EXPECT_EQ(s.perProviderApiKeys().value("openai"), "top-level");

    s.applyRemoteState(
        j(R"({"profiles":[{"id":"p1","name":"One"},{"id":"p3","name":"Three"}],"selected_profile_id":"p3"})"));
    // An id that is found in the list is taken as it is, even though it is not the first.
    EXPECT_EQ(s.selectedProfileId(), "p3");

    // An empty array leaves the list empty and the selection as it was.
    s.applyRemoteState(j(R"({"provider":"openai","model":"gpt-5","profiles":[]})"));
    EXPECT_TRUE(s.profiles().empty());
    EXPECT_EQ(s.selectedProfileId(), "p3");
    EXPECT_FALSE(s.selectedProfile());
    // With no profile to copy from, the record's own LLM 1 fields stay in force.
    EXPECT_EQ(s.model(), "gpt-5");
}

TEST(Settings_LlmRemoteState, BuiltProfilesNeedAModelForLlm2) {
    struct Case {
        const char* record;
        size_t profiles;
    };
    // The first profile is built for LLM 1 in each row, so the count is 1 or 2. A key and a base
    // URL without a model do not make an LLM 2 profile here. Loading from the keyring is more
    // generous: there one of the three values is enough beside the provider.
    const Case cases[] = {
        {R"({"provider2":"ollama","api_key2":"k","base_url2":"http://h"})", 1},
        {R"({"provider2":"ollama","model2":"llama3"})", 2},
        {R"({"provider2":"","model2":"llama3"})", 1},
    };
    for (const Case& c : cases) {
        LlmSettingsService s;
        s.applyRemoteState(j(c.record));
        // ASSERT and not EXPECT, since the lines below index the second profile and must not run
        // on a shorter list.
        ASSERT_EQ(s.profiles().size(), c.profiles) << c.record;
        if (c.profiles == 2) {
            EXPECT_EQ(s.profiles()[1].id(), "llm2");
            EXPECT_EQ(s.profiles()[1].name(), "LLM 2");
            EXPECT_EQ(s.profiles()[1].model(), "llama3");
        }
    }
}

// Three cases to keep apart: a text is taken in lower case, a missing field keeps the earlier
// value, and an explicit null returns to "auto".
TEST(Settings_LlmRemoteState, ToolDeliveryStrategyNullAbsentAndText) {
    LlmSettingsService s;
    s.applyRemoteState(j(R"({"tool_delivery_strategy":"PreFilter"})"));
    EXPECT_EQ(s.toolDeliveryStrategy(), "prefilter");
    s.applyRemoteState(Json::object());
    EXPECT_EQ(s.toolDeliveryStrategy(), "prefilter");
    s.applyRemoteState(j(R"({"tool_delivery_strategy":null})"));
    EXPECT_EQ(s.toolDeliveryStrategy(), "auto");
}

TEST(Settings_LlmRemoteState, MistralWithoutBaseUrlStaysEmptyButResolvesToTheDefault) {
    LlmSettingsService s;
    s.applyRemoteState(j(R"({"provider":"mistral","model":"mistral-large-latest","api_key":"k"})"));
    // The plain getter shows what the server sent, and the default is added when the URL is asked
    // for by provider. Saving locally is different: save() puts the default into the set itself.
    EXPECT_EQ(s.baseUrl(), "");
    EXPECT_EQ(s.getBaseUrlForProvider(LlmProvider::mistral), norbrel::kMistralDefaultBaseUrl);
}

// ---- announcements ----

TEST(Settings_ChangeNotifier, WaitsForTheEndOfABuildPhase) {
    bool building = true;
    std::vector<std::function<void()>> afterFrame;
    // The first hook says whether a build phase is running, the second takes the work to be done
    // after it. Both lambdas hold references to locals of this test, so the hooks must be taken
    // out again before it ends.
    norbrel::setFramePhaseHooks({[&] { return building; }, [&](std::function<void()> f) { afterFrame.push_back(f); }});
    LlmSettingsService s;
    int announced = 0;
    const int id = s.addListener([&] { ++announced; });
    s.applyRemoteState(Json::object());
    // During the build phase the change is applied but not announced. One call has been queued
    // instead.
    EXPECT_EQ(announced, 0);
    ASSERT_EQ(afterFrame.size(), 1u);
    // The phase has to be over before the queued call runs, as it would be in a real frame.
    building = false;
    afterFrame.front()();
    EXPECT_EQ(announced, 1);
    s.applyRemoteState(Json::object());
    // Outside a build phase the listener has already run when applyRemoteState() returns, and
    // nothing needs to be queued.
    EXPECT_EQ(announced, 2);
    s.removeListener(id);
    s.applyRemoteState(Json::object());
    EXPECT_EQ(announced, 2);
    norbrel::setFramePhaseHooks({});

    // A late call for a notifier that is gone does nothing.
    building = true;
    // Emptied so that front() below is the call queued by the second service and not the one that
    // already ran.
    afterFrame.clear();
    norbrel::setFramePhaseHooks({[&] { return building; }, [&](std::function<void()> f) { afterFrame.push_back(f); }});
    {
        // The inner scope destroys the service while its announcement is still queued.
        LlmSettingsService gone;
        gone.addListener([&] { ++announced; });
        gone.applyRemoteState(Json::object());
    }
    ASSERT_EQ(afterFrame.size(), 1u);
    // Runs after the notifier's destruction, so the queued call must not rely on the notifier
    // still being there. The count stays at 2.
    afterFrame.front()();
    EXPECT_EQ(announced, 2);
    norbrel::setFramePhaseHooks({});
}

} // namespace
