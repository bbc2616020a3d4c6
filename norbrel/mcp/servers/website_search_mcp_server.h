#pragma once
// The built-in server "website_search" (alias "web_crawl"): crawls a few
// configured websites breadth-first into the shared DuckDB table
// website_index and lets an agent search, list and read the stored pages.
//
// The table is shared by every task's server and the settings' index, so a
// crawl replaces only the rows of its own seeds, and purging keeps every row
// whose seed is configured anywhere (this server, a stored task or agent, the
// data-source settings). Reads see only the rows of this server's seeds.
//
// Seeds the user configured are crawled as given. Seeds a model chose (the
// `sites` argument) and every page and redirect hop of such a crawl pass the
// outbound rule (OutboundUrlPolicy). Redirects are followed by hand: within
// one origin freely, to another host only when that host is one of the
// crawl's own, at most five hops. A page body is read only up to 5 MB.
//
// In server mode (preference "server_mode" is "remote") list, search, get and
// purge go to the task server; crawling always writes the local database.
//
// Everything runs on the UI thread except the scoring of a search, which runs
// on the database's worker in the one pass that reads the rows. The owner
// keeps the server alive while one of its calls is awaited.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/http_client.h"
#include "norbrel/config/outbound_url_policy.h"
#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel_api/services/server_api_client.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace norbrel {

class WebsiteSearchMcpServer : public InternalMcpServer {
public:
    struct Options {
        // One page's whole exchange, redirects included.
        std::chrono::milliseconds pageTimeout{20000};
        qint64 pageBodyLimit = 5 * 1024 * 1024;
        // Tests: the index byte limit in place of the data-source setting.
        std::optional<std::int64_t> indexByteLimit;
    };

    // (pages stored so far, pages planned, URL key of the page just stored)
    using ProgressCallback = std::function<void(int stored, int planned, const QString& urlKey)>;

    WebsiteSearchMcpServer();
    explicit WebsiteSearchMcpServer(Options options);

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    QCoro::Task<void> initialize(Json params) override;
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;
    // Stops the running crawl at once: the page in flight is dropped, what is
    // stored stays (each page is one row, written whole), and a crawl that
    // has not cleared its seeds' old rows yet keeps them.
    QCoro::Task<void> dispose() override;

    // Asks the running crawl to stop before its next page; true.
    bool cancelIndexing();

    ProgressCallback onProgress;

    const std::vector<QUrl>& seedUrls() const { return _seedUrls; }
    int maxPages() const { return _maxPages; }
    const QString& indexingStrategy() const { return _indexingStrategy; }
    bool indexReady() const { return _indexReady; }

    // ---- crawler ----
    struct _CrawlItem {
        QUrl seed;
        QUrl url;
    };
    struct _FetchedPage {
        int statusCode = 0;
        QString title;
        QString text;
        std::vector<QUrl> links;
        QUrl finalUrl; // after redirects
    };
    // What one crawl allows a visit to reach.
    struct _CrawlScope {
        QSet<QString> allowedHosts;
        QUrl seed;
        std::optional<OutboundUrlPolicy> addressRule; // a crawl of model-chosen sites
    };

    QCoro::Task<Json> _indexWebsites(Json arguments = Json::object());
    QCoro::Task<std::optional<_FetchedPage>> _fetchPage(QUrl url, _CrawlScope scope);

    static std::vector<QUrl> _extractLinks(const QUrl& pageUrl, const QString& body);
    static QString _extractText(const QString& body);
    static QString _extractTitle(const QString& body);
    static QString _stripTags(const QString& text);
    static bool _isAllowed(const QUrl& url, const QSet<QString>& allowedHosts, const QUrl& seed);
    // The lower-case extension of the path's last "." when it is an asset type.
    static bool _hasAssetExtension(const QString& lowerPath);
    static bool _hasExcludedSegment(const QUrl& url);
    // _hasExcludedSegment of a stored URL key; the URL is parsed only when its
    // text could hold one of the segments.
    static bool _hasExcludedSegment(std::string_view urlUtf8);

    // ---- shared helpers ----
    static std::vector<QUrl> _parseSeedUrls(const QString& text);
    // The URL key: no fragment, one trailing "/" less.
    static QString _normalizeUrl(const QUrl& url);
    // Every NUL character becomes a space (DuckDB texts end at one).
    static QString _withoutNul(const QString& text);
    // The distinct seed keys of _seedUrls, in seed order.
    QStringList _websiteSeedScopeClause() const;
    // The task server's client in server mode; none without "server_url".
    static QCoro::Task<std::optional<norbrel_api::ServerApiClient>> _buildServerClient();
    // Creates the table when missing and adds the packed vector column; true
    // when that column is there (its addition did not fail).
    static QCoro::Task<bool> _ensureTable();
    // Every seed key configured anywhere: `own`, the website entries of every
    // stored task and agent, and the data-source settings' website URLs.
    static QCoro::Task<QStringList> _allConfiguredSeedKeys(QStringList own);

    // ---- index queries ----
    QCoro::Task<Json> _searchIndexedWebsites(Json arguments);
    QCoro::Task<Json> _listIndexedPages(Json arguments);
    QCoro::Task<Json> _getIndexedPage(Json arguments);
    QCoro::Task<Json> _purgeStaleIndex();

    static QString _cleanQuery(const QString& trimmedQuery);
    static QString _buildExcerpt(const QString& text, const QString& cleanedQuery);
    static int _countMatches(const QString& text, const QString& cleanedQuery);

    // One search's ranking, fed the rows of its scope one at a time in the
    // pass that reads them: each row is scored as it comes (its vector read in
    // place, its text lowered in one reused buffer) and only the best `limit`
    // hits and, for the fallback, the best `limit` rows by similarity are kept
    // with their texts. Ties keep the order of the rows' `order` (their place
    // in the table), whatever order they are fed in.
    class _SearchRanking {
    public:
        _SearchRanking(const QString& cleanedQuery, const QString& mode, int limit);
        ~_SearchRanking();
        _SearchRanking(const _SearchRanking&) = delete;
        _SearchRanking& operator=(const _SearchRanking&) = delete;
        // One row's stored columns as UTF-8; an empty embedding for NULL. The
        // packed vector is used when it has its full size, else the JSON list.
        void add(std::int64_t order, std::string_view url, std::string_view domain, std::string_view title,
                 std::string_view text, std::string_view embeddingPacked, std::string_view embeddingJson,
                 std::string_view indexedAt);
        // The hits (or fallback hits) in result order, at most `limit`.
        Json results(bool& usedFallback) const;

    private:
        struct State;
        std::unique_ptr<State> _s;
    };

private:
    Options _options;
    std::vector<QUrl> _seedUrls;
    int _maxPages = 100;
    QString _indexingStrategy = QStringLiteral("now");
    bool _indexReady = false;
    // The table has the packed vector column (its addition did not fail): the
    // crawler fills it and the search reads it.
    bool _packedVectors = false;
    std::atomic<bool> _cancelRequested{false};
    mcp_core::CancelToken _disposed; // cancelled by dispose; aborts the page in flight
    mcp_core::HttpClient _http;
};

} // namespace norbrel
