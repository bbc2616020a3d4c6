/*
 * Checks how a model profile is read from JSON, written back, copied and judged ready for use.
 * Most tests build a profile from JSON text or from a Fields value and compare its whole dump, or
 * the profile itself, with what is expected. Ids made at run time hold the current milliseconds,
 * so those tests read the clock before and after the call and hand both values to a shared helper.
 * Tables of small cases cover provider names, refused value types and the conditions for being
 * configured.
 */
#include "norbrel/models/named_llm_profile.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_read.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using mcp_core::Json;
using mcp_core::JsonReadError;
using norbrel::LlmProvider;
using norbrel::NamedLlmProfile;

namespace {

Json j(const char* text) { return Json::parse(text); }

// "<prefix><ms>" with the milliseconds taken between `before` and `after`.
void expectStamped(const QString& value, const QString& prefix, std::int64_t before, std::int64_t after) {
    // A failed ASSERT leaves only this helper, not the calling test; it keeps the number from
    // being cut out of a text that lacks the prefix.
    ASSERT_TRUE(value.startsWith(prefix)) << value.toStdString();
    bool ok = false;
    // The conversion fails unless all the rest is a number, so extra text after the milliseconds
    // is caught as well.
    const std::int64_t ms = value.mid(prefix.size()).toLongLong(&ok);
    ASSERT_TRUE(ok) << value.toStdString();
    // Both bounds are inclusive, since all three clock readings can fall into the same
    // millisecond.
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
}

TEST(Records_NamedLlmProfile, EmptyObjectDefaults) {
    const auto before = mcp_core::DateTime::now().millisSinceEpoch();
    const NamedLlmProfile p = NamedLlmProfile::fromJson(Json::object());
    const auto after = mcp_core::DateTime::now().millisSinceEpoch();
    expectStamped(p.id(), "llm_", before, after);
    // With no name given, the profile takes the id that was just made, not a second stamp.
    EXPECT_EQ(p.name(), p.id());
    NamedLlmProfile::Fields expected{.id = p.id(), .name = p.id()};
    // Reading an empty object must give the same values as the defaults of Fields, so a default
    // changed in one place only fails here.
    EXPECT_EQ(p.fields(), expected);
    // The unset optionals (top_k, top_p, repeat_penalty and seed) leave no key at all, while a
    // missing provider is written as an empty text.
    EXPECT_EQ(p.toJson().dump(),
              R"({"id":")" + p.id().toStdString() + R"(","name":")" + p.id().toStdString() +
                  R"(","provider":"","model":"","api_key":"","base_url":"","temperature":0.2,"max_tokens":0,)"
                  R"("max_tool_output_size":2560000,"token_warning_threshold":1500000,"is_slm":false,)"
                  R"("is_multi_modal":true,"thinking":false,"use_native_tool_call":true,"use_safe_tool_call":false})");
}

TEST(Records_NamedLlmProfile, GoldenJsonWithOptionalsRoundTrips) {
    const NamedLlmProfile p(NamedLlmProfile::Fields{.id = "p1",
                                                    .name = "Work",
                                                    .provider = LlmProvider::openaiCompatible,
                                                    .model = " m ",
                                                    .apiKey = " k ",
                                                    .baseUrl = "http://h/",
                                                    .temperature = 1.0,
                                                    .maxTokens = 8192,
                                                    .isSlm = true,
                                                    .topK = 40,
                                                    .topP = 0.95,
                                                    .repeatPenalty = 1.1,
                                                    .seed = -3});
    EXPECT_EQ(p.toJson().dump(),
              R"({"id":"p1","name":"Work","provider":"openai_compatible","model":" m ","api_key":" k ",)"
              R"("base_url":"http://h/","temperature":1.0,"max_tokens":8192,"max_tool_output_size":2560000,)"
              R"("token_warning_threshold":1500000,"is_slm":true,"is_multi_modal":true,"thinking":false,)"
              R"("use_native_tool_call":true,"use_safe_tool_call":false,"top_k":40,"top_p":0.95,)"
              R"("repeat_penalty":1.1,"seed":-3})");
    // The spaces around the model and the key survive the round trip; only the id and the name are
    // shown to be trimmed, in the reading rules below.
    EXPECT_EQ(NamedLlmProfile::fromJson(p.toJson()), p);

    const NamedLlmProfile none(NamedLlmProfile::Fields{.id = "n", .name = "N"});
    EXPECT_EQ(none.toJson()["provider"], "");
    EXPECT_EQ(NamedLlmProfile::fromJson(none.toJson()), none);
}

TEST(Records_NamedLlmProfile, ReadingRules) {
    const NamedLlmProfile blanks = NamedLlmProfile::fromJson(j(R"({"id":"   ","name":" \t "})"));
    // A text of spaces only counts as missing, so the id is generated and the name then falls back
    // to it.
    EXPECT_TRUE(blanks.id().startsWith("llm_"));
    EXPECT_EQ(blanks.name(), blanks.id());
    const NamedLlmProfile trimmed = NamedLlmProfile::fromJson(j(R"({"id":" a ","name":" b "})"));
    EXPECT_EQ(trimmed.id(), "a");
    EXPECT_EQ(trimmed.name(), "b");

    struct ProviderCase {
        const char* json;
        LlmProvider expected;
    };
    // Names must match exactly: a capital letter or a leading space makes the provider none
    // without an error. Only a value that is not text, such as the number 1 further down, throws.
    const ProviderCase providers[] = {
        {R"({"provider":"Gemini"})", LlmProvider::none},
        {R"({"provider":"none"})", LlmProvider::none},
        {R"({"provider":" gemini"})", LlmProvider::none},
        {R"({"provider":"gemini"})", LlmProvider::gemini},
        {R"({"provider":"openai_compatible"})", LlmProvider::openaiCompatible},
        {R"({"provider":"embedded"})", LlmProvider::embedded},
        {R"({"provider":null})", LlmProvider::none},
    };
    for (const auto& c : providers) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(NamedLlmProfile::fromJson(j(c.json)).provider(), c.expected);
    }
    // Every provider in the list must survive the way to its config key and back, so a new one
    // needs both directions.
    for (LlmProvider p : norbrel::kAllLlmProviders) EXPECT_EQ(norbrel::llmProviderFromConfigKey(configKey(p)), p);

    // A whole number is accepted where a fraction is allowed, but not the reverse: max_tokens as
    // 1.0 is refused below.
    EXPECT_EQ(NamedLlmProfile::fromJson(j(R"({"temperature":1})")).temperature(), 1.0);
    // Nothing is converted from text: "100", "0.5" and "false" all throw instead of being read as
    // the values they spell.
    for (const char* doc : {R"({"max_tokens":1.0})", R"({"max_tokens":"100"})", R"({"temperature":"0.5"})",
                            R"({"model":5})", R"({"is_slm":"false"})", R"({"top_k":2.5})", R"({"seed":"1"})",
                            R"({"provider":1})", R"({"id":7})", R"({"top_p":"0.9"})"}) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(NamedLlmProfile::fromJson(j(doc)), JsonReadError);
    }
}

TEST(Records_NamedLlmProfile, CloneCopyWithAndConfigured) {
    const NamedLlmProfile p(
        NamedLlmProfile::Fields{.id = "p1", .name = "Work", .provider = LlmProvider::claude, .model = "c", .topK = 5});
    const auto before = mcp_core::DateTime::now().millisSinceEpoch();
    const NamedLlmProfile c = p.clone();
    const auto after = mcp_core::DateTime::now().millisSinceEpoch();
    expectStamped(c.id(), "p1_copy_", before, after);
    EXPECT_EQ(c.name(), "Work (Copy)");
    // With the id and name put back, the clone must equal its source, which shows that cloning
    // changed nothing else.
    EXPECT_EQ(c.copyWith({.id = p.id(), .name = p.name()}), p);

    const NamedLlmProfile changed = p.copyWith({.model = "d", .seed = 9});
    EXPECT_EQ(changed.model(), "d");
    EXPECT_EQ(changed.seed(), 9);
    EXPECT_EQ(changed.topK(), 5); // an omitted optional keeps its value
    EXPECT_EQ(changed.provider(), LlmProvider::claude);

    struct Case {
        LlmProvider provider;
        const char* model;
        bool configured;
    };
    // A profile needs both a provider other than none and a model that is not blank. No case sets
    // an API key, so a missing one does not matter here.
    const Case cases[] = {{LlmProvider::claude, "c", true},
                          {LlmProvider::ollama, "  ", false},
                          {LlmProvider::none, "m", false},
                          {LlmProvider::embedded, "file.gguf", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.model);
        EXPECT_EQ(NamedLlmProfile(NamedLlmProfile::Fields{.id = "x", .provider = k.provider, .model = k.model})
                      .isConfigured(),
                  k.configured);
    }
    // This text is not the config key: the same provider is stored in JSON as "openai_compatible".
    EXPECT_EQ(norbrel::toString(LlmProvider::openaiCompatible), "LlmProvider.openaiCompatible");
    EXPECT_EQ(norbrel::label(LlmProvider::none), QString::fromUtf8("\u2014"));
}

} // namespace
