// The crawler of WebsiteSearchMcpServer: the breadth-first crawl, the page
// fetcher and the HTML helpers.
#include "norbrel/mcp/servers/website_search_mcp_server.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/ip_address.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/pinned_address.h"
#include "mcp_core/utils/run_on_worker.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/mcp/servers/fetch_mcp_server.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/utils/app_logger.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <array>
#include <cmath>
#include <deque>
#include <stdexcept>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;

namespace {

// Counts the redirects followed, not the requests: hops 0 to 5 each send one, and a redirect
// answered on hop 5 gives up, so one page costs at most six requests.
constexpr int kMaxRedirects = 5;

// Lower case and without the dot, as _hasAssetExtension compares them. The array size is written
// out, so it has to change together with the entries; a size larger than the list would leave null
// pointers at the end.
constexpr std::array<const char*, 57> kAssetExtensions = {
    "css",  "js",   "mjs",   "ts",   "jpg",  "jpeg",   "png", "gif",  "webp", "svg", "ico",  "bmp",
    "avif", "woff", "woff2", "ttf",  "eot",  "otf",    "pdf", "doc",  "docx", "xls", "xlsx", "ppt",
    "pptx", "zip",  "gz",    "tar",  "rar",  "7z",     "mp3", "mp4",  "wav",  "ogg", "avi",  "mov",
    "webm", "xml",  "rss",   "atom", "json", "jsonld", "map", "wasm", "msi",  "exe", "dmg",  "pkg",
    "deb",  "rpm",  "iso",   "bin",  "apk",  "aab",    "tgz", "tbz2", "txz"};

// Compared with whole path segments of links, so "/tag/x" is excluded and "/vintage" is not.
// Entries must stay lower case and ASCII: the path is lowered before the comparison, and the quick
// check on raw UTF-8 text relies on ASCII.
constexpr std::array<const char*, 35> kExcludedSegments = {
    "autor",       "author", "autoren",   "redaktion",  "redakteur", "tag",        "tags",
    "thema",       "themen", "kategorie", "kategorien", "suche",     "search",     "impressum",
    "datenschutz", "agb",    "kontakt",   "ueber-uns",  "about",     "dsi",        "privacy",
    "legal",       "cookie", "cookies",   "newsletter", "abo",       "abonnement", "subscription",
    "login",       "signin", "register",  "konto",      "account",   "sitemap",    "feed"};

// The comparison is exact and case-sensitive; callers lower the word first.
bool inList(const QString& word, const auto& list) {
    for (const char* entry : list)
        if (word == QLatin1String(entry)) return true;
    return false;
}

Json errorMap(const QString& text) { return Json{{"error", json::text(text)}}; }

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }

bool isHttp(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http"_s || scheme == u"https"_s);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
           a.port(a.scheme() == u"https"_s ? 443 : 80) == b.port(b.scheme() == u"https"_s ? 443 : 80);
}

// Every element from `<name ...>` through the next `</name>` becomes one space.
// When no closing tag follows an opening, none follows a later one either, so
// the rest is left as it is after one pass.
QString removeElements(const QString& text, const QString& name) {
    // The opening is searched without its ">", so that elements with attributes match as well.
    const QString open = u'<' + name;
    const QString close = u"</"_s + name + u'>';
    QString out;
    qsizetype pos = 0;
    bool changed = false;
    for (;;) {
        const qsizetype start = text.indexOf(open, pos, Qt::CaseInsensitive);
        if (start < 0) break;
        const qsizetype openEnd = text.indexOf(u'>', start + open.size());
        if (openEnd < 0) break;
        const qsizetype end = text.indexOf(close, openEnd + 1, Qt::CaseInsensitive);
        if (end < 0) break;
        if (!changed) out.reserve(text.size());
        changed = true;
        out += QStringView(text).mid(pos, start - pos);
        out += u' ';
        // For "a<script>x</script>b" the opening is found at 1 and the closing tag at 10; pos
        // becomes 19, the index of "b", and the result is "a b". The space keeps the neighbouring
        // words apart.
        pos = end + close.size();
    }
    if (!changed) return text;
    out += QStringView(text).mid(pos);
    return out;
}

using index_support::isServerMode;
using index_support::rowId;
using index_support::storedEmbedding;
using index_support::withoutNul;
using index_support::yieldOnce;

} // namespace

// ---- the crawl --------------------------------------------------------------------

QCoro::Task<Json> WebsiteSearchMcpServer::_indexWebsites(Json arguments) {
    // Clears what an earlier cancel left behind, as the crawl loop would otherwise end before its
    // first page.
    _cancelRequested = false;
    std::vector<QUrl> seeds;
    // Set only for sites given in the arguments. For the configured seeds it stays empty, and
    // _fetchPage then skips the outbound check.
    std::optional<OutboundUrlPolicy> addressRule;
    const QString sites = trim(json::optionalText(arguments, "sites").value_or(QString()));
    if (!sites.isEmpty()) {
        seeds = _parseSeedUrls(sites);
        if (seeds.empty()) co_return errorMap(u"No valid website URLs found in sites parameter."_s);
        // A model chose these sites: the outbound rule decides, before anything is deleted.
        addressRule = OutboundUrlPolicy::current();
        std::vector<QUrl> allowed;
        QString firstRefusal;
        for (const QUrl& seed : seeds) {
            auto checking = addressRule->check(seed);
            const OutboundUrlPolicy::Verdict verdict = co_await checking;
            if (verdict.allowed()) {
                allowed.push_back(seed);
            } else {
                log.warning(u"[WebsiteIndex] Refused site "_s + seed.toString() + u": "_s + verdict.reason());
                // A refused site does not end the call while another one is allowed. The first
                // reason is kept because it becomes the error when none is left.
                if (firstRefusal.isEmpty())
                    firstRefusal = u"Failed to index "_s + seed.toString() + u": "_s + verdict.reason();
            }
        }
        if (allowed.empty()) co_return errorMap(firstRefusal);
        seeds = std::move(allowed);
    } else {
        seeds = _seedUrls;
    }
    if (seeds.empty()) co_return errorMap(u"No valid website URLs configured."_s);

    const bool serverMode = isServerMode();
    auto& db = DuckDbService::instance();
    const std::optional<QString> dbPath = db.duckDbPath();
    QStringList seedTexts;
    for (const QUrl& seed : seeds) seedTexts << seed.toString();
    log.info(u"[WebsiteIndex] Starting indexing. Server mode: "_s + (serverMode ? u"REMOTE (server)"_s : u"LOCAL"_s) +
             u". Local DuckDB path: "_s + dbPath.value_or(u"(not yet opened)"_s) + u". Seeds: "_s +
             seedTexts.join(u", "_s) + u". Max pages per seed: "_s + QString::number(_maxPages) + u"."_s);
    if (serverMode)
        log.info(
            u"[WebsiteIndex] IMPORTANT: Running in REMOTE/server mode but website indexing always uses the "
            "LOCAL app DuckDB, NOT the remote server DuckDB. Indexed pages will NOT be available to server-side "
            "task runs."_s);

    // A limit in the options wins; the shared one is read only when there is none.
    std::int64_t byteLimit = 0;
    if (_options.indexByteLimit) {
        byteLimit = *_options.indexByteLimit;
    } else {
        auto reading = index_support::indexByteLimit();
        byteLimit = co_await reading;
    }

    QElapsedTimer stopwatch;
    stopwatch.start();

    // Only this crawl's seeds are replaced: other servers' rows share the table.
    QStringList seedKeys;
    // Seeds that normalize to the same key share one key, and with it one page counter and one
    // entry in the DELETE.
    for (const QUrl& seed : seeds) {
        const QString key = _normalizeUrl(seed);
        if (!seedKeys.contains(key)) seedKeys << key;
    }
    try {
        // Disposed meanwhile: the old rows stay.
        if (_disposed.isCancelled()) throw std::runtime_error("the server was disposed");
        QStringList marks;
        DbParams params;
        for (const QString& key : seedKeys) {
            marks << u"?"_s;
            // NULs are removed here as they are when seed_url is stored, or the DELETE would miss
            // those rows.
            params.emplace_back(withoutNul(key));
        }
        auto clearing =
            db.execute(u"DELETE FROM website_index WHERE seed_url IN ("_s + marks.join(u", "_s) + u")"_s, params);
        co_await clearing;
    } catch (const std::exception& e) {
        // A failed DELETE is only logged and the crawl goes on. When it succeeds, the old rows are
        // gone before the first fetch, so a crawl cancelled later leaves just the pages it had
        // stored by then.
        log.warning(u"[Website Search MCP] Failed to clear old website rows: "_s + mcp_core::messageOf(e));
    }

    QSet<QString> allowedHosts;
    // The hosts of all seeds form one set, so a page of one seed may link to another seed's host;
    // the path rule still uses the seed the link came from.
    for (const QUrl& seed : seeds) allowedHosts.insert(seed.host().toLower());
    std::deque<_CrawlItem> queue;
    for (const QUrl& seed : seeds) queue.push_back(_CrawlItem{seed, seed});
    QHash<QString, int> perSeed;
    for (const QString& key : seedKeys) perSeed.insert(key, 0);
    // An upper bound for the progress display: 3 seeds with 50 pages each plan 150, and a crawl
    // that runs out of links ends below it.
    const int planned = static_cast<int>(seeds.size()) * _maxPages;
    if (onProgress) {
        try {
            onProgress(0, planned, QString());
        } catch (...) {
            log.warning(u"[WebsiteIndex] The progress callback failed."_s);
        }
    }

    QSet<QString> visited;
    int stored = 0;
    int failed = 0;
    std::int64_t storedBytes = 0;
    bool sizeLimitReached = false;
    // Ends the crawl once each seed has its pages, instead of taking the remaining queue apart
    // item by item.
    const auto allSeedsFull = [&] {
        for (auto it = perSeed.cbegin(); it != perSeed.cend(); ++it)
            if (it.value() < _maxPages) return false;
        return true;
    };

    // A cancel request is seen only here, between two pages, so a page in progress is still
    // finished and stored. Disposal also aborts the running fetch.
    while (!queue.empty() && !_cancelRequested && !_disposed.isCancelled() && !allSeedsFull()) {
        const _CrawlItem item = queue.front();
        queue.pop_front();
        const QString seedKey = _normalizeUrl(item.seed);
        // Checked before the address is marked as visited, so an address dropped because this seed
        // is full can still be fetched for another seed that queued it.
        if (perSeed.value(seedKey) >= _maxPages) continue;
        const QString key = _normalizeUrl(item.url);
        if (visited.contains(key)) continue;
        visited.insert(key);
        if (!_isAllowed(item.url, allowedHosts, item.seed)) continue;

        auto fetching = _fetchPage(item.url, _CrawlScope{allowedHosts, item.seed, addressRule});
        const std::optional<_FetchedPage> page = co_await fetching;
        if (_disposed.isCancelled()) break; // nothing is written after dispose
        if (!page) {
            // Everything for which _fetchPage returns nothing counts as failed: network errors,
            // but also refused addresses, other content types and pages without text.
            ++failed;
            continue;
        }
        // Marks the redirect target as well. If /old leads to /new, the row is stored under /old
        // and a later link to /new is not fetched again.
        visited.insert(_normalizeUrl(page->finalUrl));
        // The stored forms of a large page (its size, its text without NULs, its embedding) take a while.
        struct Prepared {
            // The UTF-8 size of the page text as extracted; the title and the embedding do not
            // count towards the byte limit.
            std::int64_t bytes = 0;
            QString title, text;
            index_support::StoredEmbedding embedding;
        };
        // Title and text are captured by value, so the worker holds its own strings and does not
        // reach into this coroutine's frame.
        auto preparing = mcp_core::runOnWorker([title = page->title, text = page->text] {
            return Prepared{text.toUtf8().size(), withoutNul(title), withoutNul(text), storedEmbedding(text)};
        });
        Prepared prepared = co_await preparing;
        const std::int64_t n = prepared.bytes;
        // A total equal to the limit still fits: with a limit of 1000 and 900 stored, a page of
        // 100 bytes is kept and one of 101 ends the whole crawl unstored. The result then still
        // says "complete", with sizeLimitReached set.
        if (storedBytes + n > byteLimit) {
            sizeLimitReached = true;
            break;
        }

        try {
            // The values are bound by position, so their order has to follow the column list of
            // the statements below.
            DbParams row;
            row.emplace_back(rowId(seedKey, key));
            row.emplace_back(withoutNul(seedKey));
            row.emplace_back(withoutNul(key));
            row.emplace_back(withoutNul(item.url.host().toLower()));
            row.emplace_back(std::move(prepared.title));
            row.emplace_back(std::move(prepared.text));
            row.emplace_back(std::move(prepared.embedding.json));
            row.emplace_back(page->statusCode);
            row.emplace_back(mcp_core::Clock::instance().now().toIso8601());
            // The packed vector is optional and therefore comes last: the first nine values serve
            // both statements, and this one fills the tenth placeholder.
            if (_packedVectors) row.push_back(DbValue::blob(std::move(prepared.embedding.packed)));
            auto storing = db.execute(_packedVectors ? u"INSERT OR REPLACE INTO website_index (id, seed_url, url, "
                                                       "domain, title, content_text, embedding_json, http_status, "
                                                       "indexed_at, embedding_packed) VALUES "
                                                       "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s
                                                     : u"INSERT OR REPLACE INTO website_index (id, seed_url, url, "
                                                       "domain, title, content_text, embedding_json, http_status, "
                                                       "indexed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
                                      std::move(row));
            co_await storing;
        } catch (const std::exception& e) {
            // A page that could not be stored uses up neither the seed's quota nor the byte limit,
            // and its links are not queued.
            ++failed;
            log.warning(u"[WebsiteIndex] Failed to store "_s + key + u": "_s + mcp_core::messageOf(e));
            continue;
        }
        // Counted only after the INSERT has succeeded, so the quota means stored pages, not
        // attempts.
        perSeed[seedKey] += 1;
        ++stored;
        storedBytes += n;
        if (onProgress) {
            // The result is carried out of the handler in a flag; such a page counts in both
            // indexedPages and failedPages.
            bool callbackFailed = false;
            try {
                onProgress(stored, planned, key);
            } catch (...) {
                callbackFailed = true;
            }
            if (callbackFailed) { // the page stays stored and counted
                ++failed;
                log.warning(u"[WebsiteIndex] The progress callback failed."_s);
                continue;
            }
        }

        // Links keep the seed of the page they were found on, which decides their path rule and
        // quota. Appending at the back while the loop takes from the front makes the crawl
        // breadth-first. A full seed queues nothing more, as its items would only be skipped.
        if (perSeed.value(seedKey) < _maxPages)
            for (const QUrl& link : page->links) queue.push_back(_CrawlItem{item.seed, link});
        auto yielding = yieldOnce();
        co_await yielding;
    }

    const qint64 durationMs = stopwatch.elapsed();
    // The exchange stands first so that it runs in every case; behind the other operand, a
    // disposal would short-circuit it and leave the flag set.
    const bool cancelled = _cancelRequested.exchange(false) || _disposed.isCancelled();
    // A cancelled run leaves the flag as it was. A run ended by the byte limit counts as ready.
    if (!cancelled) _indexReady = true;
    const std::optional<QString> pathAfter = db.duckDbPath();
    log.info(u"[WebsiteIndex] Indexing "_s + (cancelled ? u"CANCELLED"_s : u"COMPLETE"_s) + u". Indexed: "_s +
             QString::number(stored) + u" pages, Failed: "_s + QString::number(failed) + u", Size: "_s +
             QString::number(static_cast<double>(storedBytes) / 1024.0 / 1024.0, 'f', 1) + u" MB, Duration: "_s +
             QString::number(durationMs) + u" ms. Stored in LOCAL DuckDB: "_s + pathAfter.value_or(u"(unknown)"_s) +
             u"."_s);

    Json configured = Json::array();
    for (const QUrl& seed : _seedUrls) configured.push_back(json::text(seed.toString()));
    Json result = Json::object();
    result["status"] = cancelled ? "cancelled" : "complete";
    result["cancelled"] = cancelled;
    result["seedUrls"] = configured;
    result["indexedPages"] = stored;
    result["failedPages"] = failed;
    result["sizeLimitReached"] = sizeLimitReached;
    result["maxIndexBytes"] = byteLimit;
    result["indexedBytes"] = storedBytes;
    result["maxPages"] = _maxPages;
    result["durationMs"] = durationMs;
    result["duckDbPath"] = json::optText(pathAfter);
    result["serverMode"] = serverMode;
    co_return result;
}

bool WebsiteSearchMcpServer::_isAllowed(const QUrl& url, const QSet<QString>& allowedHosts, const QUrl& seed) {
    if (!isHttp(url)) return false;
    const QString host = url.host().toLower();
    bool hostAllowed = allowedHosts.contains(host);
    // The added dot keeps the match on a label boundary: docs.a.example ends with ".a.example",
    // while nota.example does not.
    for (auto it = allowedHosts.cbegin(); !hostAllowed && it != allowedHosts.cend(); ++it)
        hostAllowed = host.endsWith(u'.' + *it);
    if (!hostAllowed) return false;
    QString seedPath = trim(seed.path());
    // Without its final slash the seed /docs/ also admits the address /docs itself. The seed path
    // "/" becomes empty, and then the whole host is allowed.
    if (seedPath.endsWith(u'/')) seedPath.chop(1);
    if (seedPath.isEmpty() || seedPath == u"/"_s) return true;
    return trim(url.path()).startsWith(seedPath);
}

// Expects a path already in lower case. Only the text after the last dot counts: "/a.b/c" yields
// "b/c", which is in no list, so a dot in a directory name does no harm.
bool WebsiteSearchMcpServer::_hasAssetExtension(const QString& lowerPath) {
    const qsizetype dot = lowerPath.lastIndexOf(u'.');
    if (dot < 0 || dot == lowerPath.size() - 1) return false;
    QString ext = lowerPath.mid(dot + 1);
    // QUrl::path() leaves the query out, so a "?" in a path from there was percent-encoded in the
    // address.
    if (const qsizetype q = ext.indexOf(u'?'); q >= 0) ext.truncate(q);
    return inList(ext, kAssetExtensions);
}

bool WebsiteSearchMcpServer::_hasExcludedSegment(const QUrl& url) {
    for (const QString& segment : url.path().toLower().split(u'/', Qt::SkipEmptyParts)) {
        const qsizetype q = segment.indexOf(u'?');
        if (inList(q >= 0 ? segment.left(q) : segment, kExcludedSegments)) return true;
    }
    return false;
}

// Gives the same answer as the QUrl overload but spares most of its work where no excluded word
// occurs in the text.
bool WebsiteSearchMcpServer::_hasExcludedSegment(std::string_view urlUtf8) {
    // A path is the URL's own characters unless it is percent-encoded or not
    // ASCII; an ASCII text without "%" that holds none of the segments in any
    // case cannot have one as a path segment.
    bool plain = true;
    // Encoded text has to be decoded first, since "/t%61gs" is the path "/tags" and a plain search
    // would not find the word.
    for (const char c : urlUtf8) plain = plain && !(static_cast<unsigned char>(c) & 0x80) && c != '%';
    if (plain) {
        const QLatin1StringView text(urlUtf8.data(), static_cast<qsizetype>(urlUtf8.size()));
        bool held = false;
        for (const char* entry : kExcludedSegments)
            if (text.contains(QLatin1StringView(entry), Qt::CaseInsensitive)) {
                held = true;
                break;
            }
        if (!held) return false;
    }
    return _hasExcludedSegment(QUrl(QString::fromUtf8(urlUtf8.data(), static_cast<qsizetype>(urlUtf8.size()))));
}

// ---- one page ---------------------------------------------------------------------

QCoro::Task<std::optional<WebsiteSearchMcpServer::_FetchedPage>> WebsiteSearchMcpServer::_fetchPage(QUrl url,
                                                                                                    _CrawlScope scope) {
    // Refused by its name alone, before a request is sent; the same test is repeated for each
    // redirect target.
    if (_hasAssetExtension(url.path().toLower())) co_return std::nullopt;

    // One limit over the whole exchange; it aborts whatever is in flight.
    mcp_core::CancelToken cancel;
    // Declared after the token its handler captures by reference, so it is destroyed first and
    // cannot fire on a dead token. It runs on the event loop, and so fires while this coroutine is
    // suspended.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&cancel] { cancel.cancel(); });
    deadline.start(_options.pageTimeout);
    // Disposal takes the same way as the deadline: the transfer is cancelled, and _indexWebsites
    // then sees _disposed and writes nothing.
    const auto disposal = _disposed.onCancel([&cancel] { cancel.cancel(); });

    mcp_core::HttpClient http = _http;
    QUrl current = url;
    try {
        mcp_core::HttpStream stream;
        for (int hop = 0;; ++hop) {
            QList<mcp_core::IpAddress> checked;
            // Checked on every hop, not just for the seed, because both links and redirects can
            // name a new host.
            if (scope.addressRule) {
                auto checking = scope.addressRule->check(current);
                const OutboundUrlPolicy::Verdict verdict = co_await checking;
                if (!verdict.allowed()) {
                    log.debug(u"[WebsiteIndex] Refused "_s + current.toString() + u": "_s + verdict.reason());
                    co_return std::nullopt;
                }
                checked = verdict.addresses;
            }
            mcp_core::HttpRequest request = mcp_core::HttpRequest::get(current);
            request.withHeader("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
            request.withHeader("Accept-Language", "en-US,en;q=0.9,de;q=0.8");
            request.withHeader("User-Agent",
                               "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                               "like Gecko) Chrome/124.0.0.0 Safari/537.36");
            // Followed by hand so that each target passes the checks of this loop before anything
            // is sent to it.
            request.redirects = mcp_core::RedirectPolicy::Manual;
            mcp_core::pinToAddress(request, checked); // the address checked, not a second look-up
            mcp_core::StreamOptions streaming;
            streaming.bodyLimit = _options.pageBodyLimit;
            auto opening = http.openStream(request, streaming, cancel);
            stream = co_await opening;

            const QByteArray location = stream.header("Location");
            // A 3xx answer without a Location also leaves the loop and is then turned down by the
            // status check.
            if (stream.status() < 300 || stream.status() > 399 || location.isEmpty()) break;
            stream.abort();
            if (hop == kMaxRedirects) co_return std::nullopt;
            const QUrl next = current.resolved(QUrl(QString::fromUtf8(location)));
            if (!isHttp(next)) co_return std::nullopt;
            // Another host only when it is one of this crawl's own, under the seed's path.
            if (!sameOrigin(next, current) && !_isAllowed(next, scope.allowedHosts, scope.seed)) co_return std::nullopt;
            if (_hasAssetExtension(next.path().toLower())) co_return std::nullopt;
            current = next;
        }

        const int status = stream.status();
        if (status < 200 || status > 299) {
            stream.abort();
            co_return std::nullopt;
        }
        const QString contentType = QString::fromUtf8(stream.header("Content-Type")).toLower();
        // A missing Content-Type is an empty text and is refused too.
        if (!contentType.contains(u"text/html"_s) && !contentType.contains(u"application/xhtml"_s) &&
            !contentType.contains(u"text/plain"_s)) {
            stream.abort();
            co_return std::nullopt;
        }
        bool lengthOk = false;
        // A missing or unreadable length passes here; the stream's own body limit still applies
        // while reading. A length that is announced as too large saves the download.
        const qint64 announced = stream.header("Content-Length").toLongLong(&lengthOk);
        if (lengthOk && announced > _options.pageBodyLimit) {
            stream.abort();
            co_return std::nullopt;
        }
        auto reading = stream.readAll(); // past the body limit it throws and the transfer stops
        const QByteArray bytes = co_await reading;
        // The limit covers the network only; taking the page apart may last longer without being
        // cancelled.
        deadline.stop();

        // Pages of up to 5 MB: their text and links are taken apart on a worker.
        auto extracting = mcp_core::runOnWorker([bytes, status, current]() -> std::optional<_FetchedPage> {
            const QString body = QString::fromUtf8(bytes);
            _FetchedPage page;
            page.statusCode = status;
            page.title = _extractTitle(body);
            page.text = _extractText(body);
            // A page whose text is empty after its scripts, styles and tags are gone yields no
            // result, and its links are not followed.
            if (trim(page.text).isEmpty()) return std::nullopt;
            // Relative links mean the document's own address, which a redirect changed.
            page.links = _extractLinks(current, body);
            page.finalUrl = current;
            return page;
        });
        // Awaited inside the try, so that an exception from the worker also ends as a failed page;
        // returning the task's result outside it would let the exception reach the crawl.
        co_return co_await extracting;
    } catch (const std::exception& e) {
        log.debug(u"[WebsiteIndex] Failed to fetch "_s + url.toString() + u": "_s + mcp_core::messageOf(e));
        co_return std::nullopt;
    }
}

// ---- HTML helpers -----------------------------------------------------------------

QString WebsiteSearchMcpServer::_stripTags(const QString& text) { return FetchMcpServer::_stripTags(text); }

QString WebsiteSearchMcpServer::_extractText(const QString& body) {
    static const QRegularExpression whitespace = mcp_core::ecma::regex(u"\\s+"_s);
    // Scripts and styles go with their content before the tags are stripped; afterwards their code
    // could no longer be told from the page's text.
    QString s = removeElements(body, u"script"_s);
    s = removeElements(s, u"style"_s);
    s = removeElements(s, u"noscript"_s);
    s = _stripTags(s);
    // Entities are decoded after the tags are stripped, so a written "&lt;b&gt;" survives as the
    // text "<b>" instead of being removed as a tag. The whitespace is collapsed last and so takes
    // in the spaces from "&nbsp;".
    s.replace(u"&nbsp;"_s, u" "_s);
    s.replace(u"&amp;"_s, u"&"_s);
    s.replace(u"&lt;"_s, u"<"_s);
    s.replace(u"&gt;"_s, u">"_s);
    s = mcp_core::ecma::replace(s, whitespace, u" "_s, u"website text");
    return trim(s);
}

// Uses the first title element and returns an empty string when there is none or it is not closed;
// an untitled page is still indexed.
QString WebsiteSearchMcpServer::_extractTitle(const QString& body) {
    const qsizetype start = body.indexOf(u"<title"_s, 0, Qt::CaseInsensitive);
    if (start < 0) return {};
    // 6 is the length of "<title"; the search for ">" from there skips any attributes.
    const qsizetype openEnd = body.indexOf(u'>', start + 6);
    if (openEnd < 0) return {};
    const qsizetype end = body.indexOf(u"</title>"_s, openEnd + 1, Qt::CaseInsensitive);
    if (end < 0) return {};
    return trim(_stripTags(body.mid(openEnd + 1, end - openEnd - 1)));
}

// Works on the raw text, so the href of any element counts, not only that of anchors. Duplicates
// and foreign hosts may remain in the result; the crawl drops them through its visited set and
// _isAllowed.
std::vector<QUrl> WebsiteSearchMcpServer::_extractLinks(const QUrl& pageUrl, const QString& body) {
    // A value holding a quote or "#" does not match at all, so fragments are never followed.
    static const QRegularExpression href = mcp_core::ecma::regex(u"href\\s*=\\s*(?:\"([^\"'#]*)\"|'([^\"'#]*)')"_s,
                                                                 QRegularExpression::CaseInsensitiveOption);
    // Marks of templates that were never filled in, such as "{{ url }}", also with the braces
    // percent-encoded.
    static const std::array<const char*, 7> kPlaceholders = {"{{", "}}", "%7B%7B", "%7D%7D", "<%", "%>", "${"};
    std::vector<QUrl> links;
    for (const QRegularExpressionMatch& m : mcp_core::ecma::allMatches(href, body, u"website links")) {
        // The first group is null only when the single-quoted form matched; an empty href="" gives
        // an empty, non-null text and is skipped below.
        const QString value = trim(m.captured(1).isNull() ? m.captured(2) : m.captured(1));
        if (value.isEmpty()) continue;
        if (value.startsWith(u"javascript:"_s) || value.startsWith(u"mailto:"_s)) continue;
        bool placeholder = false;
        for (const char* p : kPlaceholders) placeholder = placeholder || value.contains(QLatin1String(p));
        if (placeholder) continue;
        const QUrl parsed(value);
        if (!parsed.isValid()) continue;
        // "//b.example/x" has no scheme either and takes that of the page.
        const QUrl url = parsed.scheme().isEmpty() ? pageUrl.resolved(parsed) : parsed;
        // Drops the remaining schemes, such as tel: or a javascript: written in capitals, which
        // the case-sensitive test above lets through.
        if (!isHttp(url)) continue;
        const QString lowerPath = url.path().toLower();
        // Only the last segment can name a file: for "/v1.0/intro" it is "intro", which has no
        // dot, so the link is kept.
        const QString last = lowerPath.section(u'/', -1);
        if (last.contains(u'.') && _hasAssetExtension(last)) continue;
        if (_hasExcludedSegment(url)) continue;
        links.push_back(url);
    }
    return links;
}

} // namespace norbrel
