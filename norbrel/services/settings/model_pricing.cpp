/*
 * Finds what a model costs per million tokens and estimates the cost of a call from it.
 * refreshModelTokenPrice is the part that goes to the network: it searches the OpenRouter
 * catalogue, for Mistral also a documentation page, and puts the result in a cache under several
 * spellings of the model name. getModelTokenPrice and estimateTokenCostUsd read that cache without
 * waiting, so they know a price only after a refresh has succeeded. The cache, the catalogue, the
 * clock and the source addresses share one process-wide state without a lock, so calls must not
 * run on several threads at once.
 */
#include "norbrel/services/settings/model_pricing.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/utils/app_logger.h"

#include <QRegularExpression>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;

namespace {

constexpr std::int64_t kPriceMaxAgeSecs = 12 * 3600;
// Shorter than the life of a price, yet long enough for refreshes of several models to share one
// download.
constexpr std::int64_t kCatalogueMaxAgeSecs = 30 * 60;
constexpr std::chrono::milliseconds kRequestTimeout{12000};

struct CachedModelPrice {
    ModelTokenPrice price;
    DateTime fetchedAt;
};

struct PricingState {
    // Insertion order matters to the scan of getModelTokenPrice; a replaced
    // entry keeps its place.
    std::vector<std::pair<QString, CachedModelPrice>> liveCache;
    std::optional<std::vector<Json>> catalogue;
    // Has a meaning only while catalogue is set.
    DateTime catalogueFetchedAt;
    std::function<DateTime()> clock;
    std::optional<ModelPricingSources> sources;
};

PricingState& state() {
    static PricingState s;
    return s;
}

DateTime nowLocal() { return state().clock ? state().clock() : DateTime::now(); }

std::int64_t ageSecs(const DateTime& then) {
    return (nowLocal().microsSinceEpoch() - then.microsSinceEpoch()) / 1000000;
}

// Compares in microseconds, so an entry of exactly 12 hours is still fresh and one a microsecond
// older is not. After the clock is set back the age is negative, which also counts as fresh.
bool isFresh(const CachedModelPrice& c) {
    const std::int64_t micros = nowLocal().microsSinceEpoch() - c.fetchedAt.microsSinceEpoch();
    return micros <= kPriceMaxAgeSecs * 1000000;
}

QString normalize(const QString& s) { return s.trimmed().toLower(); }

// Gives the part after the last slash: "openai/gpt-4o" becomes "gpt-4o", and a name without a
// slash comes back whole.
QString tailOf(const QString& normalizedName) {
    const qsizetype slash = normalizedName.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? normalizedName : normalizedName.mid(slash + 1);
}

QString priceCacheKey(const QString& provider, const QString& model) {
    return normalize(provider) + QLatin1Char(':') + normalize(model);
}

// The pointer leads into the vector, so it is valid only until putEntry adds an entry or the cache
// is cleared.
const CachedModelPrice* findEntry(const QString& key) {
    for (const auto& [k, v] : state().liveCache)
        if (k == key) return &v;
    return nullptr;
}

std::optional<ModelTokenPrice> freshEntry(const QString& key) {
    const CachedModelPrice* c = findEntry(key);
    if (c && isFresh(*c)) return c->price;
    return std::nullopt;
}

void putEntry(const QString& key, const ModelTokenPrice& price, const DateTime& at) {
    for (auto& [k, v] : state().liveCache)
        if (k == key) {
            v = CachedModelPrice{price, at};
            return;
        }
    state().liveCache.emplace_back(key, CachedModelPrice{price, at});
}

// Stores one price under the full name, the name without its vendor part, and the name with
// "-latest" added or removed. For provider "mistral" and model "mistralai/mistral-large" the
// models in the keys are "mistralai/mistral-large", "mistral-large" and
// "mistralai/mistral-large-latest"; the second call that refreshModelTokenPrice makes with the
// tail adds "mistral-large-latest".
void cacheLivePrice(const QString& modelName, const ModelTokenPrice& price, const QString& providerKey) {
    const DateTime at = nowLocal();
    const QString model = normalize(modelName);
    putEntry(priceCacheKey(providerKey, model), price, at);
    if (model.contains(QLatin1Char('/'))) putEntry(priceCacheKey(providerKey, tailOf(model)), price, at);
    const QString latest = QStringLiteral("-latest");
    const QString variant = model.endsWith(latest) ? model.left(model.size() - latest.size()) : model + latest;
    putEntry(priceCacheKey(providerKey, variant), price, at);
}

QString joinUrl(QString base, const QString& path) {
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + path;
}

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// One GET limited to 12 s for the whole exchange, on the shared HTTP layer;
// network failures and the time-out are thrown with its error texts.
QCoro::Task<HttpAnswer> httpGet(QString url) {
    mcp_core::HttpClient client;
    const QUrl address(url);
    const mcp_core::HttpRequest request = mcp_core::HttpRequest::get(address).withTimeout(kRequestTimeout);
    const mcp_core::HttpResponse response = co_await client.send(request);
    co_return HttpAnswer{response.status, response.body};
}

// Gives the cached list while it is at most 30 minutes old, otherwise downloads it. An unexpected
// status or shape gives nullopt, while network and parse errors are thrown; in both cases the
// former catalogue stays stored but, being too old, is not used.
QCoro::Task<std::optional<std::vector<Json>>> loadOpenRouterModels() {
    PricingState& s = state();
    // A copy: QCoro's co_return moves from a named value, which would empty the cache.
    if (s.catalogue && ageSecs(s.catalogueFetchedAt) <= kCatalogueMaxAgeSecs)
        co_return std::optional<std::vector<Json>>(s.catalogue);
    const HttpAnswer answer =
        co_await httpGet(joinUrl(modelPricingSources().catalogueBaseUrl, QStringLiteral("/api/v1/models")));
    if (answer.status != 200) co_return std::nullopt;
    const Json body = mcp_core::json::parse(answer.body.toStdString()); // throws on a body that is no JSON
    if (!body.is_object()) co_return std::nullopt;
    const auto data = body.find("data");
    if (data == body.end() || !data->is_array()) co_return std::nullopt;
    std::vector<Json> list(data->begin(), data->end());
    // Refreshes started together may each load the list; the last one to end stays.
    state().catalogue = list;
    state().catalogueFetchedAt = nowLocal();
    co_return list;
}

// A missing or null field becomes empty text, and a value that is no string is compared by its
// JSON form, so the number 42 reads as "42".
QString textFormOf(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return normalize(QString::fromStdString(it->get<std::string>()));
    return normalize(QString::fromStdString(it->dump()));
}

// The second key is tried only when the first is missing or null. A first value that is present
// but unreadable ends the search with nullopt.
std::optional<double> priceValue(const Json& pricing, const char* first, const char* second) {
    for (const char* key : {first, second}) {
        const auto it = pricing.find(key);
        if (it == pricing.end() || it->is_null()) continue;
        if (it->is_number()) return it->get<double>();
        if (it->is_string()) {
            bool ok = false;
            const double v = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
            return ok ? std::optional<double>(v) : std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Keeps a similar name of another vendor from setting the price. Expects normalized text; a
// provider without a rule here accepts all entries.
bool matchesProviderForModel(const QString& id, const QString& name, const QString& provider) {
    if (provider == u"openai") return id.startsWith(u"openai/") || id.contains(u"gpt") || name.contains(u"openai");
    if (provider == u"claude")
        return id.startsWith(u"anthropic/") || id.contains(u"claude") || name.contains(u"claude");
    if (provider == u"mistral")
        return id.startsWith(u"mistral-ai/") || id.startsWith(u"mistralai/") || id.contains(u"mistral");
    if (provider == u"gemini") return id.startsWith(u"google/") || id.contains(u"gemini") || name.contains(u"gemini");
    return true;
}

// Scores the catalogue entries and gives the price of the best one. For the model
// "mistral-large-latest" the base is "mistral-large", so the id "mistralai/mistral-large" scores
// 110 and "mistralai/mistral-large-2411" scores 80. Ids are compared without their vendor part, so
// a model that still has one cannot match by id; the caller therefore tries again with the tail.
QCoro::Task<std::optional<ModelTokenPrice>> fetchOpenRouterLivePrice(QString model, QString provider) {
    const std::optional<std::vector<Json>> list = co_await loadOpenRouterModels();
    if (!list || list->empty()) co_return std::nullopt;
    const QString latest = QStringLiteral("-latest");
    const QString base = model.endsWith(latest) ? model.left(model.size() - latest.size()) : model;
    std::optional<ModelTokenPrice> best;
    int bestScore = -1;
    for (const Json& el : *list) {
        if (!el.is_object()) continue;
        const QString id = textFormOf(el, "id");
        const QString name = textFormOf(el, "name");
        if (id.isEmpty() || !matchesProviderForModel(id, name, provider)) continue;
        const QString t = tailOf(id);
        int score = 0;
        if (t == model) score = 120;
        else if (t == base) score = 110;
        else if (t.contains(base)) score = 80;
        else if (name.contains(base)) score = 60;
        else continue;
        // An id under the provider's own name gains 30: "openai/gpt-4o" reaches 150 for provider
        // "openai" and model "gpt-4o".
        if (id.startsWith(provider + QLatin1Char('/'))) score += 30;

        const auto pricing = el.find("pricing");
        if (pricing == el.end() || !pricing->is_object()) continue;
        std::optional<double> in = priceValue(*pricing, "prompt", "input");
        std::optional<double> out = priceValue(*pricing, "completion", "output");
        // An entry without both prices is passed over whatever its score, so that a weaker match
        // with prices can still win.
        if (!in || !out) continue;
        std::optional<std::int64_t> context;
        const auto ctx = el.find("context_length");
        if (ctx != el.end() && ctx->is_number()) {
            context = ctx->is_number_float() ? static_cast<std::int64_t>(std::trunc(ctx->get<double>()))
                                             : ctx->get<std::int64_t>();
        }
        // Catalogue prices are per token; values above a cent are taken as per million already.
        if (*in <= 0.01) *in *= 1000000.0;
        // Each price is scaled on its own: 0.000003 per token becomes 3 per million, and a free
        // model stays at 0.
        if (*out <= 0.01) *out *= 1000000.0;
        // On equal scores the entry that comes first in the catalogue stays.
        if (score > bestScore) {
            bestScore = score;
            best = ModelTokenPrice(*in, *out, context);
        }
    }
    co_return best;
}

struct MistralPage {
    const char* prefix;
    const char* path;
};
// The first prefix that fits decides, so a longer prefix with a page of its own must stand before
// a shorter one that also fits.
constexpr MistralPage kMistralPages[] = {
    {"mistral-large", "/models/mistral-large-3-25-12"},
    {"mistral-large-latest", "/models/mistral-large-3-25-12"},
    {"mistral-medium", "/models/mistral-medium-3-1-25-08"},
    {"mistral-medium-latest", "/models/mistral-medium-3-1-25-08"},
    {"mistral-small", "/models/mistral-small-3-2-25-06"},
    {"mistral-small-latest", "/models/mistral-small-3-2-25-06"},
};

QCoro::Task<std::optional<ModelTokenPrice>> fetchMistralLivePrice(QString model) {
    const char* path = nullptr;
    for (const MistralPage& page : kMistralPages)
        if (model.startsWith(QLatin1String(page.prefix))) {
            path = page.path;
            break;
        }
    if (!path) co_return std::nullopt;
    const HttpAnswer answer = co_await httpGet(joinUrl(modelPricingSources().docsBaseUrl, QLatin1String(path)));
    if (answer.status != 200) co_return std::nullopt;
    // Takes the first amount after the word "price" as the input price and the next one, at most
    // 300 characters on, as the output price. "Price $0.4 /M tokens, $2 /M tokens" gives 0.4 and
    // 2. These are per million already and are not scaled.
    static const QRegularExpression pricePattern(
        QStringLiteral(R"(PRICE\s*\$\s*(\d+(?:\.\d+)?)\s*/M TOKENS[\s\S]{0,300}?\$\s*(\d+(?:\.\d+)?)\s*/M TOKENS)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = pricePattern.match(QString::fromUtf8(answer.body));
    if (!m.hasMatch()) co_return std::nullopt;
    bool okIn = false;
    bool okOut = false;
    const double in = m.captured(1).toDouble(&okIn);
    const double out = m.captured(2).toDouble(&okOut);
    if (!okIn || !okOut) co_return std::nullopt;
    // The context size is a fixed value here, not read from the page.
    co_return ModelTokenPrice(in, out, 128000);
}

} // namespace

// 128000 gives "128k ctx", 1500000 gives "1.5M ctx", and 1048576 is rounded to 1.0 and shown as
// "1M ctx". An unknown or non-positive size gives empty text.
QString ModelTokenPrice::formattedContextWindow() const {
    if (!_ctx || *_ctx <= 0) return {};
    const std::int64_t n = *_ctx;
    if (n < 1000000)
        return QString::number(static_cast<std::int64_t>(std::round(n / 1000.0))) + QStringLiteral("k ctx");
    QString text = QString::number(n / 1000000.0, 'f', 1);
    if (text.endsWith(u".0")) text.chop(2);
    return text + QStringLiteral("M ctx");
}

// Tries the provider with the full name, then the provider with the tail, and last any provider
// with a fitting name. Stale entries are ignored but stay in the cache until they are replaced or
// it is reset.
std::optional<ModelTokenPrice> getModelTokenPrice(const QString& modelName, const QString& providerKey) {
    const QString model = normalize(modelName);
    const QString provider = normalize(providerKey);
    if (model.isEmpty()) return std::nullopt;
    if (auto p = freshEntry(provider + QLatin1Char(':') + model)) return p;
    const QString tail = tailOf(model);
    if (tail != model) {
        if (auto p = freshEntry(provider + QLatin1Char(':') + tail)) return p;
    }
    // The provider is not compared here, so "openai/gpt-4o" asked for under "openrouter" finds the
    // price cached as "openai:gpt-4o". The first fresh match in insertion order wins.
    for (const auto& [key, cached] : state().liveCache) {
        const QStringList parts = key.split(QLatin1Char(':'));
        // A model name that itself holds a colon gives more than two parts; such an entry is found
        // only by the exact lookups above.
        if (parts.size() != 2) continue;
        const QString& k = parts[1];
        const QString kt = tailOf(k);
        const bool matches = k == model || kt == tail || k.endsWith(QLatin1Char('/') + tail);
        if (matches && isFresh(cached)) return cached.price;
    }
    return std::nullopt;
}

// With 20000 prompt tokens at 3 and 1000 completion tokens at 15 per million the result is 0.06 +
// 0.015 = 0.075. A result of 0 can mean a free model as well as an unknown price.
double estimateTokenCostUsd(std::int64_t completionTokens, const QString& modelName, std::int64_t promptTokens,
                            const QString& providerKey) {
    const auto price = getModelTokenPrice(modelName, providerKey);
    if (!price) return 0.0;
    return static_cast<double>(promptTokens) / 1000000.0 * price->inputUsdPerMillion() +
           static_cast<double>(completionTokens) / 1000000.0 * price->outputUsdPerMillion();
}

// Does not throw for a failed lookup: the error is logged and a cached price that is still fresh
// is returned, if there is one. The names are taken by value because the coroutine still needs
// them after it has been suspended.
QCoro::Task<std::optional<ModelTokenPrice>> refreshModelTokenPrice(QString modelName, QString providerKey) {
    const QString model = normalize(modelName);
    const QString provider = normalize(providerKey);
    if (model.isEmpty()) co_return std::nullopt;
    const QString tail = tailOf(model);
    QString error;
    try {
        std::optional<ModelTokenPrice> price;
        // Ollama models are not looked up online, so for them the call ends in the cache lookup at
        // the bottom.
        if (provider != u"ollama") {
            price = co_await fetchOpenRouterLivePrice(model, provider);
            if (!price && tail != model) price = co_await fetchOpenRouterLivePrice(tail, provider);
        }
        // Reached when the catalogue had no fitting price; an exception from the catalogue skips
        // this step too.
        if (!price && provider == u"mistral") {
            price = co_await fetchMistralLivePrice(model);
            if (!price && tail != model) price = co_await fetchMistralLivePrice(tail);
        }
        if (price) {
            cacheLivePrice(model, *price, provider);
            if (tail != model) cacheLivePrice(tail, *price, provider);
            co_return price;
        }
    } catch (const std::exception& e) {
        error = mcp_core::messageOf(e);
    }
    if (!error.isNull())
        log.info(QStringLiteral("[LLM Pricing] Live price refresh failed for ") + provider + QLatin1Char('/') + model +
                 QStringLiteral(": ") + error);
    co_return getModelTokenPrice(model, provider);
}

// Each address is settled separately: the value given to setModelPricingSources, then the
// preference, then the default. Setting only one of the two therefore leaves the other to the
// preferences.
ModelPricingSources modelPricingSources() {
    ModelPricingSources out;
    if (state().sources) out = *state().sources;
    auto fromPrefs = [](QString& field, const char* key) {
        if (!field.isEmpty()) return;
        try {
            field = PreferencesStore::instance()->getString(QLatin1String(key)).value_or(QString()).trimmed();
        } catch (const std::exception&) {
            field.clear(); // a value of another type: the public host
        }
    };
    fromPrefs(out.catalogueBaseUrl, "llm_pricing_catalogue_url");
    fromPrefs(out.docsBaseUrl, "llm_pricing_docs_url");
    if (out.catalogueBaseUrl.isEmpty()) out.catalogueBaseUrl = QString::fromLatin1(kDefaultPricingCatalogueUrl);
    if (out.docsBaseUrl.isEmpty()) out.docsBaseUrl = QString::fromLatin1(kDefaultPricingDocsUrl);
    return out;
}

// An empty function brings back the system time.
void setModelPricingClock(std::function<DateTime()> clock) { state().clock = std::move(clock); }
// The caches are left as they are, so a catalogue from the former address serves until it is 30
// minutes old or resetModelPricingCache is called.
void setModelPricingSources(std::optional<ModelPricingSources> sources) { state().sources = std::move(sources); }

// Forgets prices and catalogue only; a clock or sources that were set stay in force.
void resetModelPricingCache() {
    state().liveCache.clear();
    state().catalogue.reset();
    state().catalogueFetchedAt = DateTime();
}

} // namespace norbrel
