/*
 * Turns a Markdown answer into a PDF or a Word document, and decides whether an answer is worth
 * exporting, what title it gets and which folder to offer. The PDF path builds one HTML page,
 * prints it with an installed browser and falls back to Qt's own PDF writer, then to the raw HTML.
 * The DOCX path walks the same Markdown line by line, writes WordprocessingML by hand and zips it
 * with the fixed parts a Word package needs. Both walkers share the list marker patterns below, so
 * a change there alters both formats. Opening files and links goes through one process-wide set of
 * hooks, with xdg-open used where no hook is set.
 */
#include "mcp_ui_core/services/document_export_service.h"

#include "mcp_core/mcp/child_process.h"
#include "mcp_core/utils/logging.h"
#include "mcp_core/utils/zip_archive.h"

#include <QBuffer>
#include <QDir>
#include <QEvent>
#include <QPainter>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>

#include <unistd.h>

namespace mcp_ui_core {

namespace {

// The one shared set of hooks, built on first use. current() hands out a reference to it, so a
// later install() or reset() shows through references that callers already hold.
DocumentExportHooks& hookSlot() {
    static DocumentExportHooks hooks;
    return hooks;
}

// Expects a trimmed line. The marker must be followed by whitespace, so "- item" is a bullet while
// "**Bold** text" and "---" are not; a lone "-" also stays a paragraph.
const QRegularExpression& bulletMarker() {
    static const QRegularExpression re(QStringLiteral("^[\\*\\-]\\s+"));
    return re;
}

// Expects a trimmed line. "12. Ship" matches with a length of 4, which the DOCX writer uses to cut
// the marker off; "1.5 GB" and "1) Ship" do not match.
const QRegularExpression& numberMarker() {
    static const QRegularExpression re(QStringLiteral("^\\d+\\.\\s+"));
    return re;
}

// Pads to two digits with a zero, so 7 gives "07". Wider values are not cut.
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// The style sheet of the print page, one rule a line.
constexpr const char* kPrintCss[] = {
    "@page { size: A4; margin: 18mm 16mm 18mm 16mm; }",
    "body { font-family: 'Segoe UI', -apple-system, Roboto, Helvetica, Arial, sans-serif; font-size: 10.5pt; "
    "line-height: 1.55; color: #1e293b; margin: 0; padding: 0; }",
    ".header-banner { border-bottom: 2.5px solid #ea580c; padding-bottom: 8px; margin-bottom: 20px; display: flex; "
    "justify-content: space-between; align-items: flex-end; }",
    ".header-title { font-size: 15pt; font-weight: 700; color: #ea580c; }",
    ".header-meta { font-size: 9pt; color: #64748b; }",
    "h1 { font-size: 17pt; color: #0f172a; border-bottom: 1.5px solid #cbd5e1; padding-bottom: 4px; margin-top: 22px; "
    "margin-bottom: 10px; }",
    "h2 { font-size: 13.5pt; color: #0d9488; margin-top: 18px; margin-bottom: 8px; }",
    "h3 { font-size: 11.5pt; color: #334155; margin-top: 14px; margin-bottom: 6px; }",
    "p { margin: 6px 0 10px 0; }",
    "ul, ol { margin: 6px 0 12px 20px; padding: 0; }",
    "li { margin-bottom: 4px; }",
    "pre { background: #f8fafc; border: 1px solid #e2e8f0; border-left: 4px solid #ea580c; border-radius: 4px; "
    "padding: 10px 12px; font-family: 'Consolas', 'Courier New', monospace; font-size: 9pt; line-height: 1.4; "
    "overflow-x: auto; page-break-inside: avoid; }",
    "code { font-family: 'Consolas', monospace; background: #f1f5f9; color: #b91c1c; padding: 1px 4px; "
    "border-radius: 3px; font-size: 9.5pt; }",
    "pre code { background: transparent; color: #1e293b; padding: 0; }",
    ".footer { margin-top: 32px; border-top: 1px solid #e2e8f0; padding-top: 8px; font-size: 8.5pt; color: #94a3b8; "
    "text-align: center; }",
};

// Entries with a backslash are full paths that count only when the file exists. The bare names at
// the end are kept unchecked, which is why they come after the paths.
const char* const kWindowsBrowsers[] = {
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
    "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
    "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
    "msedge.exe",
    "chrome.exe",
};

// Looked up on the PATH in this order. The order is a preference, because the PDF export runs just
// the first candidate found.
const char* const kLinuxBrowsers[] = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
                                      "microsoft-edge"};

// Tests the signature at the start of the data. It decides whether the browser's output is
// accepted and whether Qt's output may be returned as a PDF.
bool isPdf(const QByteArray& bytes) { return bytes.startsWith("%PDF-"); }

} // namespace

// ---------------------------------------------------------------- hooks

const DocumentExportHooks& DocumentExportHooks::current() { return hookSlot(); }
// Replaces the whole set, so a hook left empty in the argument is empty afterwards even if it was
// set before.
void DocumentExportHooks::install(DocumentExportHooks hooks) { hookSlot() = std::move(hooks); }
// Goes back to a default-constructed set. Callers test a hook before they use it, so an empty one
// leads to their built-in behaviour.
void DocumentExportHooks::reset() { hookSlot() = DocumentExportHooks{}; }

// ---------------------------------------------------------------- print page

QString DocumentExportService::_htmlEscape(const QString& text) {
    // The ampersand has to be replaced first. Done later, it would hit the entities just written,
    // and "<" would end as "&amp;lt;".
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

QString DocumentExportService::_formatInlineHtml(const QString& text) {
    static const QRegularExpression strong(QStringLiteral("\\*\\*([^\\*]+)\\*\\*"));
    static const QRegularExpression em(QStringLiteral("\\*([^\\*]+)\\*"));
    static const QRegularExpression code(QStringLiteral("`([^`]+)`"));
    // Escaping comes before the tags are added, otherwise the tags themselves would be escaped.
    // None of the escapes touches an asterisk or a backquote, so the patterns still find their
    // marks.
    QString out = _htmlEscape(text);
    // Bold must be handled before italic. On "**a**" the italic pattern would match the inner
    // "*a*" and leave "*<em>a</em>*" behind.
    out.replace(strong, QStringLiteral("<strong>\\1</strong>"));
    out.replace(em, QStringLiteral("<em>\\1</em>"));
    out.replace(code, QStringLiteral("<code>\\1</code>"));
    return out;
}

QString DocumentExportService::_markdownToPrintHtml(const QString& markdown, const QString& title,
                                                    std::optional<QDateTime> now) {
    QString body;
    auto write = [&body](const QString& piece) {
        body += piece;
        body += QLatin1Char('\n');
    };
    // What is open in the body so far. At most one of the three is true between lines: a fence
    // closes both lists before it opens, and a line of one list kind closes the other.
    bool inBullets = false;
    bool inNumbers = false;
    bool inCode = false;

    const QStringList lines = markdown.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        // Tested before the code branch, because the same marker opens and closes a block.
        // Whatever follows the backquotes, such as a language name, is dropped.
        if (trimmed.startsWith(QLatin1String("```"))) {
            if (inCode) {
                write(QStringLiteral("</code></pre>"));
                inCode = false;
            } else {
                // An open list is ended first, so that the code block stands beside the list and
                // not inside it.
                if (inBullets) write(QStringLiteral("</ul>"));
                if (inNumbers) write(QStringLiteral("</ol>"));
                inBullets = inNumbers = false;
                write(QStringLiteral("<pre><code>"));
                inCode = true;
            }
            continue;
        }
        if (inCode) {
            // Takes the untrimmed line to keep its indentation, and only escapes it, so asterisks
            // in code stay as they are.
            write(_htmlEscape(line));
            continue;
        }
        const bool isBullet = bulletMarker().match(trimmed).hasMatch();
        const bool isNumbered = numberMarker().match(trimmed).hasMatch();
        // Lists are closed before the line itself is written. After "- a", the line "1. b" first
        // writes the end of the bullet list and then opens a numbered one.
        if (inBullets && !isBullet) {
            write(QStringLiteral("</ul>"));
            inBullets = false;
        }
        if (inNumbers && !isNumbered) {
            write(QStringLiteral("</ol>"));
            inNumbers = false;
        }
        // Stands after the closing steps on purpose: a blank line writes nothing itself but does
        // end an open list.
        if (trimmed.isEmpty()) continue;

        // Cuts the hashes and the one space after them: "## Plan" at level 2 drops 3 characters
        // and leaves "Plan".
        auto heading = [&](int level) {
            write(QStringLiteral("<h%1>").arg(level) + _formatInlineHtml(trimmed.mid(level + 1)) +
                  QStringLiteral("</h%1>").arg(level));
        };
        // The space in each prefix keeps the levels apart, since "## x" does not start with "# ".
        // "#tag" and lines with five hashes match none of them and become paragraphs.
        if (trimmed.startsWith(QLatin1String("# "))) heading(1);
        else if (trimmed.startsWith(QLatin1String("## "))) heading(2);
        else if (trimmed.startsWith(QLatin1String("### "))) heading(3);
        else if (trimmed.startsWith(QLatin1String("#### "))) heading(4);
        else if (isBullet) {
            // The list is opened by its first item and left open; the next line that is not a
            // bullet, a fence or the end of the text closes it.
            if (!inBullets) write(QStringLiteral("<ul>"));
            inBullets = true;
            write(QStringLiteral("<li>") + _formatInlineHtml(QString(trimmed).remove(bulletMarker())) +
                  QStringLiteral("</li>"));
        } else if (isNumbered) {
            if (!inNumbers) write(QStringLiteral("<ol>"));
            inNumbers = true;
            write(QStringLiteral("<li>") + _formatInlineHtml(QString(trimmed).remove(numberMarker())) +
                  QStringLiteral("</li>"));
        } else {
            write(QStringLiteral("<p>") + _formatInlineHtml(trimmed) + QStringLiteral("</p>"));
        }
    }
    // Text may end inside a block or list. Closing what is still open keeps the footer from
    // landing inside it.
    if (inCode) write(QStringLiteral("</code></pre>"));
    if (inBullets) write(QStringLiteral("</ul>"));
    if (inNumbers) write(QStringLiteral("</ol>"));

    // A caller can pass a fixed time to get the same page again; without one the current local
    // time is used.
    const QDateTime at = now.value_or(QDateTime::currentDateTime());
    const QDate date = at.date();
    const QTime time = at.time();
    // Built by hand so that it does not depend on the locale, for instance "2024-03-07 09:05".
    const QString generated = QString::number(date.year()) + QLatin1Char('-') + twoDigits(date.month()) +
                              QLatin1Char('-') + twoDigits(date.day()) + QLatin1Char(' ') + twoDigits(time.hour()) +
                              QLatin1Char(':') + twoDigits(time.minute());

    QString page;
    page += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\">\n");
    page += QStringLiteral("    <title>") + _htmlEscape(title) + QStringLiteral("</title>\n    <style>\n");
    for (const char* rule : kPrintCss) page += QStringLiteral("      ") + QString::fromUtf8(rule) + QLatin1Char('\n');
    page += QStringLiteral("    </style>\n  </head>\n  <body>\n    <div class=\"header-banner\">\n");
    page += QStringLiteral("      <span class=\"header-title\">Norbrel Coder \u2022 Technical Report</span>\n");
    page += QStringLiteral("      <span class=\"header-meta\">Generated: ") + generated + QStringLiteral("</span>\n");
    page += QStringLiteral("    </div>\n");
    // The body goes in as it is, because each piece was escaped when it was written. Escaping it
    // here would show the tags as text.
    page += body;
    page += QStringLiteral("    <div class=\"footer\">Generated by Norbrel Coder Autonomous Engineering Agent</div>\n");
    page += QStringLiteral("  </body>\n</html>\n");
    return page;
}

// ---------------------------------------------------------------- PDF

QStringList DocumentExportService::_browserCandidates() {
    // Browsers found on the PATH come first, then the Windows entries. Since bare names are added
    // without a check, being in the result does not prove that a program can be started.
    QStringList out;
    for (const char* name : kLinuxBrowsers) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty()) out << found;
    }
    for (const char* path : kWindowsBrowsers) {
        const QString candidate = QString::fromLatin1(path);
        if (!candidate.contains(QLatin1Char('\\')) || QFileInfo::exists(candidate)) out << candidate;
    }
    return out;
}

// Fallback renderer that needs no other program. It lays the page out with Qt's rich text, which
// supports a subset of CSS, so the result can look plainer than the browser's. Returns nothing
// when the buffer cannot be opened.
QByteArray DocumentExportService::_renderPdfWithQt(const QString& html) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    {
        // The writer lives in an inner scope so that painter and writer are destroyed, and the PDF
        // is finished, before the buffer is closed and the bytes are returned.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Left, top, right, bottom: the same 18 mm and 16 mm as the @page rule in the style sheet.
        // Change both together, or the two renderers give different pages.
        writer.setPageMargins(QMarginsF(16, 18, 16, 18), QPageLayout::Millimeter);
        // Sets the pixel unit for the layout below. At 96 dots an inch the 178 mm between the side
        // margins come to about 673 pixels.
        writer.setResolution(96);
        writer.setCreator(QStringLiteral("Norbrel"));
        // Laid out on the page's own printable area and drawn page by page, so
        // the page's margins are the only ones and no page numbers are added.
        const QRectF area = writer.pageLayout().paintRectPixels(writer.resolution());
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setHtml(html);
        // Giving the document a page size is what makes it break into pages; pageCount() below
        // depends on it.
        document.setPageSize(area.size());
        QPainter painter(&writer);
        const int pages = document.pageCount();
        for (int page = 0; page < pages; ++page) {
            // The writer starts with its first page already open, so a new one is asked for only
            // from the second on.
            if (page > 0) writer.newPage();
            painter.save();
            // The document is one tall strip with its pages stacked. For page index 2 and a height
            // of 986 the strip moves up by 1972, and the rectangle passed below limits drawing to
            // 1972 through 2958. Save and restore keep the shifts from adding up.
            painter.translate(0, -page * area.height());
            document.drawContents(&painter, QRectF(0, page * area.height(), area.width(), area.height()));
            painter.restore();
        }
    }
    buffer.close();
    return bytes;
}

// Tries the browser, then Qt, then returns the HTML itself as UTF-8, so a caller must not take for
// granted that the bytes are a PDF. The texts are taken by value because the coroutine suspends
// and must own them until it resumes. The time limit covers the browser run alone.
QCoro::Task<QByteArray> DocumentExportService::generatePdfBytes(QString markdown, QString title,
                                                                std::chrono::milliseconds printLimit) {
    const QString html = _markdownToPrintHtml(markdown, title);
    QByteArray printed;
    // Everything up to the catch is optional work: each failed step just leaves the result empty,
    // and the fallback after the block takes over.
    try {
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/norbrel_export_XXXXXX"));
        // Printed or not, the folder goes: it holds the browser's profile too,
        // and the page lives on in the PDF either way.
        folder.setAutoRemove(true);
        if (folder.isValid()) {
            const QString htmlPath = folder.filePath(QStringLiteral("report.html"));
            const QString pdfPath = folder.filePath(QStringLiteral("report.pdf"));
            QFile htmlFile(htmlPath);
            if (htmlFile.open(QIODevice::WriteOnly | QIODevice::Truncate) && htmlFile.write(html.toUtf8()) >= 0) {
                // Closing flushes the page to disk, which has to happen before another process
                // reads it.
                htmlFile.close();
                const QStringList candidates = _browserCandidates();
                if (!candidates.isEmpty()) {
                    // The profile folder inside the temporary folder keeps this run apart from a
                    // browser the user already has open; with a shared profile Chromium may hand
                    // the request over to the running instance.
                    QStringList arguments = {
                        QStringLiteral("--headless"),
                        QStringLiteral("--disable-gpu"),
                        QStringLiteral("--no-pdf-header-footer"),
                        QStringLiteral("--run-all-compositor-stages-before-draw"),
                        QStringLiteral("--print-to-pdf=") + pdfPath,
                        QStringLiteral("--user-data-dir=") + folder.filePath(QStringLiteral("profile"))};
                    // The browser refuses to start as root inside its sandbox.
                    if (::geteuid() == 0) arguments << QStringLiteral("--no-sandbox");
                    // The page to print is the one argument that is not a switch, added after the
                    // optional ones.
                    arguments << htmlPath;
                    mcp_core::ProcessRunOptions options;
                    options.workingDirectory = folder.path();
                    options.timeout = printLimit;
                    // Just the first candidate is tried. If it does not succeed, Qt renders the
                    // page and the remaining candidates are not run.
                    auto run = mcp_core::runProcess(candidates.first(), arguments, options);
                    const mcp_core::ProcessRunResult result = co_await std::move(run);
                    if (result.succeeded()) {
                        QFile pdf(pdfPath);
                        // A successful exit is not taken as proof of output: the file must exist
                        // with some content, since size() is 0 for a missing file, and must begin
                        // like a PDF.
                        if (pdf.size() > 0 && pdf.open(QIODevice::ReadOnly)) {
                            const QByteArray bytes = pdf.readAll();
                            if (isPdf(bytes)) printed = bytes;
                        }
                    } else if (result.timedOut) {
                        // Dividing by 1000.0 keeps fractions, so a limit of 1500 ms is logged as
                        // 1.5 s. Other failed runs fall through to Qt without a message.
                        mcp_core::logging::FilteredLog{}.warning(
                            QStringLiteral("[DocumentExportService] The browser did not print "
                                           "within %1 s; Qt renders the page")
                                .arg(printLimit.count() / 1000.0));
                    }
                }
            }
        }
    } catch (const std::exception&) {
        // An exception counts as a failed print; an empty result sends the code below to Qt.
        printed.clear();
    }
    if (!printed.isEmpty()) co_return printed;
    const QByteArray rendered = _renderPdfWithQt(html);
    co_return isPdf(rendered) ? rendered : html.toUtf8();
}

// ---------------------------------------------------------------- DOCX

QString DocumentExportService::_xmlEscape(const QString& text) {
    // Same order rule as the HTML version, ampersand first. The apostrophe is escaped as well, so
    // the result also fits in a single-quoted attribute.
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return out;
}

// Splits a line into plain, bold, italic and code pieces in reading order, without their marks.
// "Use **x** now" gives "Use ", bold "x" and " now". Marks without a partner match nothing and
// stay in the plain text; empty input gives an empty list.
QList<_InlineToken> DocumentExportService::_tokenizeMarkdownInline(const QString& text) {
    // Bold stands before italic in the alternatives, so a double asterisk is tried as bold first.
    // The content may not contain the mark itself, hence styles do not nest.
    static const QRegularExpression pattern(QStringLiteral("\\*\\*[^\\*]+\\*\\*|\\*[^\\*]+\\*|`[^`]+`"));
    QList<_InlineToken> tokens;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Plain text between the previous match and this one. The test avoids empty pieces when
        // two matches touch.
        if (match.capturedStart() > last) tokens.append({text.mid(last, match.capturedStart() - last)});
        const QString whole = match.captured();
        // Two marks are cut from each end for bold, one for the others: "**x**" has 5 characters
        // and keeps 1. What is neither bold nor italic must be code, the third alternative.
        if (whole.size() >= 4 && whole.startsWith(QLatin1String("**")) && whole.endsWith(QLatin1String("**")))
            tokens.append({whole.mid(2, whole.size() - 4), true, false, false});
        else if (whole.startsWith(QLatin1Char('*')) && whole.endsWith(QLatin1Char('*')))
            tokens.append({whole.mid(1, whole.size() - 2), false, true, false});
        else tokens.append({whole.mid(1, whole.size() - 2), false, false, true});
        last = match.capturedEnd();
    }
    // The text after the last match, or the whole line when nothing matched.
    if (last < text.size()) tokens.append({text.mid(last)});
    return tokens;
}

// Adds one run for each piece to a paragraph the caller has already opened and will close.
// Escaping happens here, so the text must come in raw.
void DocumentExportService::_appendFormattedDocxRuns(QString& buffer, const QString& text) {
    for (const _InlineToken& token : _tokenizeMarkdownInline(text)) {
        buffer += QStringLiteral("      <w:r>");
        if (token.bold) buffer += QStringLiteral("<w:rPr><w:b/></w:rPr>");
        else if (token.italic) buffer += QStringLiteral("<w:rPr><w:i/></w:rPr>");
        else if (token.code)
            // The schema's order of run properties: fonts, colour, shading.
            buffer += QStringLiteral(
                "<w:rPr><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/>"
                "<w:color w:val=\"EA580C\"/>"
                "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F1F5F9\"/></w:rPr>");
        // Pieces often start or end with a space, as in "Use ". Without the preserve attribute
        // Word may drop it and join the words.
        buffer +=
            QStringLiteral("<w:t xml:space=\"preserve\">") + _xmlEscape(token.text) + QStringLiteral("</w:t></w:r>\n");
    }
}

namespace {

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Leaves the paragraph open. The caller adds its runs and then kParagraphEnd. The style must be an
// id that stylesXml() defines, or Word shows the paragraph in the default style.
QString styledParagraphStart(const QString& style) {
    return QStringLiteral("    <w:p>\n      <w:pPr><w:pStyle w:val=\"") + style + QStringLiteral("\"/></w:pPr>\n");
}

// Takes text that is already escaped; passing raw text with an ampersand would break the whole
// document part.
QString plainRun(const QString& escaped) {
    return QStringLiteral("      <w:r><w:t>") + escaped + QStringLiteral("</w:t></w:r>\n");
}

const QString kParagraphEnd = QStringLiteral("    </w:p>\n");

// Tells the reader the type of each part: the two defaults go by file extension, the overrides by
// exact part name. The names must match the entries in generateDocx(), and a new part with its own
// type needs an override here.
QByteArray contentTypesXml() {
    return QByteArray(kXmlDeclaration) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
           "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
           "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
           "  <Override PartName=\"/word/document.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
           "  <Override PartName=\"/word/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>\n"
           "</Types>\n";
}

// A list with a single link. Ids need to be unique only within one relationships part, so both
// parts built here can use rId1. The target is relative to the folder of the part that owns the
// link.
QByteArray relationshipsXml(const char* type, const char* target) {
    return QByteArray(kXmlDeclaration) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
           "  <Relationship Id=\"rId1\" Type=\"" +
           type + "\" Target=\"" + target + "\"/>\n</Relationships>\n";
}

// Defines the style ids the document body refers to. Sizes are in half points and spacing in
// twentieths of a point: size 22 is 11 pt, and 160 after a paragraph is 8 pt.
QByteArray stylesXml() {
    QByteArray out(kXmlDeclaration);
    out += QByteArray("<w:styles xmlns:w=\"") + kWordNs + "\" xmlns:r=\"" + kRelNs + "\">\n";
    out +=
        "  <w:docDefaults>\n"
        "    <w:rPrDefault>\n"
        "      <w:rPr>\n"
        "        <w:rFonts w:ascii=\"Segoe UI\" w:hAnsi=\"Segoe UI\" w:cs=\"Segoe UI\"/>\n"
        "        <w:color w:val=\"2C3E50\"/>\n"
        "        <w:sz w:val=\"22\"/>\n"
        "      </w:rPr>\n"
        "    </w:rPrDefault>\n"
        "    <w:pPrDefault>\n"
        "      <w:pPr>\n"
        "        <w:spacing w:after=\"160\" w:line=\"276\" w:lineRule=\"auto\"/>\n"
        "      </w:pPr>\n"
        "    </w:pPrDefault>\n"
        "  </w:docDefaults>\n"
        "  <w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">\n"
        "    <w:name w:val=\"Normal\"/>\n"
        "    <w:qFormat/>\n"
        "  </w:style>\n";
    // Numbers are held as strings because they go straight into the XML.
    struct Heading {
        const char* id;
        const char* name;
        const char* before;
        const char* after;
        const char* color;
        const char* size;
    };
    // Heading 1 comes out at 17 pt with 18 pt above and 7 pt below. There is no fourth level; the
    // body writer maps "####" to Heading3.
    for (const Heading& h : {Heading{"Heading1", "heading 1", "360", "140", "EA580C", "34"},
                             Heading{"Heading2", "heading 2", "260", "100", "0D9488", "28"},
                             Heading{"Heading3", "heading 3", "200", "80", "1E293B", "24"}}) {
        // The id is what paragraphs refer to, while the name written next is the one Word uses to
        // recognise its built-in headings.
        out += QByteArray("  <w:style w:type=\"paragraph\" w:styleId=\"") + h.id + "\">\n";
        out += QByteArray("    <w:name w:val=\"") + h.name + "\"/>\n";
        out +=
            "    <w:basedOn w:val=\"Normal\"/>\n"
            "    <w:next w:val=\"Normal\"/>\n"
            "    <w:uiPriority w:val=\"9\"/>\n"
            "    <w:qFormat/>\n"
            "    <w:pPr>\n";
        out += QByteArray("      <w:spacing w:before=\"") + h.before + "\" w:after=\"" + h.after + "\"/>\n";
        out +=
            "    </w:pPr>\n"
            "    <w:rPr>\n"
            "      <w:rFonts w:ascii=\"Segoe UI Semibold\" w:hAnsi=\"Segoe UI Semibold\"/>\n"
            "      <w:b/>\n";
        out += QByteArray("      <w:color w:val=\"") + h.color + "\"/>\n";
        out += QByteArray("      <w:sz w:val=\"") + h.size + "\"/>\n";
        out +=
            "    </w:rPr>\n"
            "  </w:style>\n";
    }
    // List items are indented by 540 twentieths, which is 27 pt. Code paragraphs use single line
    // spacing, 9.5 pt type and a shaded background.
    out +=
        "  <w:style w:type=\"paragraph\" w:styleId=\"ListBullet\">\n"
        "    <w:name w:val=\"List Bullet\"/>\n"
        "    <w:basedOn w:val=\"Normal\"/>\n"
        "    <w:uiPriority w:val=\"10\"/>\n"
        "    <w:qFormat/>\n"
        "    <w:pPr>\n"
        "      <w:spacing w:after=\"100\"/>\n"
        "      <w:ind w:left=\"540\"/>\n"
        "    </w:pPr>\n"
        "  </w:style>\n"
        "  <w:style w:type=\"paragraph\" w:styleId=\"CodeBlock\">\n"
        "    <w:name w:val=\"Code Block\"/>\n"
        "    <w:basedOn w:val=\"Normal\"/>\n"
        "    <w:uiPriority w:val=\"11\"/>\n"
        "    <w:pPr>\n"
        "      <w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F1F5F9\"/>\n"
        "      <w:spacing w:before=\"60\" w:after=\"60\" w:line=\"240\" w:lineRule=\"auto\"/>\n"
        "      <w:ind w:left=\"400\" w:right=\"400\"/>\n"
        "    </w:pPr>\n"
        "    <w:rPr>\n"
        "      <w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/>\n"
        "      <w:color w:val=\"0F172A\"/>\n"
        "      <w:sz w:val=\"19\"/>\n"
        "    </w:rPr>\n"
        "  </w:style>\n"
        "</w:styles>\n";
    return out;
}

} // namespace

// Writes the title as a first heading, then turns each remaining line into a paragraph of its own.
// Nothing stays open between lines, so unlike the HTML writer it needs no closing steps for lists
// or for a fence that never ends.
QString DocumentExportService::_buildDocxDocumentXml(const QString& title, const QString& markdown) {
    static const QRegularExpression leadingHashes(QStringLiteral("^#+\\s*"));
    QString xml = QString::fromLatin1(kXmlDeclaration);
    xml += QStringLiteral("<w:document xmlns:w=\"") + QLatin1String(kWordNs) + QStringLiteral("\"\n");
    xml += QStringLiteral("            xmlns:r=\"") + QLatin1String(kRelNs) + QStringLiteral("\"\n");
    xml += QStringLiteral("            xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">\n");
    xml += QStringLiteral("  <w:body>\n");
    xml += styledParagraphStart(QStringLiteral("Heading1")) + plainRun(_xmlEscape(title)) + kParagraphEnd;

    bool inCode = false;
    for (const QString& line : markdown.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("```"))) {
            // The fence line itself is not written; it only switches the mode for the lines after
            // it.
            inCode = !inCode;
            continue;
        }
        if (inCode) {
            // Uses the untrimmed line and preserves spaces, which keeps the indentation. As this
            // comes before the test for blank lines, empty lines inside code survive as empty
            // paragraphs.
            xml += styledParagraphStart(QStringLiteral("CodeBlock")) +
                   QStringLiteral("      <w:r><w:t xml:space=\"preserve\">") + _xmlEscape(line) +
                   QStringLiteral("</w:t></w:r>\n") + kParagraphEnd;
            continue;
        }
        if (trimmed.isEmpty()) continue;
        auto heading = [&](const QString& style, const QString& text) {
            xml += styledParagraphStart(style) + plainRun(_xmlEscape(text.trimmed())) + kParagraphEnd;
        };
        // Levels 3 and 4 share a style, and their prefixes differ in length, so the hashes are
        // removed by pattern there and by a fixed count for the first two.
        if (trimmed.startsWith(QLatin1String("# "))) heading(QStringLiteral("Heading1"), trimmed.mid(2));
        else if (trimmed.startsWith(QLatin1String("## "))) heading(QStringLiteral("Heading2"), trimmed.mid(3));
        else if (trimmed.startsWith(QLatin1String("### ")) || trimmed.startsWith(QLatin1String("#### ")))
            heading(QStringLiteral("Heading3"), QString(trimmed).remove(leadingHashes));
        else if (bulletMarker().match(trimmed).hasMatch()) {
            xml += styledParagraphStart(QStringLiteral("ListBullet"));
            _appendFormattedDocxRuns(xml, QString(trimmed).remove(bulletMarker()));
            xml += kParagraphEnd;
        } else if (const auto number = numberMarker().match(trimmed); number.hasMatch()) {
            // The number is written out as text, because the package defines no automatic
            // numbering. For "12. Ship" the digits are "12", and the text starts after the 4
            // matched characters. The dot is certain to be there since the pattern matched.
            const QString digits = trimmed.left(trimmed.indexOf(QLatin1Char('.')));
            xml += styledParagraphStart(QStringLiteral("ListBullet"));
            xml += QStringLiteral("      <w:r><w:rPr><w:b/></w:rPr><w:t>") + _xmlEscape(digits + QStringLiteral(". ")) +
                   QStringLiteral("</w:t></w:r>\n");
            _appendFormattedDocxRuns(xml, trimmed.mid(number.capturedLength()));
            xml += kParagraphEnd;
        } else {
            xml += styledParagraphStart(QStringLiteral("Normal"));
            _appendFormattedDocxRuns(xml, trimmed);
            xml += kParagraphEnd;
        }
    }

    // The section properties must be the last element of the body. The page is A4, 11906 by 16838
    // twentieths of a point, with margins of 1440, which is one inch.
    xml += QStringLiteral(
        "    <w:sectPr>\n"
        "      <w:pgSz w:w=\"11906\" w:h=\"16838\"/>\n"
        "      <w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\"/>\n"
        "    </w:sectPr>\n"
        "  </w:body>\n"
        "</w:document>\n");
    return xml;
}

QByteArray DocumentExportService::generateDocx(const QString& markdown, const QString& title) {
    // Each part needs its fixed name and folder, as the content types and the two relationship
    // parts point to them: the root one leads to the document, and the document's own one leads to
    // the styles.
    return mcp_core::zipArchive(
        {
            {QStringLiteral("[Content_Types].xml"), contentTypesXml()},
            {QStringLiteral("_rels/.rels"),
             relationshipsXml("http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
                              "word/document.xml")},
            {QStringLiteral("word/_rels/document.xml.rels"),
             relationshipsXml("http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
                              "styles.xml")},
            {QStringLiteral("word/styles.xml"), stylesXml()},
            {QStringLiteral("word/document.xml"), _buildDocxDocumentXml(title, markdown).toUtf8()},
        },
        std::nullopt, true);
}

// ---------------------------------------------------------------- export flow helpers

bool DocumentExportService::isExportableAnalysisOrPlan(const QString& answer, const std::optional<QString>& mode) {
    // Counts characters after trimming, so padding with blank lines does not help a short answer;
    // 59 characters are refused and 60 go on to the tests below.
    if (answer.trimmed().size() < 60) return false;
    static const QRegularExpression headings(QStringLiteral("(^|\\n)#{1,4}\\s+"), QRegularExpression::MultilineOption);
    // Needs a capital letter after the number, so "1. Check logs" counts as a section and "1.
    // check logs" does not.
    static const QRegularExpression sections(QStringLiteral("(^|\\n)\\d+\\.\\s+[A-Z]"),
                                             QRegularExpression::MultilineOption);
    // Must be in lower case, because they are looked up in the lowered answer. They match as parts
    // of words, so "architect" also covers "architecture".
    static const QStringList keywords = {
        QStringLiteral("plan"),          QStringLiteral("analysis"),  QStringLiteral("architect"),
        QStringLiteral("root cause"),    QStringLiteral("recommend"), QStringLiteral("overview"),
        QStringLiteral("investigation"), QStringLiteral("summary"),   QStringLiteral("checklist"),
        QStringLiteral("benchmark"),     QStringLiteral("strategy"),  QStringLiteral("task")};
    const bool hasHeadings = headings.match(answer).hasMatch();
    const bool hasSections = sections.match(answer).hasMatch();
    const QString lower = answer.toLower();
    bool hasKeyword = false;
    for (const QString& keyword : keywords) hasKeyword = hasKeyword || lower.contains(keyword);
    const bool planMode = mode && (*mode == QLatin1String("/plan") || *mode == QLatin1String("/ask"));
    // In these two modes one sign is enough. Elsewhere an answer needs structure and a keyword: a
    // text with headings but no keyword is accepted here and refused by the last line.
    if (planMode) return hasHeadings || hasSections || hasKeyword;
    return (hasHeadings || hasSections) && hasKeyword;
}

// Takes the first line that looks like a heading or a numbered section and strips its marker and
// inline marks. "## **Root cause**" gives "Root cause" and "1. Fix login" gives "Fix login"; lines
// before it are skipped.
QString DocumentExportService::_extractDocumentTitle(const QString& markdown) {
    static const QRegularExpression numbered(QStringLiteral("^\\d+\\.\\s+[A-Za-z]"));
    static const QRegularExpression hashes(QStringLiteral("^#+\\s*"));
    static const QRegularExpression number(QStringLiteral("^\\d+\\.\\s*"));
    static const QRegularExpression marks(QStringLiteral("[\\*`_]"));
    for (const QString& line : markdown.split(QLatin1Char('\n'))) {
        QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('#'))) trimmed.remove(hashes);
        else if (numbered.match(trimmed).hasMatch()) trimmed.remove(number);
        else continue;
        return trimmed.remove(marks).trimmed();
    }
    // Reached when no line qualifies, which includes empty input.
    return QStringLiteral("Analysis & Implementation Plan");
}

// Picks the first folder that exists: the workspace, then Documents or Downloads under the user
// profile, then the current directory. An empty or vanished workspace path is passed over.
QString DocumentExportService::_resolveDefaultDirectory(const QString& workspaceDirectory) {
    if (!workspaceDirectory.isEmpty() && QFileInfo(workspaceDirectory).isDir()) return workspaceDirectory;
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (qEnvironmentVariableIsSet("USERPROFILE")) {
        for (const char* sub : {"Documents", "Downloads"}) {
            const QString candidate = QDir(profile).filePath(QString::fromLatin1(sub));
            if (QFileInfo(candidate).isDir()) return candidate;
        }
    }
    return QDir::currentPath();
}

void DocumentExportService::_openExportedFile(const QString& path) {
    // A hook replaces the desktop call entirely.
    const auto& hooks = DocumentExportHooks::current();
    if (hooks.openFile) {
        hooks.openFile(path);
        return;
    }
    // Starts the opener without waiting for it, so the file may still be opening on return. The
    // path goes as a separate argument, so spaces in it need no quoting.
    QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

// ---------------------------------------------------------------- HTML preview

QCoro::Task<void> openHtmlInBrowserPlatform(QWidget* context, QString html) {
    // The widget may be destroyed while the coroutine waits for the browser to open. The guarded
    // pointer then turns null, whereas a plain one would dangle.
    QPointer<QWidget> guard(context);
    // The file is left in place after the call, because the browser may read it later and the
    // failure message tells the user it was saved.
    const QString path = QDir::tempPath() + QStringLiteral("/mcp_preview_") +
                         QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".html");
    QFile file(path);
    // Failing to write is reported by an exception, which reaches whoever awaits the task. Failing
    // to open the browser is milder and only leads to a message.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(html.toUtf8()) < 0)
        throw std::runtime_error(("Cannot write " + path + ": " + file.errorString()).toStdString());
    // Flushes the content before another program is asked to read the file.
    file.close();
    const QUrl url = QUrl::fromLocalFile(path);
    bool opened = false;
    if (const auto& hooks = DocumentExportHooks::current(); hooks.openUrl) {
        auto open = hooks.openUrl(url);
        opened = co_await std::move(open);
    } else {
        auto run = mcp_core::runProcess(QStringLiteral("xdg-open"), {url.toString()});
        opened = (co_await std::move(run)).succeeded();
    }
    // Runs after the wait, so the widget is checked again here; when it is gone there is no place
    // to show the message.
    if (!opened && guard) {
        if (const auto& hooks = DocumentExportHooks::current(); hooks.showSnack)
            hooks.showSnack(guard,
                            ExportSnack{QStringLiteral("Could not open browser. File saved to temp directory.")});
    }
}

} // namespace mcp_ui_core
