/*
 * Answers the web_search tool by sending one query to one provider and turning its answer into a
 * common map of title, url and snippet entries. initialize stores the default provider and count,
 * and _webSearch reads them when a call leaves those arguments out. It then picks a provider from
 * the call, the default and the stored data-source settings. Every provider method passes its
 * entries through _filterValidUrls, which probes the links at the same time and drops dead ones.
 * Failures inside a provider method come back as a map with an "error" key, and in automatic mode
 * that key is what triggers the DuckDuckGo fallback.
 */
#include "norbrel/mcp/servers/web_search_mcp_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/pinned_address.h"
#include "norbrel/config/outbound_url_policy.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <algorithm>
#include <memory>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::HttpRequest;
using mcp_core::Json;

namespace {

const QString kTag = u"[Web Search MCP] "_s;

// Provider methods report failure as a value of this shape instead of throwing. successMap never
// writes an "error" key, so isError can tell the two kinds of result apart by that key alone.
Json errorMap(const QString& text) { return Json{{"error", json::text(text)}}; }
bool isError(const Json& result) { return result.is_object() && result.contains("error"); }
// Expects a result that isError has accepted, because it reads the key without looking for it
// first. The callers below reach it only after such a test.
QString errorOf(const Json& result) { return json::textForm(result["error"]); }

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }

// Clamps in 64 bits before narrowing, so a huge argument cannot wrap to a small or negative int. 0
// and -3 become 1, 7 stays 7, and 50 becomes 20.
int clampCount(std::int64_t n) { return static_cast<int>(std::clamp<std::int64_t>(n, 1, 20)); }

// A field as text: "" when absent or null, any other value in its text form.
QString field(const Json& obj, const char* key) {
    const Json* v = json::find(obj, key);
    return v ? json::textForm(*v) : QString();
}

// Order matters: the first key with non-empty text wins, and a key that is present but empty is
// passed over like a missing one. An item {"title": "", "name": "A"} read with {"title", "name"}
// gives "A".
QString firstField(const Json& obj, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString v = field(obj, key);
        if (!v.isEmpty()) return v;
    }
    return {};
}

bool isHttpScheme(const QString& scheme) {
    const QString s = scheme.toLower();
    return s == u"http"_s || s == u"https"_s;
}

Json successMap(const QString& provider, const QString& query, std::size_t returned, std::vector<Json> results) {
    Json out = Json::object();
    out["providerUsed"] = json::text(provider);
    out["query"] = json::text(query);
    out["returned"] = returned;
    Json list = Json::array();
    for (auto& r : results) list.push_back(std::move(r));
    out["results"] = std::move(list);
    return out;
}

// The reason phrase can be empty, as HTTP/2 answers carry none. Callers that want some text in
// every message add their own substitute.
QString statusMessage(const mcp_core::HttpResponse& response) {
    return response.reason.isEmpty() ? QString() : QString::fromUtf8(response.reason);
}

// The answer's body as a JSON object; anything else is raised.
Json objectBody(const mcp_core::HttpResponse& response) {
    // Raises instead of returning an error map, so it must be called inside the provider's try
    // block, whose handler turns the exception into one.
    Json body = response.json();
    if (!body.is_object()) throw mcp_core::HttpError::format(u"The answer is not a JSON object"_s);
    return body;
}

// `url` with `items` appended to its query, percent-encoded; keys of those
// names that the URL already carries are replaced, its other keys kept as written.
QUrl withQueryItems(QUrl url, const std::vector<std::pair<QString, QString>>& items) {
    // Encoding the whole value keeps characters such as & and = in a search text from starting a
    // new query item: "a&b" is sent as "a%26b".
    const auto encoded = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    QStringList parts;
    for (const QString& part : url.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts)) {
        // The key is decoded before it is compared, so an escaped spelling of the same name is
        // replaced too. With q=new to add, "lang=en&q=old" becomes "lang=en&q=new". A part without
        // "=" counts as a key as a whole.
        const QString key = QUrl::fromPercentEncoding(part.section(u'=', 0, 0).toLatin1());
        const bool replaced =
            std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.first == key; });
        if (!replaced) parts << part;
    }
    for (const auto& [key, value] : items) parts << encoded(key) + u'=' + encoded(value);
    url.setQuery(parts.join(u'&'));
    return url;
}

} // namespace

WebSearchMcpServer::WebSearchMcpServer() : WebSearchMcpServer(Options{}) {}

WebSearchMcpServer::WebSearchMcpServer(Options options) : _options(options) {}

QString WebSearchMcpServer::type() const { return u"web_search"_s; }
QString WebSearchMcpServer::displayName() const { return u"Web Search"_s; }
QString WebSearchMcpServer::description() const {
    return u"Search the public web. Uses SerpApi (Google Search) if configured, then Serper, otherwise falls back "
           "to DuckDuckGo."_s;
}
QString WebSearchMcpServer::iconName() const { return u"search"_s; }

// The provider names here, those in tools(), the known list in initialize and the branches of
// _webSearch have to stay in step. A name added only to the schema would be stored as "auto" by
// initialize.
mcp_core::Json WebSearchMcpServer::initParamSchema() const {
    Json properties = Json::object();
    properties["provider"] = Json{{"type", "string"},
                                  {"enum", {"auto", "serpapi", "serper", "duckduckgo", "custom"}},
                                  {"default", "auto"},
                                  {"description", "Preferred search provider. auto = use global settings/fallback."}};
    properties["maxResults"] =
        Json{{"type", "integer"}, {"default", 5}, {"description", "Default max result count (1-20)."}};
    return Json{{"type", "object"}, {"properties", properties}, {"required", Json::array()}};
}

mcp_core::Json WebSearchMcpServer::defaultInitParams() const { return Json{{"provider", "auto"}, {"maxResults", 5}}; }

// The text refers to the tool by its name, so renaming web_search means changing it here, in
// tools() and in executeTool together.
QString WebSearchMcpServer::defaultSystemPrompt() const {
    return u"You have access to the web_search tool. Use it proactively whenever the user asks about current events, "
           "prices, flights, weather, news, travel, products, or any topic that benefits from up-to-date information. "
           "Do NOT refuse to search — just call web_search. CRITICAL: ONLY output URLs that were returned verbatim by "
           "the web_search tool. NEVER generate, guess, recall, or construct URLs from your training knowledge — "
           "doing so produces broken links. If a search returns 0 results, say so honestly instead of inventing "
           "sources. SEARCH STRATEGY: Use broad, natural-language queries. NEVER use site: operators unless the user "
           "explicitly names a specific website. If a query returns 0 results, try ONE simplified query without "
           "modifiers, then summarize what was found — do NOT keep retrying with minor variations."_s;
}

// Only query is required. A call without maxResults or provider gets the values that initialize
// stored, and maxResults is clamped again at call time whatever the schema says.
std::vector<McpToolDescriptor> WebSearchMcpServer::tools() const {
    Json properties = Json::object();
    properties["query"] = Json{{"type", "string"}, {"description", "Search query string."}};
    properties["maxResults"] =
        Json{{"type", "integer"}, {"description", "Maximum results (default from MCP config, max 20)."}};
    properties["provider"] = Json{{"type", "string"},
                                  {"enum", {"auto", "serpapi", "serper", "duckduckgo", "custom"}},
                                  {"description", "Optional per-call provider override."}};
    McpToolDescriptor search;
    search.name = u"web_search"_s;
    search.description =
        u"Search the public web for any information: news, prices, flights, travel, products, etc. "
        "Uses SerpApi (Google Search) if configured, then Serper, otherwise falls back to "
        "DuckDuckGo."_s;
    search.inputSchema = Json{{"type", "object"}, {"properties", properties}, {"required", Json::array({"query"})}};
    return {search};
}

QCoro::Task<void> WebSearchMcpServer::initialize(Json params) {
    QString provider = trim(json::textOr(params, "provider", u"auto"_s)).toLower();
    if (provider == u"google"_s) provider = u"serpapi"_s;
    static const QStringList known = {u"auto"_s, u"serpapi"_s, u"serper"_s, u"duckduckgo"_s, u"custom"_s};
    // An unknown name falls back to "auto" rather than failing, so _provider holds one of the
    // known names once this has run. The text was trimmed and lowercased above, which lets "
    // Serper " match.
    _provider = known.contains(provider) ? provider : u"auto"_s;
    // Stored already clamped, so the default that _webSearch uses lies between 1 and 20.
    _maxResults = clampCount(json::integerOr(params, "maxResults", 5));
    log.debug(kTag + u"Initialized provider="_s + _provider + u", maxResults="_s + QString::number(_maxResults));
    co_return;
}

// An unknown tool name gives an error map, not an exception. Wrongly typed arguments for
// web_search do leave here as an exception, since _webSearch reads them outside any try block.
QCoro::Task<mcp_core::Json> WebSearchMcpServer::executeTool(QString toolName, Json arguments) {
    if (toolName == u"web_search"_s) {
        auto searching = _webSearch(std::move(arguments));
        co_return co_await searching;
    }
    co_return errorMap(u"Unknown tool: "_s + toolName);
}

// Settles query, count and provider first, then runs at most one configured provider, with
// DuckDuckGo as the last step. A provider named by the call is binding and its error is returned
// as it is. Only "auto" may move on to DuckDuckGo after a failure.
QCoro::Task<mcp_core::Json> WebSearchMcpServer::_webSearch(Json arguments) {
    // Arguments of the wrong type are raised to the caller.
    const QString query = trim(json::textOr(arguments, "query"));
    const std::optional<std::int64_t> countArg = json::optionalInteger(arguments, "maxResults");
    const std::optional<QString> providerArg = json::optionalText(arguments, "provider");
    // Tested after trimming, so a query of blanks is refused too, before the settings are loaded
    // or any request is sent.
    if (query.isEmpty()) co_return errorMap(u"Parameter \"query\" is required."_s);
    // The call's own count wins over the stored one. With a stored 5, a call without maxResults
    // asks for 5 and a call with 50 asks for 20.
    const int count = clampCount(countArg.value_or(_maxResults));
    QString choice = providerArg ? trim(*providerArg).toLower() : QString();
    if (choice == u"google"_s) choice = u"serper"_s;
    // A provider argument that is missing, empty or blank means the stored default, which may
    // itself be "auto".
    if (choice.isEmpty()) choice = _provider;

    // Held across the waits: a reset of the process-wide service must not pull it away.
    const std::shared_ptr<DataSourcesSettingsService> settings =
        _options.settings ? _options.settings : DataSourcesSettingsService::instance().shared_from_this();
    // Loading has to finish before the reads below, which decide the branch. The provider methods
    // read the key and endpoint from the same object.
    if (!settings->isLoaded()) {
        auto loading = settings->load();
        co_await loading;
    }
    const bool configured = settings->isWebSearchConfigured();
    const WebSearchProvider stored = settings->webSearchProvider();
    const bool useCustom = configured && stored == WebSearchProvider::custom;
    const bool useSerpApi = configured && stored == WebSearchProvider::serpapi;
    const bool useSerper = configured && stored == WebSearchProvider::serper;
    const bool isAuto = choice == u"auto"_s;

    // The settings are passed on by reference. That holds because this coroutine keeps the shared
    // pointer and waits for the provider method to finish before it returns. Starting one of these
    // tasks without awaiting it here would break that.
    if (choice == u"custom"_s || (isAuto && useCustom)) {
        auto searching = _searchCustomProvider(query, count, *settings);
        Json result = co_await searching;
        // An error leaves the branch only under "auto". With "auto" and a stored custom provider
        // that answers 500, the search goes on to DuckDuckGo, while a call that asked for "custom"
        // gets the error. An empty result list is no error, so it does not cause a fallback. The
        // two branches below work the same way.
        if (!isError(result) || choice == u"custom"_s) co_return result;
        log.debug(kTag + u"Custom provider failed, using DuckDuckGo fallback: "_s + errorOf(result));
    } else if (choice == u"serpapi"_s || (isAuto && useSerpApi)) {
        auto searching = _searchSerpApi(query, count, *settings);
        Json result = co_await searching;
        if (!isError(result) || choice == u"serpapi"_s) co_return result;
        log.debug(kTag + u"SerpApi failed, using DuckDuckGo fallback: "_s + errorOf(result));
    } else if (choice == u"serper"_s || (isAuto && useSerper)) {
        auto searching = _searchSerper(query, count, *settings);
        Json result = co_await searching;
        if (!isError(result) || choice == u"serper"_s) co_return result;
        log.debug(kTag + u"Serper failed, using DuckDuckGo fallback: "_s + errorOf(result));
    }
    // Reached after a failed automatic attempt, for "duckduckgo", for "auto" without a configured
    // provider, and for a name that no branch above matched.
    auto searching = _searchDuckDuckGo(query, count);
    co_return co_await searching;
}

// Sends a GET with the count as num and maps organic_results to entries. The query is taken by
// value so that the coroutine owns it across its waits; the settings are a reference that the
// caller must keep alive.
QCoro::Task<mcp_core::Json> WebSearchMcpServer::_searchSerpApi(QString query, int count,
                                                               const DataSourcesSettingsService& settings) {
    const QString key = trim(settings.webSearchApiKey());
    if (key.isEmpty()) co_return errorMap(u"SerpApi is not configured (missing API key)."_s);
    count = clampCount(count);
    try {
        // The key is a query item of this URL, so the log line below writes the query and the
        // count instead of the URL.
        const QUrl url = withQueryItems(
            QUrl(ServiceEndpoints::serpApi() + u"/search"_s),
            {{u"engine"_s, u"google"_s}, {u"q"_s, query}, {u"num"_s, QString::number(count)}, {u"api_key"_s, key}});
        HttpRequest request = HttpRequest::get(url);
        request.withHeader("Accept", "application/json").withTimeout(_options.providerTimeout);
        log.debug(kTag + u"SerpApi request: q="_s + query + u", num="_s + QString::number(count));
        mcp_core::HttpClient http = _http;
        auto sending = http.send(request);
        const mcp_core::HttpResponse response = co_await sending;
        // Parsed before the status is tested because the error branch looks for its message in the
        // body. It tries the body's text first, then the reason phrase, then "unknown".
        const Json body = objectBody(response);
        if (!response.isSuccess()) {
            QString message = firstField(body, {"error", "message"});
            if (message.isEmpty()) message = statusMessage(response);
            if (message.isEmpty()) message = u"unknown"_s;
            const QString status = QString::number(response.status);
            log.debug(kTag + u"SerpApi error "_s + status + u": "_s + message);
            co_return errorMap(u"SerpApi error "_s + status + u": "_s + message);
        }
        std::vector<Json> results;
        // A missing list, or one that is not an array, leaves results empty, and the answer is
        // then a success with 0 entries.
        if (const Json* organic = json::find(body, "organic_results"); organic && organic->is_array()) {
            for (const Json& item : *organic) {
                if (!item.is_object()) continue;
                // Counts the entries taken, not the items seen, so items skipped for not being
                // objects use up none of the count.
                if (static_cast<int>(results.size()) >= count) break;
                results.push_back(Json{{"title", json::text(field(item, "title"))},
                                       {"url", json::text(field(item, "link"))},
                                       {"snippet", json::text(field(item, "snippet"))},
                                       {"displayLink", json::text(field(item, "displayed_link"))}});
            }
        }
        auto filtering = _filterValidUrls(std::move(results));
        std::vector<Json> valid = co_await filtering;
        // Read into a variable first because the next line moves valid in the same call, and the
        // order in which arguments are evaluated is not fixed.
        const std::size_t returned = valid.size();
        co_return successMap(u"serpapi"_s, query, returned, std::move(valid));
    } catch (const std::exception& e) {
        co_return errorMap(u"SerpApi web search failed: "_s + mcp_core::messageOf(e));
    }
}

// The same path as for SerpApi, but as a POST: the query and count go in a JSON body and the key
// in a header. Here the error text is looked up under "message" before "error".
QCoro::Task<mcp_core::Json> WebSearchMcpServer::_searchSerper(QString query, int count,
                                                              const DataSourcesSettingsService& settings) {
    const QString key = trim(settings.webSearchApiKey());
    if (key.isEmpty()) co_return errorMap(u"Serper is not configured (missing API key)."_s);
    count = clampCount(count);
    log.debug(kTag + u"Serper request: q="_s + query + u", num="_s + QString::number(count));
    try {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(ServiceEndpoints::serper() + u"/search"_s);
        request.headers = {
            {"Accept", "application/json"}, {"Content-Type", "application/json"}, {"X-API-KEY", key.toUtf8()}};
        request.body = QByteArray::fromStdString(Json{{"q", json::text(query)}, {"num", count}}.dump());
        request.timeout = _options.providerTimeout;
        mcp_core::HttpClient http = _http;
        auto sending = http.send(request);
        const mcp_core::HttpResponse response = co_await sending;
        const Json body = objectBody(response);
        if (!response.isSuccess()) {
            QString message = firstField(body, {"message", "error"});
            if (message.isEmpty()) message = statusMessage(response);
            if (message.isEmpty()) message = u"unknown"_s;
            const QString status = QString::number(response.status);
            log.debug(kTag + u"Serper error "_s + status + u": "_s + message);
            co_return errorMap(u"Serper search error "_s + status + u": "_s + message);
        }
        std::vector<Json> results;
        if (const Json* organic = json::find(body, "organic"); organic && organic->is_array()) {
            for (const Json& item : *organic) {
                if (!item.is_object()) continue;
                const QString link = field(item, "link");
                // The link fills displayLink as well, so these entries have the same four keys as
                // those from SerpApi.
                results.push_back(Json{{"title", json::text(field(item, "title"))},
                                       {"url", json::text(link)},
                                       {"snippet", json::text(field(item, "snippet"))},
                                       {"displayLink", json::text(link)}});
            }
        }
        auto filtering = _filterValidUrls(std::move(results));
        std::vector<Json> valid = co_await filtering;
        const std::size_t returned = valid.size();
        co_return successMap(u"serper"_s, query, returned, std::move(valid));
    } catch (const std::exception& e) {
        co_return errorMap(u"Serper web search failed: "_s + mcp_core::messageOf(e));
    }
}

// Works with any endpoint that takes q and maxResults and answers with JSON. The endpoint checks
// come before the try block and return their own messages, so a bad setting is reported before
// anything is sent. The configured name, or "custom", ends up in providerUsed.
QCoro::Task<mcp_core::Json> WebSearchMcpServer::_searchCustomProvider(QString query, int count,
                                                                      const DataSourcesSettingsService& settings) {
    const QString endpoint = trim(settings.webSearchCustomEndpoint());
    const QString key = trim(settings.webSearchApiKey());
    QString name = trim(settings.webSearchCustomProviderName());
    if (name.isEmpty()) name = u"custom"_s;
    if (endpoint.isEmpty()) co_return errorMap(u"Custom provider endpoint is not configured."_s);
    // Strict parsing refuses a malformed endpoint instead of repairing it, so the user is told
    // about the setting rather than having another address requested.
    QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid()) co_return errorMap(u"Custom provider endpoint is invalid."_s);
    if (!isHttpScheme(url.scheme())) co_return errorMap(u"Custom provider endpoint must use http or https."_s);
    count = clampCount(count);
    try {
        // Query items that belong to the endpoint survive: one ending in "?lang=en" is requested
        // with lang, q and maxResults.
        url = withQueryItems(url, {{u"q"_s, query}, {u"maxResults"_s, QString::number(count)}});
        HttpRequest request = HttpRequest::get(url);
        request.withHeader("Accept", "application/json");
        // The key is optional here, unlike for SerpApi and Serper. When set, it goes out in two
        // headers, which serves endpoints that read either one.
        if (!key.isEmpty()) {
            request.withHeader("Authorization", "Bearer " + key.toUtf8());
            request.withHeader("X-API-Key", key.toUtf8());
        }
        request.withTimeout(_options.providerTimeout);
        mcp_core::HttpClient http = _http;
        auto sending = http.send(request);
        const mcp_core::HttpResponse response = co_await sending;
        // Tested before the body is parsed, so a failed answer need not be JSON; its message comes
        // from the reason phrase.
        if (!response.isSuccess())
            co_return errorMap(u"Custom provider error "_s + QString::number(response.status) + u": "_s +
                               statusMessage(response));
        const Json body = response.json();
        // Points into body, which must therefore stay alive and unchanged until the loop below is
        // done. It stays null when neither a bare array nor a known key is found, and the search
        // then succeeds with no entries.
        const Json* list = nullptr;
        if (body.is_array()) {
            list = &body;
        } else if (body.is_object()) {
            for (const char* k : {"results", "items", "data"}) {
                if (const Json* v = json::find(body, k)) {
                    // The first key found decides. If "results" holds something other than an
                    // array, the search fails even when "items" holds a proper list, and an empty
                    // "results" array is used as it is.
                    if (!v->is_array()) throw mcp_core::HttpError::format(QString::fromLatin1(k) + u" is not a list"_s);
                    list = v;
                    break;
                }
            }
        }
        std::vector<Json> entries;
        if (list) {
            for (const Json& item : *list) {
                if (!item.is_object()) continue;
                const QString title = firstField(item, {"title", "name"});
                const QString link = firstField(item, {"url", "link"});
                if (title.isEmpty() && link.isEmpty()) continue;
                entries.push_back(Json{{"title", json::text(title)},
                                       {"url", json::text(link)},
                                       {"snippet", json::text(firstField(item, {"snippet", "description", "text"}))}});
            }
        }
        // Cut after the loop, so items without both title and link have already gone and take no
        // place. With a count of 5 and 8 usable items, the first 5 go on to the probes.
        if (static_cast<int>(entries.size()) > count) entries.resize(static_cast<std::size_t>(count));
        const std::size_t returned = entries.size();
        auto filtering = _filterValidUrls(std::move(entries));
        std::vector<Json> valid = co_await filtering;
        co_return successMap(name, query, returned, std::move(valid));
    } catch (const std::exception& e) {
        co_return errorMap(u"Custom provider search failed: "_s + mcp_core::messageOf(e));
    }
}

// Needs no key or settings, which is why it can serve as the fallback. The abstract, if there is
// one, becomes the first entry, and related topics fill the places left. It relies on the caller
// for a count of at least 1.
QCoro::Task<mcp_core::Json> WebSearchMcpServer::_searchDuckDuckGo(QString query, int count) {
    try {
        const QUrl url = withQueryItems(
            QUrl(ServiceEndpoints::duckDuckGo() + u"/"_s),
            {{u"q"_s, query}, {u"format"_s, u"json"_s}, {u"no_html"_s, u"1"_s}, {u"no_redirect"_s, u"1"_s}});
        HttpRequest request = HttpRequest::get(url);
        request.withHeader("Accept", "application/json").withTimeout(_options.providerTimeout);
        mcp_core::HttpClient http = _http;
        auto sending = http.send(request);
        const mcp_core::HttpResponse response = co_await sending;
        const Json body = objectBody(response);
        if (!response.isSuccess())
            co_return errorMap(u"DuckDuckGo search error "_s + QString::number(response.status) + u": "_s +
                               statusMessage(response));

        std::vector<Json> candidates;
        const auto full = [&] { return static_cast<int>(candidates.size()) >= count; };
        const QString heading = field(body, "Heading");
        const QString abstractText = field(body, "AbstractText");
        if (!heading.isEmpty() || !abstractText.isEmpty())
            candidates.push_back(Json{{"title", json::text(heading)},
                                      {"url", json::text(field(body, "AbstractURL"))},
                                      {"snippet", json::text(abstractText)}});
        // Topics can be nested: an item with a "Topics" key is a group, which is walked in place
        // and gives no entry of its own. A std::function is used because the lambda calls itself
        // by name. It writes to candidates by reference, so it must be finished before candidates
        // is moved below.
        const std::function<void(const Json&)> walk = [&](const Json& topics) {
            if (!topics.is_array()) return;
            for (const Json& topic : topics) {
                // Tested before each topic, and again in the outer loop after a nested walk
                // returns, so a full list stops every level.
                if (full()) return;
                if (!topic.is_object()) continue;
                if (topic.contains("Topics")) {
                    walk(topic["Topics"]);
                    continue;
                }
                const QString text = field(topic, "Text");
                const QString firstUrl = field(topic, "FirstURL");
                if (text.isEmpty() && firstUrl.isEmpty()) continue;
                // The title is the text before the first hyphen, and the snippet keeps the whole
                // text. "Qt - A toolkit" gives the title "Qt"; a text without a hyphen is its own
                // title.
                const qsizetype dash = text.indexOf(u'-');
                candidates.push_back(Json{{"title", json::text(trim(dash < 0 ? text : text.left(dash)))},
                                          {"url", json::text(firstUrl)},
                                          {"snippet", json::text(text)}});
            }
        };
        if (!full()) {
            if (const Json* related = json::find(body, "RelatedTopics")) walk(*related);
        }
        if (static_cast<int>(candidates.size()) > count) candidates.resize(static_cast<std::size_t>(count));
        const std::size_t returned = candidates.size();
        auto filtering = _filterValidUrls(std::move(candidates));
        std::vector<Json> valid = co_await filtering;
        co_return successMap(u"duckduckgo"_s, query, returned, std::move(valid));
    } catch (const std::exception& e) {
        const QString why = mcp_core::messageOf(e);
        log.debug(kTag + u"DuckDuckGo failed: "_s + why);
        co_return errorMap(u"DuckDuckGo web search failed: "_s + why);
    }
}

// Keeps the provider's ranking and only removes entries. As the probes overlap, the wait is close
// to that of the slowest one rather than the sum of all.
QCoro::Task<std::vector<mcp_core::Json>> WebSearchMcpServer::_filterValidUrls(std::vector<Json> results) {
    if (results.empty()) co_return results;
    // All probes at once; each task starts running when it is made.
    std::vector<QCoro::Task<bool>> probes;
    probes.reserve(results.size());
    // Each probe gets its own copy of the entry, so moving results[i] further down cannot disturb
    // a probe that is still running.
    for (const Json& entry : results) probes.push_back(_keepAfterProbe(entry));
    std::vector<Json> kept;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Awaited in list order whichever probe ends first, which is what keeps the entries in
        // order.
        const bool keep = co_await probes[i];
        if (keep) kept.push_back(std::move(results[i]));
    }
    co_return kept;
}

// Decides whether one entry stays. An empty or malformed URL is dropped, and so is one whose
// server answers above 399. An address that cannot be judged, because its scheme is not http or
// https or because no request got an answer, is kept.
QCoro::Task<bool> WebSearchMcpServer::_keepAfterProbe(Json entry) {
    const QString url = trim(field(entry, "url"));
    if (url.isEmpty()) co_return false;
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid()) co_return false;
    if (!isHttpScheme(address.scheme())) co_return true;

    // The address is the provider's choice: a local one is kept as it is, and never requested.
    const OutboundUrlPolicy policy = OutboundUrlPolicy::current();
    auto checking = policy.check(address);
    const OutboundUrlPolicy::Verdict verdict = co_await checking;
    if (!verdict.allowed()) co_return true;

    mcp_core::HttpClient http = _http;
    // Used for both requests, so HEAD and GET go to the same checked addresses with the same
    // headers. Only the GET adds a range, which asks for the first byte alone.
    const auto probe = [&](const QByteArray& method) {
        HttpRequest request;
        request.method = method;
        request.url = address;
        request.headers = {{"User-Agent", "Mozilla/5.0 (compatible; Norbrel/1.0)"},
                           {"Accept", "text/html,application/xhtml+xml,*/*"}};
        if (method == "GET") request.headers.emplace_back("Range", "bytes=0-0");
        request.timeout = _options.probeTimeout;
        mcp_core::pinToAddress(request, verdict.addresses); // the address checked, not a second look-up
        return request;
    };
    // Returns false so that logging and the verdict fit in one expression at each place that
    // rejects a URL.
    const auto drop = [&](int status) {
        log.debug(kTag + u"Dropping URL with status "_s + QString::number(status) + u": "_s + url);
        return false;
    };

    // 0 stands for no answer at all. The value carries the outcome out of the handler, because C++
    // does not allow co_await inside a catch block and the second request needs one.
    int headStatus = 0;
    try {
        auto heading = http.send(probe("HEAD"));
        const mcp_core::HttpResponse head = co_await heading;
        headStatus = head.status;
    } catch (const std::exception&) {
        headStatus = 0;
    }
    // A server that does not do HEAD says so with 405 or 501; the ranged GET asks again.
    if (headStatus != 0 && headStatus != 405 && headStatus != 501) co_return headStatus > 399 ? drop(headStatus) : true;

    try {
        // Only the head matters: a server that ignores the range must not send its whole page.
        auto opening = http.openStream(probe("GET"));
        mcp_core::HttpStream stream = co_await opening;
        const int status = stream.status();
        // The status is read first; aborting then gives up the rest of the body.
        stream.abort();
        co_return status > 399 ? drop(status) : true;
    } catch (const std::exception& e) {
        log.debug(kTag + u"URL check timed out / failed for "_s + url + u": "_s + mcp_core::messageOf(e) +
                  u" — keeping"_s);
        // A failed connection or a timeout does not prove the link dead, so the entry stays. Only
        // a status above 399 removes it at this stage.
        co_return true;
    }
}

} // namespace norbrel
