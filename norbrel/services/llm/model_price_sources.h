#pragma once
// Points the playground's model prices at the application's service roots
// (ServiceEndpoints: DeepInfra's API and domain, the OpenRouter catalogue).

namespace norbrel {

void installModelPriceSources();

} // namespace norbrel
