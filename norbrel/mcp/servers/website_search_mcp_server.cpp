// The server shell (descriptor, initialisation, dispatch, server-mode routing)
// and the index queries. The crawler is in website_search_crawler.cpp.
#include "norbrel/mcp/servers/website_search_mcp_server.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/database/duck_db_schema.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/worker.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/semantic_embedding.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;

namespace {

// The cap counts the non-blank pieces of one comma-separated text and is applied before they are
// checked as URLs. A piece that is later dropped has still used one of the ten places.
constexpr int kMaxSeeds = 10;

// Ranking constants.
constexpr double kKeywordModeMatchWeight = 0.02;
constexpr double kHybridMatchWeight = 0.05;
constexpr double kHybridCosineWeight = 0.65;
constexpr double kHybridOverlapWeight = 0.3;
// Only rows without a keyword match need to reach this. In hybrid mode a row with no match and no
// overlap needs a similarity of about 0.185, since 0.65 * 0.185 is just over 0.12. In semantic
// mode the similarity itself is compared.
constexpr double kKeepThreshold = 0.12;
constexpr int kDefaultSearchLimit = 20;
constexpr int kMaxSearchLimit = 200;
constexpr int kDefaultListLimit = 50;
constexpr int kMaxListLimit = 500;

// Bad arguments, unknown tools and pages that are not found are answered with this ordinary result
// object instead of an exception, so the caller can read the reason.
Json errorMap(const QString& text) { return Json{{"error", json::text(text)}}; }

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }

const QString kExampleSites = u"\"https://www.example.com\", \"https://docs.example.org\""_s;

using index_support::isServerMode;
using index_support::placeholders;
using index_support::textParams;

// Expects the count in the first column of the first row. No rows, no columns and a null all read
// as 0.
std::int64_t countOf(const DbRows& rows) {
    if (rows.empty() || rows.front().empty() || rows.front().front().isNull()) return 0;
    return rows.front().front().toInteger();
}

// A database null stays a JSON null, so a reader can tell a missing title from an empty one.
Json optColumn(const DbValue& v) { return v.isNull() ? Json(nullptr) : json::text(v.toText()); }

// A value that is neither null nor of the integer kind is passed on as text instead of being
// dropped or converted.
Json intColumn(const DbValue& v) {
    if (v.isNull()) return nullptr;
    if (v.kind() == DbValue::Kind::Integer) return v.toInteger();
    return json::text(v.toText());
}

// The clamp is done in 64 bits before the cast, so a huge number cannot wrap when it becomes an
// int. With a default of 20 and a maximum of 200, a missing limit gives 20, 0 or a negative number
// gives 1, and 5000 gives 200.
int clampedLimit(const Json& arguments, int def, int max) {
    const std::int64_t limit = json::optionalInteger(arguments, "limit").value_or(def);
    return static_cast<int>(std::clamp<std::int64_t>(limit, 1, max));
}

QString lowerTrimmedText(const Json& arguments, std::string_view key) {
    return trim(json::optionalText(arguments, key).value_or(QString())).toLower();
}

// Splits at whitespace and lowers the terms, because they are searched for in text that is already
// lowered. Skipping empty parts is essential: countMatchesOfLowered moves on by the length of the
// term, so an empty term would never let its loop end. Repeated terms are kept, so "sport sport"
// counts each occurrence twice.
QStringList queryTerms(const QString& cleanedQuery) {
    QStringList terms;
    for (const QString& t : cleanedQuery.toLower().split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts)) terms << t;
    return terms;
}

// Every term's non-overlapping occurrences, left to right, summed.
int countMatchesOfLowered(QStringView lower, const QStringList& terms) {
    int count = 0;
    for (const QString& term : terms) {
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = lower.indexOf(term, from);
            if (at < 0) break;
            ++count;
            // Continuing behind the match keeps occurrences from overlapping: "aa" is found twice
            // in "aaaa", not three times. Word borders play no part, so "port" also counts inside
            // "sport".
            from = at + term.size();
        }
    }
    return count;
}

// The rows of the whole table; 0 when they cannot be counted.
QCoro::Task<std::int64_t> countAllRows() {
    // The count is optional for the callers, so an error from the database is swallowed here and
    // does not stop the purge that asked for it.
    try {
        auto counting = DuckDbService::instance().query(u"SELECT COUNT(*) FROM website_index"_s);
        co_return countOf(co_await counting);
    } catch (const std::exception&) {
        co_return 0;
    }
}

} // namespace

// ---- descriptor -------------------------------------------------------------------

WebsiteSearchMcpServer::WebsiteSearchMcpServer() : WebsiteSearchMcpServer(Options{}) {}

WebsiteSearchMcpServer::WebsiteSearchMcpServer(Options options) : _options(options) {}

// _allConfiguredSeedKeys looks up stored entries by this same string. If only one of the two
// changes, a purge no longer sees the seeds of those entries and deletes their rows.
QString WebsiteSearchMcpServer::type() const { return u"website_search"_s; }
QString WebsiteSearchMcpServer::displayName() const { return u"Web-Crawl"_s; }
QString WebsiteSearchMcpServer::description() const {
    return u"Index predefined websites into DuckDB and search across indexed web content with hybrid semantic + "
           "keyword ranking."_s;
}
QString WebsiteSearchMcpServer::iconName() const { return u"language"_s; }

Json WebsiteSearchMcpServer::initParamSchema() const {
    Json properties = Json::object();
    properties["websiteUrls"] = Json{{"type", "string"},
                                     {"description", json::text(u"Comma-separated seed URLs to index, e.g. "_s +
                                                                kExampleSites + u". Maximum 10 websites."_s)}};
    // The default and the maximum are repeated as plain numbers in initialize(), which does the
    // actual clamping. Change both places together.
    properties["maxPages"] = Json{{"type", "integer"},
                                  {"description", "Maximum number of pages to crawl (default 100, max 1000)."},
                                  {"default", 100}};
    properties["indexingStrategy"] = Json{{"type", "string"},
                                          {"enum", Json::array({"now", "before_first_run"})},
                                          {"default", "before_first_run"},
                                          {"description", "Index immediately or lazily before first query."}};
    return Json{{"type", "object"}, {"properties", properties}, {"required", Json::array({"websiteUrls"})}};
}

Json WebsiteSearchMcpServer::defaultInitParams() const {
    return Json{{"websiteUrls", ""}, {"maxPages", 100}, {"indexingStrategy", "before_first_run"}};
}

// The host sentence appears only after initialize() has parsed at least one seed; before that the
// prompt consists of the rules alone. Hosts are listed once per seed, so two seeds on one host
// name it twice.
QString WebsiteSearchMcpServer::defaultSystemPrompt() const {
    QString prompt;
    if (!_seedUrls.empty()) {
        QStringList hosts;
        for (const QUrl& seed : _seedUrls) hosts << seed.host();
        prompt = u"The index contains pages from: "_s + hosts.join(u", "_s) + u"."_s;
    }
    // The rules mention totalResults, indexedDomains and list_indexed_pages by name. These are
    // keys of the search result and a tool name, so renaming one of them in the code means
    // changing this text as well.
    prompt +=
        u"\nSEARCH RULES — follow strictly:\n"
        "1. Use ONLY simple 1-3 word topic queries in the language of the indexed site.    Examples: "
        "\"Politik\", \"Wirtschaft\", \"Sport\", \"Innenpolitik\".    NEVER use boolean syntax (OR, AND, "
        "parentheses), field names, or time phrases.\n"
        "2. If totalResults is 0 but indexedDomains shows pages exist, the page content    may be "
        "navigation-only. Try an even simpler 1-word query or use list_indexed_pages    to browse titles "
        "directly.\n"
        "3. Do ONE broad search, then ONE per domain that had no results.    STOP after 3 total calls — never "
        "repeat the same query.\n"
        "4. NEVER suggest, recommend, or output any website URL that did not come from    a tool result. If "
        "no results are found, say so plainly and stop.\n"
        "5. Format every URL from results as a Markdown link: [Title](https://...)"_s;
    return prompt;
}

// The names given here are compared literally in executeTool(), and a name missing there is
// answered as an unknown tool. The default limits in the schemas repeat kDefaultListLimit and
// kDefaultSearchLimit, which are the values really applied when the argument is left out.
std::vector<McpToolDescriptor> WebsiteSearchMcpServer::tools() const {
    const auto object = [](Json properties, Json required = Json::array()) {
        return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
    };
    const auto sites = [](const QString& verb) {
        Json p = Json::object();
        p["sites"] =
            Json{{"type", "string"},
                 {"description", json::text(u"Comma-separated list of website URLs to "_s + verb + u" (e.g. "_s +
                                            kExampleSites + u"). If omitted, uses configured website URLs."_s)}};
        return p;
    };
    std::vector<McpToolDescriptor> list;
    const auto add = [&list](const char* name, const char* description, Json schema, mcp_core::ToolRiskLevel risk) {
        McpToolDescriptor d;
        d.name = QString::fromUtf8(name);
        d.description = QString::fromUtf8(description);
        d.inputSchema = std::move(schema);
        d.riskLevel = risk;
        list.push_back(std::move(d));
    };
    using mcp_core::ToolRiskLevel;
    add("index_websites",
        "Crawl and index websites into DuckDB. Use the \"sites\" parameter to specify which websites to index.",
        object(sites(u"index"_s)), ToolRiskLevel::write);
    add("reindex_websites",
        "Rebuild the website index. Use the \"sites\" parameter to specify which websites to reindex.",
        object(sites(u"reindex"_s)), ToolRiskLevel::write);
    add("purge_stale_index", "Delete indexed website rows that no longer belong to currently configured seed URLs.",
        object(Json::object()), ToolRiskLevel::write);
    {
        Json p = Json::object();
        p["domain"] = Json{{"type", "string"}, {"description", "Optional domain filter (e.g. example.com)."}};
        p["limit"] = Json{{"type", "integer"}, {"default", 50}};
        add("list_indexed_pages", "List pages currently indexed.", object(p), ToolRiskLevel::read);
    }
    {
        Json p = Json::object();
        p["query"] = Json{{"type", "string"}};
        p["domain"] = Json{{"type", "string"}};
        p["limit"] = Json{{"type", "integer"}, {"default", 20}};
        p["searchMode"] =
            Json{{"type", "string"}, {"enum", Json::array({"keyword", "semantic", "hybrid"})}, {"default", "hybrid"}};
        add("search_indexed_websites", "Search indexed website content with hybrid semantic ranking.",
            object(p, Json::array({"query"})), ToolRiskLevel::read);
    }
    {
        Json p = Json::object();
        p["url"] = Json{{"type", "string"}};
        add("get_indexed_page", "Get full stored content for one indexed URL.", object(p, Json::array({"url"})),
            ToolRiskLevel::read);
    }
    return list;
}

// ---- lifecycle --------------------------------------------------------------------

QCoro::Task<void> WebsiteSearchMcpServer::initialize(Json params) {
    _disposed = mcp_core::CancelToken(); // a server set up again crawls again
    _seedUrls.clear();
    _seedUrls = _parseSeedUrls(trim(json::textOr(params, "websiteUrls")));

    std::int64_t maxPages = 100;
    if (const Json* v = json::find(params, "maxPages")) {
        if (v->is_number_integer() || v->is_number_unsigned()) maxPages = v->get<std::int64_t>();
        else if (v->is_number_float()) {
            // Casting a double that does not fit the integer type is undefined behaviour, so the
            // value is first cut to plus or minus 1e9, and infinity and NaN become 100. A value of
            // 12.9 ends as 12.
            const double d = v->get<double>();
            maxPages = std::isfinite(d) ? static_cast<std::int64_t>(std::clamp(std::trunc(d), -1e9, 1e9)) : 100;
        } else if (v->is_string()) maxPages = mcp_core::json::parseDecimalInteger(trim(json::asText(*v))).value_or(100);
    }
    // After this the page limit lies between 1 and 1000, whatever form it came in: 0 becomes 1 and
    // 5000 becomes 1000. A missing value, or text that is no decimal integer, arrives here as 100.
    _maxPages = static_cast<int>(std::clamp<std::int64_t>(maxPages, 1, 1000));

    QString strategy = u"now"_s;
    if (const Json* v = json::find(params, "indexingStrategy"); v && v->is_string()) strategy = trim(json::asText(*v));
    // The stored strategy is one of three values from here on. A missing, misspelled or non-string
    // setting ends as "now", which crawls during initialisation.
    if (strategy != u"before_first_run"_s && strategy != u"none"_s) strategy = u"now"_s;
    _indexingStrategy = strategy;

    // In server mode the queries are forwarded and the local table is not used, so neither the
    // table nor a crawl is set up. Marking the index ready also keeps executeTool() from starting
    // the lazy crawl.
    if (isServerMode()) {
        _indexReady = true;
        co_return;
    }
    auto ensuring = _ensureTable();
    // Remembers whether the packed column can be named in SQL. The search depends on it, because a
    // statement that mentions a missing column would fail as a whole.
    _packedVectors = co_await ensuring;
    if (_indexingStrategy == u"now"_s && !_seedUrls.empty()) {
        auto crawling = _indexWebsites(Json::object());
        (void)co_await crawling;
    } else if (_indexingStrategy == u"before_first_run"_s && !_seedUrls.empty()) {
        try {
            // Rows left by an earlier run for at least one of the current seeds are enough to skip
            // the lazy crawl. If the count fails, the flag keeps its value and the failure is only
            // logged, so a server that is not ready crawls before its first query.
            const QStringList keys = _websiteSeedScopeClause();
            auto counting = DuckDbService::instance().query(
                u"SELECT COUNT(*) FROM website_index WHERE seed_url IN ("_s + placeholders(keys.size()) + u")"_s,
                textParams(keys));
            const auto counted = co_await counting;
            if (countOf(counted) > 0) _indexReady = true;
        } catch (const std::exception& e) {
            log.debug(u"[WebsiteIndex] Could not count existing rows: "_s + mcp_core::messageOf(e));
        }
    } else if (_indexingStrategy == u"none"_s) {
        _indexReady = true;
    }
}

QCoro::Task<Json> WebsiteSearchMcpServer::executeTool(QString toolName, Json arguments) {
    // The two index tools are exempt from the lazy crawl below because they start a crawl
    // themselves; otherwise the first call would crawl twice. Every other tool name, the purge
    // included, waits for that crawl when the strategy is "before_first_run" and the index is not
    // ready.
    const bool indexTool = toolName == u"index_websites"_s || toolName == u"reindex_websites"_s;
    if (!_indexReady && _indexingStrategy == u"before_first_run"_s && !indexTool) {
        // Configured seeds only: a model must not steer the lazy crawl with "sites".
        auto crawling = _indexWebsites(Json::object());
        (void)co_await crawling;
    }
    if (indexTool) {
        auto crawling = _indexWebsites(std::move(arguments));
        co_return co_await crawling;
    }
    if (toolName == u"purge_stale_index"_s) {
        auto purging = _purgeStaleIndex();
        co_return co_await purging;
    }
    if (toolName == u"list_indexed_pages"_s) {
        auto listing = _listIndexedPages(std::move(arguments));
        co_return co_await listing;
    }
    if (toolName == u"search_indexed_websites"_s) {
        auto searching = _searchIndexedWebsites(std::move(arguments));
        co_return co_await searching;
    }
    if (toolName == u"get_indexed_page"_s) {
        auto getting = _getIndexedPage(std::move(arguments));
        co_return co_await getting;
    }
    co_return errorMap(u"Unknown tool: "_s + toolName);
}

// Raises both stop signals, the flag shared with cancelIndexing() and the cancel token. The token
// stays cancelled, which is why initialize() puts a new one in its place before the server is used
// again.
QCoro::Task<void> WebsiteSearchMcpServer::dispose() {
    _cancelRequested = true;
    _indexReady = false;
    _disposed.cancel();
    co_return;
}

// Only raises the flag and returns at once, without waiting for a crawl to end. The result is true
// even when no crawl is running. Unlike dispose() it leaves the token and the ready flag alone, so
// the server stays usable.
bool WebsiteSearchMcpServer::cancelIndexing() {
    _cancelRequested = true;
    return true;
}

// ---- shared helpers ---------------------------------------------------------------

std::vector<QUrl> WebsiteSearchMcpServer::_parseSeedUrls(const QString& text) {
    QStringList pieces;
    for (const QString& piece : text.split(u',')) {
        const QString t = trim(piece);
        if (!t.isEmpty()) pieces << t;
    }
    // Blank pieces are already gone here, so "a.de,,b.de" uses two places and not three.
    if (pieces.size() > kMaxSeeds) pieces = pieces.mid(0, kMaxSeeds);
    std::vector<QUrl> seeds;
    for (const QString& piece : pieces) {
        QUrl url(piece, QUrl::StrictMode);
        if (!url.isValid()) continue;
        if (url.scheme().isEmpty()) {
            url = QUrl(u"https://"_s + piece, QUrl::StrictMode);
            if (!url.isValid()) continue;
        }
        const QString scheme = url.scheme().toLower();
        if ((scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty()) seeds.push_back(url);
    }
    return seeds;
}

QString WebsiteSearchMcpServer::_normalizeUrl(const QUrl& url) {
    QString key = url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    if (key.endsWith(u'/')) key.chop(1);
    return key;
}

QString WebsiteSearchMcpServer::_withoutNul(const QString& text) { return index_support::withoutNul(text); }

// Returns the distinct seed keys in their configured order, not SQL; the callers build the IN list
// with one placeholder per key. An empty list has to be handled before that, since an IN list
// without entries is not valid SQL, and so the queries are skipped when there are no seeds.
QStringList WebsiteSearchMcpServer::_websiteSeedScopeClause() const {
    QStringList keys;
    for (const QUrl& seed : _seedUrls) {
        const QString key = _normalizeUrl(seed);
        if (!keys.contains(key)) keys << key;
    }
    return keys;
}

QCoro::Task<std::optional<norbrel_api::ServerApiClient>> WebsiteSearchMcpServer::_buildServerClient() {
    auto building = index_support::buildServerClient(u"[Website Search MCP]"_s);
    co_return co_await building;
}

// A failure to create the table goes up to the caller, as nothing works without it. A failure to
// add the packed column is only logged and reported as false, and searches then read the JSON
// vectors instead.
QCoro::Task<bool> WebsiteSearchMcpServer::_ensureTable() {
    auto& db = DuckDbService::instance();
    auto creating = db.execute(schema::kCreateWebsiteIndex);
    co_await creating;
    try {
        auto adding = db.execute(schema::kAddWebsiteIndexPackedEmbedding);
        co_await adding;
        co_return true;
    } catch (const std::exception& e) {
        log.debug(u"[WebsiteIndex] Could not add embedding_packed: "_s + mcp_core::messageOf(e));
    }
    co_return false;
}

// Builds the union of this server's own keys, those of the stored entries and those of the
// settings. A purge deletes everything outside this list, so each source that puts rows into the
// shared table must be represented here.
QCoro::Task<QStringList> WebsiteSearchMcpServer::_allConfiguredSeedKeys(QStringList own) {
    QStringList keys = own;
    const auto addAll = [&keys](const QString& text) {
        for (const QUrl& seed : _parseSeedUrls(trim(text))) {
            const QString key = _normalizeUrl(seed);
            if (!keys.contains(key)) keys << key;
        }
    };
    // A failure to read the stored tasks fails the purge: guessing would delete their rows.
    auto reading = index_support::storedEntriesOfTypes({u"website_search"_s, u"web_crawl"_s});
    for (const auto& entry : co_await reading)
        if (const Json* urls = json::find(entry.initParams(), "websiteUrls"); urls && urls->is_string())
            addAll(json::asText(*urls));
    auto& settings = DataSourcesSettingsService::instance();
    // Settings that have not been loaded could yield too few URLs, and the purge would then delete
    // the rows of the absent ones. They are therefore loaded first.
    if (!settings.isLoaded()) {
        auto loading = settings.load();
        co_await loading;
    }
    addAll(settings.websiteIndexUrls());
    co_return keys;
}

// ---- index queries ----------------------------------------------------------------

QString WebsiteSearchMcpServer::_cleanQuery(const QString& trimmedQuery) {
    static const QRegularExpression operators = mcp_core::ecma::regex(u"\\b(OR|AND|NOT)\\b"_s);
    static const QRegularExpression brackets = mcp_core::ecma::regex(u"[()\\[\\]]"_s);
    static const QRegularExpression fieldNames = mcp_core::ecma::regex(
        u"\\b(Titel|Überschrift|Lead|Teaser|Vorspann|Schlagzeile)\\b"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression spaces = mcp_core::ecma::regex(u"\\s{2,}"_s);
    QString q = mcp_core::ecma::replace(trimmedQuery, operators, u" "_s, u"website query");
    q = mcp_core::ecma::replace(q, brackets, u" "_s, u"website query");
    q = mcp_core::ecma::replace(q, fieldNames, u" "_s, u"website query");
    q = mcp_core::ecma::replace(q, spaces, u" "_s, u"website query");
    return trim(q);
}

QString WebsiteSearchMcpServer::_buildExcerpt(const QString& text, const QString& cleanedQuery) {
    const QString lower = text.toLower();
    qsizetype p = 0;
    // The first term in query order that occurs decides the position, even if a later term stands
    // earlier in the text. Without a match the excerpt starts at the beginning of the page.
    for (const QString& term : queryTerms(cleanedQuery)) {
        const qsizetype at = lower.indexOf(term);
        if (at >= 0) {
            p = at;
            break;
        }
    }
    const qsizetype length = text.size();
    // The window has 260 characters, half of them before the match. A match at 500 in a text of
    // 1000 gives 370 to 630 with dots on both sides; a match at 50 would start at -80, is clamped
    // to 0 and gives 0 to 260 with dots only at the end.
    const qsizetype start = std::clamp<qsizetype>(p - 130, 0, length);
    const qsizetype end = std::clamp<qsizetype>(start + 260, 0, length);
    QString excerpt = trim(text.mid(start, end - start));
    if (start > 0) excerpt = u"..."_s + excerpt;
    if (end < length) excerpt += u"..."_s;
    return excerpt;
}

int WebsiteSearchMcpServer::_countMatches(const QString& text, const QString& cleanedQuery) {
    return countMatchesOfLowered(text.toLower(), queryTerms(cleanedQuery));
}

// ---- ranking ------------------------------------------------------------------------

struct WebsiteSearchMcpServer::_SearchRanking::State {
    struct Kept {
        double relevance = 0;
        double similarity = 0;
        double overlap = 0;
        int matches = 0;
        // The rowid of the row. It breaks ties, so the outcome does not depend on which of the two
        // scans delivered the row.
        std::int64_t order = 0;
        QString url, domain, title, text, indexedAt;
    };

    // A mode that is neither "keyword" nor "semantic" is treated as hybrid. The limit is at least
    // 1, which keep() relies on when it looks at the last element of a full list. One extra place
    // is reserved because keep() inserts before it removes.
    State(const QString& cleanedQuery, const QString& searchMode, int maxHits)
        : query(cleanedQuery),
          mode(searchMode == u"keyword"_s    ? Mode::keyword
               : searchMode == u"semantic"_s ? Mode::semantic
                                             : Mode::hybrid),
          limit(static_cast<std::size_t>(std::max(maxHits, 1))),
          terms(queryTerms(cleanedQuery)),
          queryVector(SemanticEmbedding::buildEmbedding(cleanedQuery)),
          overlap(cleanedQuery) {
        hits.reserve(limit + 1);
        candidates.reserve(limit + 1);
    }

    // `best` holds at most `limit` rows, highest key first, rows of a lower
    // order first among equal keys: a row enters only when it goes before the
    // last one kept.
    template <class Key>
    void keep(std::vector<Kept>& best, double key, Key keyOf, const Kept& scores, std::string_view url,
              std::string_view domain, std::string_view title, std::string_view text, std::string_view indexedAt) {
        // Tells whether a kept row belongs behind the new one. With a limit of 2 and rows of key
        // 0.9 (order 1) and 0.5 (order 4), a new 0.5 of order 3 pushes out the row of order 4,
        // while a new 0.5 of order 7 is turned away.
        const auto after = [&](const Kept& k) { return keyOf(k) < key || (keyOf(k) == key && k.order > scores.order); };
        if (best.size() == limit && !after(best.back())) return;
        const auto at = std::find_if(best.begin(), best.end(), after);
        Kept& k = *best.insert(at, scores);
        // The strings are converted only for rows that enter the list, so rejected rows cost no
        // copies. After this the kept row no longer depends on the views it was given, which need
        // to last only for the call.
        k.url = fromUtf8(url);
        k.domain = fromUtf8(domain);
        k.title = fromUtf8(title);
        k.text = fromUtf8(text);
        k.indexedAt = fromUtf8(indexedAt);
        if (best.size() > limit) best.pop_back();
    }

    static QString fromUtf8(std::string_view bytes) {
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }

    enum class Mode { keyword, semantic, hybrid };
    const QString query;
    const Mode mode;
    const std::size_t limit;
    const QStringList terms;
    const std::vector<double> queryVector;
    SemanticEmbedding::KeywordOverlap overlap;
    // Reused for every row: the page text in lower case and the row's vector.
    // Stateless, and keeping a leading BOM, as QString::fromUtf8 reads.
    QStringDecoder utf8{QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    QString lowered;
    std::array<double, SemanticEmbedding::kDimensions> vector{};
    // Counts every row handed to add(), also those it skips. results() uses it to tell a search
    // that found nothing fitting from one that had no rows at all.
    std::size_t rows = 0;
    std::vector<Kept> hits;       // by relevance
    std::vector<Kept> candidates; // by similarity, for the fallback while there is no hit
};

WebsiteSearchMcpServer::_SearchRanking::_SearchRanking(const QString& cleanedQuery, const QString& mode, int limit)
    : _s(std::make_unique<State>(cleanedQuery, mode, limit)) {}
// Defined here and not in the class because destroying the pointer needs the complete State, which
// only this file defines.
WebsiteSearchMcpServer::_SearchRanking::~_SearchRanking() = default;

// Scores one row and offers it to the right list. The order of calls does not matter for the
// result: ties are settled by the rowid, and a first hit makes all fallback candidates gathered so
// far pointless.
void WebsiteSearchMcpServer::_SearchRanking::add(std::int64_t order, std::string_view url, std::string_view domain,
                                                 std::string_view title, std::string_view text,
                                                 std::string_view embeddingPacked, std::string_view embeddingJson,
                                                 std::string_view indexedAt) {
    State& st = *_s;
    ++st.rows;
    if (text.empty() || _hasExcludedSegment(url)) return;

    // The text as the database service would give it, lowered in place in the
    // buffer the previous rows used.
    const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
    // requiredSpace() gives an upper bound for the decoded length. The buffer is made that large
    // first and then cut to the end the decoder reports, or stale characters would remain behind
    // the text and be counted as matches.
    st.lowered.resize(st.utf8.requiredSpace(bytes.size()));
    const QChar* end = st.utf8.appendToBuffer(st.lowered.data(), bytes);
    st.lowered.resize(end - st.lowered.constData());
    st.lowered = std::move(st.lowered).toLower();

    const int m = countMatchesOfLowered(st.lowered, st.terms);
    const double o = st.overlap.scoreOfLowered(st.lowered);
    // The packed vector is tried first and the JSON list only if that fails. The search passes
    // just one of the two for a row and leaves the other empty.
    if (!SemanticEmbedding::readPacked(embeddingPacked, st.vector.data()))
        SemanticEmbedding::readStored(embeddingJson, st.vector.data());
    const double s = SemanticEmbedding::cosineSimilarity(st.queryVector.data(), st.vector.data(), st.vector.size());
    double r = 0;
    switch (st.mode) {
    case State::Mode::keyword: r = kKeywordModeMatchWeight * m + o; break;
    case State::Mode::semantic: r = s; break;
    case State::Mode::hybrid: r = kHybridCosineWeight * s + kHybridOverlapWeight * o + kHybridMatchWeight * m; break;
    }
    const State::Kept scores{r, s, o, m, order, {}, {}, {}, {}, {}};
    // A single keyword match is enough to keep a row, however low its score. Rows without one must
    // reach the threshold.
    if (m > 0 || r >= kKeepThreshold) {
        st.keep(
            st.hits, r, [](const State::Kept& k) { return k.relevance; }, scores, url, domain, title, text, indexedAt);
        // The list of hits never becomes empty again once it has an entry, so the candidates can
        // be given up for good and later weak rows are not collected.
        st.candidates.clear();
    } else if (st.hits.empty()) {
        // These rows have no keyword match and are ranked by similarity in every mode, keyword
        // mode included.
        st.keep(
            st.candidates, s, [](const State::Kept& k) { return k.similarity; }, scores, url, domain, title, text,
            indexedAt);
    }
}

Json WebsiteSearchMcpServer::_SearchRanking::results(bool& usedFallback) const {
    const State& st = *_s;
    // With rows but no hit the most similar rows are returned and marked as a fallback. The list
    // can still be empty then, namely when every row was skipped for its URL or empty text.
    // Without any rows the flag stays false.
    usedFallback = st.hits.empty() && st.rows > 0;
    Json results = Json::array();
    for (const State::Kept& c : usedFallback ? st.candidates : st.hits) {
        Json hit = Json::object();
        hit["url"] = json::text(c.url);
        hit["domain"] = json::text(c.domain);
        hit["title"] = json::text(c.title);
        hit["excerpt"] = json::text(_buildExcerpt(c.text, st.query));
        // A fallback row shows 0 matches, leaves out the keyword score and repeats its similarity
        // as relevance, so that it does not look like a real keyword hit.
        hit["keywordMatches"] = usedFallback ? 0 : c.matches;
        if (!usedFallback) hit["keywordScore"] = c.overlap;
        hit["semanticScore"] = c.similarity;
        hit["relevanceScore"] = usedFallback ? c.similarity : c.relevance;
        hit["indexedAt"] = json::text(c.indexedAt);
        results.push_back(std::move(hit));
    }
    return results;
}

QCoro::Task<Json> WebsiteSearchMcpServer::_searchIndexedWebsites(Json arguments) {
    const QString query = trim(json::optionalText(arguments, "query").value_or(QString()));
    if (query.isEmpty()) co_return errorMap(u"Parameter \"query\" is required."_s);
    const QString domain = lowerTrimmedText(arguments, "domain");
    const int limit = clampedLimit(arguments, kDefaultSearchLimit, kMaxSearchLimit);
    // The text is not checked here. An unknown mode is ranked as hybrid, yet the result reports it
    // as it was given, in lower case.
    const QString mode = json::optionalText(arguments, "searchMode").value_or(u"hybrid"_s).toLower();

    if (isServerMode()) {
        auto building = _buildServerClient();
        const auto client = co_await building;
        if (!client) co_return errorMap(u"Server not configured."_s);
        auto forwarding =
            client->searchWebsiteIndex(domain.isEmpty() ? std::nullopt : std::optional(domain), limit, query, mode);
        co_return co_await forwarding;
    }

    // Cleaning concerns only the local ranking; in server mode the trimmed query has already been
    // forwarded as it was.
    const QString cleaned = _cleanQuery(query);
    const QStringList keys = _websiteSeedScopeClause();
    struct Scoring {
        Json results = Json::array();
        bool usedFallback = false;
    };
    Scoring scored;
    Json indexedDomains = Json::object();
    Json sampleTitles = Json::array();
    if (!keys.isEmpty()) {
        const QString scope = u"seed_url IN ("_s + placeholders(keys.size()) + u")"_s;
        // The values are bound by position: first the seed keys, then the domain if there is one.
        // Both scans share this list, so a condition with a placeholder must be added to the
        // shared WHERE text and its value appended in the same order.
        DbParams params = textParams(keys);
        QString where =
            u" FROM website_index WHERE "_s + scope + u" AND content_text IS NOT NULL AND content_text <> ''"_s;
        if (!domain.isEmpty()) {
            where += u" AND domain = ?"_s;
            params.emplace_back(WebsiteSearchMcpServer::_withoutNul(domain));
        }
        // The rows with a packed vector of the full size are read first, without
        // their JSON lists, which are not even fetched; the other rows (none once
        // the index was crawled by a program that packs) are read with their
        // lists after, and the ranking keeps their place in the table.
        const QString columns = u"SELECT rowid, url, domain, title, content_text, "_s;
        const QString packedSql = columns + u"embedding_packed, indexed_at"_s + where;
        QString listSql = columns + u"embedding_json, indexed_at"_s + where;
        // This condition must select exactly the rows that the first scan passes over because of
        // their vector size. If the two tests drift apart, a row is scored twice or not at all.
        // Without the packed column the condition is left out and the second statement reads every
        // row.
        if (_packedVectors)
            listSql += u" AND (embedding_packed IS NULL OR octet_length(embedding_packed) <> %1)"_s.arg(
                SemanticEmbedding::kPackedBytes);
        // Every row is scored as its chunk arrives on the database's worker:
        // the rows are never copied, and the window's thread only waits.
        auto job = [packed = _packedVectors, packedSql, listSql, params,
                    ranking = std::make_shared<_SearchRanking>(cleaned, mode, limit)](DbConnection& db) {
            // Counts the rows the first scan had to leave out. If it stays 0, the second scan and
            // its JSON lists are not needed.
            std::size_t unpacked = 0;
            if (packed) {
                db.scan(packedSql, params, [&](const DbChunkView& chunk) {
                    for (std::size_t r = 0; r < chunk.rowCount(); ++r) {
                        const std::string_view vector = chunk.bytes(5, r);
                        if (vector.size() != SemanticEmbedding::kPackedBytes) {
                            ++unpacked;
                            continue;
                        }
                        ranking->add(chunk.integer(0, r), chunk.bytes(1, r), chunk.bytes(2, r), chunk.bytes(3, r),
                                     chunk.bytes(4, r), vector, {}, chunk.bytes(6, r));
                    }
                });
            }
            if (!packed || unpacked > 0) {
                db.scan(listSql, params, [&](const DbChunkView& chunk) {
                    for (std::size_t r = 0; r < chunk.rowCount(); ++r)
                        ranking->add(chunk.integer(0, r), chunk.bytes(1, r), chunk.bytes(2, r), chunk.bytes(3, r),
                                     chunk.bytes(4, r), {}, chunk.bytes(5, r), chunk.bytes(6, r));
                });
            }
            Scoring out;
            out.results = ranking->results(out.usedFallback);
            return out;
        };
        auto scoring = DuckDbService::instance().withConnection(std::move(job));
        scored = co_await scoring;

        // This count covers all seeds and ignores the domain filter and the text condition. A
        // search without results can thus still show that pages exist, perhaps under another
        // domain or without stored text.
        auto counting = DuckDbService::instance().query(u"SELECT domain, COUNT(*) AS n FROM website_index WHERE "_s +
                                                            scope + u" GROUP BY domain ORDER BY n DESC, domain"_s,
                                                        textParams(keys));
        for (const DbRow& r : co_await counting) indexedDomains[mcp_core::toStd(r[0].toText())] = r[1].toInteger();
    }

    // A few titles are fetched only when there is nothing else to show, as a hint at what the
    // index contains. There is no ORDER BY, so which five come back is not fixed.
    if (scored.results.empty() && !keys.isEmpty()) {
        auto sampling = DuckDbService::instance().query(
            u"SELECT domain, title FROM website_index WHERE seed_url IN ("_s + placeholders(keys.size()) +
                u") AND title IS NOT NULL AND title <> '' LIMIT 5"_s,
            textParams(keys));
        for (const DbRow& r : co_await sampling)
            sampleTitles.push_back(json::text(r[0].toText() + u": "_s + r[1].toText()));
    }

    Json result = Json::object();
    result["query"] = json::text(cleaned);
    // Null means that cleaning changed nothing, so the original is sent only when it differs from
    // the query that was ranked.
    result["originalQuery"] = cleaned == query ? Json(nullptr) : json::text(query);
    result["searchMode"] = json::text(mode);
    result["totalResults"] = scored.results.size();
    result["usedFallback"] = scored.usedFallback;
    result["results"] = scored.results;
    result["indexedDomains"] = indexedDomains;
    if (scored.results.empty()) result["sampleIndexedTitles"] = sampleTitles;
    co_return result;
}

// Unlike the search, this also lists pages without stored text, so a page can appear here and
// never be found by a query.
QCoro::Task<Json> WebsiteSearchMcpServer::_listIndexedPages(Json arguments) {
    const QString domain = lowerTrimmedText(arguments, "domain");
    const int limit = clampedLimit(arguments, kDefaultListLimit, kMaxListLimit);
    if (isServerMode()) {
        auto building = _buildServerClient();
        const auto client = co_await building;
        if (!client) co_return errorMap(u"Server not configured."_s);
        auto forwarding = client->listWebsiteIndexPages(domain.isEmpty() ? std::nullopt : std::optional(domain), limit);
        co_return co_await forwarding;
    }
    Json pages = Json::array();
    const QStringList keys = _websiteSeedScopeClause();
    if (!keys.isEmpty()) {
        DbParams params = textParams(keys);
        QString sql = u"SELECT url, domain, title, http_status, indexed_at FROM website_index WHERE seed_url IN ("_s +
                      placeholders(keys.size()) + u")"_s;
        if (!domain.isEmpty()) {
            sql += u" AND domain = ?"_s;
            params.emplace_back(WebsiteSearchMcpServer::_withoutNul(domain));
        }
        sql += u" ORDER BY indexed_at DESC LIMIT ?"_s;
        // The limit belongs to the last placeholder and must therefore be added after the optional
        // domain.
        params.emplace_back(limit);
        auto reading = DuckDbService::instance().query(sql, params);
        for (const DbRow& r : co_await reading) {
            Json page = Json::object();
            page["url"] = json::text(r[0].toText());
            page["domain"] = json::text(r[1].toText());
            page["title"] = optColumn(r[2]);
            page["httpStatus"] = intColumn(r[3]);
            page["indexedAt"] = optColumn(r[4]);
            pages.push_back(std::move(page));
        }
    }
    // This is the number of pages in this answer after the limit, not the size of the index: with
    // 120 indexed pages and no limit given it is 50.
    co_return Json{{"returned", pages.size()}, {"pages", pages}};
}

QCoro::Task<Json> WebsiteSearchMcpServer::_getIndexedPage(Json arguments) {
    const QString url = trim(json::optionalText(arguments, "url").value_or(QString()));
    if (url.isEmpty()) co_return errorMap(u"Parameter \"url\" is required."_s);
    if (isServerMode()) {
        auto building = _buildServerClient();
        const auto client = co_await building;
        if (!client) co_return errorMap(u"Server not configured."_s);
        auto forwarding = client->getWebsiteIndexPage(url);
        co_return co_await forwarding;
    }
    const QStringList keys = _websiteSeedScopeClause();
    if (!keys.isEmpty()) {
        DbParams params = textParams(keys);
        params.emplace_back(WebsiteSearchMcpServer::_withoutNul(_normalizeUrl(QUrl(url))));
        auto reading = DuckDbService::instance().query(
            u"SELECT url, domain, title, content_text, indexed_at FROM website_index WHERE seed_url IN ("_s +
                placeholders(keys.size()) + u") AND url = ? LIMIT 1"_s,
            params);
        const DbRows rows = co_await reading;
        if (!rows.empty()) {
            const DbRow& r = rows.front();
            Json page = Json::object();
            page["url"] = json::text(r[0].toText());
            page["domain"] = json::text(r[1].toText());
            page["title"] = optColumn(r[2]);
            page["content"] = optColumn(r[3]);
            page["indexedAt"] = optColumn(r[4]);
            co_return page;
        }
    }
    // A page that is indexed only under a seed this server does not have gives the same answer,
    // since the lookup is limited to its own seeds.
    co_return errorMap(u"Indexed page not found: "_s + url);
}

QCoro::Task<Json> WebsiteSearchMcpServer::_purgeStaleIndex() {
    if (isServerMode()) {
        auto building = _buildServerClient();
        const auto client = co_await building;
        if (!client) co_return errorMap(u"Server not configured."_s);
        auto forwarding = client->purgeStaleWebsiteIndex();
        co_return co_await forwarding;
    }
    // The keys are gathered before anything is deleted. If one of the sources cannot be read, the
    // exception leaves the method here and the table is untouched.
    auto gathering = _allConfiguredSeedKeys(_websiteSeedScopeClause());
    const QStringList keys = co_await gathering;
    auto& db = DuckDbService::instance();
    auto before = countAllRows();
    const std::int64_t beforeRows = co_await before;
    // Without any configured seed every row is stale, so the whole table is emptied. This needs
    // its own statement because NOT IN cannot take an empty list.
    if (keys.isEmpty()) {
        auto deleting = db.execute(u"DELETE FROM website_index"_s);
        co_await deleting;
    } else {
        auto deleting =
            db.execute(u"DELETE FROM website_index WHERE seed_url NOT IN ("_s + placeholders(keys.size()) + u")"_s,
                       textParams(keys));
        co_await deleting;
    }
    // The two counts only feed the report. A failed count reads as 0, so a difference between them
    // does not prove how many rows the deletion removed.
    auto after = countAllRows();
    const std::int64_t afterRows = co_await after;
    co_return index_support::purgeResult("website", "configuredSeeds", keys.size(), beforeRows, afterRows);
}

} // namespace norbrel
