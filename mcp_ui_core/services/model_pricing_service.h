#pragma once
// What a model costs per million tokens and how large its context window is,
// for the playground's price banner and badges. Asked in order: the model
// host's own model list, the DeepInfra list, the OpenRouter public catalogue;
// local and free models are answered without any request.
//
// Static members only: the price cache (12 hours per entry) and the catalogue
// (30 minutes) are process-wide, held in memory on the UI thread, and timed
// by mcp_core::Clock. Several lookups may be in flight at once.

#include "mcp_core/models/llm_config.h"
#include "mcp_core/models/llm_provider.h"
#include "mcp_core/utils/date_time.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace mcp_ui_core {

class ModelPriceInfo {
public:
    ModelPriceInfo(double inputPricePerMillion, double outputPricePerMillion, std::optional<std::int64_t> contextWindow,
                   bool isLive, bool isFree, bool isKnown)
        : _input(inputPricePerMillion),
          _output(outputPricePerMillion),
          _contextWindow(contextWindow),
          _isLive(isLive),
          _isFree(isFree),
          _isKnown(isKnown) {}

    double inputPricePerMillion() const { return _input; }
    double outputPricePerMillion() const { return _output; }
    const std::optional<std::int64_t>& contextWindow() const { return _contextWindow; }
    bool isLive() const { return _isLive; }
    bool isFree() const { return _isFree; }
    bool isKnown() const { return _isKnown; }

    // "999", "131k", "2M", "1.0M"; none when the window is unknown or not above 0.
    std::optional<QString> formattedContextWindow() const;

    bool operator==(const ModelPriceInfo&) const = default;

private:
    double _input;
    double _output;
    std::optional<std::int64_t> _contextWindow;
    bool _isLive;
    bool _isFree;
    bool _isKnown;
};

class ModelPricingService {
public:
    // Where the two public price lists are. The host's own list is found at
    // the configuration's base URL.
    struct Sources {
        QString deepInfraApi = QStringLiteral("https://api.deepinfra.com"); // "/models/list"
        // A base URL containing it is DeepInfra's.
        QString deepInfraDomain = QStringLiteral("deepinfra.com");
        QString openRouter = QStringLiteral("https://openrouter.ai"); // "/api/v1/models"
    };
    // Asked before each request; nullptr brings back the public defaults.
    static void setSources(std::function<Sources()> sources);

    // How long each source may take.
    static constexpr std::chrono::milliseconds kHostListLimit{4000};
    static constexpr std::chrono::milliseconds kDeepInfraLimit{4000};
    static constexpr std::chrono::milliseconds kCatalogLimit{5000};

    // Never fails: a model no source knows gets the zero price, cached for 12 hours.
    static QCoro::Task<ModelPriceInfo> fetchPrice(mcp_core::LlmConfig config);
    // From memory only: the local price, a fresh cache entry, or a match in
    // the catalogue held; none otherwise. A catalogue entry with an
    // unreadable price or context length throws.
    static std::optional<ModelPriceInfo> getCachedPrice(mcp_core::LlmProvider provider, const QString& model,
                                                        const QString& baseUrl);
    // Drops the configuration's cache entry, then as fetchPrice.
    static QCoro::Task<ModelPriceInfo> forceRefreshPrice(mcp_core::LlmConfig config);
    // Completes when the catalogue is fresh or its fetch failed; never fails.
    static QCoro::Task<void> prefetchCatalog();
    static bool isLocalOrFree(const mcp_core::LlmConfig& config);
    // When the catalogue held was fetched; none before the first fetch.
    static std::optional<mcp_core::DateTime> catalogFetchedAt();

    // The name a model is looked up by: the inside of its first non-blank
    // parentheses ("My Llama (meta-llama/llama-3-8b-instruct)"), else the trimmed name.
    static QString _extractCleanModelName(const QString& name);

    // Tests: empties both caches.
    static void resetForTesting();
};

} // namespace mcp_ui_core
