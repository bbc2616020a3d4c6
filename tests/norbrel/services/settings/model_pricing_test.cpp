/*
 * Runs price lookup end to end: the fixture points the price-source preferences at a loopback
 * server, a test serves a catalogue or page there, refreshes a model and reads the price back
 * through the cached lookup and the cost estimate. The member `now` drives both age limits, twelve
 * hours for a price and thirty minutes for the fetched catalogue list. Cache and clock are shared
 * by the whole process, so set-up and tear-down both reset them. The last test needs none of this
 * and checks how a context size is written out.
 */
#include "norbrel/services/settings/model_pricing.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "tests/support/coro.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

using mcp_core::DateTime;
using nlohmann::ordered_json;
using norbrel::ModelTokenPrice;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;

namespace {

// A fake catalogue and documentation site on loopback, reached through the
// two preferences that name the price sources, and a clock the test moves.
class Settings_ModelPricing : public ::testing::Test {
protected:
    // The addresses have to be stored before the first refresh. The clock lambda reads `now` at
    // each call, so a test moves time simply by assigning to that member.
    void SetUp() override {
        auto prefs = norbrel::PreferencesStore::instance();
        test_support::await(prefs->setString("llm_pricing_catalogue_url", server.baseUrl()));
        test_support::await(prefs->setString("llm_pricing_docs_url", server.baseUrl() + "/docs"));
        norbrel::resetModelPricingCache();
        norbrel::setModelPricingClock([this] { return now; });
    }
    // The installed clock holds this fixture's address, so it must go before the fixture is
    // destroyed; a later price lookup would otherwise call into a dead object.
    void TearDown() override {
        norbrel::setModelPricingClock(nullptr);
        norbrel::resetModelPricingCache();
    }

    // Takes the elements as a vector: a braced single element would become that element, not a list.
    void serveCatalogue(std::vector<ordered_json> elements) {
        // Turning the vector into JSON gives an array, and the handler keeps its own copy because
        // it runs after this function has returned. Tests call this again for the same path and
        // rely on the newer route answering.
        const ordered_json data = elements;
        server.route("GET", "/api/v1/models", [data](const auto&) { return FakeResponse::json({{"data", data}}); });
    }

    std::optional<ModelTokenPrice> refresh(const QString& model, const QString& provider) {
        return test_support::await(norbrel::refreshModelTokenPrice(model, provider));
    }

    // Prompt and completion are taken as JSON values, since the tests pass prices both as strings
    // and as numbers and either form must be read.
    static ordered_json element(const char* id, ordered_json prompt, ordered_json completion, const char* name = "") {
        return {{"id", id}, {"name", name}, {"pricing", {{"prompt", prompt}, {"completion", completion}}}};
    }

    test_support::TempHome home;
    LoopbackHttpServer server;
    // A fixed start makes ages exact to the second, whatever the machine's own clock says.
    DateTime now = *DateTime::fromFields(2025, 3, 1, 12, 0, 0);
};

TEST_F(Settings_ModelPricing, NoPriceBeforeAnyRefresh) {
    EXPECT_FALSE(norbrel::getModelTokenPrice("gpt-4o", "openai"));
    // An unknown price costs 0.0 instead of raising an error, and neither the lookup nor the
    // estimate starts a fetch on its own.
    EXPECT_EQ(norbrel::estimateTokenCostUsd(1000, "gpt-4o", 1000, "openai"), 0.0);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(Settings_ModelPricing, CataloguePricePerTokenBecomesPerMillionAndIsCachedUnderLatestVariant) {
    // 0.0000025 per token times 1,000,000 gives 2.5 per million. The mini model is listed first
    // and its name contains "gpt-4o", so 2.5 comes out only if the equal name outranks the
    // containing one.
    auto gpt = element("openai/gpt-4o", "0.0000025", "0.00001", "OpenAI: GPT-4o");
    gpt["context_length"] = 128000;
    serveCatalogue({element("openai/gpt-4o-mini", "0.00000015", "0.0000006"), gpt});

    // Spaces and capitals are given on purpose: the lookups below use the trimmed lower-case names
    // and must still hit the entry stored here.
    const auto price = refresh(" GPT-4o ", "OpenAI");
    ASSERT_TRUE(price);
    EXPECT_DOUBLE_EQ(price->inputUsdPerMillion(), 2.5);
    EXPECT_DOUBLE_EQ(price->outputUsdPerMillion(), 10.0);
    EXPECT_EQ(price->contextLength(), 128000);
    EXPECT_EQ(server.lastRequest().path, "/api/v1/models");

    // Found directly under both keys (no other cached key would match the "-latest" name).
    for (const char* name : {"gpt-4o", "gpt-4o-latest"}) {
        const auto cached = norbrel::getModelTokenPrice(name, "openai");
        ASSERT_TRUE(cached) << name;
        EXPECT_EQ(*cached, *price);
    }
    // The first count is output tokens and the second is input tokens: 2000 input at 2.5 per
    // million is 0.005, 1000 output at 10 per million is 0.01, together 0.015. Swapping the two
    // would give 0.0225.
    EXPECT_DOUBLE_EQ(norbrel::estimateTokenCostUsd(1000, "gpt-4o", 2000, "openai"), 0.002 * 2.5 + 0.001 * 10.0);
    // The scan compares the model part only, so another provider key finds it too.
    EXPECT_TRUE(norbrel::getModelTokenPrice("gpt-4o", "openai_compatible"));
}

TEST_F(Settings_ModelPricing, CachedPriceIsStaleAfterTwelveHoursAndOneSecond) {
    serveCatalogue({element("openai/gpt-4o", 0.0000025, 0.00001)});
    ASSERT_TRUE(refresh("gpt-4o", "openai"));
    // An age of exactly 43,200 seconds still counts as fresh; the limit is passed only with the
    // next second.
    now = now.addSecs(12 * 3600);
    EXPECT_TRUE(norbrel::getModelTokenPrice("gpt-4o", "openai"));
    now = now.addSecs(1);
    EXPECT_FALSE(norbrel::getModelTokenPrice("gpt-4o", "openai"));
    EXPECT_FALSE(norbrel::getModelTokenPrice("gpt-4o", "claude")); // nor through the scan
    EXPECT_EQ(norbrel::estimateTokenCostUsd(1000, "gpt-4o", 1000, "openai"), 0.0);
}

TEST_F(Settings_ModelPricing, ModelNameWithVendorPrefixIsCachedUnderItsTail) {
    serveCatalogue({element("openai/gpt-4o", 0.0000025, 0.00001)});
    // The vendor part is dropped from the requested name as well, so the entry is found by the
    // bare model name afterwards.
    ASSERT_TRUE(refresh("openai/gpt-4o", "openai"));
    const auto viaTail = norbrel::getModelTokenPrice("gpt-4o", "openai");
    ASSERT_TRUE(viaTail);
    EXPECT_DOUBLE_EQ(viaTail->outputUsdPerMillion(), 10.0);
}

TEST_F(Settings_ModelPricing, BestScoringCatalogueElementGivesThePrice) {
    struct Case {
        const char* what;
        QString model;
        QString provider;
        std::vector<ordered_json> data;
        double expectedIn;
        double expectedOut;
    };
    // Whole-number prices count as per million, so the expected pair shows which element won. In
    // the first case both ids carry the provider prefix, so its bonus leaves the order alone. The
    // last case mixes the rules: "n/a" and a pricing text are skipped, then "input" and "output"
    // are accepted as names, and 0.000001 per token becomes 1.
    const std::vector<Case> cases = {
        {"120 (equal tail) beats an earlier 110 (equal base)",
         "gpt-4o-latest",
         "openai",
         {element("openai/gpt-4o", 1, 2), element("openai/gpt-4o-latest", 3, 4)},
         3,
         4},
        {"of two 80s (tail contains base) the earlier wins",
         "gpt-4",
         "openai",
         {element("x/gpt-4-turbo", 5, 6), element("y/gpt-4-vision", 7, 8)},
         5,
         6},
        {"the provider prefix adds 30: 80 + 30 beats an earlier 80",
         "gpt-4",
         "openai",
         {element("x/gpt-4-vision", 1, 1), element("openai/gpt-4-turbo", 2, 2)},
         2,
         2},
        {"values above a cent are per million already",
         "claude-sonnet-4.5",
         "claude",
         {element("anthropic/claude-sonnet-4.5", 3, 15)},
         3,
         15},
        {"other providers' models are passed over",
         "gpt-4o",
         "gemini",
         {element("openai/gpt-4o", 9, 9), element("google/gemini-gpt-4o", 1, 2)},
         1,
         2},
        {"elements without usable pricing are skipped",
         "m1",
         "ollama_like",
         {{{"id", "a/m1"}, {"pricing", {{"prompt", "n/a"}, {"completion", "1"}}}},
          {{"id", "b/m1"}, {"pricing", "free"}},
          {{"id", "c/m1"}, {"pricing", {{"input", "0.000001"}, {"output", 0.000002}}}}},
         1,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock stands still in this loop, so without the reset the list fetched for the
        // previous case would be reused and the new elements never asked for.
        norbrel::resetModelPricingCache();
        server.clearRequests();
        serveCatalogue(c.data);
        const auto price = refresh(c.model, c.provider);
        ASSERT_TRUE(price);
        // Prices scaled up from a per-token value need not be exact in binary, hence a tolerance
        // and not equality.
        EXPECT_NEAR(price->inputUsdPerMillion(), c.expectedIn, 1e-9);
        EXPECT_NEAR(price->outputUsdPerMillion(), c.expectedOut, 1e-9);
    }
}

TEST_F(Settings_ModelPricing, OllamaAsksNothing) {
    // The catalogue does hold a matching model, so the missing price is due to the provider alone;
    // zero requests shows that the provider is checked before anything is fetched.
    serveCatalogue({element("meta/llama3", 1, 2)});
    EXPECT_FALSE(refresh("llama3", "ollama"));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(Settings_ModelPricing, CatalogueListIsReusedForThirtyMinutes) {
    serveCatalogue({element("openai/gpt-4o", 1, 2), element("openai/o3", 3, 4), element("openai/o1", 5, 6)});
    ASSERT_TRUE(refresh("gpt-4o", "openai"));
    // At exactly 1800 seconds the list is still used. One second later it is fetched again,
    // although it was reused just before: the age runs from the fetch, and a reuse does not extend
    // it.
    now = now.addSecs(30 * 60);
    ASSERT_TRUE(refresh("o3", "openai"));
    ASSERT_TRUE(refresh("o1", "openai")) << "a reuse keeps the list for the next one";
    EXPECT_EQ(server.requestCount(), 1);
    now = now.addSecs(1);
    ASSERT_TRUE(refresh("o3", "openai"));
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(Settings_ModelPricing, MistralPriceFromTheDocumentationPage) {
    // An empty catalogue leaves the documentation page as the only source of a price.
    server.route("GET", "/api/v1/models", [](const auto&) {
        return FakeResponse::json({{"data", ordered_json::array()}});
    });
    // The "-latest" name is translated to a dated page name, so a change to that mapping has to be
    // matched by this path.
    server.route("GET", "/docs/models/mistral-large-3-25-12", [](const auto&) {
        // Label and amount are separated by a newline in one place and by tags in the other, the
        // blank after the dollar sign is optional, and the unit is written in mixed case; the
        // pattern has to accept all of it.
        return FakeResponse::text(
            "<div>Input Price\n$ 0.5 /M tokens</div><div>Output Price</div>"
            "<b>$1.5 /m TOKENS</b>",
            200, "text/html");
    });
    const auto price = refresh("mistral-large-latest", "mistral");
    ASSERT_TRUE(price);
    EXPECT_DOUBLE_EQ(price->inputUsdPerMillion(), 0.5);
    EXPECT_DOUBLE_EQ(price->outputUsdPerMillion(), 1.5);
    // The page says nothing about a context size, so this number is supplied by the pricing code
    // itself.
    EXPECT_EQ(price->contextLength(), 128000);
    EXPECT_TRUE(norbrel::getModelTokenPrice("mistral-large", "mistral")); // the variant without "-latest"

    // A model without a page, and a page without the pattern, give no price.
    EXPECT_FALSE(refresh("codestral-latest", "mistral"));
    server.route("GET", "/docs/models/mistral-small-3-2-25-06",
                 [](const auto&) { return FakeResponse::text("Price: contact sales", 200, "text/html"); });
    EXPECT_FALSE(refresh("mistral-small-latest", "mistral"));
}

TEST_F(Settings_ModelPricing, FailedRefreshIsLoggedAndFallsBackToTheCache) {
    serveCatalogue({element("openai/gpt-4o", 0.0000025, 0.00001)});
    ASSERT_TRUE(refresh("gpt-4o", "openai"));
    now = now.addSecs(31 * 60); // the catalogue list is stale, the price is not
    // The status is 200 but the body is not JSON, so the refresh fails while reading it. At 31
    // minutes the list must be fetched again, while the price is far from its twelve-hour limit
    // and can still be returned.
    server.route("GET", "/api/v1/models", [](const auto&) { return FakeResponse::text("<html>busy</html>"); });
    test_support::LogCapture logs;
    const auto price = refresh("gpt-4o", "openai");
    ASSERT_TRUE(price);
    EXPECT_DOUBLE_EQ(price->inputUsdPerMillion(), 2.5);
    EXPECT_TRUE(logs.contains("[LLM Pricing] Live price refresh failed for openai/gpt-4o: "));

    // A status other than 200 is no error, just no price.
    norbrel::resetModelPricingCache();
    // The captured line of the first failure has to go, or the last check would find it. The cache
    // reset before it matters too: with the old price still there, the refresh would return 2.5
    // again.
    logs.clear();
    server.route("GET", "/api/v1/models", [](const auto&) { return FakeResponse::text("down", 503); });
    EXPECT_FALSE(refresh("gpt-4o", "openai"));
    EXPECT_FALSE(logs.contains("[LLM Pricing]"));
}

TEST(Settings_ModelTokenPrice, FormattedContextWindow) {
    // Below a million the size is rounded to whole thousands, halves upwards: 1499 gives 1k, 1500
    // gives 2k, and 999999 gives 1000k because the unit is chosen before rounding. From a million
    // on, one decimal is kept and a zero decimal dropped: 2097152 gives 2.1M, 1048576 gives 1M. An
    // absent, zero or negative size gives an empty text.
    const std::vector<std::pair<std::optional<std::int64_t>, QString>> cases = {
        {std::nullopt, ""},
        {0, ""},
        {-5, ""},
        {500, "1k ctx"},
        {1499, "1k ctx"},
        {1500, "2k ctx"},
        {32768, "33k ctx"},
        {128000, "128k ctx"},
        {999999, "1000k ctx"},
        {1000000, "1M ctx"},
        {1048576, "1M ctx"},
        {2097152, "2.1M ctx"},
    };
    for (const auto& [ctx, expected] : cases)
        EXPECT_EQ(ModelTokenPrice(1, 2, ctx).formattedContextWindow(), expected) << (ctx ? *ctx : -1);
}

} // namespace
