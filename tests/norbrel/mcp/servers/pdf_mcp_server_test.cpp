// The PDF server: every document it makes here is read back by poppler-utils
// (page sizes, fonts, text and its positions, images), so the tests judge the
// PDF a reader sees, not the writer's calls.
#include "norbrel/mcp/servers/pdf_mcp_server.h"

#include "tests/norbrel/mcp/servers/files_fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

using files_test::call;
using files_test::Json;
using files_test::payload;
using files_test::popplerOutput;
using norbrel::PdfMcpServer;

namespace {

// Each call gets a server of its own, so no case can depend on what an earlier call left behind in
// one.
Json create(const Json& arguments) {
    PdfMcpServer server;
    return call(server, QStringLiteral("create_pdf"), arguments);
}

Json generate(const Json& arguments) {
    PdfMcpServer server;
    return call(server, QStringLiteral("generate_pdf"), arguments);
}

// A refusal such as {"error": ...} has no "success" key, so the default false makes it fail here
// with the start of the result in the message. The expectation does not stop the test: payload()
// still runs on the failed result.
QByteArray pdfOf(const Json& result) {
    EXPECT_TRUE(result.value("success", false)) << result.dump().substr(0, 400);
    return payload(result);
}

// pdfinfo's page size of the first page and the page count.
struct PageInfo {
    double width = 0;
    double height = 0;
    int pages = 0;
};

// Fields that pdfinfo's output does not yield stay 0, which no case expects, so unreadable output
// fails the comparisons in the tests.
PageInfo pageInfo(const QByteArray& pdf) {
    const QString info = popplerOutput("pdfinfo", {"%f"}, pdf);
    PageInfo out;
    const auto size = QRegularExpression(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)").match(info);
    // This assigns the whole struct and sets pages to 0, so the page count has to be read after
    // it.
    if (size.hasMatch()) out = {size.captured(1).toDouble(), size.captured(2).toDouble(), 0};
    const auto pages = QRegularExpression(R"(Pages:\s+(\d+))").match(info);
    if (pages.hasMatch()) out.pages = pages.captured(1).toInt();
    return out;
}

// The words pdftotext finds, with the top of each.
struct Word {
    QString text;
    double top = 0;
    double height = 0;
};

// Runs pdftotext with -bbox, which writes one element per word with its box in points from the top
// of the page. The height is yMax - yMin. The text is kept as the HTML has it, with no entities
// decoded.
std::vector<Word> words(const QByteArray& pdf) {
    const QString html = popplerOutput("pdftotext", {"-bbox", "%f", "-"}, pdf);
    std::vector<Word> out;
    static const QRegularExpression word(
        R"re(<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>)re");
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        out.push_back({m.captured(3), m.captured(1).toDouble(), m.captured(2).toDouble() - m.captured(1).toDouble()});
    }
    return out;
}

// The format has to be named by the caller, since a buffer has no file suffix to take it from.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// Twice as wide as tall, so swapped sides would show, and without an alpha channel, so the PDF
// holds one image and no mask beside it. The tests below count on 200 x 100.
QByteArray testImage(const char* format) {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    return encoded(image, format);
}

// The rows of pdfimages -list below its two header lines, split at blanks.
std::vector<QStringList> imageList(const QByteArray& pdf) {
    // With fewer than three lines of output the loop does not run and the result is empty, which
    // the callers see as a wrong number of images. Column 2 is the type, 3 and 4 the size in
    // pixels, 8 the encoding and 12 the horizontal pixels per inch.
    const QStringList lines = popplerOutput("pdfimages", {"-list", "%f"}, pdf).split('\n', Qt::SkipEmptyParts);
    std::vector<QStringList> rows;
    for (qsizetype i = 2; i < lines.size(); ++i) rows.push_back(lines[i].split(' ', Qt::SkipEmptyParts));
    return rows;
}

// A PNG header claiming a size, with correct checksums, an empty IDAT (where
// a reader of the header stops) and no pixels.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    // The CRC-32 that PNG uses, worked out bit by bit. The term 0 - (c & 1) is all ones when the
    // low bit is set and 0 otherwise, so the polynomial is applied without a branch.
    auto crc32 = [](const QByteArray& data) {
        quint32 c = 0xFFFFFFFF;
        for (char byte : data) {
            // The cast keeps a byte above 0x7F from being sign-extended where char is signed,
            // which would flip the upper 24 bits of c as well.
            c ^= static_cast<quint8>(byte);
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
        }
        return ~c;
    };
    // PNG stores its numbers with the most significant byte first: 10000 is 0x2710 and becomes 00
    // 00 27 10.
    auto be32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
        return b;
    };
    // The chunk's name is part of the array because the checksum covers name and data, but not the
    // length. The data is 4 + 4 + 5 = 13 bytes, the length written below. The explicit 5 is
    // needed: without it the literal would end at its first zero byte.
    const QByteArray ihdr = QByteArray("IHDR") + be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray idat("IDAT");
    const QByteArray iend("IEND");
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr)) + be32(0) + idat +
           be32(crc32(idat)) + be32(0) + iend + be32(crc32(iend));
}

} // namespace

TEST(Files_Pdf, PagesHaveTheResolvedFormat) {
    // The two tools resolve names differently. For create_pdf "Letter" is unknown and gives A4,
    // while case and outer blanks do not matter. For generate_pdf "Letter" is 612 x 792, but
    // "letter" falls back to A4. An unknown orientation gives portrait, and landscape swaps the
    // sides, so A2 comes out 1683.78 wide.
    struct Case {
        const char* tool;
        Json arguments;
        double width;
        double height;
    };
    const std::vector<Case> cases = {
        {"create_pdf", {{"page", "a3"}}, 841.89, 1190.55},
        {"create_pdf", {{"page", "Letter"}}, 595.28, 841.89},
        {"create_pdf", {{"page", " A2 "}, {"orientation", "LANDSCAPE"}}, 1683.78, 1190.55},
        {"create_pdf", {{"orientation", "sideways"}}, 595.28, 841.89},
        {"generate_pdf", {{"format", "Letter"}}, 612, 792},
        {"generate_pdf", {{"format", "letter"}}, 595.28, 841.89},
        {"generate_pdf", {{"landscape", true}}, 841.89, 595.28},
        {"generate_pdf", {{"format", "A5"}}, 419.53, 595.28},
        {"generate_pdf", {{"format", "Tabloid"}, {"landscape", true}}, 1224, 792},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        Json arguments = c.arguments;
        // The tools take their text under different keys. One short word keeps every case to a
        // single page.
        arguments[std::string(c.tool) == "create_pdf" ? "source" : "content"] = "Hello";
        PdfMcpServer server;
        const auto info = pageInfo(pdfOf(call(server, c.tool, arguments)));
        EXPECT_NEAR(info.width, c.width, 0.01);
        EXPECT_NEAR(info.height, c.height, 0.01);
        EXPECT_EQ(info.pages, 1);
    }
    const auto formats = PdfMcpServer::_resolvePageFormat("Tabloid", "landscape");
    EXPECT_EQ(std::make_pair(formats.width, formats.height), std::make_pair(1224.0, 792.0));
    // Compared exactly: 297 mm x 72 / 25.4, not rounded. The 0.01 tolerance above is for the two
    // decimals that pdfinfo prints.
    EXPECT_EQ(PdfMcpServer::_resolvePageFormat("A4", "landscape").width, 841.8897637795275);
}

TEST(Files_Pdf, TextIsSetInTheUnembeddedBaseFonts) {
    // The accented letter and the dash exist in the base fonts' Western encoding and must survive.
    // The two Japanese characters do not, and each one is replaced by a single question mark.
    const QByteArray pdf = pdfOf(create({{"source", "Body text, caf\u00e9 \u2013 \u65e5\u672c"}, {"title", "Report"}}));
    const QStringList fonts = popplerOutput("pdffonts", {"%f"}, pdf).split('\n', Qt::SkipEmptyParts).mid(2);
    QStringList names;
    for (const QString& line : fonts) {
        const QStringList columns = line.split(' ', Qt::SkipEmptyParts);
        ASSERT_GE(columns.size(), 7) << line.toStdString();
        names << columns[0];
        // Counted from the end, because a font type such as "Type 1" holds a blank and shifts the
        // columns after it. The last five are embedded, subset, unicode and the two object
        // numbers, so these three are the flags.
        EXPECT_EQ(columns.mid(columns.size() - 5, 3), QStringList({"no", "no", "no"}))
            << "embedded: " << line.toStdString();
    }
    // Sorted so that the order in which pdffonts lists the fonts does not matter. The bold face
    // comes from the title.
    names.sort();
    EXPECT_EQ(names, QStringList({"Helvetica", "Helvetica-Bold"}));
    const QString text = popplerOutput("pdftotext", {"%f", "-"}, pdf);
    EXPECT_TRUE(text.contains(QString::fromUtf8("caf\u00e9 \u2013 ??"))) << text.toStdString();
    EXPECT_TRUE(text.startsWith("Report")) << text.toStdString();
}

TEST(Files_Pdf, ParagraphsAreSplitAtBlankLinesAndStackedWithTheirGaps) {
    // Line height 1.2 x 12 pt inside a paragraph; 6 pt more between paragraphs.
    struct Case {
        const char* what;
        Json arguments;
        QStringList texts;
        double step; // from the first word's top to the second's
    };
    // 14.4 is 1.2 x 12, and 20.4 adds the gap of 6. For HTML the line feed between the elements
    // decides: with it the step is 20.4, without it 14.4, as for a plain line break. At half scale
    // the gap shrinks too: (14.4 + 6) / 2 = 10.2.
    const std::vector<Case> cases = {
        {"blank lines part paragraphs", {{"source", "a\n\n\n b \n\n\n\n"}}, {"a", "b"}, 20.4},
        {"a single line feed breaks the line", {{"source", "a\nb"}}, {"a", "b"}, 14.4},
        {"html on two lines", {{"source", "<p>one</p>\n<p>two</p>"}, {"sourceType", "html"}}, {"one", "two"}, 20.4},
        {"html on one line", {{"source", "<p>one</p><p>two</p>"}, {"sourceType", "HTML"}}, {"one", "two"}, 14.4},
        {"half scale", {{"source", "a\n\nb"}, {"scaling", 50}}, {"a", "b"}, 10.2},
        {"a blank title is left out", {{"source", "a\nb"}, {"title", "  "}}, {"a", "b"}, 14.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = words(pdfOf(create(c.arguments)));
        // Exactly two words also shows that the blank title added nothing to the page. It must
        // hold before the words are indexed.
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].text, c.texts[0]);
        EXPECT_EQ(found[1].text, c.texts[1]);
        EXPECT_NEAR(found[1].top - found[0].top, c.step, 0.05);
    }
}

TEST(Files_Pdf, LongTextAndTallRowsFlowOverPages) {
    QString text;
    // Numbered words make a loss at a page break traceable. The first and the last words are
    // looked for below, so text dropped at either end is noticed.
    for (int i = 0; text.size() < 200000; ++i) text += QStringLiteral("word%1 ").arg(i);
    text += QStringLiteral("lastword");
    const QByteArray pdf = pdfOf(create({{"source", text.toStdString()}}));
    const auto info = pageInfo(pdf);
    EXPECT_GT(info.pages, 10);
    const QString read = popplerOutput("pdftotext", {"%f", "-"}, pdf);
    EXPECT_TRUE(read.contains("word0 word1")) << read.left(200).toStdString();
    EXPECT_TRUE(read.contains("lastword"));

    QString cell;
    // One cell this long makes its row taller than a page, so the row itself has to be divided.
    // The paragraph after the table shows that the layout carries on behind it.
    for (int i = 0; i < 3000; ++i) cell += QStringLiteral("cell%1 ").arg(i);
    const QByteArray table =
        pdfOf(generate({{"content", ("<h1>Tall</h1><table><tr><th>a</th><th>b</th></tr><tr><td>" + cell +
                                     "end</td><td>x</td></tr>"
                                     "</table><p>after</p>")
                                        .toStdString()}}));
    EXPECT_GT(pageInfo(table).pages, 1);
    const QString tableText = popplerOutput("pdftotext", {"%f", "-"}, table);
    for (const char* expected : {"Tall", "cell0", "cell2999", "end", "after"})
        EXPECT_TRUE(tableText.contains(expected)) << expected;
}

TEST(Files_Pdf, AnImageIsFittedIntoTheScaledBox) {
    const auto a4 = PdfMcpServer::_resolvePageFormat("A4", "portrait");
    // The margin follows from the numbers: (595.28 - 481.89) / 2 is about 56.69 pt, or 20 mm.
    const double box = a4.width - 2 * a4.margin;
    EXPECT_NEAR(box, 481.8897637795275, 1e-9);
    // An image smaller than the box is enlarged: 400 x 100 grows to the box's width of 481.89, and
    // its height follows the ratio, 481.89 / 4 = 120.47.
    const QRectF full = norbrel::pdf::fitImage({400, 100}, a4, 24, box);
    EXPECT_NEAR(full.width(), 481.8898, 1e-3);
    EXPECT_NEAR(full.height(), 120.4724, 1e-3);
    EXPECT_NEAR(full.center().x(), a4.width / 2, 1e-9);
    EXPECT_NEAR(full.center().y(), a4.height / 2, 1e-9);
    EXPECT_NEAR(norbrel::pdf::fitImage({400, 100}, a4, 24, box / 2).width(), 240.9449, 1e-3);
    // At the full width this image would be about 19276 pt high, so the height decides: 841.89 - 2
    // x 24 = 793.89.
    const QRectF tall = norbrel::pdf::fitImage({100, 4000}, a4, 24, box);
    EXPECT_NEAR(tall.height(), a4.height - 48, 1e-9) << "the content height bounds a tall image";

    // 200 px over 481.89 pt is 29.9 pixels per inch; the scaling sets the box.
    const std::string png = testImage("PNG").toBase64().toStdString();
    struct Case {
        Json arguments;
        const char* ppi;
        const char* encoding;
    };
    // The resolution shows the scaling that was really used. 50.9 gives 60, as 50 does (29.88 /
    // 0.5 = 59.8), where 50.9 itself would give 59. 10 is raised to 25 (29.88 / 0.25 = 119.5,
    // printed as 120), and 150 is lowered to 100. JPEG input stays JPEG data in the PDF.
    const std::vector<Case> cases = {
        {{{"source", png}}, "30", "image"},
        {{{"source", "data:image/png;base64," + png}, {"scaling", 50.9}}, "60", "image"},
        {{{"source", png}, {"scaling", 10}}, "120", "image"},
        {{{"source", png}, {"scaling", 150}}, "30", "image"},
        {{{"source", testImage("JPEG").toBase64().toStdString()}}, "30", "jpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump().substr(0, 120));
        Json arguments = c.arguments;
        arguments["sourceType"] = "image_base64";
        // Given so that its absence from the page can be checked below: an image document leaves
        // the title out.
        arguments["title"] = "not drawn";
        const QByteArray pdf = pdfOf(create(arguments));
        const auto rows = imageList(pdf);
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_GE(rows[0].size(), 14);
        EXPECT_EQ(rows[0].mid(3, 2), QStringList({"200", "100"}));
        EXPECT_EQ(rows[0][8], c.encoding);
        EXPECT_EQ(rows[0][12], c.ppi);
        EXPECT_EQ(pageInfo(pdf).pages, 1);
        EXPECT_FALSE(popplerOutput("pdftotext", {"%f", "-"}, pdf).contains("drawn"));
    }
}

TEST(Files_Pdf, ATransparentPngKeepsItsAlphaAsASoftMask) {
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 255, 128));
    const QByteArray pdf =
        pdfOf(create({{"source", encoded(image, "PNG").toBase64().toStdString()}, {"sourceType", "image_base64"}}));
    QStringList types;
    // value() yields an empty string for a row that is too short, so odd output shows up in the
    // comparison instead of ending the run.
    for (const auto& row : imageList(pdf)) types << row.value(2);
    EXPECT_EQ(types, QStringList({"image", "smask"}));
}

TEST(Files_Pdf, BadImagesAreRefusedWithTheirReason) {
    const std::string gif = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";
    struct Case {
        std::string source;
        std::string error;
    };
    // Two kinds of refusal: a source that yields no bytes from base64 gets the plain message,
    // while bytes that decode but are no usable image get the reason behind the "Failed to create
    // PDF" prefix. 10000 x 6000 is 60 million pixels, and the file holds none of them, so the
    // limit is applied to the size in the header.
    const std::vector<Case> cases = {
        {"@@not base64@@", "Invalid base64 image source."},
        {"data:image/png;base64,", "Invalid base64 image source."},
        {"data:image/png;base64,%%%", "Invalid base64 image source."},
        {gif, "Failed to create PDF: Exception: the image is neither PNG nor JPEG"},
        {QByteArray("plain words").toBase64().toStdString(),
         "Failed to create PDF: Exception: the image is neither PNG nor JPEG"},
        {pngHeaderOnly(10000, 6000).toBase64().toStdString(),
         "Failed to create PDF: Exception: the image has more than 50 megapixels"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(create({{"source", c.source}, {"sourceType", "image_base64"}}), Json({{"error", c.error}}))
            << c.source.substr(0, 60);
    // 20 x 20 passes the limit on the size, so this one fails later, for want of pixel data. The
    // test fixes the prefix and leaves the wording after it open.
    const Json broken =
        create({{"source", pngHeaderOnly(20, 20).toBase64().toStdString()}, {"sourceType", "image_base64"}});
    EXPECT_TRUE(broken.value("error", "").starts_with("Failed to create PDF: ")) << broken.dump();
}

TEST(Files_Pdf, ResultsHaveTheirKeysAndRequiredTextsAreChecked) {
    // Keeps the keys in the order of the result, so the comparisons below check the order as well
    // as the names.
    const auto keysOf = [](const Json& result) {
        std::vector<std::string> keys;
        for (const auto& [key, unused] : result.items()) keys.push_back(key);
        return keys;
    };
    // The suffix is recognised whatever its case, so no second ".pdf" is added.
    const Json created = create({{"source", "x"}, {"fileName", "Report.PDF"}});
    EXPECT_EQ(keysOf(created),
              (std::vector<std::string>{"success", "message", "fileName", "mimeType", "encoding", "size", "content"}));
    EXPECT_EQ(created["message"], "PDF created successfully.");
    EXPECT_EQ(created["fileName"], "Report.PDF");
    EXPECT_EQ(created["mimeType"], "application/pdf");
    // The size counts the bytes of the PDF itself, not of its longer base64 text.
    EXPECT_EQ(created["size"], payload(created).size());
    EXPECT_TRUE(payload(created).startsWith("%PDF-"));

    const Json generated = generate({{"content", "<p>x</p>"}, {"printBackground", false}});
    EXPECT_EQ(keysOf(generated),
              (std::vector<std::string>{"success", "message", "mimeType", "encoding", "size", "content"}));
    EXPECT_EQ(generated["message"], "PDF generated successfully.");

    // Text made of blanks alone counts as missing, with the same message as an absent key.
    EXPECT_EQ(create({{"source", " \n "}}), Json({{"error", "Parameter \"source\" is required."}}));
    EXPECT_EQ(create(Json::object()), Json({{"error", "Parameter \"source\" is required."}}));
    EXPECT_EQ(generate({{"content", "  "}}), Json({{"error", "Parameter \"content\" is required."}}));
    PdfMcpServer server;
    EXPECT_EQ(call(server, "Create_pdf", {{"source", "x"}}), Json({{"error", "Unknown tool: Create_pdf"}}));

    // A value of the wrong type throws instead of coming back as an error result, and nothing is
    // converted: "100" is not taken for 100.
    for (const Json& wrong : {Json{{"source", 5}}, Json{{"source", "x"}, {"scaling", "100"}},
                              Json{{"source", "x"}, {"title", false}}, Json{{"source", "x"}, {"page", 4}}})
        EXPECT_THROW(create(wrong), mcp_core::JsonReadError) << wrong.dump();
    for (const Json& wrong : {Json{{"content", 1}}, Json{{"content", "x"}, {"landscape", "true"}},
                              Json{{"content", "x"}, {"scale", "2"}}, Json{{"content", "x"}, {"printBackground", 1}}})
        EXPECT_THROW(generate(wrong), mcp_core::JsonReadError) << wrong.dump();

    EXPECT_EQ(PdfMcpServer::_normalizePdfFileName(std::nullopt), "generated_document.pdf");
    EXPECT_EQ(PdfMcpServer::_normalizePdfFileName("a/b:c"), "a/b:c.pdf");
    // The data starts after the last comma, so the stray "a," is dropped with the prefix.
    EXPECT_EQ(PdfMcpServer::_decodeBase64("data:x;base64,a,aGk="), "hi");
}

TEST(Files_Pdf, TheScaleIsClampedBeforeTheLayout) {
    // The words' heights follow the font size, 10 x scale.
    const auto heightAt = [](const Json& scale) {
        Json arguments = {{"content", "<p>Scaled</p>"}};
        if (!scale.is_null()) arguments["scale"] = scale;
        const auto found = words(pdfOf(generate(arguments)));
        return found.empty() ? 0.0 : found[0].height;
    };
    const double normal = heightAt(nullptr);
    // Has to hold for the rest to mean anything: if no text were found, every height would be 0
    // and all the comparisons below would pass.
    EXPECT_GT(normal, 0);
    // The limits are 0.5 and 2: 3 must look like 2, and 0.1 like 0.5. Comparing with the normal
    // height as well shows that the limits themselves take effect.
    EXPECT_NEAR(heightAt(3), heightAt(2.0), 0.01);
    EXPECT_NEAR(heightAt(2.0), 2 * normal, 0.05);
    EXPECT_NEAR(heightAt(0.1), heightAt(0.5), 0.01);
    EXPECT_NEAR(heightAt(0.5), normal / 2, 0.05);
}
