#pragma once
// Live model prices: a process-wide cache of what each provider's models cost
// per million tokens, filled on demand from a public model catalogue and, for
// Mistral models, from the provider's documentation pages. There are no
// built-in prices: a model whose price was never fetched, or was fetched more
// than 12 hours ago, has none.
//
// Both sources are reached only through settings that name their host (the
// preferences `llm_pricing_catalogue_url` and `llm_pricing_docs_url`), so a
// test or an installation behind a mirror points them elsewhere.

#include "mcp_core/utils/date_time.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace norbrel {

class ModelTokenPrice {
public:
    ModelTokenPrice(double inputUsdPerMillion, double outputUsdPerMillion,
                    std::optional<std::int64_t> contextLength = std::nullopt)
        : _in(inputUsdPerMillion), _out(outputUsdPerMillion), _ctx(contextLength) {}

    double inputUsdPerMillion() const { return _in; }
    double outputUsdPerMillion() const { return _out; }
    const std::optional<std::int64_t>& contextLength() const { return _ctx; }

    // "128k ctx", "33k ctx", "1M ctx", "2.1M ctx"; empty without a positive context length.
    QString formattedContextWindow() const;

    bool operator==(const ModelTokenPrice&) const = default;

private:
    double _in;
    double _out;
    std::optional<std::int64_t> _ctx;
};

// The fresh cached price of a model (cache only, never a request).
std::optional<ModelTokenPrice> getModelTokenPrice(const QString& modelName, const QString& providerKey);

// US dollars for one model turn; 0 without a price.
double estimateTokenCostUsd(std::int64_t completionTokens, const QString& modelName, std::int64_t promptTokens,
                            const QString& providerKey);

// Fetches the live price (catalogue, then the Mistral pages for "mistral";
// nothing is asked for "ollama"), caches it and gives it; on any failure the
// error is logged and the cached price, if any, is given.
QCoro::Task<std::optional<ModelTokenPrice>> refreshModelTokenPrice(QString modelName, QString providerKey);

// Where the prices come from. Empty fields are read from the preferences
// `llm_pricing_catalogue_url` and `llm_pricing_docs_url`, which default to the
// public hosts.
struct ModelPricingSources {
    QString catalogueBaseUrl; // GET <catalogueBaseUrl>/api/v1/models
    QString docsBaseUrl;      // GET <docsBaseUrl>/models/<page>
};
ModelPricingSources modelPricingSources();
inline const char* const kDefaultPricingCatalogueUrl = "https://openrouter.ai";
inline const char* const kDefaultPricingDocsUrl = "https://docs.mistral.ai";

// Test hooks: a fixed clock for the cache ages (nullptr: the local time), a
// fixed pair of sources (nullopt: the preferences), and emptying both caches.
void setModelPricingClock(std::function<mcp_core::DateTime()> clock);
void setModelPricingSources(std::optional<ModelPricingSources> sources);
void resetModelPricingCache();

} // namespace norbrel
