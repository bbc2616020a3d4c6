// The playground's model prices ask the hosts named by the application's
// service roots, which a test sets through their environment variables.
#include "norbrel/services/llm/model_price_sources.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/services/model_pricing_service.h"
#include "norbrel/config/service_endpoints.h"
#include "tests/support/coro.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

using mcp_core::LlmConfig;
using mcp_core::LlmProvider;
using mcp_ui_core::ModelPricingService;
using norbrel::ServiceEndpoints;
using test_support::FakeResponse;
using test_support::RecordedRequest;

TEST(Playground_ModelPriceSources, PricesAreAskedAtTheServiceRoots) {
    test_support::TempHome home;
    test_support::LoopbackHttpServer deepInfra;
    test_support::LoopbackHttpServer openRouter;
    test_support::ScopedEnv deepInfraRoot(ServiceEndpoints::kDeepInfraApiEnv, deepInfra.baseUrl());
    test_support::ScopedEnv openRouterRoot(ServiceEndpoints::kOpenRouterEnv, openRouter.baseUrl());
    deepInfra.route("GET", "/models/list",
                    [](const RecordedRequest&) { return FakeResponse::json(nlohmann::ordered_json::array()); });
    openRouter.route("GET", "/api/v1/models", [](const RecordedRequest&) {
        return FakeResponse::json({{"data", nlohmann::ordered_json::array()}});
    });
    norbrel::installModelPriceSources();

    const auto price = test_support::await(
        ModelPricingService::fetchPrice(LlmConfig(LlmProvider::openaiCompatible, "deepinfra/some-model", {}, {})));
    ModelPricingService::setSources(nullptr);

    EXPECT_FALSE(price.isKnown());
    EXPECT_EQ(deepInfra.requestCount(), 1);
    EXPECT_EQ(openRouter.requestCount(), 1);
}
