// The Word package of an answer, read back by python3-docx (as a word
// processor reads it) and listed by zipinfo.

#include "mcp_ui_core/services/document_export_service.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using mcp_ui_core::_InlineToken;
using mcp_ui_core::DocumentExportService;

namespace {

// What python-docx sees: the style ids of the style part, and per paragraph
// its style id and runs (text, bold, italic, font).
constexpr const char* kReader = R"(
import json, sys, docx
d = docx.Document(sys.argv[1])
print(json.dumps({
  "styles": [s.style_id for s in d.styles],
  "paragraphs": [{"style": p.style.style_id,
                  "runs": [[r.text, bool(r.bold), bool(r.italic), r.font.name or ""] for r in p.runs]}
                 for p in d.paragraphs],
  "page": [d.sections[0].page_width, d.sections[0].page_height, d.sections[0].left_margin,
           d.sections[0].top_margin],
}))
)";

class Playground_Docx : public ::testing::Test {
protected:
    // Uses one fixed file name, so a second call in the same test overwrites the first package.
    // The file is closed on return, before another process opens it.
    QString save(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("out.docx"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    // Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. After
    // a failure or a timeout of two minutes it therefore still returns whatever was printed, and
    // the caller's comparison fails as well.
    QString run(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    // With -c the script is passed as an argument, and the path after it becomes sys.argv[1].
    // Output that is not valid JSON turns into an empty object, so the lists compared later come
    // out empty.
    QJsonObject read(const QString& markdown, const QString& title) {
        const QString path = save(DocumentExportService::generateDocx(markdown, title));
        return QJsonDocument::fromJson(run("/usr/bin/python3", {"-c", kReader, path}).toUtf8()).object();
    }

    QTemporaryDir dir;
};

// Condenses a paragraph to one line: the style, then each run in brackets with b, i or c behind
// it. A bold "main" between two plain runs reads "Normal: [The ] [main]b [ loop]".
QString describe(const QJsonObject& paragraph) {
    QString out = paragraph["style"].toString() + ":";
    for (const auto run : paragraph["runs"].toArray()) {
        const QJsonArray r = run.toArray();
        out += " [" + r[0].toString() + "]";
        if (r[1].toBool()) out += "b";
        if (r[2].toBool()) out += "i";
        // Inline code has no flag of its own in the reader's output; it is recognised by its font.
        if (r[3].toString() == "Consolas") out += "c";
    }
    return out;
}

} // namespace

TEST_F(Playground_Docx, AWordProcessorReadsStylesParagraphsAndRuns) {
    // The title becomes the first Heading1. A numbered item shares the ListBullet style and keeps
    // "12. " as a bold run. Three and four hashes both end as Heading3, while five are no heading
    // and stay as text, with the bold inside still parsed. A blank line vanishes outside a fence
    // but is an empty CodeBlock paragraph inside one. A fence left open runs to the end, and its
    // asterisks stay literal.
    const QJsonObject doc = read(
        "## Scope\n"
        "The **main** loop\n"
        "12. Step `one`\n"
        "- *only*\n"
        "### three\n"
        "#### four\n"
        "##### five **x**\n"
        "```sql\n"
        "  SELECT 1;\n"
        "\n"
        "```\n"
        "\n"
        "after\n"
        "```\n"
        "never closed **kept**",
        "Plan");
    QStringList styles;
    for (const auto s : doc["styles"].toArray()) styles << s.toString();
    // Compared as a full ordered list, so adding, dropping or moving a style in the package needs
    // a change here.
    EXPECT_EQ(styles, QStringList({"Normal", "Heading1", "Heading2", "Heading3", "ListBullet", "CodeBlock"}));

    QStringList paragraphs;
    for (const auto p : doc["paragraphs"].toArray()) paragraphs << describe(p.toObject());
    EXPECT_EQ(paragraphs, QStringList({
                              "Heading1: [Plan]",
                              "Heading2: [Scope]",
                              "Normal: [The ] [main]b [ loop]",
                              "ListBullet: [12. ]b [Step ] [one]c",
                              "ListBullet: [only]i",
                              "Heading3: [three]",
                              "Heading3: [four]",
                              "Normal: [##### five ] [x]b",
                              "CodeBlock: [  SELECT 1;]",
                              "CodeBlock: []",
                              "Normal: [after]",
                              "CodeBlock: [never closed **kept**]",
                          }))
        << paragraphs.join("\n").toStdString();

    // A4 portrait with one-inch margins, in EMU.
    EXPECT_EQ(doc["page"].toArray(), QJsonArray({7560310, 10692130, 914400, 914400}));
}

TEST_F(Playground_Docx, FivePartsInOrderAndEveryTextEscaped) {
    // Holds all five characters that XML reserves, so one string exercises every escape.
    const QString hostile = QStringLiteral("a & b < c > d \" e ' f");
    // The same string goes in as title, heading, paragraph and code, which makes the four
    // paragraphs counted below.
    const QByteArray bytes =
        DocumentExportService::generateDocx("# " + hostile + "\n" + hostile + "\n```\n" + hostile, hostile);
    const QString path = save(bytes);
    // zipinfo -1 prints bare names in archive order, so this checks the sequence of the parts as
    // well as their presence.
    EXPECT_EQ(run("zipinfo", {"-1", path}).split('\n', Qt::SkipEmptyParts),
              QStringList({"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/styles.xml",
                           "word/document.xml"}));
    // Equal input, equal bytes: no time stamp of the moment is stored.
    EXPECT_EQ(DocumentExportService::generateDocx("# x", "t"), DocumentExportService::generateDocx("# x", "t"));

    const QJsonObject doc = QJsonDocument::fromJson(run("/usr/bin/python3", {"-c", kReader, path}).toUtf8()).object();
    const QJsonArray paragraphs = doc["paragraphs"].toArray();
    ASSERT_EQ(paragraphs.size(), 4);
    // The first run must equal the entire string, so the text has to survive unescaping and must
    // not be split into several runs.
    for (const auto p : paragraphs) EXPECT_EQ(p.toObject()["runs"].toArray()[0].toArray()[0].toString(), hostile);

    const QString xml = DocumentExportService::_buildDocxDocumentXml(hostile, "");
    EXPECT_TRUE(xml.contains("<w:t>a &amp; b &lt; c &gt; d &quot; e &apos; f</w:t>"));
    // An ampersand is escaped even where it already begins an entity. Escaping twice therefore
    // changes the text, and each string must pass through exactly once.
    EXPECT_EQ(DocumentExportService::_xmlEscape("&apos;"), "&amp;apos;");
}

// The flags after the text are bold, italic and code, in that order. Markers are removed when they
// close; an unclosed "**" stays in the plain text. Inside backticks nothing else is parsed, so
// `**x**` is one code token with its asterisks. Empty input gives no token, not an empty one.
TEST(Playground_DocxRuns, InlineTokens) {
    using T = _InlineToken;
    const struct {
        const char* text;
        QList<_InlineToken> tokens;
    } cases[] = {
        {"", {}},
        {"plain", {T{"plain"}}},
        {"a **b** c", {T{"a "}, T{"b", true}, T{" c"}}},
        {"*i*`c`", {T{"i", false, true}, T{"c", false, false, true}}},
        {"** not closed", {T{"** not closed"}}},
        {"`**x**`", {T{"**x**", false, false, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DocumentExportService::_tokenizeMarkdownInline(c.text), c.tokens);
    }
}
