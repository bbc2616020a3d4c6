// The fetch server's HTML-to-Markdown conversion of a 2 MB article and of
// 1 MB of unclosed tags (50,000 "<a href>", "<b>" and "<!--" openings whose
// closing never comes), each beside its raw baseline: the UTF-8 decode of the
// same bytes and one pass of the tag stripper. The unclosed input would cost
// one scan to the end per opening if a paired step searched again from
// every opening; here it costs about what the article does per byte.
#include "norbrel/mcp/servers/fetch_mcp_server.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace {

QByteArray article() {
    const QByteArray section =
        "<h2>Release notes <b>4.2</b></h2>\n"
        "<p>This release brings <a href=\"/docs/streams\">streamed answers</a>, <em>faster</em> start-up and "
        "a new <code>--profile</code> flag. See <a href='https://example.org/changes?v=4.2'>the full list</a>.</p>\n"
        "<ul><li>Fixed a crash when the window closed during a run.</li><li>Schedules keep their zone.</li></ul>\n"
        "<pre><code>norbrel --profile work\n# starts with the work profile</code></pre>\n"
        "<blockquote>Upgrading keeps every stored task.</blockquote>\n"
        "<script>window.analytics = {id: 42};</script><!-- tracking pixel -->\n"
        "<div class=\"note\">Caf&eacute; &amp; r&eacute;sum&eacute; &#8212; &#x2713; done<br/>next line</div>\n";
    QByteArray html =
        "<!DOCTYPE html><html><head><title>Norbrel &amp; friends</title>"
        "<style>body{font:14px sans-serif}</style></head><body>";
    while (html.size() < 2 * 1024 * 1024) html += section;
    return html + "</body></html>";
}

QByteArray unclosed() {
    const QByteArray openings[] = {"<a href=\"/p\">link ", "<b>bold text  ", "<!-- remark - "};
    QByteArray html;
    for (int i = 0; i < 50000; ++i) html += openings[i % 3] + "word ";
    return html;
}

const QUrl kPage(QStringLiteral("https://example.org/blog/post"));

void convert(benchmark::State& state, const QByteArray& bytes) {
    for (auto _ : state) {
        const QString markdown = norbrel::FetchMcpServer::_htmlToMarkdown(QString::fromUtf8(bytes), kPage);
        benchmark::DoNotOptimize(markdown.constData());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void decodeAndStrip(benchmark::State& state, const QByteArray& bytes) {
    for (auto _ : state) {
        const QString text = norbrel::FetchMcpServer::_stripTags(QString::fromUtf8(bytes));
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_Markdown_Article2MB(benchmark::State& state) { convert(state, article()); }
void BM_Baseline_Article2MB_DecodeAndStrip(benchmark::State& state) { decodeAndStrip(state, article()); }
void BM_Markdown_Unclosed1MB(benchmark::State& state) { convert(state, unclosed()); }
void BM_Baseline_Unclosed1MB_DecodeAndStrip(benchmark::State& state) { decodeAndStrip(state, unclosed()); }

} // namespace

BENCHMARK(BM_Markdown_Article2MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_Article2MB_DecodeAndStrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markdown_Unclosed1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_Unclosed1MB_DecodeAndStrip)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
