// The PDF server's generate_pdf over 1 MB of ordinary HTML and over 1 MB of
// unclosed <p> tags (which a pattern engine would rescan from every opening),
// next to libharu writing the same words as plain lines, the floor of any
// layout on this writer; and a 2400 x 1600 statistics summary of the chart
// server next to one PNG encoding of an image of that size.
#include "norbrel/mcp/servers/chart_mcp_server.h"
#include "norbrel/mcp/servers/pdf_mcp_server.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoroTask>
#include <QGuiApplication>
#include <QImage>

#include <hpdf.h>

#include <cstdlib>
#include <string>

namespace {

// Times two tool servers against a floor for each. The HTML builders each make their document once
// and keep it, and generate() feeds it to the PDF server, while the libharu benchmark writes the
// text taken from the same ordinary document. The chart half draws one fixed summary, and the
// encoder benchmark takes its input picture from that same chart call, so both sides handle equal
// pixels. Inputs are built before the timed loops, and main creates the GUI application before any
// benchmark runs.
constexpr size_t kHtmlBytes = 1024u * 1024;

// The three remainders have no common factor, so a sentence recurs only after 37 * 17 * 9 = 5661
// values of i. For i = 40 it names region 3, 6 percent and 4 releases.
std::string sentence(int i) {
    return QStringLiteral(
               "Quarterly revenue for region %1 grew by %2 percent while costs stayed flat; the team "
               "shipped %3 releases.")
        .arg(i % 37)
        .arg(i % 17)
        .arg(i % 9)
        .toStdString();
}

const std::string& ordinaryHtml() {
    static const std::string html = [] {
        std::string out = "<html><head><title>Report</title><style>p{}</style></head><body>";
        // The size is tested before each round, so the document passes 1 MiB by at most one
        // round's markup plus the closing tags.
        for (int i = 0; out.size() < kHtmlBytes; ++i) {
            if (i % 20 == 0) out += QStringLiteral("<h2>Section %1</h2>").arg(i / 20).toStdString();
            out += "<p>" + sentence(i) + " <b>Note</b> &amp; more.</p>\n";
            if (i % 10 == 5) out += "<ul><li>" + sentence(i + 1) + "</li><li>" + sentence(i + 2) + "</li></ul>";
            // Rounds 25, 75, 125 and so on also satisfy i % 10 == 5, so there a table directly
            // follows a list.
            if (i % 50 == 25)
                out +=
                    "<table><tr><th>Region</th><th>Growth</th></tr><tr><td>North</td><td>4</td></tr>"
                    "<tr><td>South</td><td>7</td></tr></table>";
        }
        return out + "</body></html>";
    }();
    return html;
}

const std::string& unclosedParagraphs() {
    static const std::string html = [] {
        std::string out;
        // Each paragraph is roughly 107 bytes, which makes about 9,800 openings without a single
        // closing tag.
        for (int i = 0; out.size() < kHtmlBytes; ++i) out += "<p>" + sentence(i) + " ";
        return out;
    }();
    return html;
}

void generate(benchmark::State& state, const std::string& html) {
    norbrel::PdfMcpServer server;
    const mcp_core::Json arguments = {{"content", html}};
    for (auto _ : state) {
        // The coroutine's task is kept in a named variable, and waitFor runs the event loop until
        // it finishes.
        auto generating = server.executeTool(QStringLiteral("generate_pdf"), arguments);
        const mcp_core::Json result = QCoro::waitFor(generating);
        // A result without a "success" key counts as a failure. The message is cut to 300
        // characters, and the return leaves the loop, as a skipped benchmark must not go on
        // iterating.
        if (!result.value("success", false)) {
            state.SkipWithError(result.dump().substr(0, 300).c_str());
            return;
        }
        state.counters["pdf_MB"] = result["size"].get<double>() / (1024.0 * 1024.0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_GeneratePdfOrdinaryHtml(benchmark::State& state) { generate(state, ordinaryHtml()); }
BENCHMARK(BM_GeneratePdfOrdinaryHtml)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GeneratePdfUnclosedParagraphs(benchmark::State& state) { generate(state, unclosedParagraphs()); }
BENCHMARK(BM_GeneratePdfUnclosedParagraphs)->Unit(benchmark::kMillisecond)->Iterations(3);

// The words of the ordinary document, 90 characters a line, straight onto
// A4 pages in 10 pt Helvetica: no layout, no HTML, the writer alone.
void BM_LibharuPlainLinesSameText(benchmark::State& state) {
    const QString plain = norbrel::PdfMcpServer::_htmlToPlainText(QString::fromStdString(ordinaryHtml()));
    std::vector<std::string> lines;
    // Slices are cut by count, so a word may be split between two lines. simplified() then turns
    // line breaks into spaces and trims the ends, so a line can come out shorter than 90. Latin-1
    // gives one byte per character for the single-byte font encoding.
    for (qsizetype i = 0; i < plain.size(); i += 90)
        lines.push_back(plain.mid(i, 90).simplified().toLatin1().toStdString());
    for (auto _ : state) {
        HPDF_Doc doc = HPDF_New(nullptr, nullptr);
        HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
        HPDF_Font font = HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding");
        HPDF_Page page = nullptr;
        double y = 0;
        for (const auto& line : lines) {
            // PDF coordinates grow upwards from the bottom edge. y starts at 821.89 and drops 12 a
            // line, so a page takes 67 lines: the last has y = 29.89, and the next value, 17.89,
            // opens a new page.
            if (!page || y < 20) {
                page = HPDF_AddPage(doc);
                HPDF_Page_SetWidth(page, 595.28f);
                HPDF_Page_SetHeight(page, 841.89f);
                y = 841.89 - 20;
            }
            HPDF_Page_BeginText(page);
            HPDF_Page_SetFontAndSize(page, font, 10);
            HPDF_Page_TextOut(page, 20, static_cast<HPDF_REAL>(y - 10), line.c_str());
            HPDF_Page_EndText(page);
            y -= 12;
        }
        // The document has to be written to its stream before the stream's size can be read, and
        // HPDF_Free then releases the pages and font along with it.
        HPDF_SaveToStream(doc);
        state.counters["pdf_MB"] = HPDF_GetStreamSize(doc) / (1024.0 * 1024.0);
        HPDF_Free(doc);
    }
    // Counts the HTML's bytes, not those of the plain text, so the throughput compares directly
    // with generate_pdf on the same document.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ordinaryHtml().size()));
}
BENCHMARK(BM_LibharuPlainLinesSameText)->Unit(benchmark::kMillisecond)->Iterations(3);

mcp_core::Json summaryArguments() {
    mcp_core::Json labels = mcp_core::Json::array();
    mcp_core::Json a = mcp_core::Json::array();
    mcp_core::Json b = mcp_core::Json::array();
    for (int i = 0; i < 24; ++i) {
        labels.push_back(QStringLiteral("M%1").arg(i + 1).toStdString());
        // Fixed arithmetic in place of random numbers, so each run draws the same picture. Sales
        // stay within 10 to 59 and costs within 5 to 44; i = 2 gives 34 and 31.
        a.push_back((i * 37) % 50 + 10);
        b.push_back((i * 53) % 40 + 5);
    }
    // A braced list made up only of string-keyed pairs becomes a JSON object, while the series
    // list holds objects and so becomes an array.
    return {{"chartType", "statistics_summary"},
            {"width", 2400},
            {"height", 1600},
            {"title", "Monthly figures"},
            {"xAxis", labels},
            {"series", {{{"name", "Sales"}, {"data", a}}, {{"name", "Costs"}, {"data", b}}}}};
}

QByteArray summaryPng() {
    norbrel::ChartMcpServer server;
    auto drawing = server.executeTool(QStringLiteral("create_chart_png"), summaryArguments());
    const mcp_core::Json result = QCoro::waitFor(drawing);
    // With no "content" the bytes are empty and decode to a null image, which the caller's size
    // check catches.
    return QByteArray::fromBase64(QByteArray::fromStdString(result.value("content", std::string())));
}

void BM_StatisticsSummary2400x1600(benchmark::State& state) {
    norbrel::ChartMcpServer server;
    const mcp_core::Json arguments = summaryArguments();
    for (auto _ : state) {
        auto drawing = server.executeTool(QStringLiteral("create_chart_png"), arguments);
        const mcp_core::Json result = QCoro::waitFor(drawing);
        if (!result.value("success", false)) {
            state.SkipWithError(result.dump().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_StatisticsSummary2400x1600)->Unit(benchmark::kMillisecond)->Iterations(5);

// One PNG encoding of the summary's own picture: the floor of any chart of that size.
void BM_QImagePngEncode2400x1600(benchmark::State& state) {
    // Decoding and conversion happen before the loop, so only the encoding is timed.
    const QImage image = QImage::fromData(summaryPng(), "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.size() != QSize(2400, 1600)) {
        state.SkipWithError("the summary did not draw");
        return;
    }
    for (auto _ : state) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_QImagePngEncode2400x1600)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // Charts need fonts, so a GUI application, drawn off screen.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt reads the platform variable on construction, so it must be set by now. Qt also removes
    // its own options from argv before the benchmark library parses the rest.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
