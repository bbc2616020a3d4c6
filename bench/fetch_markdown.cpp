// The fetch server's HTML-to-Markdown conversion of a 2 MB article and of
// 1 MB of unclosed tags (50,000 "<a href>", "<b>" and "<!--" openings whose
// closing never comes), each beside its raw baseline: the same bytes parsed
// by gumbo (the HTML5 parser) and its tree walked once, writing the text of
// every text node with a line break after each block, the least a converter
// that reads HTML as a browser does must do. Beside both, the UTF-8 decode
// and one pass of the tag stripper. The unclosed input would cost one scan to
// the end per opening if a paired step searched again from every opening;
// here it costs about what the article does per byte.
#include "norbrel/mcp/servers/fetch_mcp_server.h"

#include <benchmark/benchmark.h>

#include <gumbo.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <string>
#include <vector>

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

// The text of a parsed page: text nodes in document order, scripts, styles
// and comments left out, a line break after each element that starts a block.
void writeText(const GumboNode* root, std::string& out) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node == nullptr) {
            out += '\n'; // the end of a block
            continue;
        }
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE: out += node->v.text.text; break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboTag tag = node->v.element.tag;
            if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE) break;
            const bool block = tag == GUMBO_TAG_P || tag == GUMBO_TAG_DIV || tag == GUMBO_TAG_LI ||
                               tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_BLOCKQUOTE || tag == GUMBO_TAG_BR ||
                               (tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6);
            if (block) stack.push_back(nullptr);
            const GumboVector& children = node->v.element.children;
            for (unsigned i = children.length; i > 0; --i)
                stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
            break;
        }
        case GUMBO_NODE_DOCUMENT: {
            const GumboVector& children = node->v.document.children;
            for (unsigned i = children.length; i > 0; --i)
                stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
            break;
        }
        case GUMBO_NODE_COMMENT: break;
        }
    }
}

void parseAndWalk(benchmark::State& state, const QByteArray& bytes) {
    for (auto _ : state) {
        GumboOutput* parsed =
            gumbo_parse_with_options(&kGumboDefaultOptions, bytes.constData(), static_cast<size_t>(bytes.size()));
        std::string text;
        text.reserve(static_cast<size_t>(bytes.size()));
        writeText(parsed->document, text);
        const QString out = QString::fromStdString(text);
        benchmark::DoNotOptimize(out.constData());
        gumbo_destroy_output(&kGumboDefaultOptions, parsed);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_Markdown_Article2MB(benchmark::State& state) { convert(state, article()); }
void BM_Baseline_Article2MB_GumboParseAndWalk(benchmark::State& state) { parseAndWalk(state, article()); }
void BM_Baseline_Unclosed1MB_GumboParseAndWalk(benchmark::State& state) { parseAndWalk(state, unclosed()); }
void BM_Baseline_Article2MB_DecodeAndStrip(benchmark::State& state) { decodeAndStrip(state, article()); }
void BM_Markdown_Unclosed1MB(benchmark::State& state) { convert(state, unclosed()); }
void BM_Baseline_Unclosed1MB_DecodeAndStrip(benchmark::State& state) { decodeAndStrip(state, unclosed()); }

} // namespace

BENCHMARK(BM_Markdown_Article2MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_Article2MB_GumboParseAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_Article2MB_DecodeAndStrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markdown_Unclosed1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_Unclosed1MB_GumboParseAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_Unclosed1MB_DecodeAndStrip)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
