// The HTML the PDF server accepts, as the blocks it lays out and the plain
// text it reduces to; and that hostile input of unclosed tags still ends.
#include "norbrel/mcp/servers/pdf_mcp_server.h"

#include <gtest/gtest.h>

using norbrel::PdfMcpServer;

namespace {

QStringList blocksOf(const QString& html, double scale = 1) {
    QStringList out;
    for (const auto& block : PdfMcpServer::_htmlToPdfBlocks(html, scale)) out << norbrel::pdf::describe(block);
    return out;
}

} // namespace

TEST(Files_PdfLayout, ElementsBecomeTheirBlocks) {
    struct Case {
        const char* what;
        QString html;
        QStringList blocks;
    };
    const std::vector<Case> cases = {
        {"headings and inline tags",
         "<h1>Top</h1><H2 class=x>Sub <b>bold</b></h2><h3> <br> </h3><h6>six</h6>",
         {"bold 18 #37474F: Top", "gap 6", "bold 15 #37474F: Sub bold", "gap 6", "bold 10 #37474F: six", "gap 6"}},
        {"a div inside a div ends at the first closing tag",
         "<div>a<div>b</div>c</div>",
         {"text 10 #000000: a b", "gap 4", "text 10 #000000: c", "gap 4"}},
        {"ordered and unordered lists",
         "<ol><li>one</li><li><i>two</i></li><li></li></ol><ul><li>x</li></ul>",
         {"text 10 #000000 indent 16: 1. one", "gap 2", "text 10 #000000 indent 16: 2. two", "gap 2",
          "text 10 #000000 indent 16: 3. ", "gap 2", "gap 6", "text 10 #000000 indent 16: \u2022 x", "gap 2", "gap 6"}},
        {"a short row is filled; data rows alternate from the second",
         "<table><tr><th>A</th><th>B</th><th>C</th></tr><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr>"
         "<tr><td>4</td></tr></table>",
         {"row header #455A64 9: A | B | C", "row #EEEEEE 9: 1 | 2 | ", "row 9: 3 |  | ", "row #EEEEEE 9: 4 |  | ",
          "gap 8"}},
        {"thead and tbody are no cells",
         "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>d</td></tr></tbody></table>",
         {"row header #455A64 9: h", "row #EEEEEE 9: d", "gap 8"}},
        {"a table without rows gives nothing", "<table><td>x</td></table>", {"text 10 #000000: "}},
        {"an unclosed table is an unknown tag",
         "<table><tr><td>a</td><td>b</td></tr>",
         {"text 10 #000000: a", "gap 4", "text 10 #000000: b", "gap 4"}},
        {"a nested table is rendered once and layout goes on after it",
         "<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table><p>after</p>",
         {"row 9: in | ", "gap 8", "text 10 #000000: after", "gap 4"}},
        {"&amp; is decoded before &lt;", "x &amp;lt; y&nbsp;&quot;z&quot;", {"text 10 #000000: x < y \"z\"", "gap 4"}},
        {"pre is no paragraph", "<pre>code  here</pre>", {"text 10 #000000: code here", "gap 4"}},
        {"a lone line break", "<br>", {"gap 4"}},
        {"only unknown tags", "<span></span><hr/>", {"text 10 #000000: "}},
        {"only the body counts",
         "<html><head><title>T</title></head><body>\n<p>in</p></body><p>out</p></html>",
         {"text 10 #000000: in", "gap 4"}},
        {"script and style go",
         "<script>x()</script><STYLE type=a>p{}</STYLE>words",
         {"text 10 #000000: words", "gap 4"}},
        {"an unclosed heading is skipped as a tag",
         "<h1>never closed<p>p</p>",
         {"text 10 #000000: never closed", "gap 4", "text 10 #000000: p", "gap 4"}},
    };
    for (const auto& c : cases) EXPECT_EQ(blocksOf(c.html), c.blocks) << c.what;

    EXPECT_EQ(blocksOf("<h1>T</h1><p>x</p><table><tr><td>c</td></tr></table>", 2),
              QStringList({"bold 36 #37474F: T", "gap 6", "text 20 #000000: x", "gap 4", "row 18: c", "gap 8"}))
        << "sizes scale, gaps do not";
}

TEST(Files_PdfLayout, HelpersFollowTheirRules) {
    EXPECT_EQ(PdfMcpServer::_findClosingTagEnd("<table><table></table></table>x"), 30);
    EXPECT_EQ(PdfMcpServer::_findClosingTagEnd("<TABLE a=1><tables></table>"), 27);
    EXPECT_EQ(PdfMcpServer::_findClosingTagEnd("<table><table></table>"), -1);
    EXPECT_EQ(PdfMcpServer::_findClosingTagEnd("<table>"), -1);

    EXPECT_EQ(PdfMcpServer::_stripInlineTags("a<br/>b <i>&quot;c&quot;</i>\t\t d<BR >"), "a\nb \"c\" d");
    EXPECT_EQ(PdfMcpServer::_stripInlineTags("1 <> 2 < 3"), "1 <> 2 < 3");
    EXPECT_EQ(PdfMcpServer::_headingFontPt("H3", 2), 26);
    EXPECT_EQ(PdfMcpServer::_headingFontPt("h7", 1), 12);

    const std::vector<std::pair<QString, QString>> plain = {
        {"one<br>two &quot;q&quot; &amp;lt;", "one\ntwo &quot;q&quot; <"},
        {"<p>one</p>\n<p>two</p>", "one\n\n two"},
        {"<p>one</p><p>two</p>", "one\n two"},
        {"<head><title>T</title></head>x", "T x"},
        {"a<script>var s = '<p>';</script>b<style>p{}</style>c", "a b c"},
        {"<h1>x</h1>\n\n\n\n<li>y</li>", "x\n\n y"},
    };
    for (const auto& [html, text] : plain) EXPECT_EQ(PdfMcpServer::_htmlToPlainText(html), text) << html.toStdString();

    EXPECT_EQ(PdfMcpServer::_paragraphs("a\n\n\n b \n\n\n\n"), QStringList({"a", "b"}));
    EXPECT_EQ(PdfMcpServer::_paragraphs("x\r\ny"), QStringList({"x\ny"}));
    EXPECT_EQ(PdfMcpServer::_paragraphs(""), QStringList({""}));
}

TEST(Files_PdfLayout, UnclosedTagsInBulkStillEnd) {
    // Each of these would make a pattern engine rescan the rest from every
    // opening; the layout must get through them in one pass.
    for (const char* unit : {"<p>", "<table>", "<h1 ", "<li>", "<div x", "</table><table>", "<br", "<"}) {
        QString html;
        while (html.size() < 200000) html += QString::fromLatin1(unit);
        const auto blocks = PdfMcpServer::_htmlToPdfBlocks(QStringLiteral("<ul>") + html, 1);
        EXPECT_FALSE(blocks.empty()) << unit;
        EXPECT_FALSE(PdfMcpServer::_htmlToPlainText(QStringLiteral("<script>") + html).isNull()) << unit;
        EXPECT_FALSE(PdfMcpServer::_stripInlineTags(html).isNull()) << unit;
    }
}
