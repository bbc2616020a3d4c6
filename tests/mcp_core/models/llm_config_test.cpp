/*
 * Pins how an LLM configuration is written to JSON, read back, and turned into derived values such
 * as the timeout, the profile id and the configured flag. Values are built positionally or from a
 * Fields aggregate and compared with exact dump text, so key order, number format and defaults are
 * part of the contract. Reading follows two regimes: the loop limits and the timeout accept
 * alternative keys and numeric text and fall back to defaults, while a set of other fields throws
 * JsonReadError on a wrong kind. Table rows run under SCOPED_TRACE, so a failure names its input.
 */
#include "mcp_core/models/llm_config.h"

#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

using mcp_core::Json;
using mcp_core::JsonReadError;
using mcp_core::LlmConfig;
using mcp_core::LlmProvider;

namespace {

Json j(const char* text) { return Json::parse(text); }

// Two values go out under two spellings: 12 tool iterations appear as both maxToolIterations and
// max_tool_calls, and 30 seconds as both timeoutSeconds and timeout_seconds. The turn settings are
// written in snake case alone. Optional fields without a value, such as topP or seed, are left out
// and not written as null.
TEST(Records_LlmConfig, GoldenJsonWithDoubledKeys) {
    const LlmConfig plain(LlmProvider::openaiCompatible, "m", "k", "http://h");
    EXPECT_EQ(plain.toJson().dump(),
              R"({"provider":"openai_compatible","model":"m","apiKey":"k","baseUrl":"http://h","temperature":0.2,)"
              R"("maxTokens":0,"maxToolIterations":100,"max_tool_calls":100,"max_turns":500,"turn_limit":0,)"
              R"("maxToolOutputSize":2560000,"tokenWarningThreshold":1500000,"timeoutSeconds":600,)"
              R"("timeout_seconds":600,"isSlm":false,"isMultiModal":true,"thinking":false,)"
              R"("useNativeToolCall":true,"useSafeToolCall":false,"useStreaming":false})");

    // Designated initializers must follow the declaration order of Fields, so reordering its
    // members stops this from compiling. Members left out keep their defaults, which is why apiKey
    // and baseUrl appear as empty texts in the dump below.
    const LlmConfig full(LlmConfig::Fields{.id = "p1",
                                           .name = "Mine",
                                           .provider = LlmProvider::claude,
                                           .model = "c",
                                           .temperature = 0.7,
                                           .maxTokens = 4096,
                                           .maxToolIterations = 12,
                                           .maxTurns = 9,
                                           .turnLimit = 3,
                                           .topP = 0.9,
                                           .topK = 40,
                                           .repeatPenalty = 1.1,
                                           .seed = 7,
                                           .timeoutSeconds = 30,
                                           .useStreaming = true});
    EXPECT_EQ(full.toJson().dump(),
              R"({"id":"p1","name":"Mine","provider":"claude","model":"c","apiKey":"","baseUrl":"",)"
              R"("temperature":0.7,"maxTokens":4096,"maxToolIterations":12,"max_tool_calls":12,"max_turns":9,)"
              R"("turn_limit":3,"topP":0.9,"topK":40,"repeatPenalty":1.1,"seed":7,"maxToolOutputSize":2560000,)"
              R"("tokenWarningThreshold":1500000,"timeoutSeconds":30,"timeout_seconds":30,"isSlm":false,)"
              R"("isMultiModal":true,"thinking":false,"useNativeToolCall":true,"useSafeToolCall":false,)"
              R"("useStreaming":true})");
    // The round trip needs the doubled keys to agree, since reading takes one spelling first. It
    // also needs the tool limit to be written even at its built-in value: without a written 100,
    // plain would read back as 30 and differ.
    EXPECT_EQ(LlmConfig::fromJson(full.toJson()), full);
    EXPECT_EQ(LlmConfig::fromJson(plain.toJson()), plain);
}

TEST(Records_LlmConfig, EmptyObjectTakesTheReadDefaults) {
    const LlmConfig c = LlmConfig::fromJson(j("{}"));
    LlmConfig::Fields expected;
    expected.maxToolIterations = 30; // not the 100 of a configuration built in code
    EXPECT_EQ(c.fields(), expected);
    EXPECT_EQ(c.timeout(), std::chrono::seconds(600));
    // Holds the other side of the split: moving both paths to one shared default breaks either
    // this line or the 30 expected above.
    EXPECT_EQ(LlmConfig().maxToolIterations(), 100);
}

// The first key that is present and not null decides, even when its value is unusable. So
// max_tool_calls null moves on to maxToolIterations and gives 4, but max_tool_calls 12.5 stops the
// search and gives the default 30, not the 4 beside it. Text is trimmed before parsing, so " 7 "
// gives 7.
TEST(Records_LlmConfig, LenientAndAlternativeKeys) {
    struct Case {
        const char* json;
        std::int64_t maxToolIterations, maxTurns, turnLimit, timeoutSeconds;
    };
    // Columns a row does not touch hold the read defaults 30, 500, 0 and 600. For the timeout,
    // timeoutSeconds wins over timeout_seconds, which wins over timeout. A negative turn limit is
    // kept as -2, and a number too large for 64 bits gives the default 600 instead of a clamped
    // value.
    const Case cases[] = {
        {R"({"max_tool_calls":5,"maxToolIterations":9})", 5, 500, 0, 600},
        {R"({"max_tool_iterations":"8"})", 8, 500, 0, 600},
        {R"({"maxToolCalls":" 7 "})", 7, 500, 0, 600},
        {R"({"max_tool_calls":null,"maxToolIterations":4})", 4, 500, 0, 600},
        {R"({"max_tool_calls":12.5,"maxToolIterations":4})", 30, 500, 0, 600},
        {R"({"max_tool_calls":"many"})", 30, 500, 0, 600},
        {R"({"max_tool_calls":""})", 30, 500, 0, 600},
        {R"({"max_turns":"12","maxTurns":99})", 30, 12, 0, 600},
        {R"({"maxTurns":true})", 30, 500, 0, 600},
        {R"({"turnLimit":"-2"})", 30, 500, -2, 600},
        {R"({"turn_limit":[1]})", 30, 500, 0, 600},
        {R"({"timeout":45})", 30, 500, 0, 45},
        {R"({"timeout_seconds":"50","timeout":45})", 30, 500, 0, 50},
        {R"({"timeoutSeconds":60,"timeout_seconds":50})", 30, 500, 0, 60},
        {R"({"timeoutSeconds":"99999999999999999999"})", 30, 500, 0, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const LlmConfig cfg = LlmConfig::fromJson(j(c.json));
        EXPECT_EQ(cfg.maxToolIterations(), c.maxToolIterations);
        EXPECT_EQ(cfg.maxTurns(), c.maxTurns);
        EXPECT_EQ(cfg.turnLimit(), c.turnLimit);
        EXPECT_EQ(cfg.timeoutSeconds(), c.timeoutSeconds);
    }

    // The camel case key wins here, the reverse of the tool limit, where max_tool_calls beats
    // maxToolIterations.
    EXPECT_EQ(LlmConfig::fromJson(j(R"({"apiKey":"a","api_key":"b"})")).apiKey(), "a");
    EXPECT_EQ(LlmConfig::fromJson(j(R"({"api_key":"b"})")).apiKey(), "b");
    EXPECT_EQ(LlmConfig::fromJson(j(R"({"base_url":"u"})")).baseUrl(), "u");
    // A JSON integer is accepted for a floating-point field, so strict reading rejects other kinds
    // but not a whole number.
    EXPECT_EQ(LlmConfig::fromJson(j(R"({"temperature":1})")).temperature(), 1.0);
}

// Numeric text that the loop limits would accept throws here, as with seed "1". The number kind
// counts as well: topK 2.0 fails although it is whole. A wrong kind under apiKey throws at once
// and does not fall through to the valid api_key beside it.
TEST(Records_LlmConfig, StrictFieldsFailOnWrongKind) {
    for (const char* doc :
         {R"({"temperature":"0.5"})", R"({"maxTokens":1.5})", R"({"model":3})", R"({"isSlm":"true"})",
          R"({"apiKey":1,"api_key":"b"})", R"({"topK":2.0})", R"({"topP":"0.9"})", R"({"seed":"1"})",
          R"({"maxToolOutputSize":"10"})", R"({"provider":1})", R"({"useStreaming":0})", R"({"id":5})"}) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(LlmConfig::fromJson(j(doc)), JsonReadError);
    }
}

// Lookup ignores case and surrounding spaces, so "  OPENAI_COMPATIBLE " matches. The underscore
// matters: "openaiCompatible" is the member name, not the configuration key, and gives none.
// Unknown, empty and absent keys also give none instead of throwing.
TEST(Records_LlmConfig, ProviderKeys) {
    struct Case {
        std::optional<QString> key;
        LlmProvider expected;
    };
    const Case cases[] = {
        {std::nullopt, LlmProvider::none},
        {"openai", LlmProvider::openai},
        {"  OPENAI_COMPATIBLE ", LlmProvider::openaiCompatible},
        {"localai", LlmProvider::embedded},
        {"Local_AI", LlmProvider::embedded},
        {"mistral", LlmProvider::mistral},
        {"openaiCompatible", LlmProvider::none},
        {"", LlmProvider::none},
        {"gpt", LlmProvider::none},
    };
    for (const auto& c : cases) {
        // The placeholder keeps an absent key distinguishable from an empty one in the failure
        // output.
        SCOPED_TRACE(c.key.value_or("<absent>").toStdString());
        EXPECT_EQ(mcp_core::llmProviderFromConfigKey(c.key), c.expected);
    }
    // A provider added to kAllLlmProviders must have its key known in both directions, or it fails
    // here.
    for (LlmProvider p : mcp_core::kAllLlmProviders)
        EXPECT_EQ(mcp_core::llmProviderFromConfigKey(mcp_core::configKey(p)), p);
    EXPECT_EQ(mcp_core::toString(LlmProvider::openaiCompatible), "LlmProvider.openaiCompatible");
    EXPECT_EQ(static_cast<int>(LlmProvider::mistral), 6);
}

TEST(Records_LlmConfig, DerivedValues) {
    struct Case {
        LlmProvider provider;
        const char* model;
        const char* key;
        const char* url;
        bool configured;
    };
    // What counts as configured depends on the provider. The embedded one needs nothing, ollama
    // needs a base URL and gains nothing from a key, claude needs a key but no URL, and
    // openaiCompatible passes with a URL and no key. Blank text counts as missing, as the " " URL
    // and the " " model show.
    const Case cases[] = {
        {LlmProvider::none, "m", "k", "u", false},
        {LlmProvider::embedded, "", "", "", true},
        {LlmProvider::ollama, "llama3", "", "http://localhost:11434", true},
        {LlmProvider::ollama, "llama3", "k", " ", false},
        {LlmProvider::openaiCompatible, "m", "", "u", true},
        {LlmProvider::claude, "c", "", "u", false},
        {LlmProvider::claude, "c", "k", "", true},
        {LlmProvider::gemini, " ", "k", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mcp_core::memberName(c.provider).toStdString() + " " + c.model);
        EXPECT_EQ(LlmConfig(c.provider, c.model, c.key, c.url).isConfigured(), c.configured);
    }

    // Zero and negative timeouts mean the 600 second default, so timeout() gives a usable wait
    // even when the stored number does not.
    EXPECT_EQ(LlmConfig(LlmConfig::Fields{.timeoutSeconds = 0}).timeout(), std::chrono::seconds(600));
    EXPECT_EQ(LlmConfig(LlmConfig::Fields{.timeoutSeconds = -5}).timeout(), std::chrono::seconds(600));
    EXPECT_EQ(LlmConfig(LlmConfig::Fields{.timeoutSeconds = 90}).timeout(), std::chrono::seconds(90));

    // Without an id, the profile id is built from the provider's member name and the model, with
    // '/', ':' and '.' turned into '_'. An empty id counts as absent, while a given one is
    // returned unchanged.
    EXPECT_EQ(LlmConfig(LlmProvider::openaiCompatible, "org/model:7.5", "", "").profileId(),
              "llm_openaiCompatible_org_model_7_5");
    EXPECT_EQ(LlmConfig(LlmConfig::Fields{.id = "", .model = "x"}).profileId(), "llm_none_x");
    EXPECT_EQ(LlmConfig(LlmConfig::Fields{.id = "mine", .model = "x"}).profileId(), "mine");

    const LlmConfig base(LlmConfig::Fields{.provider = LlmProvider::gemini, .model = "g", .apiKey = "k", .seed = 3});
    const LlmConfig changed = base.copyWith(LlmProvider::mistral);
    EXPECT_EQ(changed.provider(), LlmProvider::mistral);
    EXPECT_EQ(changed.model(), "g");
    EXPECT_EQ(changed.seed(), 3);
    // A nullopt argument keeps the current value, so the model can change without naming the
    // provider.
    EXPECT_EQ(base.copyWith(std::nullopt, QString("h")).model(), "h");
}

} // namespace
