/*
 * Turns price lists in three differing JSON shapes into one ModelPriceInfo per model. fetchPrice
 * runs from the cheapest answer to the dearest: blank and local models first, then a fresh cache
 * entry, then the sources one after another, and the first hit is stored through remember. A
 * source has two ways to drop out, an empty optional or an exception, and fetchPrice treats both
 * as a cue to ask the next one. The price cache, the catalogue and the source addresses sit in
 * function-local statics shared by all calls, so whatever one lookup stores changes what the next
 * one sees. getCachedPrice reads the same state without any request.
 */
#include "mcp_ui_core/services/model_pricing_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mcp_ui_core {

using mcp_core::Json;
using mcp_core::LlmConfig;
using mcp_core::LlmProvider;

namespace {

// The LL suffix keeps the product in 64 bits: 12 hours are 43,200,000,000 microseconds, far beyond
// a 32-bit int.
constexpr std::int64_t kPriceFreshMicros = 12LL * 3600 * 1000000;
constexpr std::int64_t kCatalogFreshMicros = 30LL * 60 * 1000000;

// ModelPriceInfo has no default constructor, so this type has none either: the hash must be used
// through insert and constFind, since operator[] would need to build an empty value.
struct CachedPrice {
    ModelPriceInfo info;
    mcp_core::DateTime storedAt;
};

// Both members are set together after a successful fetch. An empty fetchedAt means that no
// catalogue has been loaded yet, which also makes the next prefetch go to the network.
struct Catalog {
    std::vector<Json> entries;
    std::optional<mcp_core::DateTime> fetchedAt;
};

QHash<QString, CachedPrice>& priceCache() {
    static QHash<QString, CachedPrice> cache;
    return cache;
}

Catalog& catalog() {
    static Catalog c;
    return c;
}

std::function<ModelPricingService::Sources()>& sourcesSlot() {
    static std::function<ModelPricingService::Sources()> s;
    return s;
}

// The function in the slot runs on every call, so changed addresses count from the next request
// on. With an empty slot the member defaults of Sources apply.
ModelPricingService::Sources sources() { return sourcesSlot() ? sourcesSlot()() : ModelPricingService::Sources{}; }

mcp_core::DateTime now() { return mcp_core::Clock::instance().now(); }

std::int64_t ageMicros(const mcp_core::DateTime& since) { return now().microsSinceEpoch() - since.microsSinceEpoch(); }

// Zero cost, but neither free nor known. That is how a caller tells "no source has a price" from a
// model that really costs nothing, which has isFree and isKnown set.
const ModelPriceInfo kZeroPrice{0.0, 0.0, std::nullopt, false, false, false};

// Free and known, but not live, as no source was asked. The window is a fixed figure: 8192 tokens
// shows as "8k", 131072 as "131k".
ModelPriceInfo localPrice(LlmProvider provider) {
    return {0.0, 0.0, provider == LlmProvider::embedded ? 8192 : 131072, false, true, true};
}

// Trimming and lower-casing make " GPT-4o" and "gpt-4o" share one entry. The API key is not part
// of it, so configurations differing only in that key share a price.
QString cacheKey(LlmProvider provider, const QString& model, const QString& baseUrl) {
    return mcp_core::memberName(provider) + QLatin1Char(':') + model.trimmed().toLower() + QLatin1Char(':') +
           baseUrl.trimmed().toLower();
}
QString cacheKey(const LlmConfig& c) { return cacheKey(c.provider(), c.model(), c.baseUrl()); }

// "meta-llama/llama-3-8b" gives "llama-3-8b"; an id without a slash comes back whole.
QString lastSegment(const QString& id) {
    const int slash = id.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? id : id.mid(slash + 1);
}

// The lower-cased clean name a model is matched by.
struct Target {
    // Must stay declared before `last`: members are initialised in declaration order, and `last`
    // is computed from `full`.
    QString full;
    QString last;
    explicit Target(const QString& model)
        : full(ModelPricingService::_extractCleanModelName(model).toLower()), last(lastSegment(full)) {}
};

// Keys are tried in the order given, and a JSON null counts as missing, so the next key gets its
// turn. The result points into obj and is valid only as long as obj is.
const Json* present(const Json& obj, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys)
        if (const Json* v = mcp_core::json::find(obj, k); v && !v->is_null()) return v;
    return nullptr;
}

// A first present value that isn't text ends the search: {"id": 7, "name": "x"} gives an empty
// string, while a null id falls through to the name.
QString lowerText(const Json& obj, std::initializer_list<std::string_view> keys) {
    const Json* v = present(obj, keys);
    return v && v->is_string() ? mcp_core::toQ(v->get<std::string>()).toLower() : QString();
}

// Per million tokens: a price of at most 0.01 is per token. Text that is no
// number fails the whole source.
double normalizedPrice(const Json& v) {
    double price = 0;
    if (v.is_number()) {
        price = v.get<double>();
    } else if (v.is_string()) {
        bool ok = false;
        price = mcp_core::toQ(v.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) throw std::runtime_error("a price that is no number");
    } else {
        throw std::runtime_error("a price that is no number");
    }
    // 0.0000025 per token becomes 2.5 per million, while 2.5 is kept as it is. Zero stays exactly
    // zero, which livePrice relies on to recognise a free model.
    return price <= 0.01 ? price * 1000000.0 : price;
}

ModelPriceInfo livePrice(const Json& input, const Json& output, std::optional<std::int64_t> context) {
    const double in = normalizedPrice(input);
    const double out = normalizedPrice(output);
    return {in, out, context, true, in == 0.0 && out == 0.0, true};
}

// A whole number of tokens, a fraction cut off; none for anything else.
std::optional<std::int64_t> numberOrNone(const Json* v) {
    if (!v || !v->is_number()) return std::nullopt;
    return static_cast<std::int64_t>(v->get<double>());
}

// A number, none when absent or empty; any other value fails the source.
std::optional<std::int64_t> strictNumber(const Json* v) {
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_number()) return static_cast<std::int64_t>(v->get<double>());
    if (v->is_string() && v->get<std::string>().empty()) return std::nullopt;
    throw std::runtime_error("a context length that is no number");
}

// The parameters are taken by value because the coroutine suspends while the request runs, and
// references to a caller's temporaries could dangle by then. Any status but 200 gives none, so the
// caller simply moves on to its next source.
QCoro::Task<std::optional<Json>> getJson(QUrl url, std::chrono::milliseconds limit,
                                         std::optional<QByteArray> authorization = std::nullopt) {
    mcp_core::HttpClient http;
    auto request = mcp_core::HttpRequest::get(url);
    request.timeout = limit;
    if (authorization) request.withHeader("Authorization", *authorization);
    auto sending = http.send(std::move(request));
    const mcp_core::HttpResponse response = co_await sending;
    if (response.status != 200) co_return std::nullopt;
    co_return response.json();
}

// The model list at the configuration's own base URL.
QCoro::Task<std::optional<ModelPriceInfo>> fromHostList(LlmConfig config) {
    // A base URL ending in "/v1/chat/completions/" loses its slash, then the chat suffix, and
    // becomes ".../v1/models". The slash has to go first, or the suffix test would miss. A URL
    // already ending in "/models" is left alone.
    QString url = config.baseUrl().trimmed();
    if (url.endsWith(QLatin1Char('/'))) url.chop(1);
    if (url.endsWith(QLatin1String("/chat/completions"))) url.chop(int(qstrlen("/chat/completions")));
    if (!url.endsWith(QLatin1String("/models"))) url += QStringLiteral("/models");
    const QString key = config.apiKey().trimmed();
    std::optional<QByteArray> authorization;
    // A blank key or the literal "no-key" means that no Authorization header is sent at all.
    if (!key.isEmpty() && key != QLatin1String("no-key")) authorization = "Bearer " + key.toUtf8();

    auto asking = getJson(QUrl(url), ModelPricingService::kHostListLimit, authorization);
    const std::optional<Json> body = co_await asking;
    if (!body) co_return std::nullopt;
    // Two shapes are accepted: a bare array, or an object holding the array under "data". `list`
    // points into `body`, which must therefore outlive the loop.
    const Json* list = body->is_array() ? &*body : nullptr;
    if (body->is_object())
        if (const Json* data = mcp_core::json::find(*body, "data"); data && data->is_array()) list = data;
    if (!list) co_return std::nullopt;

    const Target target(config.model());
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        const QString id = lowerText(entry, {"id", "name"});
        // An entry without a name would match every model.
        if (id.isEmpty()) continue;
        const QString idLast = lastSegment(id);
        // The last test accepts a shorter listed name inside the wanted one: "llama-3-8b-instruct"
        // matches an entry "llama-3-8b". There is no ranking here as in matchInCatalog: the first
        // match in list order with a usable price wins.
        const bool matches = id == target.full || idLast == target.last ||
                             id.endsWith(QLatin1Char('/') + target.last) ||
                             (!idLast.isEmpty() && target.last.contains(idLast));
        if (!matches) continue;
        const Json* pricing = mcp_core::json::find(entry, "pricing");
        if (!pricing || !pricing->is_object()) continue;
        const Json* input = present(*pricing, {"input", "prompt"});
        const Json* output = present(*pricing, {"output", "completion"});
        if (!input || !output) continue;
        // The window is read leniently, so an odd context value costs only the window and not the
        // price found with it.
        co_return livePrice(
            *input, *output,
            numberOrNone(present(entry, {"context_length", "max_model_len", "max_tokens", "context_size"})));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ModelPriceInfo>> fromDeepInfra(LlmConfig config) {
    auto asking =
        getJson(QUrl(sources().deepInfraApi + QStringLiteral("/models/list")), ModelPricingService::kDeepInfraLimit);
    const std::optional<Json> body = co_await asking;
    if (!body || !body->is_array()) co_return std::nullopt;
    const Target target(config.model());
    for (const Json& entry : *body) {
        if (!entry.is_object()) continue;
        const QString name = lowerText(entry, {"model_name", "name"});
        // Narrower than the host list's test: the full name or its last segment must be equal, and
        // partial names don't count.
        if (name != target.full && lastSegment(name) != target.last) continue;
        // Read before the pricing is looked at, so an unreadable context length in a matching
        // entry fails this source even when that entry has no price.
        const std::optional<std::int64_t> context = strictNumber(present(entry, {"max_tokens", "context_length"}));
        const Json* pricing = mcp_core::json::find(entry, "pricing");
        if (!pricing || !pricing->is_object()) continue;
        const Json* input = present(*pricing, {"input", "prompt"});
        const Json* output = present(*pricing, {"output", "completion"});
        if (!input || !output) continue;
        co_return livePrice(*input, *output, context);
    }
    co_return std::nullopt;
}

// The best-scoring catalogue entry for the model; throws on an unreadable
// price or context length of a candidate.
std::optional<ModelPriceInfo> matchInCatalog(const QString& model) {
    // A reference into the shared catalogue is fine here because this function never suspends, so
    // no prefetch can replace the entries during the loop.
    const std::vector<Json>& entries = catalog().entries;
    if (entries.empty()) return std::nullopt;
    const Target target(model);
    QString base = target.last;
    // "gpt-4o-latest" gives the base "gpt-4o", so a catalogue that lists only the plain name still
    // matches.
    if (base.endsWith(QLatin1String("-latest"))) base.chop(int(qstrlen("-latest")));

    std::optional<ModelPriceInfo> best;
    int bestScore = 0;
    for (const Json& entry : entries) {
        if (!entry.is_object()) continue;
        const QString id = lowerText(entry, {"id"});
        const QString idLast = lastSegment(id);
        const QString name = lowerText(entry, {"name"});
        int score = 0;
        // Exact ids rank above equal last segments, and those above partial matches. For
        // "gpt-4o-latest", "openai/gpt-4o" scores 110 through the base and "openai/gpt-4o-mini"
        // 80, so the plain model wins. The isEmpty guards are needed because every string contains
        // the empty one.
        if (id == target.full) score = 150;
        else if (idLast == target.last) score = 120;
        else if (idLast == base) score = 110;
        else if (id.endsWith(QLatin1Char('/') + target.last) || id.endsWith(QLatin1Char('/') + base)) score = 100;
        else if (!base.isEmpty() && (idLast.startsWith(base + QLatin1Char('-')) || idLast.contains(base))) score = 80;
        else if ((!base.isEmpty() && name.contains(base)) || (!target.last.isEmpty() && name.contains(target.last)))
            score = 60;
        if (score == 0) continue;
        const Json* pricing = mcp_core::json::find(entry, "pricing");
        // Entries without usable pricing leave before the scores are compared, so a priced entry
        // with 80 beats an unpriced exact match with 150.
        if (!pricing || !pricing->is_object()) continue;
        const Json* input = present(*pricing, {"prompt", "input"});
        const Json* output = present(*pricing, {"completion", "output"});
        if (!input || !output) continue;
        const ModelPriceInfo candidate =
            livePrice(*input, *output, strictNumber(mcp_core::json::find(entry, "context_length")));
        // Of equal scores the earlier entry stays.
        if (score > bestScore) {
            best = candidate;
            bestScore = score;
        }
    }
    return best;
}

// Overwrites an older entry and restarts its 12 hours. Returning the info lets callers store and
// answer in one statement.
ModelPriceInfo remember(const QString& key, const ModelPriceInfo& info) {
    priceCache().insert(key, CachedPrice{info, now()});
    return info;
}

std::optional<ModelPriceInfo> freshCached(const QString& key) {
    const auto it = priceCache().constFind(key);
    // An entry exactly 12 hours old still counts as fresh. Expired ones stay in the hash until
    // remember replaces them or they are removed.
    if (it == priceCache().constEnd() || ageMicros(it->storedAt) > kPriceFreshMicros) return std::nullopt;
    return it->info;
}

} // namespace

std::optional<QString> ModelPriceInfo::formattedContextWindow() const {
    if (!_contextWindow || *_contextWindow <= 0) return std::nullopt;
    const std::int64_t n = *_contextWindow;
    if (n < 1000) return QString::number(n);
    if (n < 1000000) return QString::number(std::llround(static_cast<double>(n) / 1000.0)) + QLatin1Char('k');
    // Only exact multiples of a million go without a decimal: 2,000,000 is "2M", 1,048,576 is
    // "1.0M" and 1,500,000 is "1.5M".
    if (n % 1000000 == 0) return QString::number(n / 1000000) + QLatin1Char('M');
    return QString::number(static_cast<double>(n) / 1000000.0, 'f', 1) + QLatin1Char('M');
}

void ModelPricingService::setSources(std::function<Sources()> s) { sourcesSlot() = std::move(s); }

// Only the first match is looked at: if it holds nothing but spaces, the whole trimmed name is
// used.
QString ModelPricingService::_extractCleanModelName(const QString& name) {
    const QString trimmed = name.trimmed();
    static const QRegularExpression inParentheses(QStringLiteral("\\(([^)]+)\\)"));
    const QRegularExpressionMatch m = inParentheses.match(trimmed);
    if (m.hasMatch() && !m.captured(1).trimmed().isEmpty()) return m.captured(1).trimmed();
    return trimmed;
}

bool ModelPricingService::isLocalOrFree(const LlmConfig& config) {
    if (config.provider() == LlmProvider::ollama || config.provider() == LlmProvider::embedded) return true;
    // Plain substring tests, so scheme, port and path of the URL don't matter.
    const QString base = config.baseUrl().trimmed().toLower();
    for (const char* local : {"localhost", "127.0.0.1", "0.0.0.0"})
        if (base.contains(QLatin1String(local))) return true;
    return config.model().trimmed().toLower().contains(QLatin1String("ollama"));
}

std::optional<mcp_core::DateTime> ModelPricingService::catalogFetchedAt() { return catalog().fetchedAt; }

// The function given to setSources stays in place; only cached data goes.
void ModelPricingService::resetForTesting() {
    priceCache().clear();
    catalog() = Catalog{};
}

QCoro::Task<void> ModelPricingService::prefetchCatalog() {
    // Fresh means no request. As fetchedAt is stamped only on success, a failed fetch is tried
    // again by the next call.
    if (catalog().fetchedAt && ageMicros(*catalog().fetchedAt) <= kCatalogFreshMicros) co_return;
    try {
        auto asking = getJson(QUrl(sources().openRouter + QStringLiteral("/api/v1/models")), kCatalogLimit);
        const std::optional<Json> body = co_await asking;
        if (!body || !body->is_object()) co_return;
        const Json* data = mcp_core::json::find(*body, "data");
        if (!data || !data->is_array()) co_return;
        // Replaced only once the new list has been checked, and with no suspension between the two
        // assignments, so no other lookup sees new entries with an old time.
        catalog().entries.assign(data->begin(), data->end());
        catalog().fetchedAt = now();
    } catch (const std::exception&) {
        // The catalogue held, if any, keeps serving.
    }
}

QCoro::Task<ModelPriceInfo> ModelPricingService::fetchPrice(LlmConfig config) {
    // An embedded model needs no name, as its provider alone settles the answer. The zero price
    // for a blank name is not cached.
    if (config.model().trimmed().isEmpty() && config.provider() != LlmProvider::embedded) co_return kZeroPrice;
    if (isLocalOrFree(config)) co_return localPrice(config.provider());
    const QString key = cacheKey(config);
    if (auto cached = freshCached(key)) co_return *cached;

    if (!config.baseUrl().trimmed().isEmpty()) {
        try {
            auto asking = fromHostList(config);
            const auto found = co_await asking;
            if (found) co_return remember(key, *found);
        } catch (const std::exception&) {}
    }
    const Sources where = sources();
    // The isEmpty test keeps an empty domain from matching every base URL.
    if ((!where.deepInfraDomain.isEmpty() && config.baseUrl().toLower().contains(where.deepInfraDomain.toLower())) ||
        config.model().toLower().contains(QLatin1String("deepinfra"))) {
        try {
            auto asking = fromDeepInfra(config);
            const auto found = co_await asking;
            if (found) co_return remember(key, *found);
        } catch (const std::exception&) {}
    }
    try {
        auto fetching = prefetchCatalog();
        co_await fetching;
        // prefetchCatalog swallows its own failures, so an older catalogue is still searched after
        // a failed fetch. The catch below is for unreadable values that matchInCatalog throws on.
        if (const auto found = matchInCatalog(config.model())) co_return remember(key, *found);
    } catch (const std::exception&) {}
    // Known to no source: not asked again for 12 hours.
    co_return remember(key, kZeroPrice);
}

QCoro::Task<ModelPriceInfo> ModelPricingService::forceRefreshPrice(LlmConfig config) {
    // The key has to be computed before config is moved from. The catalogue keeps its own 30
    // minutes, so a refresh may still be answered from the list already held.
    priceCache().remove(cacheKey(config));
    auto fetching = fetchPrice(std::move(config));
    co_return co_await fetching;
}

std::optional<ModelPriceInfo> ModelPricingService::getCachedPrice(LlmProvider provider, const QString& model,
                                                                  const QString& baseUrl) {
    if (model.trimmed().isEmpty() && provider != LlmProvider::embedded) return std::nullopt;
    const LlmConfig config(provider, model, QString(), baseUrl);
    if (isLocalOrFree(config)) return localPrice(provider);
    const QString key = cacheKey(provider, model, baseUrl);
    if (auto cached = freshCached(key)) return cached;
    // The held catalogue is used whatever its age. Remembering the match means that a later
    // fetchPrice returns it for up to 12 hours without asking the model's host.
    if (auto found = matchInCatalog(model)) return remember(key, *found);
    return std::nullopt;
}

} // namespace mcp_ui_core
