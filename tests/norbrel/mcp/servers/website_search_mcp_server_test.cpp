// The website index server against a real DuckDB file in a temporary home,
// python3's http.server serving the fixture site, loopback servers for the
// answers a static site cannot give (redirects, errors, JSON, a hung peer, a
// 6 MB page), and the fake task server for server mode.
#include "norbrel/mcp/servers/website_search_mcp_server.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/outbound_url_policy.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/utils/semantic_embedding.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/execution_plan.h"
#include "norbrel_api/models/internal_mcp_entry.h"
#include "norbrel_api/models/workflow_task.h"
#include "tests/norbrel/mcp/servers/website_fixtures.h"
#include "tests/support/counting_listener.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/plain_website_ranking.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>

namespace {

using mcp_core::Json;
using norbrel::DbParams;
using norbrel::DbValue;
using norbrel::DuckDbService;
using norbrel::SemanticEmbedding;
using norbrel::WebsiteSearchMcpServer;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using website_test::IndexRow;

// States the charset so that the body is read as UTF-8 HTML and nothing depends on a default type.
FakeResponse html(const QByteArray& body) { return FakeResponse::text(body, 200, "text/html; charset=utf-8"); }

// The links go in as raw markup after the paragraph, and their labels become part of the page
// text. The title counts as text too, because the extractor does not leave the head out.
FakeResponse page(const QByteArray& title, const QByteArray& text, const QByteArray& links = {}) {
    return html("<html><head><title>" + title + "</title></head><body><p>" + text + "</p>" + links + "</body></html>");
}

// Base of the tests that touch the index. Each test gets its own home directory and keyring, and
// reads and writes website_index directly next to the server under test.
class WebsiteIndexTest : public ::testing::Test {
protected:
    // The keyring has to be in place before anything asks for a stored key, so it comes before the
    // database is opened. The temporary home is a member and exists by the time this runs, which
    // puts the database file inside it.
    void SetUp() override {
        keyring = std::make_shared<website_test::MemoryKeyring>();
        norbrel::SecureStorage::setInstance(keyring);
        await(DuckDbService::instance().init());
    }

    // The strategy "none" keeps initialize() from crawling, so a test decides itself when a crawl
    // starts. Entries in more replace the defaults, which is how a test passes another strategy or
    // a page limit.
    static std::unique_ptr<WebsiteSearchMcpServer> server(const QString& urls, Json more = Json::object(),
                                                          WebsiteSearchMcpServer::Options options = {}) {
        auto s = std::make_unique<WebsiteSearchMcpServer>(options);
        Json params = Json{{"websiteUrls", urls.toStdString()}, {"indexingStrategy", "none"}};
        params.update(more);
        await(s->initialize(params));
        return s;
    }

    // Waits for the tool to finish. Tests that need to act during a crawl call executeTool
    // directly or act from a route handler.
    static Json call(WebsiteSearchMcpServer& s, const QString& tool, Json arguments = Json::object()) {
        return await(s.executeTool(tool, std::move(arguments)));
    }

    // Writes a row past the crawler, so texts and vectors can be combined that a crawl would never
    // produce. Without an embedding the vector is built from the text, just as a matching page
    // would have it. The id is the seed and the address joined by a bar, so one address may be
    // stored under two seeds.
    static void put(const IndexRow& r) {
        const QString vector = r.embedding.value_or([&] {
            Json list = Json::array();
            for (double v : norbrel::SemanticEmbedding::buildEmbedding(r.text)) list.push_back(v);
            return QString::fromStdString(list.dump());
        }());
        // The status is fixed at 200, and a missing packed vector is bound as NULL.
        await(DuckDbService::instance().execute(
            "INSERT INTO website_index (id, seed_url, url, domain, title, content_text, embedding_json, "
            "http_status, indexed_at, embedding_packed) VALUES (?, ?, ?, ?, ?, ?, ?, 200, ?, ?)",
            DbParams{r.seed + "|" + r.url, r.seed, r.url, r.domain, r.title, r.text, vector, r.indexedAt,
                     r.packed ? DbValue::blob(*r.packed) : DbValue()}));
    }

    // Sorted by address, so expected lists must be sorted too and say nothing about crawl order.
    // An empty seed means every row in the table.
    static QStringList storedUrls(const QString& seed = {}) {
        const auto rows = seed.isEmpty()
                              ? await(DuckDbService::instance().query("SELECT url FROM website_index ORDER BY url"))
                              : await(DuckDbService::instance().query(
                                    "SELECT url FROM website_index WHERE seed_url = ? ORDER BY url", DbParams{seed}));
        QStringList urls;
        for (const auto& row : rows) urls << row[0].text();
        return urls;
    }

    // Keeps the order of the hits, since that order is the ranking. An answer without results is
    // reported together with its content instead of failing later on a missing key.
    static QStringList hitUrls(const Json& result) {
        QStringList urls;
        if (!result.contains("results")) {
            ADD_FAILURE() << "no results in " << result.dump();
            return urls;
        }
        for (const Json& hit : result["results"]) urls << QString::fromStdString(hit["url"].get<std::string>());
        return urls;
    }

    // Has to exist before SetUp opens the database, which being a member ensures.
    test_support::TempHome home;
    std::shared_ptr<website_test::MemoryKeyring> keyring;
};

// ---- the shell ----------------------------------------------------------------------

class Web_WebsiteServer : public WebsiteIndexTest {};

TEST_F(Web_WebsiteServer, InitialisationReadsSeedsPageLimitAndStrategy) {
    struct SeedCase {
        const char* urls;
        QStringList seeds;
    };
    QStringList twelve, eleven, ten, nine;
    // The two lists test the order of two rules. At most ten entries are taken first, and unusable
    // ones are dropped afterwards: eleven holds one ftp address and ten good ones, its first ten
    // entries are ftp and s1 to s9, and so nine seeds remain instead of ten.
    for (int i = 1; i <= 12; ++i) twelve << "https://s" + QString::number(i) + ".example";
    eleven << "ftp://files.example";
    for (int i = 1; i <= 10; ++i) eleven << "https://s" + QString::number(i) + ".example";
    ten = twelve.mid(0, 10);
    nine = eleven.mid(1, 9);
    // A name without a scheme gets https, while blank entries and other schemes are dropped
    // without an error.
    const std::vector<SeedCase> seedCases = {
        {"example.org, ftp://files.example.org, , news.example.com/politik",
         {"https://example.org", "https://news.example.com/politik"}},
        {"", {}},
    };
    for (const auto& c : seedCases) {
        SCOPED_TRACE(c.urls);
        auto s = server(c.urls);
        QStringList got;
        for (const QUrl& u : s->seedUrls()) got << u.toString();
        EXPECT_EQ(got, c.seeds);
    }
    for (const auto& [urls, expected] : {std::pair{twelve, ten}, std::pair{eleven, nine}}) {
        auto s = server(urls.join(","));
        QStringList got;
        for (const QUrl& u : s->seedUrls()) got << u.toString();
        EXPECT_EQ(got, expected);
    }

    struct PageCase {
        Json value;
        int expected;
    };
    // The limit is held between 1 and 1000. Numbers in strings are read, fractions are cut (12.9
    // gives 12), and what cannot be read as a number, null included, becomes the default of 100.
    for (const auto& c :
         std::vector<PageCase>{{0, 1}, {5000, 1000}, {"250", 250}, {"x", 100}, {12.9, 12}, {nullptr, 100}}) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(server("", Json{{"maxPages", c.value}})->maxPages(), c.expected);
    }
    // Spaces around the strategy are trimmed, but case counts: "NONE" is not "none" and becomes
    // "now", like any unknown word. A misspelt value therefore asks for a crawl at once.
    for (const auto& [given, expected] : std::vector<std::pair<Json, QString>>{
             {" before_first_run ", "before_first_run"}, {"none", "none"}, {"NONE", "now"}, {"later", "now"}}) {
        WebsiteSearchMcpServer s;
        await(s.initialize(Json{{"indexingStrategy", given}}));
        EXPECT_EQ(s.indexingStrategy(), expected) << given.dump();
    }
    // A server initialised with no parameters at all uses "now", although defaultInitParams()
    // proposes "before_first_run". The proposal takes effect when it is passed in.
    WebsiteSearchMcpServer fresh;
    await(fresh.initialize(Json::object()));
    EXPECT_EQ(fresh.indexingStrategy(), "now");
}

TEST_F(Web_WebsiteServer, DescriptorPromptAndUnknownTool) {
    auto none = server("");
    EXPECT_TRUE(none->defaultSystemPrompt().startsWith("\nSEARCH RULES — follow strictly:\n1. Use ONLY"));
    EXPECT_TRUE(none->defaultSystemPrompt().endsWith("[Title](https://...)"));
    auto two = server("https://a.example/x, https://b.example");
    EXPECT_TRUE(two->defaultSystemPrompt().startsWith("The index contains pages from: a.example, b.example.\nSEARCH"));

    QStringList names;
    // The order is part of the check, since the list is compared as a whole.
    for (const auto& t : two->tools()) names << t.name;
    EXPECT_EQ(names, (QStringList{"index_websites", "reindex_websites", "purge_stale_index", "list_indexed_pages",
                                  "search_indexed_websites", "get_indexed_page"}));
    EXPECT_EQ(two->defaultInitParams(),
              (Json{{"websiteUrls", ""}, {"maxPages", 100}, {"indexingStrategy", "before_first_run"}}));
    EXPECT_EQ(call(*two, "unknown_tool"), (Json{{"error", "Unknown tool: unknown_tool"}}));

    // Both registry ids give this server.
    for (const char* id : {"website_search", "web_crawl"}) {
        // Both ids have to keep working, because stored tasks may use either one. The instance
        // reports "website_search" as its type whichever id created it.
        auto made = norbrel::InternalMcpRegistry::instance().create(id);
        ASSERT_NE(std::dynamic_pointer_cast<WebsiteSearchMcpServer>(made), nullptr) << id;
        EXPECT_EQ(made->type(), "website_search");
    }
}

TEST_F(Web_WebsiteServer, BeforeFirstRunCrawlsOnceAndOnlyTheConfiguredSeeds) {
    LoopbackHttpServer site;
    site.route("GET", "/", [](const RecordedRequest&) { return page("Home", "compost and tomatoes"); });
    // Its count must stay at zero: a search may trigger the pending crawl, but a "sites" argument
    // must not change what is crawled.
    LoopbackHttpServer other; // what a model names in "sites"
    other.setFallback([](const RecordedRequest&) { return page("Other", "compost elsewhere"); });

    WebsiteSearchMcpServer s;
    await(s.initialize(
        Json{{"websiteUrls", (site.baseUrl() + "/").toStdString()}, {"indexingStrategy", "before_first_run"}}));
    // With this strategy initialize() leaves the work for later, so the index is not ready and the
    // site has not been asked yet.
    EXPECT_FALSE(s.indexReady());
    EXPECT_EQ(site.requestCount(), 0);

    // The first search runs the crawl and then answers from its rows, so the caller waits once and
    // gets a result right away.
    const Json first = call(s, "search_indexed_websites",
                            Json{{"query", "compost"}, {"sites", (other.baseUrl() + "/").toStdString()}});
    EXPECT_EQ(site.requestCount(), 1);
    EXPECT_EQ(other.requestCount(), 0);
    // The seed was given with a trailing slash, yet the hit carries the address without one.
    // Addresses are stored in that shortened form.
    EXPECT_EQ(hitUrls(first), QStringList{site.baseUrl()});
    call(s, "search_indexed_websites", Json{{"query", "compost"}});
    EXPECT_EQ(site.requestCount(), 1);

    // Rows already stored for the seed: initialising is enough, nothing is crawled.
    WebsiteSearchMcpServer again;
    // This time the seed has no trailing slash and still finds the rows of the first server, since
    // both spellings lead to the same stored seed.
    await(again.initialize(
        Json{{"websiteUrls", site.baseUrl().toStdString()}, {"indexingStrategy", "before_first_run"}}));
    EXPECT_TRUE(again.indexReady());
    call(again, "list_indexed_pages");
    EXPECT_EQ(site.requestCount(), 1);
}

// ---- the crawler --------------------------------------------------------------------

class Web_WebsiteCrawl : public WebsiteIndexTest {};

TEST_F(Web_WebsiteCrawl, FixtureSiteIsCrawledBreadthFirstWithoutAssetsExcludedPagesOrDuplicates) {
    // A real HTTP server is used because its own redirect from /docs to /docs/ and its request log
    // are part of what is checked.
    website_test::FixtureSite site;
    ASSERT_TRUE(site.isUp());
    const QString base = site.baseUrl();
    auto s = server(base);
    std::vector<std::tuple<int, int, QString>> progress;
    // Set before the crawl starts, because the first report arrives before any page has been
    // fetched.
    s->onProgress = [&progress](int stored, int planned, const QString& key) {
        progress.emplace_back(stored, planned, key);
    };

    const Json result = call(*s, "index_websites");
    // Breadth first: the seed, then the pages it links to, then those found on them. The seed
    // address and /index.html count as two pages, since addresses are compared and not contents.
    const QStringList expected = {base,
                                  base + "/docs",
                                  base + "/news.html",
                                  base + "/seasons.html",
                                  base + "/docs/guide.html",
                                  base + "/docs/api.html",
                                  base + "/index.html"};
    EXPECT_EQ(result["status"], "complete");
    EXPECT_EQ(result["indexedPages"], 7);
    EXPECT_EQ(result["failedPages"], 0);
    EXPECT_EQ(result["seedUrls"], Json::array({base.toStdString()}));
    EXPECT_EQ(result["maxIndexBytes"], 1073741824);
    EXPECT_EQ(result["serverMode"], false);
    EXPECT_EQ(result["duckDbPath"], DuckDbService::instance().duckDbPath()->toStdString());

    // Seven pages and one opening report make eight. The opening report has a count of zero and no
    // address; each later one carries the running count and the page just stored. The second
    // number stays at the page limit of 100, not at the number of pages found.
    ASSERT_EQ(progress.size(), 8u);
    EXPECT_EQ(progress[0], std::make_tuple(0, 100, QString()));
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], std::make_tuple(static_cast<int>(i), 100, expected[static_cast<qsizetype>(i - 1)]));

    QStringList sortedExpected = expected;
    sortedExpected.sort();
    EXPECT_EQ(storedUrls(), sortedExpected);

    // Nothing excluded was ever requested, and "docs" / "docs/" were one visit
    // (the server's redirect to "/docs/" included).
    const QStringList paths = site.requestedPaths();
    // Checks the requests and not just the rows, because a page that was fetched and then thrown
    // away would leave no trace in the table.
    for (const QString& p : paths) {
        EXPECT_FALSE(p.contains(".pdf") || p.contains(".png") || p.contains("impressum") || p.contains("login") ||
                     p.contains("%7B") || p.contains("{") || p.contains("#"))
            << p.toStdString();
    }
    // One request for each spelling: the link and the redirect that follows it. A second visit
    // through the other spelling would raise one of the counts.
    EXPECT_EQ(paths.count("/docs"), 1);
    EXPECT_EQ(paths.count("/docs/"), 1);
    EXPECT_EQ(paths.count("/docs/guide.html"), 1) << "links of a redirected page resolve against its final address";

    const auto rows = await(DuckDbService::instance().query(
        "SELECT id, seed_url, domain, title, content_text, http_status, indexed_at, embedding_json FROM "
        "website_index WHERE url = ?",
        DbParams{base}));
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    // The id is the SHA-256 of seed, underscore and address in hex. For the seed page both parts
    // are the same text. With the seed in the hash, two servers can store one page without
    // overwriting each other.
    EXPECT_EQ(row[0].text(),
              QString::fromLatin1(
                  QCryptographicHash::hash((base + "_" + base).toUtf8(), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(row[1].text(), base);
    EXPECT_EQ(row[2].text(), "127.0.0.1");
    EXPECT_EQ(row[3].text(), "Garden Club Home");
    const QString text = row[4].text();
    EXPECT_TRUE(
        text.startsWith("Garden Club Home Welcome to the Garden Club We grow tomatoes & herbs together every "
                        "weekend."))
        << text.toStdString();
    // Contents of script, style and noscript elements must not reach the text, or they would be
    // found by searches and shift the vector.
    EXPECT_FALSE(text.contains("compostSecret") || text.contains("color:") || text.contains("enable scripts"));
    EXPECT_EQ(row[5].toInteger(), 200);
    // Local form without a zone, with three or six digits after the second.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$")
                    .match(row[6].text())
                    .hasMatch())
        << row[6].text().toStdString();
    // Every vector has 256 values, whatever the length of the page.
    EXPECT_EQ(Json::parse(row[7].text().toStdString()).size(), 256u);
    // The packed vector holds the very values of the JSON list.
    const auto packed = await(
        DuckDbService::instance().query("SELECT embedding_packed FROM website_index WHERE url = ?", DbParams{base}));
    ASSERT_EQ(packed.size(), 1u);
    // Compared as bytes, so a loss of precision in either form would show. The search may read one
    // or the other and must rank alike.
    EXPECT_EQ(packed[0][0].bytes(), SemanticEmbedding::packed(SemanticEmbedding::fromJson(row[7].text())));
}

TEST_F(Web_WebsiteCrawl, SeedPathAndPageLimitBoundTheCrawl) {
    website_test::FixtureSite site;
    ASSERT_TRUE(site.isUp());
    const QString base = site.baseUrl();

    // A seed with a path keeps the crawl below that path, so of the seven pages three are left.
    auto docs = server(base + "/docs");
    EXPECT_EQ(call(*docs, "index_websites")["indexedPages"], 3);
    EXPECT_EQ(storedUrls(), (QStringList{base + "/docs", base + "/docs/api.html", base + "/docs/guide.html"}));
    EXPECT_FALSE(site.requestedPaths().contains("/")) << "the site's root lies outside the seed's path";
    EXPECT_FALSE(site.requestedPaths().contains("/news.html"));

    // One page per seed: both seeds get theirs and the crawl stops there.
    const int before = static_cast<int>(site.requestedPaths().size());
    // The page limit holds for each seed and not for the whole crawl: two seeds with a limit of 1
    // give two pages.
    auto limited = server(base + "," + base + "/docs/guide.html", Json{{"maxPages", 1}});
    const Json result = call(*limited, "reindex_websites");
    EXPECT_EQ(result["indexedPages"], 2);
    EXPECT_EQ(result["maxPages"], 1);
    EXPECT_EQ(storedUrls(base), QStringList{base});
    EXPECT_EQ(storedUrls(base + "/docs/guide.html"), QStringList{base + "/docs/guide.html"});
    // The guide page is now stored under two seeds. Reindexing deletes by seed, so the three rows
    // of the first crawl are untouched.
    EXPECT_EQ(storedUrls(base + "/docs").size(), 3) << "another seed's rows stay";
    EXPECT_EQ(site.requestedPaths().mid(before), (QStringList{"/", "/docs/guide.html"}));
}

// A page passes if its scheme is http or https, its host equals an allowed host or ends in a dot
// and that host, and its path starts with the seed's path. The scheme may differ from the seed's.
TEST(Web_WebsiteRules, IsAllowedHostsAndSeedPaths) {
    const QSet<QString> hosts = {"example.org", "news.example.com"};
    struct Case {
        const char* url;
        const char* seed;
        bool allowed;
    };
    // The dot decides between deep.sub.example.org, which passes, and badexample.org, which does
    // not. A parent domain of an allowed host is not covered, and a slash at the end of the seed's
    // path makes no difference.
    const std::vector<Case> cases = {
        {"https://example.org/a", "https://example.org", true},
        {"http://example.org/a", "https://example.org/", true},
        {"https://www.example.org/a", "https://example.org", true},
        {"https://deep.sub.example.org/", "https://example.org", true},
        {"https://badexample.org/", "https://example.org", false},
        {"https://example.org.evil.net/", "https://example.org", false},
        {"https://EXAMPLE.org/x", "https://example.org", true},
        {"ftp://example.org/a", "https://example.org", false},
        {"https://example.com/", "https://news.example.com", false},
        {"https://example.org/docs", "https://example.org/docs/", true},
        {"https://example.org/docs/intro", "https://example.org/docs", true},
        {"https://api.example.org/docs/v2", "https://example.org/docs", true},
        {"https://example.org/docs-old/x", "https://example.org/docs", true}, // plain text prefix
        {"https://example.org/", "https://example.org/docs", false},
        {"https://example.org/blog/docs", "https://example.org/docs", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebsiteSearchMcpServer::_isAllowed(QUrl(c.url), hosts, QUrl(c.seed)), c.allowed)
            << c.url << " under " << c.seed;
}

// Works on the static helpers without a database or server, so these rules can be checked on small
// strings.
TEST(Web_WebsiteRules, LinksTextAndTitleOfABody) {
    const QUrl pageUrl("https://example.org/dir/page.html?x=1");
    // Each link is numbered in its label. Relative addresses, odd case, spaces around the equals
    // sign and single quotes are all accepted.
    const QString body =
        "<a href=\"a.html\">1</a><A HREF = 'b/'>2</A><a href=\"/c?q=1\">3</a><a href=\"https://other.net/d\">4</a>"
        "<a href=\"e.html#top\">5</a><a href='it\"s'>6</a><a href=\"mailto:x@y.z\">7</a>"
        "<a href=\"javascript:go()\">8</a><a href=\"{{tpl}}/f\">9</a><a href=\"/g/%7B%7Bid%7D%7D\">10</a>"
        "<a href=\"<%= u %>\">11</a><a href=\"${u}\">12</a><a href=\"x.PDF\">13</a><a href=\"y.css?v=2\">14</a>"
        "<a href=\"/Impressum\">15</a><a href=\"/de/tag/garten/\">16</a><a href=\"ftp://f.org/\">17</a>"
        "<a href=\"  \">18</a><a href=\"/a.b.c/page\">19</a><a href=\"a.html\">20</a>";
    QStringList links;
    for (const QUrl& u : WebsiteSearchMcpServer::_extractLinks(pageUrl, body)) links << u.toString();
    // Links 1 to 4, 19 and 20 survive. A link with a fragment is dropped and not shortened, so
    // e.html is missing. File endings are matched without case and before the query, and on the
    // last path segment, which is why /a.b.c/page stays. The repeated a.html shows that removing
    // duplicates is left to the crawl, and so is the check of the host.
    EXPECT_EQ(links,
              (QStringList{"https://example.org/dir/a.html", "https://example.org/dir/b/", "https://example.org/c?q=1",
                           "https://other.net/d", "https://example.org/a.b.c/page", "https://example.org/dir/a.html"}));

    // Tags are removed before entities are decoded, so &lt;b&gt; ends up as visible text and is
    // not taken for a tag. &quot; is left as it is. Runs of white space shrink to one space.
    EXPECT_EQ(WebsiteSearchMcpServer::_extractText(
                  "<SCRIPT src=x>var a = 1;\n</script >text</script><p>A&nbsp;&amp;&lt;b&gt;&quot;</p>\n\t<Style>"
                  "p{}</style><noscript>n</noscript>  end"),
              "A &<b>&quot; end"); // the first closing tag ends the script, "</script >" is none
    // An unclosed element leaves the rest to the tag stripper.
    EXPECT_EQ(WebsiteSearchMcpServer::_extractText("<p>one</p><script>two"), "one two");
    // A title is treated more simply than the text: each tag becomes a space, the ends are
    // trimmed, but inner spaces are not merged and entities are not decoded. That gives the two
    // spaces on either side of Titel.
    EXPECT_EQ(WebsiteSearchMcpServer::_extractTitle("<TITLE lang=de>\n Der <b>Titel</b> &amp; mehr\n</title>"),
              "Der  Titel  &amp; mehr");
    EXPECT_EQ(WebsiteSearchMcpServer::_extractTitle("<p>no title</p>"), "");
}

// Adds a loopback site whose unrouted paths answer 404, so a test registers just the pages it
// needs and a stray request counts as a failed page.
class LoopbackSite : public WebsiteIndexTest {
protected:
    void SetUp() override {
        WebsiteIndexTest::SetUp();
        site.setFallback([](const RecordedRequest&) { return FakeResponse::text("gone", 404); });
    }
    // url("") is the form in which the seed page is stored, without a slash, while url("/") is
    // what tests pass as the seed.
    QString url(const char* path) const { return site.baseUrl() + path; }
    LoopbackHttpServer site;
};

class Web_WebsiteCrawlAnswers : public LoopbackSite {};

TEST_F(Web_WebsiteCrawlAnswers, PagesThatGiveNothingUsableCountAsFailed) {
    // Reached under the name localhost while the seed is 127.0.0.1. Both lead to this machine, but
    // the host text differs, so the redirect leaves the allowed hosts.
    LoopbackHttpServer elsewhere;
    elsewhere.setFallback([](const RecordedRequest&) { return page("Elsewhere", "should never be asked"); });
    const QByteArray away = ("http://localhost:" + QString::number(elsewhere.port()) + "/x").toUtf8();
    site.route("GET", "/", [](const RecordedRequest&) {
        return page(
            "Seed", "the seed page",
            "<a href=\"/api/data\">j</a><a href=\"/big\">b</a><a href=\"/hop\">h</a><a href=\"/away\">a</a>"
            "<a href=\"/loop\">l</a><a href=\"/missing\">m</a><a href=\"/empty\">e</a><a href=\"/plain\">p</a>");
    });
    site.route("GET", "/api/data", [](const RecordedRequest&) { return FakeResponse::json(Json{{"a", 1}}); });
    // Six pieces of 1 MiB with no length announced. The size has to be counted while the body
    // arrives, as no header gives it away beforehand.
    site.route("GET", "/big", [](const RecordedRequest&) {
        FakeResponse r; // chunked, so only the running count can stop it
        r.headers = {{"Content-Type", "text/html"}};
        for (int i = 0; i < 6; ++i) r.pieces.push_back({QByteArray(1024 * 1024, 'x')});
        return r;
    });
    // The target lies on the same host, so the redirect is followed. The page is stored under the
    // address that was linked, /hop, and not under /target.
    site.route("GET", "/hop", [this](const RecordedRequest&) {
        return FakeResponse::text("", 302).withHeader("Location", url("/target").toUtf8());
    });
    site.route("GET", "/target", [](const RecordedRequest&) { return page("Target", "reached by a redirect"); });
    site.route("GET", "/away",
               [away](const RecordedRequest&) { return FakeResponse::text("", 301).withHeader("Location", away); });
    site.route("GET", "/loop",
               [](const RecordedRequest&) { return FakeResponse::text("", 302).withHeader("Location", "/loop"); });
    // The answer is valid HTML with status 200, but once the script is removed no text is left,
    // and a page without text is not stored.
    site.route("GET", "/empty", [](const RecordedRequest&) { return html("<html><script>x()</script> </html>"); });
    site.route("GET", "/plain", [](const RecordedRequest&) { return FakeResponse::text("plain words"); });

    // Another seed's rows stay; this seed's old rows go.
    put({url(""), url("/stale"), "127.0.0.1", "Old", "old text"});
    // Belongs to another seed and must outlive the crawl, whereas the stale row above shares the
    // crawled seed and has to disappear.
    put({"https://kept.example", "https://kept.example/a", "kept.example", "Kept", "kept text"});

    auto s = server(url("/"));
    const Json result = call(*s, "index_websites");
    // The seed page, /hop and /plain. The last has no markup at all, so an answer does not need to
    // be HTML in form to be indexed.
    EXPECT_EQ(result["indexedPages"], 3);
    EXPECT_EQ(result["failedPages"], 6); // json, big, away, loop, missing, empty
    EXPECT_EQ(result["sizeLimitReached"], false);
    EXPECT_EQ(storedUrls(url("")), (QStringList{url(""), url("/hop"), url("/plain")}));
    EXPECT_EQ(storedUrls("https://kept.example"), QStringList{"https://kept.example/a"});
    // The redirect to the other host must be refused before the request is sent, not after its
    // answer arrives.
    EXPECT_EQ(elsewhere.requestCount(), 0);
    int loops = 0;
    for (const auto& r : site.requests()) loops += r.path == "/loop" ? 1 : 0;
    EXPECT_EQ(loops, 6) << "the first request and five redirects";
    // The first request belongs to the seed page. The header values are compared literally because
    // sites choose the language and form of their answer by them.
    const auto headers = site.requests().front();
    EXPECT_EQ(headers.header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(headers.header("Accept-Language"), "en-US,en;q=0.9,de;q=0.8");
    EXPECT_TRUE(headers.header("User-Agent").startsWith("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"));
}

TEST_F(Web_WebsiteCrawlAnswers, MissingSeedHungPeerAndSizeLimit) {
    // A row from an earlier crawl of a seed that now answers 404. The crawl still ends as complete
    // and the old row goes, so the index does not go on showing a site that is no longer there.
    put({url("/gone"), url("/gone/old"), "127.0.0.1", "Old", "old text"});
    auto missing = server(url("/gone"));
    const Json result = call(*missing, "index_websites");
    EXPECT_EQ(result["status"], "complete");
    EXPECT_EQ(result["indexedPages"], 0);
    EXPECT_EQ(result["failedPages"], 1);
    EXPECT_TRUE(storedUrls().isEmpty());

    site.route("GET", "/hung", [](const RecordedRequest&) {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    WebsiteSearchMcpServer::Options quick;
    // Replaces the page limit of 20 seconds, so the hung page fails quickly.
    quick.pageTimeout = std::chrono::milliseconds(500);
    auto hung = server(url("/hung"), Json::object(), quick);
    // Connections of the first crawl may have been closed already, so the wait below counts from
    // here.
    const int closedBefore = site.closedConnections();
    EXPECT_EQ(call(*hung, "index_websites")["failedPages"], 1);
    EXPECT_TRUE(site.waitForClosedConnections(closedBefore + 1, 60000)) << "the time-out aborts the request";

    site.route("GET", "/", [](const RecordedRequest&) { return page("Seed", "twelve bytes", "<a href=/b>b</a>"); });
    WebsiteSearchMcpServer::Options tiny;
    // The first page already has more than ten bytes of text, so it is refused before it is stored
    // and none of its links are followed. Reaching the limit ends the crawl as complete, with
    // sizeLimitReached as the one sign of it.
    tiny.indexByteLimit = 10;
    auto limited = server(url("/"), Json::object(), tiny);
    const Json capped = call(*limited, "index_websites");
    EXPECT_EQ(capped["sizeLimitReached"], true);
    EXPECT_EQ(capped["status"], "complete");
    EXPECT_EQ(capped["indexedPages"], 0);
    EXPECT_EQ(capped["maxIndexBytes"], 10);
    EXPECT_TRUE(storedUrls().isEmpty());
}

// Checks two things at once: that the work on a large page does not block the caller's event loop,
// and that the result is the same as that of the plain helpers called directly.
TEST_F(Web_WebsiteCrawlAnswers, AFiveMegabytePageIsTakenApartWithoutStallingTheCallersLoop) {
    // Each section carries entities, a link, a script and a style element, so that every step of
    // the extraction has work to do throughout the page.
    const QByteArray section =
        "<div class=\"post\"><h2>Garden diary</h2><p>Tomatoes &amp; beans grew well this week; the "
        "<a href=\"/tags/garden\">garden</a> needs water.</p><script>track(1)</script><style>p{}</style></div>\n";
    // The loop below adds sections as long as the whole body stays within 5 MiB. The 14 is the
    // length of the closing tags added at the end, so the page comes close to the limit without
    // passing it.
    QByteArray body = "<html><head><title>Diary</title></head><body>";
    while (body.size() + section.size() + 14 <= 5 * 1024 * 1024) body += section;
    body += "</body></html>";
    site.route("GET", "/", [body](const RecordedRequest&) { return html(body); });

    auto s = server(url("/"));
    // Runs on the loop that waits for the tool. If extraction or embedding ran on this thread, the
    // longest gap between its ticks would show it.
    test_support::UiStallMeter meter;
    meter.start();
    const Json result = call(*s, "index_websites");
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));

    EXPECT_EQ(result["indexedPages"], 1) << result.dump();
    // Computed after the meter has stopped, since this call does block the thread.
    const QString text = WebsiteSearchMcpServer::_extractText(QString::fromUtf8(body));
    Json vector = Json::array();
    for (double v : norbrel::SemanticEmbedding::buildEmbedding(text)) vector.push_back(v);
    const auto rows = await(DuckDbService::instance().query(
        "SELECT title, content_text, embedding_json FROM website_index WHERE url = ?", DbParams{url("")}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].text(), "Diary");
    EXPECT_EQ(rows[0][1].text(), text);
    // Equal as whole lists, so every one of the values must agree exactly with a vector built from
    // the extracted text.
    EXPECT_EQ(Json::parse(rows[0][2].text().toStdString()), vector);
}

TEST_F(Web_WebsiteCrawlAnswers, CancelDuringThirdPageKeepsItAndStops) {
    // Declared before the routes because the handler of /p3 holds a reference to it. It is filled
    // in before the first request can arrive.
    std::unique_ptr<WebsiteSearchMcpServer> s;
    std::atomic<int> thirdPages{0};
    site.route("GET", "/", [](const RecordedRequest&) { return page("One", "first", "<a href=\"/p2\">2</a>"); });
    site.route("GET", "/p2", [](const RecordedRequest&) { return page("Two", "second", "<a href=\"/p3\">3</a>"); });
    site.route("GET", "/p3", [&s, &thirdPages](const RecordedRequest&) {
        // Cancels on the first visit alone. The second crawl of this test passes through the same
        // handler and has to finish.
        if (thirdPages++ == 0) s->cancelIndexing(); // while the first crawl waits for this very page
        return page("Three", "third", "<a href=\"/p4\">4</a>");
    });
    site.route("GET", "/p4", [](const RecordedRequest&) { return page("Four", "fourth"); });
    s = server(url("/"), Json{{"indexingStrategy", "before_first_run"}});
    // Starting a crawl clears an earlier request to cancel. If it did not, the crawl below would
    // end before its first page.
    s->cancelIndexing(); // a request before the start is forgotten
    std::vector<std::tuple<int, int, QString>> progress;
    s->onProgress = [&progress](int stored, int planned, const QString& key) {
        progress.emplace_back(stored, planned, key);
    };

    const Json result = call(*s, "index_websites");
    EXPECT_EQ(result["status"], "cancelled");
    EXPECT_EQ(result["cancelled"], true);
    // The cancel arrives while /p3 is being answered. That page is still stored, which makes
    // three, and its link to /p4 is not followed.
    EXPECT_EQ(result["indexedPages"], 3);
    // A cancelled crawl does not make the index ready, so the strategy can still ask for a full
    // one later. The pages stored so far remain.
    EXPECT_FALSE(s->indexReady());
    EXPECT_EQ(storedUrls(), (QStringList{url(""), url("/p2"), url("/p3")}));
    for (const auto& r : site.requests()) EXPECT_NE(r.path, "/p4");
    EXPECT_EQ(progress, (std::vector<std::tuple<int, int, QString>>{
                            {0, 100, ""}, {1, 100, url("")}, {2, 100, url("/p2")}, {3, 100, url("/p3")}}));

    // The next crawl starts clean and completes.
    EXPECT_EQ(call(*s, "index_websites")["status"], "complete");
    EXPECT_TRUE(s->indexReady());
}

TEST_F(Web_WebsiteCrawlAnswers, DisposeMidCrawlAbortsThePageInFlightAndLeavesAReadableIndex) {
    site.route("GET", "/", [](const RecordedRequest&) { return page("One", "first words", "<a href=\"/p2\">2</a>"); });
    site.route("GET", "/p2",
               [](const RecordedRequest&) { return page("Two", "second words", "<a href=\"/p3\">3</a>"); });
    site.route("GET", "/p3", [](const RecordedRequest&) {
        FakeResponse r; // the page in flight when the step ends
        r.noResponse = true;
        return r;
    });
    auto s = server(url("/"));
    const int closedBefore = site.closedConnections();
    // Deliberately not awaited. The crawl runs on while the test waits below, and the task is kept
    // so that its result can be collected after dispose().
    auto crawling = s->executeTool("index_websites", Json::object());
    // Waits until the third page has been requested, which means that the first two are stored.
    // qWaitFor keeps the event loop running, and without that the crawl could not move on.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& r : site.requests())
                if (r.path == "/p3") return true;
            return false;
        },
        30000));
    QElapsedTimer timer;
    timer.start();
    // Disposing comes first and collecting the result second. The other way round, the test would
    // sit through the page's full time limit and prove nothing about the abort.
    await(s->dispose());
    const Json result = await(std::move(crawling));
    // Far below the page's own 20 s limit.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(site.waitForClosedConnections(closedBefore + 1, 10000)) << "the page in flight was not aborted";
    // An interrupted crawl still returns a regular result, with the count of pages it had stored.
    EXPECT_EQ(result["status"], "cancelled");
    EXPECT_EQ(result["indexedPages"], 2);
    EXPECT_FALSE(s->indexReady());

    // The pages stored before are whole and found by another server of the seed.
    EXPECT_EQ(storedUrls(), (QStringList{url(""), url("/p2")}));
    // A fresh server for the same seed reads the rows, so the outcome does not depend on anything
    // the disposed server kept in memory.
    auto reader = server(url("/"));
    const Json found = call(*reader, "get_indexed_page", Json{{"url", url("/p2").toStdString()}});
    EXPECT_TRUE(found.dump().find("second words") != std::string::npos) << found.dump();
}

// Seeds from the configuration may lie on the local network, as the other crawls in these tests
// show. Addresses given in the "sites" argument are held to the outbound rule.
TEST_F(Web_WebsiteCrawlAnswers, SitesChosenByAModelPassTheOutboundRule) {
    site.route("GET", "/", [](const RecordedRequest&) { return page("Chosen", "chosen site text"); });
    // Stored under the very seed that the refused crawl names. It would be gone if old rows were
    // deleted before the address was checked.
    put({url(""), url(""), "127.0.0.1", "Before", "before"});
    auto s = server("https://configured.example");

    const Json refused = call(*s, "index_websites", Json{{"sites", url("/").toStdString()}});
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_TRUE(QString::fromStdString(refused["error"]).contains("127.0.0.1 is a local or private network address"))
        << refused.dump();
    EXPECT_EQ(site.requestCount(), 0);
    EXPECT_EQ(storedUrls(), QStringList{url("")}) << "a refused crawl deletes nothing";
    // A list of blanks and a list with an unusable scheme both leave no address, and the answer is
    // an error instead of a crawl of the configured seeds.
    for (const char* sites : {" , ", "ftp://x.example"})
        EXPECT_EQ(call(*s, "index_websites", Json{{"sites", sites}}),
                  (Json{{"error", "No valid website URLs found in sites parameter."}}));
    // A value of the wrong type throws out of the tool and does not become an error object.
    EXPECT_THROW(call(*s, "index_websites", Json{{"sites", 3}}), std::exception);

    await(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(true));
    const Json crawled = call(*s, "index_websites", Json{{"sites", url("/").toStdString()}});
    EXPECT_EQ(crawled["indexedPages"], 1);
    // The result names the configured seeds even though another site was crawled.
    EXPECT_EQ(crawled["seedUrls"], Json::array({"https://configured.example"}));
    // Stored, but outside this server's seeds: its reads do not show it.
    EXPECT_EQ(storedUrls(), QStringList{url("")});
    // Reads are limited to the configured seeds, so a page crawled through "sites" is in the table
    // but does not appear in this server's list.
    EXPECT_EQ(call(*s, "list_indexed_pages")["returned"], 0);
}

TEST_F(Web_WebsiteCrawlAnswers, AChosenSiteIsCrawledAtTheAddressItWasCheckedAt) {
    site.route("GET", "/", [](const RecordedRequest&) { return page("Home", "the home page"); });
    // "rebind.test" answers a public address once and loopback afterwards; "lan.test" is loopback
    // and known to this resolver alone, so only a connection to its answer reaches the site.
    auto lookups = std::make_shared<int>(0);
    norbrel::OutboundUrlPolicy::setResolver([lookups](QString host) -> QCoro::Task<QList<mcp_core::IpAddress>> {
        if (host == u"lan.test") co_return QList<mcp_core::IpAddress>{mcp_core::IpAddress("127.0.0.1")};
        co_return QList<mcp_core::IpAddress>{mcp_core::IpAddress(++*lookups == 1 ? "203.0.113.9" : "127.0.0.1")};
    });
    const QString port = QString::number(site.port());
    WebsiteSearchMcpServer::Options quick;
    quick.pageTimeout = std::chrono::seconds(3); // the public answer leads nowhere on a test machine
    auto s = server("https://configured.example", Json::object(), quick);

    // Listens on the loopback port that rebind.test names. It would be reached if the crawler
    // looked the name up again for the connection instead of using the address it had checked.
    test_support::CountingListener local;
    const QString rebound = "http://rebind.test:" + QString::number(local.port()) + "/";
    const Json refused = call(*s, "index_websites", Json{{"sites", rebound.toStdString()}});
    // Accepts both an error object and a crawl result, because what counts is that no page was
    // stored. The default of 0 stands in for the field when it is absent.
    EXPECT_NE(refused.value("indexedPages", Json(0)), 1) << refused.dump();
    EXPECT_EQ(local.accepted(), 0);

    await(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(true));
    const Json opened = call(*s, "index_websites", Json{{"sites", ("http://lan.test:" + port + "/").toStdString()}});
    EXPECT_EQ(opened["indexedPages"], 1) << opened.dump();
    // The connection goes to the address, but the Host header keeps the name and port, which sites
    // that share an address need in order to pick the right one.
    EXPECT_EQ(site.lastRequest().header("Host"), "lan.test:" + port.toUtf8());
}

// ---- the queries --------------------------------------------------------------------

class Web_WebsiteSearch : public WebsiteIndexTest {
protected:
    // Never contacted. The rows of this group are written with put(), and the name just has to
    // match the seed of the server that reads them.
    const QString seed = "https://garden.example";
    QString at(const char* path) const { return seed + path; }
};

TEST_F(Web_WebsiteSearch, QueryCleaningModesAndThreshold) {
    // A vector whose cosine with the query's is exactly `c`.
    const auto vectorAt = [](const QString& query, double c) {
        const std::vector<double> q = norbrel::SemanticEmbedding::buildEmbedding(query);
        // Looks for a position where the query's vector is zero, which the loop takes for granted.
        // The rest of the length is put there, so it adds nothing to the product with the query.
        // For c = 0.2 that rest is the root of 0.96, and 0.04 + 0.96 gives length 1 for a query
        // vector of length 1.
        size_t free = 0;
        while (q[free] != 0.0) ++free;
        Json list = Json::array();
        for (size_t i = 0; i < q.size(); ++i) list.push_back(c * q[i] + (i == free ? std::sqrt(1 - c * c) : 0.0));
        return QString::fromStdString(list.dump());
    };
    put({seed, at("/three"), "garden.example", "Three", "alpha alpha and ALPHA again"});
    put({seed, at("/near"), "garden.example", "Near", "unrelated words only", vectorAt("zebra", 0.2)});
    put({seed, at("/far"), "garden.example", "Far", "other unrelated words", vectorAt("zebra", 0.1)});
    auto s = server(seed);

    // The mode is read without regard to case and echoed in lower case. The three spellings of
    // alpha count as three matches, and beta, which does not occur, does not rule the page out.
    const Json keyword = call(*s, "search_indexed_websites", Json{{"query", "alpha beta"}, {"searchMode", "KEYWORD"}});
    EXPECT_EQ(keyword["searchMode"], "keyword");
    ASSERT_EQ(hitUrls(keyword), QStringList{at("/three")});
    EXPECT_EQ(keyword["results"][0]["keywordMatches"], 3);
    EXPECT_NEAR(keyword["results"][0]["keywordScore"].get<double>(), 0.5, 1e-9);
    EXPECT_NEAR(keyword["results"][0]["relevanceScore"].get<double>(), 0.56, 1e-9);
    // Null because cleaning left this query as it was. The field holds text when the two differ.
    EXPECT_EQ(keyword["originalQuery"], nullptr);

    // No page contains the word, so the score comes from similarity alone: 0.2 becomes 0.13 and
    // 0.1 becomes 0.065. The lower bound lies between these two, and since one hit passes it the
    // fallback is not used.
    const Json hybrid = call(*s, "search_indexed_websites", Json{{"query", "zebra"}});
    EXPECT_EQ(hybrid["searchMode"], "hybrid");
    EXPECT_EQ(hybrid["usedFallback"], false);
    ASSERT_EQ(hitUrls(hybrid), QStringList{at("/near")}) << "0.13 is kept, 0.065 is not";
    EXPECT_NEAR(hybrid["results"][0]["relevanceScore"].get<double>(), 0.13, 1e-9);
    EXPECT_NEAR(hybrid["results"][0]["semanticScore"].get<double>(), 0.2, 1e-9);
    const Json hit = hybrid["results"][0];
    QStringList keys;
    for (const auto& [k, v] : hit.items()) keys << QString::fromStdString(k);
    // The order of the fields is checked as well, since the Json type keeps them in the order in
    // which they were added.
    EXPECT_EQ(keys, (QStringList{"url", "domain", "title", "excerpt", "keywordMatches", "keywordScore", "semanticScore",
                                 "relevanceScore", "indexedAt"}));

    const Json cleaned = call(*s, "search_indexed_websites", Json{{"query", "  Politik OR Sport (Titel) "}});
    // The operator and the bracketed word are removed and the gaps closed. The original is kept
    // with its ends trimmed.
    EXPECT_EQ(cleaned["query"], "Politik Sport");
    EXPECT_EQ(cleaned["originalQuery"], "Politik OR Sport (Titel)");
    // Operators are matched in capitals and as whole words, so "or" and NOTE stay, while the
    // bracketed part goes.
    EXPECT_EQ(WebsiteSearchMcpServer::_cleanQuery("Sport ÜBERSCHRIFT [Lead] or NOTE"), "Sport ÜBERSCHRIFT or NOTE")
        << "\\b is ASCII: a word that begins with Ü has no boundary before it";

    // "AND" cleans to nothing: no hit, so every page is ranked by similarity alone.
    const Json fallback = call(*s, "search_indexed_websites", Json{{"query", "AND"}, {"limit", 0}});
    EXPECT_EQ(fallback["query"], "");
    EXPECT_EQ(fallback["usedFallback"], true);
    ASSERT_EQ(fallback["totalResults"], 1) << "limit 0 counts as 1";
    // Fallback hits leave the keyword score out, and their relevance equals their similarity
    // without the reduction seen in the hybrid search.
    EXPECT_FALSE(fallback["results"][0].contains("keywordScore"));
    EXPECT_EQ(fallback["results"][0]["keywordMatches"], 0);
    EXPECT_EQ(fallback["results"][0]["relevanceScore"], fallback["results"][0]["semanticScore"]);
    // Counts all indexed pages of the seed by domain, not just the one returned.
    EXPECT_EQ(fallback["indexedDomains"], (Json{{"garden.example", 3}}));
    EXPECT_FALSE(fallback.contains("sampleIndexedTitles")) << "results are not empty";
}

TEST_F(Web_WebsiteSearch, ExcludedPagesScopeDomainsAndSamples) {
    // Holds the word three times and would rank first if its address did not exclude it. Such rows
    // can be in the table from elsewhere, so the search has to filter them and cannot rely on the
    // crawler.
    put({seed, at("/impressum"), "garden.example", "Impressum", "compost compost compost"});
    put({seed, at("/de/tag/compost/"), "garden.example", "Tag", "compost"});
    put({seed, at("/guide"), "garden.example", "Guide", "turn the compost weekly"});
    // Has no text and so cannot be a hit, yet it is counted among the pages of its domain below.
    put({seed, at("/blank"), "garden.example", "", ""});
    put({seed, "https://shop.garden.example/x", "shop.garden.example", "Shop", "seeds and tools"});
    put({"https://elsewhere.example", "https://elsewhere.example/c", "elsewhere.example", "C", "compost"});
    auto s = server(seed);

    const Json found = call(*s, "search_indexed_websites", Json{{"query", "compost"}});
    EXPECT_EQ(hitUrls(found), QStringList{at("/guide")});
    // Four pages for the main domain: the two excluded ones, the guide and the blank one. The page
    // of the other seed is not counted.
    EXPECT_EQ(found["indexedDomains"], (Json{{"garden.example", 4}, {"shop.garden.example", 1}}));
    EXPECT_FALSE(found.contains("sampleIndexedTitles"));

    // The domain is trimmed and put in lower case before it is compared. The shop page does not
    // contain the word, so it is returned by the fallback, which respects the domain filter.
    const Json filtered =
        call(*s, "search_indexed_websites", Json{{"query", "impressum"}, {"domain", " SHOP.garden.example "}});
    EXPECT_EQ(hitUrls(filtered), QStringList{"https://shop.garden.example/x"}) << "fallback, excluded pages left out";
    EXPECT_EQ(filtered["usedFallback"], true);

    // Only excluded pages: nothing at all, and the titles show what is there.
    put({"https://legal.example", "https://legal.example/impressum", "legal.example", "Legal", "compost"});
    auto legal = server("https://legal.example");
    const Json none = call(*legal, "search_indexed_websites", Json{{"query", "compost"}});
    EXPECT_EQ(none["totalResults"], 0);
    EXPECT_EQ(none["usedFallback"], true);
    // Each sample is the domain, a colon and the title. Samples are added when there are no
    // results, and here they include a page that the search itself leaves out.
    EXPECT_EQ(none["sampleIndexedTitles"], Json::array({"legal.example: Legal"}));

    // A server without seeds sees nothing, although the table holds rows of other seeds. An empty
    // list of seeds must not be read as no restriction.
    auto unconfigured = server("");
    const Json empty = call(*unconfigured, "search_indexed_websites", Json{{"query", "compost"}});
    EXPECT_EQ(empty["results"], Json::array());
    EXPECT_EQ(empty["indexedDomains"], Json::object());
    EXPECT_EQ(empty["sampleIndexedTitles"], Json::array());
    EXPECT_EQ(call(*unconfigured, "list_indexed_pages")["returned"], 0);
    EXPECT_EQ(call(*unconfigured, "get_indexed_page", Json{{"url", at("/guide").toStdString()}}),
              (Json{{"error", ("Indexed page not found: " + at("/guide")).toStdString()}}));
    EXPECT_EQ(call(*s, "search_indexed_websites", Json{{"query", "  "}}),
              (Json{{"error", "Parameter \"query\" is required."}}));
    EXPECT_THROW(call(*s, "search_indexed_websites", Json{{"query", "x"}, {"limit", "5"}}), std::exception);
}

// Pages with the texts and vectors that are hard to read the same way twice
// (case mappings that change the length, letters outside the first plane,
// separators of every kind, stored vectors the JSON reader rejects or reads
// with its own rules, excluded paths in disguise, equal scores): every search
// gives what the plain ranking gives, to the last bit and in the same order.
TEST_F(Web_WebsiteSearch, RankingIsThePlainRankingOfEveryRow) {
    // Chosen for case mappings that change length, accents, ligatures, superscripts, several kinds
    // of apostrophe and dash, and words that contain others, such as mail in Emails and mailing.
    const QStringList words = {"compost", "harvest", "Emails", "mailing", "STRASSE", "Straße", "İstanbul", "ΣΊΣΥΦΟΣ",
                               "𝒜lpha",   "x²",      "don't",  "a–b",     "ﬁle",     "garden", "tomato",   "water"};
    // One address in six uses a form other than the first in turn, by p / 6: page 6 gets
    // /IMPRESSUM/p6, page 12 the percent-encoded spelling, and page 7 stays with /p7.
    const QStringList paths = {"/p%1", "/IMPRESSUM/p%1", "/%69mpressum/p%1", "/tag?x=%1", "/über/p%1", "/Tags/p%1"};
    // Taken in turn by every thirteenth page: a short list, a trailing comma, spaces around the
    // values, a number too large for a double, and a string in place of a number.
    const QStringList vectors = {"[-0, 1e-3, 0.5]", "[1,]", "  [0.25 , 0.125]  ", "[1e999]", "[\"1\"]"};
    for (int p = 0; p < 120; ++p) {
        QStringList text;
        // Twelve to eighteen words picked by a fixed formula, so every run has the same pages and
        // a difference can be reproduced.
        for (int w = 0; w < 12 + p % 7; ++w) text << words[(p * 7 + w * w * 3) % words.size()];
        if (p % 11 == 0) text.prepend(QStringLiteral("\uFEFF"));
        const QString url = seed + paths[p % 6 == 0 ? p / 6 % paths.size() : 0].arg(p);
        std::optional<QString> vector;
        if (p % 13 == 0) vector = vectors[p / 13 % vectors.size()];
        // Rows with the packed vector as the crawler writes it, without (rows
        // of an older store) and with one of a wrong size: the JSON list counts.
        const QString body = text.join(p % 3 ? u' ' : u',');
        std::optional<QByteArray> packed;
        // Odd pages get the packed form of the same vector, and those with a handwritten vector do
        // not, so both columns agree wherever the packed one can be used.
        if (!vector && p % 2 == 1) packed = SemanticEmbedding::packed(SemanticEmbedding::buildEmbedding(body));
        // Sixteen bytes cannot hold 256 values, so the size alone tells the search to turn to the
        // JSON list.
        if (p % 10 == 4) packed = QByteArray(16, '\x7f');
        put({seed, url, p % 4 == 0 ? "shop.garden.example" : "garden.example", QStringLiteral("Page %1").arg(p), body,
             vector, IndexRow{}.indexedAt, packed});
    }
    // Two pages the same: equal scores keep the order of the rows.
    put({seed, at("/twin-a"), "garden.example", "Twin", "compost harvest water"});
    put({seed, at("/twin-b"), "garden.example", "Twin", "compost harvest water"});
    // Written by hand because put() always supplies a vector. The row has text but no vector of
    // either kind and must not upset the search.
    await(DuckDbService::instance().execute(
        "INSERT INTO website_index (id, seed_url, url, domain, title, content_text, embedding_json, indexed_at) "
        "VALUES ('null-vector', ?, ?, 'garden.example', 'No vector', 'compost without a vector', NULL, 'x')",
        DbParams{seed, at("/no-vector")}));
    auto s = server(seed);
    // The columns are in the order that the plain ranking expects, and the condition matches the
    // rows a search may return, which need text.
    const auto rows = await(DuckDbService::instance().query(
        "SELECT url, domain, title, content_text, embedding_json, indexed_at FROM website_index WHERE seed_url = ? "
        "AND content_text IS NOT NULL AND content_text <> ''",
        DbParams{seed}));

    struct Search {
        const char* query;
        const char* mode;
        int limit;
    };
    // Covers the three modes and an unknown one, limits that cut the list and limits that do not,
    // a query that cleans to nothing, and letters from several scripts.
    for (const Search& q :
         {Search{"compost harvest", "hybrid", 20}, Search{"emails mail", "keyword", 200},
          Search{"straße istanbul", "semantic", 7}, Search{"AND", "hybrid", 200}, Search{"zebra", "semantic", 5},
          Search{"ΣΊΣΥΦΟΣ 𝒜lpha x²", "hybrid", 200}, Search{"file don", "other", 30}}) {
        const Json found =
            call(*s, "search_indexed_websites", Json{{"query", q.query}, {"searchMode", q.mode}, {"limit", q.limit}});
        // The plain ranking is given the query as the server cleaned it, so this compares the
        // ranking alone. Cleaning has its own test.
        const QString cleaned = QString::fromStdString(found["query"].get<std::string>());
        EXPECT_EQ(found["results"], test_support::plainWebsiteRanking(rows, cleaned, q.mode, q.limit)) << q.query;
        EXPECT_GT(found["totalResults"].get<int>(), 0) << q.query;
    }

    // A full-size packed vector is what the search reads, whatever the JSON list says.
    const std::vector<double> vector = SemanticEmbedding::buildEmbedding(QStringLiteral("zebra stripes"));
    // The JSON list here is malformed, so a high score can come from the packed column alone. The
    // vector is that of the query itself, hence a similarity of 1.
    put({seed, at("/packed-only"), "garden.example", "Packed", "zebra stripes", QStringLiteral("[1,]"),
         IndexRow{}.indexedAt, SemanticEmbedding::packed(vector)});
    const Json found =
        call(*s, "search_indexed_websites", Json{{"query", "zebra stripes"}, {"searchMode", "semantic"}});
    ASSERT_FALSE(found["results"].empty());
    EXPECT_EQ(found["results"][0]["url"], at("/packed-only").toStdString());
    EXPECT_DOUBLE_EQ(found["results"][0]["semanticScore"].get<double>(), 1.0);
}

TEST_F(Web_WebsiteSearch, ListAndGetPages) {
    put({seed, at("/old"), "garden.example", "Old", "old page", std::nullopt, "2026-01-01T08:00:00.000"});
    put({seed, at("/new?id=2"), "garden.example", "New", "new page", std::nullopt, "2026-01-02T08:00:00.000"});
    put({seed, "https://shop.garden.example", "shop.garden.example", "Shop", "shop", std::nullopt,
         "2026-01-01T09:00:00.000"});
    // The seed ends in a slash while the rows were stored without it, and they are found all the
    // same.
    auto s = server(seed + "/");

    // Newest first by the time of indexing: New from the second day, then Shop at nine and Old at
    // eight on the first. The rows were inserted in another order.
    const Json all = call(*s, "list_indexed_pages", Json{{"limit", 1000}});
    EXPECT_EQ(all["returned"], 3);
    EXPECT_EQ(all["pages"][0], (Json{{"url", at("/new?id=2").toStdString()},
                                     {"domain", "garden.example"},
                                     {"title", "New"},
                                     {"httpStatus", 200},
                                     {"indexedAt", "2026-01-02T08:00:00.000"}}));
    EXPECT_EQ(all["pages"][1]["url"], "https://shop.garden.example");
    EXPECT_EQ(call(*s, "list_indexed_pages", Json{{"domain", "Shop.Garden.Example"}})["returned"], 1);
    // A limit of 0 counts as 1, as in the search.
    EXPECT_EQ(call(*s, "list_indexed_pages", Json{{"limit", 0}})["returned"], 1);

    // A slash at the end, a fragment and spaces around the address are removed before the lookup,
    // so all four spellings give the page and the stored address.
    for (const QString& asked : {at("/old"), at("/old/"), at("/old#section"), " " + at("/old") + " "}) {
        const Json got = call(*s, "get_indexed_page", Json{{"url", asked.toStdString()}});
        EXPECT_EQ(got, (Json{{"url", at("/old").toStdString()},
                             {"domain", "garden.example"},
                             {"title", "Old"},
                             {"content", "old page"},
                             {"indexedAt", "2026-01-01T08:00:00.000"}}))
            << asked.toStdString();
    }
    // The query string is part of the address: id=3 does not find the page stored as id=2.
    EXPECT_EQ(call(*s, "get_indexed_page", Json{{"url", at("/new?id=3").toStdString()}}),
              (Json{{"error", ("Indexed page not found: " + at("/new?id=3")).toStdString()}}));
    EXPECT_EQ(call(*s, "get_indexed_page"), (Json{{"error", "Parameter \"url\" is required."}}));
}

TEST(Web_WebsiteRules, ExcerptsAndMatchCounts) {
    QString text(1000, u'x');
    // Six characters replace six, here and below, so the text stays 1000 long and the positions 50
    // and 600 can be used in the table.
    text.replace(50, 6, "Garden");
    QString late = text;
    late.replace(50, 6, "xxxxxx");
    late.replace(600, 6, "garden");
    struct Case {
        QString text, query;
        qsizetype from, to;
        bool before, after;
    };
    // An excerpt is 260 characters wide and starts 130 before the first hit: a hit at 600 gives
    // 470 to 730. At 50 the start would be negative and becomes 0. If the first word is absent the
    // next one is tried, and with no hit at all the beginning is used. Dots mark each side where
    // text was left out.
    const std::vector<Case> cases = {
        {text, "garden", 0, 260, false, true},
        {late, "nothing garden", 470, 730, true, true},
        {late, "nothing", 0, 260, false, true},
        {"  short text  ", "text", 0, 14, false, false},
    };
    for (const Case& c : cases) {
        const QString excerpt = WebsiteSearchMcpServer::_buildExcerpt(c.text, c.query);
        // The cut is trimmed before the dots are added, so the order of these steps matters for
        // the short text.
        QString expected = c.text.mid(c.from, c.to - c.from).trimmed();
        if (c.before) expected = "..." + expected;
        if (c.after) expected += "...";
        EXPECT_EQ(excerpt, expected) << c.query.toStdString();
    }
    // Matches do not overlap: aaaa holds aa twice, not three times. A word that is repeated in the
    // query counts each time, so three occurrences and two equal words give 6, and an empty query
    // gives 0.
    EXPECT_EQ(WebsiteSearchMcpServer::_countMatches("aaaa", "aa"), 2);
    EXPECT_EQ(WebsiteSearchMcpServer::_countMatches("Sport, sport; SPORT", "sport sport"), 6);
    EXPECT_EQ(WebsiteSearchMcpServer::_countMatches("anything", ""), 0);
}

// ---- shared table: two servers, purge -----------------------------------------------

class Web_WebsitePurge : public LoopbackSite {};

TEST_F(Web_WebsitePurge, ServersKeepEachOthersRowsAndPurgeDropsOnlyUnconfiguredSeeds) {
    LoopbackHttpServer second;
    site.route("GET", "/", [](const RecordedRequest&) { return page("First", "tomatoes grow here"); });
    second.route("GET", "/", [](const RecordedRequest&) { return page("Second", "tomatoes grow there"); });
    const QString one = site.baseUrl();
    const QString two = second.baseUrl();
    // Both servers share one table and are told apart by their seed alone. The second crawl must
    // leave the first server's row in place.
    auto a = server(one);
    auto b = server(two);
    EXPECT_EQ(call(*a, "index_websites")["indexedPages"], 1);
    EXPECT_EQ(call(*b, "index_websites")["indexedPages"], 1);
    EXPECT_EQ(hitUrls(call(*a, "search_indexed_websites", Json{{"query", "tomatoes"}})), QStringList{one});
    EXPECT_EQ(hitUrls(call(*b, "search_indexed_websites", Json{{"query", "tomatoes"}})), QStringList{two});

    // The second site is configured in an agent of a stored task; an unknown seed is not.
    put({"https://forgotten.example", "https://forgotten.example/a", "forgotten.example", "F", "tomatoes"});
    using norbrel_api::InternalMcpEntry;
    // Builds the configuration entry of a server as a stored task holds it, with nothing but its
    // addresses set.
    const auto entry = [](const QString& type, const QString& urls) {
        InternalMcpEntry::Options o;
        o.initParams = Json{{"websiteUrls", urls.toStdString()}};
        return InternalMcpEntry("e-" + type, type, o);
    };
    norbrel_api::Agent::Options agentOptions;
    // The two sites are configured in different places and under different ids: this one in an
    // agent as web_crawl, the first in the task itself as website_search. The purge has to look in
    // both places and know both ids.
    agentOptions.internalMcps = {entry("web_crawl", two)};
    norbrel_api::WorkflowTask::Options taskOptions;
    taskOptions.internalMcps = {entry("website_search", one)};
    taskOptions.agents = {norbrel_api::Agent("ag1", "Reader", "read", agentOptions)};
    const norbrel_api::WorkflowTask task("t1", "Garden", "p", norbrel_api::ExecutionPlan("@manual"), taskOptions);
    await(norbrel::TaskDatabaseService::instance().saveTask(task));

    // Has no seeds of its own. What is kept depends on the stored tasks, so any server can run the
    // purge for the whole table.
    auto unconfigured = server("");
    const Json purged = call(*unconfigured, "purge_stale_index");
    // Three rows before and two after: the forgotten seed is named in no task. configuredSeeds
    // counts the seeds found in the tasks.
    EXPECT_EQ(purged, (Json{{"ok", true},
                            {"scope", "website"},
                            {"configuredSeeds", 2},
                            {"beforeRows", 3},
                            {"afterRows", 2},
                            {"purgedRows", 1}}));
    QStringList both{one, two};
    // The ports are chosen at run time, so which address sorts first is not known in advance.
    both.sort();
    EXPECT_EQ(storedUrls(), both);

    // The agent no longer names the second site: its rows go, the first site's stay.
    norbrel_api::WorkflowTask::Options without = taskOptions;
    without.agents = {norbrel_api::Agent("ag1", "Reader", "read")};
    // Saved under the same id, t1, so it replaces the stored task and the agent's entry is gone
    // with it.
    await(norbrel::TaskDatabaseService::instance().saveTask(
        norbrel_api::WorkflowTask("t1", "Garden", "p", norbrel_api::ExecutionPlan("@manual"), without)));
    // Run from the first server this time. The second server object still exists with its seed,
    // which does not protect its rows.
    EXPECT_EQ(call(*a, "purge_stale_index")["purgedRows"], 1);
    EXPECT_EQ(storedUrls(), QStringList{one});

    // Configured nowhere at all: the table is emptied.
    await(norbrel::TaskDatabaseService::instance().deleteTask("t1"));
    const Json emptied = call(*unconfigured, "purge_stale_index");
    // No seed left means that every row is stale. The purge must not take the empty list as a
    // reason to do nothing.
    EXPECT_EQ(emptied["configuredSeeds"], 0);
    EXPECT_EQ(emptied["purgedRows"], emptied["beforeRows"]);
    EXPECT_TRUE(storedUrls().isEmpty());
}

// ---- server mode --------------------------------------------------------------------

class Web_WebsiteServerMode : public WebsiteIndexTest {
protected:
    // The base has to run first, as it sets up the keyring. The mode is stored before any server
    // is created, so initialize() already sees it.
    void SetUp() override {
        WebsiteIndexTest::SetUp();
        await(norbrel::PreferencesStore::instance()->setString("server_mode", "remote"));
    }
};

TEST_F(Web_WebsiteServerMode, ReadsGoToTheTaskServerUnchanged) {
    test_support::FakeTaskServer taskServer;
    // The fake asks for this key, and the next line puts the same one in the keyring. A read
    // without it would be turned away.
    taskServer.requireApiKey("k-website");
    await(keyring->write("server_api_key", "k-website"));
    // Saved with spaces around it, so the address must be trimmed before use.
    await(norbrel::PreferencesStore::instance()->setString("server_url", " " + taskServer.baseUrl() + " "));
    taskServer.editState([](auto& st) {
        st["website_index"]["pages"] = Json::array(
            {Json{{"url", "https://srv.example/a"}, {"domain", "srv.example"}, {"title", "Politik OR Sport"}}});
    });
    // Matches the query used below. It would turn up among the results if a read went to the local
    // table.
    put({"https://local.example", "https://local.example/a", "local.example", "Local", "Politik"});

    LoopbackHttpServer site;
    WebsiteSearchMcpServer s;
    // With the strategy "now" a server in local mode would crawl. Here it is ready as soon as it
    // is initialised, because the index is held by the task server.
    await(s.initialize(Json{{"websiteUrls", site.baseUrl().toStdString()}, {"indexingStrategy", "now"}}));
    EXPECT_TRUE(s.indexReady());
    EXPECT_EQ(site.requestCount(), 0) << "server mode neither crawls nor waits for a crawl";

    // The query is trimmed but not cleaned: OR stays in it, and cleaning is up to the task server.
    // The domain is put in lower case, the limit of 1000 is cut to 200, and the mode is filled in
    // as hybrid.
    const Json found = call(s, "search_indexed_websites",
                            Json{{"query", " Politik OR Sport "}, {"domain", " SRV.example "}, {"limit", 1000}});
    EXPECT_EQ(found["query"], "Politik OR Sport");
    EXPECT_EQ(found["results"].size(), 1u);
    const Json request = taskServer.state()["website_index"]["requests"].back()["search"];
    EXPECT_EQ(
        request,
        (Json{{"query", "Politik OR Sport"}, {"domain", "srv.example"}, {"limit", 200}, {"search_mode", "hybrid"}}));

    EXPECT_EQ(call(s, "list_indexed_pages")["pages"][0]["url"], "https://srv.example/a");
    const RecordedRequest listed = taskServer.http().lastRequest();
    // The default for the list when the call gives no limit.
    EXPECT_EQ(listed.queryValue("limit"), "50");
    EXPECT_EQ(listed.header("Authorization"), "Bearer k-website");
    // The task server's answer is passed on as it is, with the page inside a "page" object,
    // whereas a local lookup returns its fields at the top level. The purge answer below also has
    // the server's own form.
    EXPECT_EQ(call(s, "get_indexed_page", Json{{"url", " https://srv.example/a "}})["page"]["title"],
              "Politik OR Sport");
    EXPECT_EQ(call(s, "purge_stale_index"), (Json{{"removed", 0}}));
    EXPECT_EQ(storedUrls(), QStringList{"https://local.example/a"}) << "no local row touched";

    await(norbrel::PreferencesStore::instance()->setString("server_url", "  "));
    // A blank address makes each of the four tools report the missing configuration instead of
    // falling back to the local table. The arguments carry both query and url, so no tool stops
    // earlier over a missing parameter.
    for (const char* tool : {"search_indexed_websites", "list_indexed_pages", "get_indexed_page", "purge_stale_index"})
        EXPECT_EQ(call(s, tool, Json{{"query", "x"}, {"url", "https://a.example"}}),
                  (Json{{"error", "Server not configured."}}))
            << tool;
}

} // namespace
