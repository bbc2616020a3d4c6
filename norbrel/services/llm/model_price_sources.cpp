/*
 * Registers a callback that fills the pricing service's three source addresses from
 * ServiceEndpoints. The lambda captures nothing and reads the endpoints anew on each call.
 */
#include "norbrel/services/llm/model_price_sources.h"

#include "mcp_ui_core/services/model_pricing_service.h"
#include "norbrel/config/service_endpoints.h"

namespace norbrel {

void installModelPriceSources() {
    mcp_ui_core::ModelPricingService::setSources([] {
        mcp_ui_core::ModelPricingService::Sources s;
        s.deepInfraApi = ServiceEndpoints::deepInfraApi();
        s.deepInfraDomain = ServiceEndpoints::deepInfraDomain();
        s.openRouter = ServiceEndpoints::openRouter();
        return s;
    });
}

} // namespace norbrel
