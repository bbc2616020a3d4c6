/*
 * Serves two PDF tools by turning JSON arguments into laid-out blocks or one image and handing
 * those to the writer. executeTool picks a coroutine by tool name. That coroutine trims and clamps
 * the arguments, settles the page format and packs what is left into a closure for buildOnWorker.
 * The closure runs on a worker thread and yields either the document's bytes or an error text,
 * which the coroutine turns into a file result or an error result. Closures capture by value, so
 * the worker shares no variable with the suspended coroutine.
 */
#include "norbrel/mcp/servers/pdf_mcp_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/utils/output_conventions.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;

namespace {

using Json = mcp_core::Json;

// Two centimetres in points: 2 / 2.54 * 72 = 56.69.
constexpr double kFormatMarginCm2 = 56.69291338582677;

// Sizes are upright and in points, 72 to the inch: Letter's 8.5 by 11 inches give 612 by 792. The
// order matters, because _resolvePageFormat takes the entry at index 2, A4, as its fallback; a new
// format belongs at the end.
const std::vector<pdf::PageFormat>& pageFormats() {
    static const std::vector<pdf::PageFormat> formats = {
        {u"A2"_s, 1190.5511811023623, 1683.7795275590554, 0},
        {u"A3"_s, 841.8897637795275, 1190.551181102362, kFormatMarginCm2},
        {u"A4"_s, 595.275590551181, 841.8897637795275, kFormatMarginCm2},
        {u"A5"_s, 419.5275590551181, 595.275590551181, kFormatMarginCm2},
        {u"Letter"_s, 612, 792, 72},
        {u"Legal"_s, 612, 1008, 72},
        {u"Tabloid"_s, 792, 1224, 0},
    };
    return formats;
}

// The document's bytes, or the failure's text.
struct Outcome {
    // Meaningful only while error is empty; both tools test error first.
    QByteArray bytes;
    QString error;
};

// Builds on a worker: the layout of a long document must not hold up the event loop.
QCoro::Task<Outcome> buildOnWorker(std::function<QByteArray()> build) {
    // The closure is moved into the worker's own lambda, so it stays alive there whatever happens
    // to this coroutine's frame.
    auto future = QtConcurrent::run([build = std::move(build)] {
        try {
            return Outcome{build(), QString()};
        } catch (...) {
            // Every exception ends here as text, so awaiting the future gives an Outcome for a
            // failed build too and the callers need no try block.
            return Outcome{QByteArray(), mcp_core::errorText(std::current_exception())};
        }
    });
    co_return co_await future;
}

Json property(const char* type, const char* description) {
    Json p = Json::object();
    p["type"] = type;
    p["description"] = description;
    return p;
}

// The enum and default only describe the argument to the client. _createPdf and _generatePdf apply
// fallbacks of their own, so a changed default has to be changed there as well.
Json enumProperty(std::initializer_list<const char*> values, const char* fallback, const char* description) {
    Json p = Json::object();
    p["type"] = "string";
    p["enum"] = Json::array();
    for (const char* v : values) p["enum"].push_back(v);
    p["default"] = fallback;
    p["description"] = description;
    return p;
}

Json withDefault(const char* type, Json fallback, const char* description) {
    Json p = Json::object();
    p["type"] = type;
    p["default"] = std::move(fallback);
    p["description"] = description;
    return p;
}

// A missing argument and a blank one both become an empty string, which lets callers test for both
// with isEmpty().
QString trimmed(const std::optional<QString>& text) { return text ? mcp_core::trimWhitespace(*text) : QString(); }

// A number read as any JSON number, clamped; an infinite value clamps too.
std::optional<double> clampedNumber(const Json& arguments, std::string_view key, double lowest, double highest) {
    // Only a missing value gives nullopt, leaving the default to the caller. A value out of range
    // is pulled in rather than refused: with limits 25 and 100, 500 becomes 100 and 10 becomes 25.
    const std::optional<double> value = json::optionalReal(arguments, key);
    if (!value) return std::nullopt;
    return std::clamp(*value, lowest, highest);
}

} // namespace

QString PdfMcpServer::type() const { return u"pdf"_s; }
QString PdfMcpServer::displayName() const { return u"Pdf generator"_s; }
QString PdfMcpServer::description() const {
    return u"Create PDF files from text, HTML-like text, or PNG image (base64)."_s;
}
QString PdfMcpServer::iconName() const { return u"picture_as_pdf"_s; }

mcp_core::Json PdfMcpServer::initParamSchema() const {
    return Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}};
}

QString PdfMcpServer::defaultSystemPrompt() const {
    return u"Use create_pdf to generate a PDF from text, HTML text, or base64 PNG image. Set orientation "
           "(portrait/landscape), page size (A4/A3/A2), scaling (25-100), and optional file name."_s;
}

std::vector<McpToolDescriptor> PdfMcpServer::tools() const {
    Json create = Json::object();
    create["source"] = property("string", "Source content. For image sourceType, pass base64 PNG or data URI.");
    create["sourceType"] = enumProperty({"text", "html", "image_base64"}, "text", "Input source type.");
    create["orientation"] = enumProperty({"portrait", "landscape"}, "portrait", "Page orientation.");
    create["page"] = enumProperty({"A4", "A3", "A2"}, "A4", "Page format.");
    create["scaling"] = withDefault("integer", 100, "Scale percentage for rendered content (25-100).");
    create["fileName"] = property("string", "Optional output file name (without or with .pdf).");
    create["title"] = property("string", "Optional title rendered on top for text/html source.");
    Json createSchema = Json::object();
    createSchema["type"] = "object";
    createSchema["properties"] = std::move(create);
    // Only the source is required; each other argument has a fallback in _createPdf.
    createSchema["required"] = Json::array({"source"});

    Json generate = Json::object();
    generate["content"] = property("string", "Full HTML content to render as PDF.");
    generate["format"] = enumProperty({"A2", "A3", "A4", "A5", "Letter", "Legal", "Tabloid"}, "A4", "Page format.");
    generate["landscape"] = withDefault("boolean", false, "Use landscape orientation.");
    generate["printBackground"] = withDefault("boolean", true, "Hint to print backgrounds (visual only).");
    generate["scale"] = withDefault("number", 1.0, "Content scale factor (0.5\u20132.0).");
    Json generateSchema = Json::object();
    generateSchema["type"] = "object";
    generateSchema["properties"] = std::move(generate);
    generateSchema["required"] = Json::array({"content"});

    // The names have to equal the ones executeTool compares with, so a tool added here needs a
    // branch there too.
    return {
        {u"create_pdf"_s, u"Create a PDF from plain text, HTML text, or base64 PNG image source."_s,
         std::move(createSchema)},
        {u"generate_pdf"_s,
         u"Convert an HTML document to a PDF file. Preserves tables, headings, lists and paragraphs. Works on all "
         "platforms (Android, iOS, Windows, Linux, macOS)."_s,
         std::move(generateSchema)},
    };
}

// Both parameters are taken by value: the coroutine suspends while the document is built, and a
// reference could outlive what it refers to.
QCoro::Task<mcp_core::Json> PdfMcpServer::executeTool(QString toolName, Json arguments) {
    if (toolName == u"create_pdf"_s) {
        // The task sits in a local, so it lives in this coroutine's frame until the awaited work
        // is done.
        auto task = _createPdf(std::move(arguments));
        co_return co_await std::move(task);
    }
    if (toolName == u"generate_pdf"_s) {
        auto task = _generatePdf(std::move(arguments));
        co_return co_await std::move(task);
    }
    co_return output::unknownToolResult(toolName);
}

pdf::PageFormat PdfMcpServer::_resolvePageFormat(const QString& format, const QString& orientation) {
    const auto& formats = pageFormats();
    auto found = std::find_if(formats.begin(), formats.end(), [&](const auto& f) { return f.name == format; });
    // Index 2 is A4, the answer for an unknown name. The entry is copied, so turning it leaves the
    // shared table as it was.
    const pdf::PageFormat chosen = found == formats.end() ? formats[2] : *found;
    return orientation == u"landscape"_s ? chosen.landscape() : chosen;
}

QByteArray PdfMcpServer::_decodeBase64(const QString& text) {
    // In "data:image/png;base64,iVBO" the part after the last comma is "iVBO"; text without a
    // comma is used whole. The base64 alphabet has no comma, so this cannot cut into valid data.
    const qsizetype comma = text.lastIndexOf(u',');
    const QString part = comma >= 0 ? text.mid(comma + 1) : text;
    // With this option a character outside the alphabet fails the decoding instead of being
    // skipped, so a line break inside the data is refused as well.
    auto decoded = QByteArray::fromBase64Encoding(part.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Characters beyond Latin-1 cannot be base64; toLatin1 would turn them into "?".
    for (QChar c : part)
        if (c.unicode() > 0x7F) return {};
    // Failure and empty input look the same to the caller, which reports both as an invalid image.
    return decoded ? *decoded : QByteArray();
}

QString PdfMcpServer::_normalizePdfFileName(const std::optional<QString>& name) {
    // _createPdf trims the name first, so a name of blanks also ends up with this default.
    if (!name || name->isEmpty()) return u"generated_document.pdf"_s;
    // The ending is compared without regard to case: "Report.PDF" stays as it is, while "report"
    // becomes "report.pdf".
    if (name->toLower().endsWith(u".pdf"_s)) return *name;
    return *name + u".pdf"_s;
}

QStringList PdfMcpServer::_paragraphs(const QString& text) {
    QString normalized = text;
    // Windows line ends are folded first, since the scan below looks for two line feeds in a row.
    // "a\r\n\r\nb" becomes "a\n\nb" and gives the paragraphs "a" and "b".
    normalized.replace(u"\r\n"_s, u"\n"_s);
    QStringList paragraphs;
    const qsizetype n = normalized.size();
    qsizetype start = 0;
    qsizetype i = 0;
    // Adds the text from start up to `to`, trimmed, and drops it when nothing is left. It reads
    // start by reference, so start must be moved on only after the call.
    const auto take = [&](qsizetype to) {
        const QString piece = mcp_core::trimWhitespace(normalized.mid(start, to - start));
        if (!piece.isEmpty()) paragraphs << piece;
    };
    while (i < n) {
        // Only adjacent line feeds split. A line holding a space does not, so "a\n \nb" stays one
        // paragraph, and a single line feed stays inside its paragraph for the writer to break at.
        if (normalized[i] == u'\n' && i + 1 < n && normalized[i + 1] == u'\n') {
            take(i);
            while (i < n && normalized[i] == u'\n') ++i;
            // The whole run of line feeds has been skipped, so three or more split just once.
            start = i;
        } else {
            ++i;
        }
    }
    // The last paragraph has no blank line after it and is taken here.
    take(n);
    if (!paragraphs.isEmpty()) return paragraphs;
    // Reached when each piece was blank. split() returns at least one entry even for "", so the
    // result is never an empty list.
    for (const QString& line : normalized.split(u'\n')) paragraphs << mcp_core::trimWhitespace(line);
    return paragraphs;
}

QCoro::Task<mcp_core::Json> PdfMcpServer::_createPdf(Json arguments) {
    const QString source = trimmed(output::textArgument(arguments, "source"));
    if (source.isEmpty()) co_return output::errorResult(u"Parameter \"source\" is required."_s);
    const QString sourceType =
        mcp_core::trimWhitespace(output::textArgument(arguments, "sourceType").value_or(u"text"_s)).toLower();
    const QString orientation =
        mcp_core::trimWhitespace(output::textArgument(arguments, "orientation").value_or(u"portrait"_s)).toLower();
    // Format names are matched by case, so upper-casing lets "a4" find "A4".
    const QString page = mcp_core::trimWhitespace(output::textArgument(arguments, "page").value_or(u"A4"_s)).toUpper();
    // Clamped before the fraction is cut, so the result is a whole number from 25 to 100: 72.9
    // gives 72 and 300 gives 100.
    const double scaling = std::trunc(clampedNumber(arguments, "scaling", 25, 100).value_or(100));
    const double s = scaling / 100;
    const QString title = trimmed(output::textArgument(arguments, "title"));
    std::optional<QString> fileName = output::textArgument(arguments, "fileName");
    if (fileName) fileName = mcp_core::trimWhitespace(*fileName);
    const QString normalizedName = _normalizePdfFileName(fileName);
    const pdf::PageFormat format = _resolvePageFormat(page, orientation);

    std::function<QByteArray()> build;
    if (sourceType == u"image_base64"_s) {
        const QByteArray image = _decodeBase64(source);
        if (image.isEmpty()) co_return output::errorResult(u"Invalid base64 image source."_s);
        // The box uses the format's own margin, not kCreatePageMargin. Upright A4 at 100 leaves
        // 595.28 - 2 * 56.69 = 481.89 points, and at 50 half of that.
        const double boxWidth = (format.width - 2 * format.margin) * s;
        build = [format, image, boxWidth] {
            return pdf::writeImageDocument(format, kCreatePageMargin, image, boxWidth);
        };
    } else {
        // A sourceType other than "image_base64" and "html" is treated as plain text.
        const QString text = sourceType == u"html"_s ? _htmlToPlainText(source) : source;
        build = [format, text, title, s] {
            std::vector<pdf::Block> blocks;
            if (!title.isEmpty()) {
                blocks.emplace_back(pdf::TextBlock{title, 18 * s, true});
                // Text sizes and paragraph gaps follow the scaling, but this gap stays at 10
                // points. At 50 the title is 9 points, a paragraph 6 and the gap after it 3.
                blocks.emplace_back(pdf::GapBlock{10});
            }
            for (const QString& paragraph : _paragraphs(text)) {
                blocks.emplace_back(pdf::TextBlock{paragraph, 12 * s});
                blocks.emplace_back(pdf::GapBlock{6 * s});
            }
            return pdf::writeFlowingDocument(format, kCreatePageMargin, blocks);
        };
    }

    auto task = buildOnWorker(std::move(build));
    const Outcome outcome = co_await std::move(task);
    if (!outcome.error.isEmpty()) co_return output::errorResult(u"Failed to create PDF: "_s + outcome.error);
    output::OutputFile file;
    file.message = u"PDF created successfully."_s;
    file.fileName = normalizedName;
    file.mimeType = u"application/pdf"_s;
    file.bytes = outcome.bytes;
    co_return output::fileResult(file);
}

QCoro::Task<mcp_core::Json> PdfMcpServer::_generatePdf(Json arguments) {
    const QString content = trimmed(output::textArgument(arguments, "content"));
    if (content.isEmpty()) co_return output::errorResult(u"Parameter \"content\" is required."_s);
    // Case is kept here, unlike in _createPdf, because "Letter", "Legal" and "Tabloid" match only
    // as spelled in the table.
    const QString formatName = mcp_core::trimWhitespace(output::textArgument(arguments, "format").value_or(u"A4"_s));
    const bool landscape = output::boolArgument(arguments, "landscape").value_or(false);
    output::boolArgument(arguments, "printBackground"); // accepted; the layout always draws backgrounds
    const double scale = clampedNumber(arguments, "scale", 0.5, 2.0).value_or(1.0);
    const pdf::PageFormat format = _resolvePageFormat(formatName, landscape ? u"landscape"_s : u"portrait"_s);

    // The HTML is turned into blocks inside the closure, so that work also stays off the event
    // loop.
    auto task = buildOnWorker([format, content, scale] {
        return pdf::writeFlowingDocument(format, kGeneratePageMargin, _htmlToPdfBlocks(content, scale));
    });
    const Outcome outcome = co_await std::move(task);
    if (!outcome.error.isEmpty()) co_return output::errorResult(u"Failed to generate PDF: "_s + outcome.error);
    output::OutputFile file;
    file.message = u"PDF generated successfully."_s;
    file.mimeType = u"application/pdf"_s;
    file.bytes = outcome.bytes;
    co_return output::fileResult(file);
}

} // namespace norbrel
