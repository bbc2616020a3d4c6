// The fetch server against a loopback web server (with the local network
// opened to agents, as the user can): the converter, pages of a long text,
// what is converted and what is not, the refusals, redirects followed by hand
// and the limits on size and time.
#include "norbrel/mcp/servers/fetch_mcp_server.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "tests/support/coro.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using mcp_core::Json;
using norbrel::FetchMcpServer;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

std::string md(const QString& html, const QString& url = "https://h/p/q") {
    return FetchMcpServer::_htmlToMarkdown(html, QUrl(url)).toStdString();
}

// Every test gets its own web server and its own fetch server, so routes, recorded requests and
// settings made through initialize do not leak from one test to the next.
class Web_Fetch : public ::testing::Test {
protected:
    // The test server listens on a loopback address, which counts as private network. The setting
    // is awaited so that it holds before a test sends its first request.
    void SetUp() override { await(norbrel::AppPreferencesService::instance().setAllowPrivateNetworkFetch(true)); }

    // Waits until the tool's coroutine has finished. An exception thrown inside comes out here,
    // which the tests with wrongly typed arguments rely on.
    Json fetch(Json arguments) { return await(server.executeTool("fetch", std::move(arguments))); }
    // Sets "url" last, so an address already in the arguments would be replaced. The arguments are
    // taken by value and the caller's object stays unchanged.
    Json fetchPath(const QString& path, Json arguments = Json::object()) {
        arguments["url"] = (web.baseUrl() + path).toStdString();
        return fetch(std::move(arguments));
    }
    std::string url(const QString& path) const { return (web.baseUrl() + path).toStdString(); }

    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the two servers and outlives them.
    test_support::TempHome home;
    LoopbackHttpServer web;
    FetchMcpServer server;
};

} // namespace

TEST(Web_FetchMarkdown, TheStepsOfTheConverter) {
    struct Case {
        const char* html;
        const char* markdown;
    };
    // In &amp;lt; the ampersand is decoded first and the result once more, which leaves "<". A
    // number beyond the Unicode range or with bad digits stays as written. In "1 < 2 <> 3"
    // everything from the first "<" to the next ">" goes as one tag, but a bare "<>" is no tag and
    // stays. A link whose label is empty disappears, and one with a javascript address keeps just
    // its label.
    const std::vector<Case> cases = {
        {"<h2>A <b>B</b></h2>", "## A B"},
        {"x<br>y", "x\ny"},
        {"<p>a</p><p>b</p>", "a\n\nb"},
        {"<a href='/x'>Go</a>", "[Go](https://h/x)"},
        {"<a href=\"javascript:void(0)\">Go</a>", "Go"},
        {"a<a href=\"/y\"> <img src=i.png> </a>b", "ab"},
        {"<a class=\"c\" href=\"https://other.example/a?b=1\">Out</a>", "[Out](https://other.example/a?b=1)"},
        {"<pre><code>a &lt; b</code></pre>", "```\na < b\n```"},
        {"<h5>T</h4>", "#### T"},
        {"<ul><li>one</li><li>two</li></ul>", "- one\n- two"},
        {"<em>e</em> and <strong>s</strong>", "*e* and **s**"},
        {"<script>var x = '<p>';</script><style>p{}</style>text<!-- hidden -->", "text"},
        {"&#128512; &#99999999; &#xZZ; &amp;lt; &#x41;", "\U0001F600 &#99999999; &#xZZ; < A"},
        // Unclosed pairs leave their text, and a later closing still closes the first opening.
        {"<b>x <b>y</b>", "**x y**"},
        {"<script>var x = 1; <b>bold", "var x = 1; bold"},
        {"a <!-- b <!-- c", "a <!-- b <!-- c"},
        {"1 < 2 <> 3", "1 3"},
        {"a <> b", "a <> b"},
    };
    for (const auto& c : cases) EXPECT_EQ(md(QString::fromUtf8(c.html)), c.markdown) << c.html;

    // The title leads when the text does not begin with a heading; its references stay as written.
    EXPECT_EQ(md("<title>A &amp; B</title><p>text</p>").rfind("# A &amp; B\n\n", 0), 0u);
    // The text already begins with a heading, so no title line is put before it. The title element
    // merely loses its tags, and its "T" stays in the text.
    EXPECT_EQ(md("<h1>Head</h1><title>T</title>"), "# Head\n\n T");
}

TEST_F(Web_Fetch, ConvertsWhatIsHtmlOrXmlAndKeepsTheRest) {
    web.route("GET", "/page", [](const RecordedRequest&) {
        return FakeResponse::text("<html><body><h1>Hi</h1><p>there</p></body></html>", 200, "text/html; charset=utf-8");
    });
    // The type application/rss+xml is enough for conversion. The title then shows up twice, once
    // as the leading heading and once in the text where it stood.
    web.route("GET", "/feed", [](const RecordedRequest&) {
        return FakeResponse::text("<rss><item><title>News</title><b>now</b></item></rss>", 200, "application/rss+xml");
    });
    // The tags sit inside a JSON string, so converting this body would damage the data.
    web.route("GET", "/data", [](const RecordedRequest&) {
        return FakeResponse::text("{\"a\": \"<b>x</b>\"}", 200, "application/json");
    });
    // Declared as plain text, yet it is converted because it begins with a doctype. The two
    // leading spaces do not hide that, and the raw answer must still contain them.
    web.route("GET", "/sniffed", [](const RecordedRequest&) {
        return FakeResponse::text("  <!DOCTYPE html><p>plain</p>", 200, "text/plain");
    });

    const Json page = fetchPath("/page");
    EXPECT_EQ(page["contents"], "# Hi\n\nthere");
    EXPECT_EQ(page["status"], 200);
    EXPECT_EQ(fetchPath("/feed")["contents"], "# News\n\nNews **now**");
    EXPECT_EQ(fetchPath("/data")["contents"], "{\"a\": \"<b>x</b>\"}");
    EXPECT_EQ(fetchPath("/sniffed")["contents"], "plain");
    EXPECT_EQ(fetchPath("/sniffed", Json{{"raw", true}})["contents"], "  <!DOCTYPE html><p>plain</p>");
    EXPECT_EQ(fetchPath("/sniffed", Json{{"raw", "true"}})["contents"], "plain") << "only boolean true is raw";

    // The first recorded request is the one for /page, sent before initialize changes the agent
    // name.
    const RecordedRequest sent = web.requests().front();
    EXPECT_EQ(sent.header("Accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,text/plain;q=0.8,"
              "text/markdown;q=0.7,*/*;q=0.5");
    EXPECT_EQ(sent.header("Accept-Language"), "en-US,en;q=0.9,de;q=0.8");
    EXPECT_EQ(sent.header("User-Agent"), "Mozilla/5.0 (compatible; Norbrel-Fetch/1.0; ModelContextProtocol/1.0)");
    // The new agent name is trimmed and holds for later requests of this same server. The next
    // fetch is made just for the request it leaves behind, so its result is ignored.
    await(server.initialize(Json{{"userAgent", "  Agent/2  "}}));
    fetchPath("/page");
    EXPECT_EQ(web.lastRequest().header("User-Agent"), "Agent/2");
}

TEST_F(Web_Fetch, PagesOfTheText) {
    // The two halves differ in their letter, so a page taken from the wrong place shows up in its
    // text.
    const QByteArray text = QByteArray(250, 'x') + QByteArray(250, 'y'); // 500 characters
    web.route("GET", "/long", [&](const RecordedRequest&) { return FakeResponse::text(text); });
    struct Case {
        const char* what;
        Json arguments;
        int start, end;
        bool more;
    };
    // A page length is kept between 100 and 100000, and a start between 0 and the length of the
    // text. From 400 with length 100 the page ends at 500, the very end, so has_more is false. A
    // start of 9000 becomes 500 and gives an empty page, not an error.
    const std::vector<Case> cases = {
        {"default page", Json::object(), 0, 500, false},
        {"small pages grow to 100", Json{{"max_length", 50}}, 0, 100, true},
        {"a negative start is 0", Json{{"start_index", -5}, {"max_length", 100}}, 0, 100, true},
        {"the last page exactly", Json{{"start_index", 400}, {"max_length", 100}}, 400, 500, false},
        {"beyond the end", Json{{"start_index", 9000}}, 500, 500, false},
        {"huge pages shrink to 100000", Json{{"max_length", 1000000}}, 0, 500, false},
    };
    for (const auto& c : cases) {
        const Json r = fetchPath("/long", c.arguments);
        EXPECT_EQ(r["start_index"], c.start) << c.what;
        EXPECT_EQ(r["end_index"], c.end) << c.what;
        EXPECT_EQ(r["total_length"], 500) << c.what;
        EXPECT_EQ(r["has_more"], c.more) << c.what;
        // next_start_index is there just when more text follows, so a caller can page on until the
        // key is missing.
        EXPECT_EQ(r.contains("next_start_index"), c.more) << c.what;
        EXPECT_EQ(r["contents"].get<std::string>().size(), std::size_t(c.end - c.start)) << c.what;
    }

    const Json first = fetchPath("/long", Json{{"max_length", 100}});
    std::vector<std::string> keys;
    // The keys are compared in the order they are iterated, so this pins the order in which the
    // answer lists them.
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "status", "contents", "text", "start_index", "end_index",
                                              "total_length", "has_more", "next_start_index"}));
    EXPECT_EQ(first["url"], url("/long"));
    EXPECT_EQ(first["text"], "Contents of " + url("/long") + ":\n\n" + std::string(100, 'x') +
                                 "\n\n[Content truncated. Showing characters 0 to 100 of 500. Call fetch with "
                                 "start_index: 100 to continue reading.]");

    // A configured page size is clamped, and a page counts UTF-16 units.
    await(server.initialize(Json{{"defaultMaxLength", 0}}));
    // The 0 meets the same floor of 100 as a max_length of 50 did, and a fetch without max_length
    // then uses it.
    EXPECT_EQ(server.defaultMaxLength(), 100);
    EXPECT_EQ(fetchPath("/long")["end_index"], 100);
}

TEST_F(Web_Fetch, RefusalsAndFailures) {
    web.route("GET", "/missing", [](const RecordedRequest&) { return FakeResponse::text("gone", 404); });
    web.route("GET", "/logo", [](const RecordedRequest&) { return FakeResponse::text("\x89PNG", 200, "IMAGE/PNG"); });
    // The dot in "v1.2" belongs to a directory, and "/file." has nothing after its dot. Neither
    // counts as an extension, so both are fetched.
    web.route("GET", "/v1.2/docs", [](const RecordedRequest&) { return FakeResponse::text("docs"); });
    web.route("GET", "/file.", [](const RecordedRequest&) { return FakeResponse::text("dot"); });

    EXPECT_EQ(fetchPath("/missing"), (Json{{"error", "HTTP request failed with status code 404: Not Found"},
                                           {"status", 404},
                                           {"url", url("/missing")}}));
    EXPECT_EQ(fetchPath("/logo"),
              (Json{{"error",
                     "Unsupported content-type: \"image/png\". The fetch tool is intended for text, HTML, "
                     "and Markdown."},
                    {"content_type", "image/png"},
                    {"url", url("/logo")}}));
    EXPECT_EQ(fetchPath("/v1.2/docs")["contents"], "docs");
    EXPECT_EQ(fetchPath("/file.")["contents"], "dot");

    // Cleared here so that the count of 0 further down proves that the refusals in between were
    // made before any request went out.
    web.clearRequests();
    // The extension is compared and reported in lower case, and the query after "?" is not part of
    // it.
    EXPECT_EQ(fetchPath("/archive.ZIP?x=1"),
              (Json{{"error",
                     "URL points to a binary or non-document file extension (.zip). The fetch tool is "
                     "intended for HTML, Markdown, and text documents."}}));
    // %44 is an encoded "D", so the path ends in .pDf. The check works on the decoded path, and an
    // encoded letter does not get around it.
    EXPECT_EQ(fetchPath("/report.p%44f")["error"],
              "URL points to a binary or non-document file extension (.pdf). The fetch tool is intended for HTML, "
              "Markdown, and text documents.");
    EXPECT_EQ(fetch(Json{{"url", "ftp://host/file"}}),
              (Json{{"error", "Invalid URL: \"ftp://host/file\". URL must start with http:// or https://."}}));
    EXPECT_EQ(fetch(Json{{"url", " not a url "}}),
              (Json{{"error", "Invalid URL: \"not a url\". URL must start with http:// or https://."}}));
    EXPECT_EQ(fetch(Json{{"url", "  "}}), (Json{{"error", "Parameter \"url\" is required."}}));
    EXPECT_EQ(await(server.executeTool("fetch_all", Json::object())), (Json{{"error", "Unknown tool: fetch_all"}}));
    // Arguments of the wrong kind raise an exception, where a bad address gives an error object.
    EXPECT_ANY_THROW(fetch(Json{{"url", url("/page")}, {"max_length", "100"}}));
    EXPECT_ANY_THROW(fetch(Json{{"url", 7}}));
    EXPECT_EQ(web.requestCount(), 0);

    // Nobody listening: the HTTP layer's text, naming only host and port.
    QString gone;
    {
        // The inner scope closes the server but keeps its address, which leaves a port where
        // nobody answers.
        LoopbackHttpServer closed;
        gone = closed.baseUrl() + "/x";
    }
    const Json refused = fetch(Json{{"url", gone.toStdString()}});
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused["url"], gone.toStdString());
    // rfind with position 0 tests for a prefix. What follows the colon comes from the HTTP layer,
    // so it is left open here.
    EXPECT_EQ(refused["error"].get<std::string>().rfind("Failed to fetch " + gone.toStdString() + ": ", 0), 0u);
}

TEST_F(Web_Fetch, RedirectsAreFollowedByHandAndEveryHopIsChecked) {
    LoopbackHttpServer other;
    other.route("GET", "/landing",
                [](const RecordedRequest&) { return FakeResponse::text("<p>arrived</p>", 200, "text/html"); });
    // The handler below holds this by reference and runs later, during the fetch, so it must live
    // as long as the test's requests.
    const QByteArray landing = (other.baseUrl() + "/landing").toUtf8();
    web.route("GET", "/away",
              [&](const RecordedRequest&) { return FakeResponse::text("", 302).withHeader("Location", landing); });
    web.route("GET", "/passwd", [](const RecordedRequest&) {
        return FakeResponse::text("", 301).withHeader("Location", "file:///etc/passwd");
    });
    // The relative Location is resolved against the address that sent it, and the extension check
    // is applied to the target as it is to a first address.
    web.route("GET", "/binary",
              [](const RecordedRequest&) { return FakeResponse::text("", 302).withHeader("Location", "/setup.exe"); });
    // /hop/N sends on to /hop/N-1 until /hop/0 answers.
    web.setFallback([](const RecordedRequest& r) {
        if (!r.path.startsWith("/hop/")) return FakeResponse::text("", 404);
        // Skips the five characters of "/hop/" and reads the number that is left.
        const int n = r.path.mid(5).toInt();
        if (n == 0) return FakeResponse::text("end");
        return FakeResponse::text("", 307).withHeader("Location", "/hop/" + QByteArray::number(n - 1));
    });

    const Json followed = fetchPath("/away");
    EXPECT_EQ(followed["contents"], "arrived");
    EXPECT_EQ(followed["url"], url("/away")) << "the requested address, not the last hop";
    EXPECT_EQ(other.requestCount(), 1);

    EXPECT_EQ(fetchPath("/passwd"),
              (Json{{"error", "Failed to fetch " + url("/passwd") + ": redirect to a non-HTTP address refused."},
                    {"url", url("/passwd")}}));
    EXPECT_EQ(fetchPath("/binary")["error"],
              "URL points to a binary or non-document file extension (.exe). The fetch tool is intended for HTML, "
              "Markdown, and text documents.");
    // Five redirects are allowed. /hop/5 needs exactly five and makes six requests, from 5 down to
    // 0.
    EXPECT_EQ(fetchPath("/hop/5")["contents"], "end");
    web.clearRequests();
    // /hop/6 would need a sixth redirect. Requests 6 to 1 are made, and the step to /hop/0 is
    // refused, hence the count of 6 below.
    EXPECT_EQ(fetchPath("/hop/6"),
              (Json{{"error", "Failed to fetch " + url("/hop/6") + ": too many redirects."}, {"url", url("/hop/6")}}));
    EXPECT_EQ(web.requestCount(), 6) << "the sixth hop is not requested";
}

TEST_F(Web_Fetch, ABodyPastTenMegabytesIsCutOff) {
    // 11 MB arrive, and more would follow: the transfer stops at the limit, so the peer sees the close.
    std::vector<test_support::Piece> pieces;
    for (int i = 0; i < 11; ++i) pieces.push_back({QByteArray(1024 * 1024, 'a')});
    pieces.push_back({QByteArray(1024 * 1024, 'a'), 200});
    web.enqueue("GET", "/big", FakeResponse::stream(pieces, "text/plain"));
    const Json r = fetchPath("/big");
    EXPECT_EQ(r, (Json{{"error", "Failed to fetch " + url("/big") + ": the response is larger than 10 MB."},
                       {"url", url("/big")}}));
    EXPECT_TRUE(web.waitForClosedConnections(1)) << "the transfer is aborted";

    web.enqueue("GET", "/announced", FakeResponse::text(QByteArray(11 * 1024 * 1024, 'a')));
    EXPECT_EQ(fetchPath("/announced")["error"],
              "Failed to fetch " + url("/announced") + ": the response is larger than 10 MB.");
    // The limit is inclusive and counts a megabyte as 1024 * 1024 bytes. The body is plain text of
    // one-byte characters, so total_length equals its size.
    web.enqueue("GET", "/exact", FakeResponse::text(QByteArray(10 * 1024 * 1024, 'b')));
    EXPECT_EQ(fetchPath("/exact")["total_length"], 10 * 1024 * 1024) << "exactly 10 MB is still read";
}

TEST_F(Web_Fetch, ATenMegabytePageIsConvertedWithoutStallingTheCallersLoop) {
    // Headings, links, lists, code, a script, a comment and character references repeat through
    // the page, so the converter's steps all have work over its full length.
    const QByteArray section =
        "<h2>Release notes <b>4.2</b></h2>\n<p>This release brings <a href=\"/docs/streams\">streamed answers</a>, "
        "<em>faster</em> start-up and a new <code>--profile</code> flag.</p>\n<ul><li>Fixed a crash.</li>"
        "<li>Schedules keep their zone.</li></ul>\n<pre><code>norbrel --profile work</code></pre>\n"
        "<script>window.analytics = {id: 42};</script><!-- pixel -->\n<div>Caf&eacute; &amp; &#x2713; "
        "done<br/>next</div>\n";
    // The 14 in the loop is the length of the closing "</body></html>". It keeps the finished page
    // within 10 MB, past which the fetch would be refused and nothing converted.
    QByteArray page = "<!DOCTYPE html><html><head><title>Notes</title></head><body>";
    while (page.size() + section.size() + 14 <= 10 * 1024 * 1024) page += section;
    page += "</body></html>";
    web.enqueue("GET", "/page", FakeResponse::text(page, 200, "text/html; charset=utf-8"));

    test_support::UiStallMeter meter;
    meter.start();
    const Json r = fetchPath("/page", Json{{"max_length", 100000}});
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));

    // The expected text is made by a direct call after the meter has stopped, since this one does
    // block. It gets the same base address, so that its links match those of the fetched page.
    const QString markdown = FetchMcpServer::_htmlToMarkdown(QString::fromUtf8(page), QUrl(web.baseUrl() + "/page"));
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["total_length"], markdown.size());
    EXPECT_EQ(r["contents"], markdown.left(100000).toStdString());
    EXPECT_EQ(r["has_more"], markdown.size() > 100000);
}

TEST_F(Web_Fetch, ASilentPeerIsCutAtTheLimit) {
    FetchMcpServer::Options options;
    // A short limit on a server of its own keeps the test quick. The 400 milliseconds appear in
    // the message as 0.4s.
    options.responseTimeout = std::chrono::milliseconds(400);
    FetchMcpServer quick(options);
    FakeResponse silent;
    silent.noResponse = true;
    web.enqueue("GET", "/silent", silent);
    const Json r = await(quick.executeTool("fetch", Json{{"url", url("/silent")}}));
    EXPECT_EQ(
        r,
        (Json{{"error", "Failed to fetch " + url("/silent") +
                            ": TimeoutException after 0.4s: No response from 127.0.0.1:" + std::to_string(web.port())},
              {"url", url("/silent")}}));
    // The timeout must also close the connection, not merely give up waiting for it.
    EXPECT_TRUE(web.waitForClosedConnections(1));
}

TEST(Web_FetchRegistry, TheRegistryMakesTheFetchAndSearchServers) {
    test_support::TempHome home;
    auto& registry = norbrel::InternalMcpRegistry::instance();
    const auto fetch = registry.create("fetch");
    // The cast proves the concrete class behind the name. It is an ASSERT because the next check
    // reads through the pointer.
    ASSERT_TRUE(std::dynamic_pointer_cast<FetchMcpServer>(fetch));
    EXPECT_EQ(fetch->tools().front().name, "fetch");
    const auto search = registry.create("web_search");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->tools().front().name, "web_search");
    EXPECT_EQ(search->iconName(), "search");
}
