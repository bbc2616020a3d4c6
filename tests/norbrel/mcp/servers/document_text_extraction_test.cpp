// Text extraction of the document index server from fixtures made at test
// time: DOCX/XLSX packages of literal XML, a DOCX written by python3-docx,
// PDFs drawn with QPdfWriter, text files in two encodings.
#include "norbrel/mcp/servers/document_mcp_server.h"

#include "mcp_core/utils/date_time.h"
#include "tests/norbrel/mcp/servers/document_fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <optional>

namespace {

using document_test::DocumentIndexTest;
using document_test::docxWith;
using document_test::Tree;
using mcp_core::Json;
using norbrel::DocumentMcpServer;
using test_support::await;

// Googletest builds a new fixture object for each test, so every test starts with its own
// extractor and no PDF engine state carries over from an earlier one.
class Web_DocumentExtraction : public DocumentIndexTest {
protected:
    // Writes the bytes under the given name, then runs the extraction on that path and waits for
    // its result. The name matters as much as the bytes, because its extension is passed along as
    // the file type.
    std::optional<QString> extract(const QString& name, const QByteArray& bytes) {
        const QString path = tree.write(name, bytes);
        return await(extractor._extractText(path, DocumentMcpServer::_getExtension(path)));
    }

    Tree tree;
    // Declared after the tree, so it is destroyed before it.
    DocumentMcpServer extractor;
};

// Each paragraph with text becomes one line, and runs within it are joined without a separator:
// "Hel", "lo" and " world" give "Hello world". Tabs add nothing, table cells count as paragraphs,
// and character references stay escaped.
TEST_F(Web_DocumentExtraction, DocxParagraphsJoinTheirRunsAndLeaveNoMarkupBehind) {
    const struct {
        const char* name;
        QByteArray body;
        // An empty string and nullopt are different results: a readable document whose runs are
        // all empty gives "", while nullopt means no text could be obtained.
        std::optional<QString> text;
    } cases[] = {
        {"runs",
         "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t></w:r><w:r><w:t xml:space=\"preserve\"> "
         "world</w:t></w:r></w:p>",
         "Hello world"},
        {"properties and tabs",
         "<w:p w:rsidR=\"00A1\"><w:pPr><w:pStyle "
         "w:val=\"Title\"/></w:pPr><w:r><w:t>Name</w:t><w:tab/><w:t>Value</w:t></w:r></w:p>",
         "NameValue"},
        {"table",
         "<w:tbl><w:tblPr/><w:tr><w:tc><w:tcPr/><w:p><w:r><w:t>A1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B1</"
         "w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
         "A1\nB1"},
        {"empty paragraphs between",
         "<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p/><w:p w:rsidR=\"1\"/><w:p><w:r><w:t>two</w:t></w:r></w:p>",
         "one\ntwo"},
        {"references stay", "<w:p><w:r><w:t>Fish &amp; Chips</w:t></w:r></w:p>", "Fish &amp; Chips"},
        {"only empty runs", "<w:p><w:r><w:t></w:t></w:r></w:p><w:p><w:r><w:t/></w:r></w:p>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract("case.docx", docxWith(c.body)), c.text);
        // The same package must give the same text straight from memory as it does by way of a
        // file.
        EXPECT_EQ(DocumentMcpServer::_extractDocxBytes(docxWith(c.body)), c.text);
    }
    // A valid archive without word/document.xml gives nullopt, even if another part holds
    // paragraphs.
    EXPECT_EQ(extract("other.docx", mcp_core::zipArchive({{"word/other.xml", "<w:p><w:t>x</w:t></w:p>"}})),
              std::nullopt);
    test_support::LogCapture logs;
    EXPECT_EQ(extract("broken.docx", "PK\x03\x04 not really"), std::nullopt);
    EXPECT_TRUE(logs.contains("[Document MCP] Text extraction failed for " + tree.path("broken.docx") + ": "));
    // The bytes FC DF are Latin-1 letters but not valid UTF-8. Unlike plain text files, document
    // XML gets no Latin-1 fallback.
    EXPECT_EQ(extract("latin.docx", mcp_core::zipArchive({{"word/document.xml", "<w:p><w:t>Gr\xfc\xdf</w:t></w:p>"}})),
              std::nullopt)
        << "the XML must be UTF-8";
}

TEST_F(Web_DocumentExtraction, AWordProcessorsDocxGivesItsTextLinesOnly) {
    // The raw string hands \t to Python as an escape. python-docx stores that tab as an element of
    // its own, not as text, hence "NameValue" below.
    const QByteArray bytes = document_test::docxFromPython(R"(
import sys, docx
d = docx.Document()
p = d.add_paragraph()
for run in ("Hel", "lo", " world"):
    p.add_run(run)
d.add_paragraph("Name\tValue")
t = d.add_table(rows=1, cols=2)
t.cell(0, 0).text = "A1"
t.cell(0, 1).text = "B1"
d.save(sys.argv[1])
)");
    ASSERT_FALSE(bytes.isEmpty());
    const std::optional<QString> text = extract("made.docx", bytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "Hello world\nNameValue\nA1\nB1");
}

// Shared strings come first even though the sheet precedes them in the archive. Empty strings are
// dropped and the rest joined by one space; "North " keeps its own trailing space, which makes two
// before "Inline". Numeric cells such as 42 are left out, so a workbook of numbers alone gives
// nullopt.
TEST_F(Web_DocumentExtraction, XlsxGivesSharedStringsThenInlineStrings) {
    const QByteArray shared =
        "<sst><si><t>Region</t></si><si><t xml:space=\"preserve\">North </t></si><si><t/></si><si><t></t></si></sst>";
    const QByteArray sheet =
        "<worksheet><sheetData><row><c t=\"inlineStr\"><is>\n  <t>Inline</t>\n</is></c>"
        "<c><v>42</v></c></row></sheetData></worksheet>";
    EXPECT_EQ(extract("book.xlsx",
                      mcp_core::zipArchive({{"xl/worksheets/sheet1.xml", sheet}, {"xl/sharedStrings.xml", shared}})),
              "Region North  Inline");
    EXPECT_EQ(extract("numbers.xlsx",
                      mcp_core::zipArchive({{"xl/worksheets/sheet1.xml", "<worksheet><c><v>1</v></c></worksheet>"}})),
              std::nullopt);
}

TEST_F(Web_DocumentExtraction, AnArchiveEntryPast64MegabytesGivesNoText) {
    QByteArray paragraph = "<w:p><w:r><w:t>word</w:t></w:r></w:p>";
    QByteArray body;
    // The loop stops at the first size above the limit, less than one paragraph past it, so the
    // extra 1024 bytes spare a reallocation.
    body.reserve(DocumentMcpServer::kMaxZipEntryBytes + 1024);
    while (body.size() <= DocumentMcpServer::kMaxZipEntryBytes) body += paragraph;
    test_support::LogCapture logs;
    EXPECT_EQ(extract("huge.docx", docxWith(body)), std::nullopt);
    EXPECT_TRUE(logs.contains("[Document MCP] Archive entry word/document.xml is larger than 64 MB"));
}

TEST_F(Web_DocumentExtraction, PdfPagesGiveTheirTextAndAScanGivesNone) {
    EXPECT_EQ(extract("two.pdf", document_test::pdfOfPages({"First page words", "Second page words"})),
              "First page words\nSecond page words");
    EXPECT_TRUE(extractor.pdfEngineReady());
    // The page holds only a drawn image and no text, which must give nullopt and not an empty
    // string.
    const QByteArray scan = document_test::pdfWith([](QPdfWriter&, QPainter& p) {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        p.drawImage(QPointF(100, 100), image);
    });
    EXPECT_EQ(extract("scan.pdf", scan), std::nullopt);
    test_support::LogCapture logs;
    EXPECT_EQ(extract("fake.pdf", "not a pdf"), std::nullopt);
    EXPECT_TRUE(logs.contains("[Document MCP] PDF text extraction failed for " + tree.path("fake.pdf")));
}

TEST_F(Web_DocumentExtraction, WithoutAPdfEngineAPdfGetsAPlaceholder) {
    // The flag is static and outlives this test, so it is cleared right after the one extraction
    // that needs it. Left set, it would also fail the retry at the end.
    DocumentMcpServer::_pdfEngineInitFailsForTests = true;
    test_support::LogCapture logs;
    const QByteArray pdf = document_test::pdfOfPages({"hidden"});
    const std::optional<QString> text = extract("Report.pdf", pdf);
    DocumentMcpServer::_pdfEngineInitFailsForTests = false;
    const QFileInfo info(tree.path("Report.pdf"));
    EXPECT_EQ(text, "[PDF document: Report.pdf, size: " + DocumentMcpServer::_formatFileSize(pdf.size()) +
                        ", modified: " + mcp_core::DateTime::fromQDateTime(info.lastModified()).toIso8601() + "]");
    EXPECT_FALSE(extractor.pdfEngineReady());
    EXPECT_TRUE(logs.contains("[Document MCP] PDF engine init failed: "));
    EXPECT_EQ(extract("Report.pdf", pdf), "hidden") << "the next PDF tries again";
}

TEST_F(Web_DocumentExtraction, TextFilesFallBackToLatin1AndOtherTypesGiveNone) {
    // The literal is split because a hex escape takes every hex digit that follows: the "e" after
    // \xdf would otherwise become part of it.
    EXPECT_EQ(extract("umlauts.txt",
                      "Gr\xfc\xdf"
                      "e aus K\xf6ln"),
              "Grüße aus Köln");
    EXPECT_EQ(extract("utf8.md", "Grüße"), "Grüße");
    EXPECT_EQ(extract("data.json", "{\"a\": 1}"), "{\"a\": 1}");
    EXPECT_EQ(extract("deck.pptx", "PK"), std::nullopt);
    // Calls the extractor directly, since the helper would create the file first.
    EXPECT_EQ(await(extractor._extractText(tree.path("missing.txt"), "txt")), std::nullopt);

    // Both kinds of slash separate, even mixed in one path.
    const std::pair<const char*, const char*> names[] = {
        {"C:\\docs\\a/b\\report.pdf", "report.pdf"}, {"/home/u/notes.md", "notes.md"}, {"plain", "plain"}};
    for (const auto& [path, name] : names) EXPECT_EQ(DocumentMcpServer::_fileName(path), name);
    // Units step by 1024: 1023 stays in whole bytes, while 1536 / 1024 gives "1.5 KB" with one
    // decimal.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(DocumentMcpServer::_formatFileSize(bytes), text);
    // The extension is whatever follows the last dot of the whole path, in lower case, and is
    // empty without a dot or after a final one.
    const std::pair<const char*, const char*> extensions[] = {
        {"/a/B.TXT", "txt"}, {"/a/README", ""}, {"/a/file.", ""}, {"/a.b/c", "b/c"}};
    for (const auto& [path, ext] : extensions) EXPECT_EQ(DocumentMcpServer::_getExtension(path), ext);
}

} // namespace
