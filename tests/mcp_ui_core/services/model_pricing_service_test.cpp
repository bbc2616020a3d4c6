// Model prices from loopback stand-ins for a model host's own list, the
// DeepInfra list and the OpenRouter catalogue, with the caches timed by a
// manual clock. The model host is addressed as 127.1: the address of the stand-in
// without the words that mark a base URL as local.
#include "mcp_ui_core/services/model_pricing_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_read.h"
#include "tests/support/coro.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace std::chrono_literals;
using mcp_core::LlmConfig;
using mcp_core::LlmProvider;
using mcp_ui_core::ModelPriceInfo;
using mcp_ui_core::ModelPricingService;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using Json = nlohmann::ordered_json;

namespace {

class Playground_ModelPricing : public ::testing::Test {
protected:
    void SetUp() override {
        ModelPricingService::resetForTesting();
        mcp_core::Clock::setInstance(clock);
        const QString root = peer.baseUrl();
        ModelPricingService::setSources([root] {
            return ModelPricingService::Sources{root, QStringLiteral("deepinfra.test"), root};
        });
        peer.setFallback([](const RecordedRequest&) { return FakeResponse::text("", 404); });
    }
    void TearDown() override {
        ModelPricingService::setSources(nullptr);
        ModelPricingService::resetForTesting();
        mcp_core::Clock::resetInstance();
    }

    QString host(const QString& path = "/v1") const {
        return QStringLiteral("http://127.1:%1").arg(peer.port()) + path;
    }
    int asked(const QByteArray& path) const {
        int n = 0;
        for (const auto& r : peer.requests()) n += r.path == path ? 1 : 0;
        return n;
    }
    void serve(const QByteArray& path, Json body) {
        peer.route("GET", path, [body](const RecordedRequest&) { return FakeResponse::json(body); });
    }
    static ModelPriceInfo fetch(LlmProvider provider, const QString& model, const QString& baseUrl = {},
                                const QString& key = {}) {
        return await(ModelPricingService::fetchPrice(LlmConfig(provider, model, key, baseUrl)));
    }

    test_support::TempHome home;
    std::shared_ptr<mcp_core::ManualClock> clock = std::make_shared<mcp_core::ManualClock>();
    LoopbackHttpServer peer;
};

// Prices per token times a million carry the rounding of the product.
::testing::AssertionResult same(const ModelPriceInfo& a, const ModelPriceInfo& b) {
    const auto near = [](double x, double y) { return std::abs(x - y) <= 1e-9 * std::max(1.0, std::abs(y)); };
    if (near(a.inputPricePerMillion(), b.inputPricePerMillion()) &&
        near(a.outputPricePerMillion(), b.outputPricePerMillion()) && a.contextWindow() == b.contextWindow() &&
        a.isLive() == b.isLive() && a.isFree() == b.isFree() && a.isKnown() == b.isKnown())
        return ::testing::AssertionSuccess();
    const auto show = [](const ModelPriceInfo& p) {
        return std::to_string(p.inputPricePerMillion()) + "/" + std::to_string(p.outputPricePerMillion()) + " ctx " +
               std::to_string(p.contextWindow().value_or(-1)) + " live " + std::to_string(p.isLive()) + " free " +
               std::to_string(p.isFree()) + " known " + std::to_string(p.isKnown());
    };
    return ::testing::AssertionFailure() << show(a) << " is not " << show(b);
}

Json priced(const char* id, Json input, Json output, Json context = nullptr) {
    Json e = {{"id", id}, {"pricing", {{"prompt", std::move(input)}, {"completion", std::move(output)}}}};
    if (!context.is_null()) e["context_length"] = std::move(context);
    return e;
}

} // namespace

TEST_F(Playground_ModelPricing, LocalAndFreeModelsAreAnsweredWithoutARequest) {
    struct Case {
        LlmProvider provider;
        const char* model;
        const char* baseUrl;
        std::optional<std::int64_t> context;
    };
    const Case cases[] = {
        {LlmProvider::ollama, "gpt-4o", "https://api.example", 131072},
        {LlmProvider::embedded, "", "", 8192},
        {LlmProvider::openai, "gpt-4o", " HTTP://LocalHost:8080/v1 ", 131072},
        {LlmProvider::openaiCompatible, "my-Ollama-model", "https://api.example", 131072},
    };
    for (const Case& c : cases) {
        const ModelPriceInfo price = fetch(c.provider, c.model, c.baseUrl);
        EXPECT_EQ(price, ModelPriceInfo(0, 0, c.context, false, true, true)) << c.model << " at " << c.baseUrl;
        EXPECT_EQ(ModelPricingService::getCachedPrice(c.provider, c.model, c.baseUrl), price);
    }
    EXPECT_EQ(fetch(LlmProvider::openai, "  "), ModelPriceInfo(0, 0, std::nullopt, false, false, false));
    EXPECT_EQ(peer.requestCount(), 0);
}

TEST_F(Playground_ModelPricing, TheHostsOwnListIsAskedBesideItsChatAddress) {
    serve("/v1/models",
          {{"data", Json::array({Json{{"id", "other"}, {"pricing", {{"input", 1}, {"output", 2}}}},
                                 Json{{"id", "acme/chat-large"}, {"pricing", {{"input", 1}}}}, // no output price
                                 Json{{"name", "ACME/Chat-Large"},
                                      {"max_model_len", 32768.7},
                                      {"pricing", {{"prompt", "0.000005"}, {"completion", 0.000015}}}}})}});

    const ModelPriceInfo price =
        fetch(LlmProvider::openaiCompatible, "Chat-Large", host("/v1/chat/completions/"), " sk-1 ");
    EXPECT_TRUE(same(price, ModelPriceInfo(5.0, 15.0, 32768, true, false, true)));
    ASSERT_EQ(asked("/v1/models"), 1);
    EXPECT_EQ(peer.lastRequest().header("Authorization"), "Bearer sk-1");

    // Prices above a cent are already per million; "no-key" sends no key.
    serve("/v2/models", Json::array({Json{{"id", "chat-large"}, {"pricing", {{"input", 3}, {"output", 15}}}}}));
    EXPECT_TRUE(same(fetch(LlmProvider::openaiCompatible, "chat-large", host("/v2"), "no-key"),
                     ModelPriceInfo(3.0, 15.0, std::nullopt, true, false, true)));
    EXPECT_EQ(peer.lastRequest().path, "/v2/models");
    EXPECT_EQ(peer.lastRequest().header("Authorization"), "");
    EXPECT_EQ(asked("/api/v1/models"), 0) << "found before the catalogue";
}

TEST_F(Playground_ModelPricing, TheCatalogueScoresTheClosestIdAndKeepsTheEarlierOfEqualScores) {
    serve("/api/v1/models", {{"data", Json::array({priced("openai/gpt-4o-mini", "0.00000015", "0.0000006"),
                                                   priced("openai/gpt-4o", "0.0000025", "0.00001", 128000),
                                                   priced("first/twin", "0.000001", "0.000002"),
                                                   priced("second/twin", "0.000009", "0.000009")})}});

    EXPECT_TRUE(
        same(fetch(LlmProvider::openai, "gpt-4o-latest"), ModelPriceInfo(2.5, 10.0, 128000, true, false, true)));
    EXPECT_TRUE(same(fetch(LlmProvider::openai, "twin"), ModelPriceInfo(1.0, 2.0, std::nullopt, true, false, true)));
    EXPECT_EQ(asked("/api/v1/models"), 1) << "the catalogue is held for 30 minutes";
    ASSERT_TRUE(ModelPricingService::catalogFetchedAt());
    EXPECT_EQ(*ModelPricingService::catalogFetchedAt(), clock->now());

    // From memory: a model the held catalogue knows, and the clean name inside parentheses.
    const auto cached = ModelPricingService::getCachedPrice(LlmProvider::claude, "Mini (openai/gpt-4o-mini)", "");
    ASSERT_TRUE(cached);
    EXPECT_DOUBLE_EQ(cached->inputPricePerMillion(), 0.15);
    EXPECT_EQ(ModelPricingService::getCachedPrice(LlmProvider::claude, "unheard-of", ""), std::nullopt);
    EXPECT_EQ(asked("/api/v1/models"), 1);
}

TEST_F(Playground_ModelPricing, AModelNoSourceKnowsIsCachedUntilItsTimeRunsOutOrARefresh) {
    serve("/v1/models", {{"data", Json::array({priced("known/model", 1, 2)})}});
    serve("/api/v1/models", {{"data", Json::array()}});
    const ModelPriceInfo zero(0, 0, std::nullopt, false, false, false);

    EXPECT_EQ(fetch(LlmProvider::openai, "mystery", host()), zero);
    EXPECT_EQ(peer.requestCount(), 2) << "the host's list, then the catalogue";
    clock->advance(11h);
    EXPECT_EQ(fetch(LlmProvider::openai, " MYSTERY ", host()), zero);
    EXPECT_EQ(peer.requestCount(), 2) << "the same key, from the cache";

    EXPECT_EQ(await(ModelPricingService::forceRefreshPrice(LlmConfig(LlmProvider::openai, "mystery", {}, host()))),
              zero);
    EXPECT_EQ(asked("/v1/models"), 2);
    EXPECT_EQ(asked("/api/v1/models"), 2) << "the catalogue was older than 30 minutes";

    clock->advance(12h + 1s);
    serve("/v1/models", {{"data", Json::array({priced("acme/mystery", 1, 2)})}});
    EXPECT_TRUE(
        same(fetch(LlmProvider::openai, "mystery", host()), ModelPriceInfo(1, 2, std::nullopt, true, false, true)));
}

TEST_F(Playground_ModelPricing, DeepInfraIsAskedForItsModelsAndABrokenListFallsThrough) {
    serve("/models/list", Json::array({Json{{"model_name", "meta-llama/Llama-3-8B"},
                                            {"max_tokens", 8192},
                                            {"pricing", {{"input", 0.00000003}, {"output", 0.00000006}}}}}));
    const ModelPriceInfo price = fetch(LlmProvider::openaiCompatible, "deepinfra/meta-llama/llama-3-8b");
    EXPECT_DOUBLE_EQ(price.inputPricePerMillion(), 0.03);
    EXPECT_EQ(price.contextWindow(), 8192);
    EXPECT_EQ(asked("/api/v1/models"), 0);

    // A context length that is no number fails the list; the catalogue answers.
    serve("/models/list", Json::array({Json{{"model_name", "meta-llama/Llama-3-70B"},
                                            {"max_tokens", "lots"},
                                            {"pricing", {{"input", 1}, {"output", 1}}}}}));
    serve("/api/v1/models", {{"data", Json::array({priced("meta-llama/llama-3-70b", 0.0000004, 0.0000004)})}});
    EXPECT_DOUBLE_EQ(fetch(LlmProvider::openaiCompatible, "deepinfra/meta-llama/llama-3-70b").inputPricePerMillion(),
                     0.4);
}

TEST_F(Playground_ModelPricing, ContextWindowsAreWrittenShort) {
    const std::pair<std::optional<std::int64_t>, std::optional<QString>> cases[] = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {999, "999"},
        {1000, "1k"},
        {1500, "2k"},
        {131072, "131k"},
        {1000000, "1M"},
        {1048576, "1.0M"},
        {2000000, "2M"},
        {2500000, "2.5M"},
    };
    for (const auto& [window, text] : cases)
        EXPECT_EQ(ModelPriceInfo(0, 0, window, false, false, true).formattedContextWindow(), text)
            << window.value_or(-1);
}
