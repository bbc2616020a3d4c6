#pragma once
// The built-in server "pdf": turns text, HTML reduced to text, or one PNG or
// JPEG image into a PDF (create_pdf), or lays out an HTML document of
// headings, paragraphs, lists and tables (generate_pdf), and hands the
// document back as base64 text (output_conventions.h).
//
// The HTML is not parsed into a tree: a small set of elements is recognised
// by pattern at the start of what is left. Every scan moves forward through
// the text, and an element whose closing tag does not occur later fails at
// once, so hostile input (a megabyte of unclosed tags) costs linear time.
//
// The document is written on a worker thread (pdf_writer.h) and held in
// memory only. Holds no state and takes no parameters.

#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel/mcp/servers/pdf_writer.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

class PdfMcpServer : public InternalMcpServer {
public:
    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    // create_pdf and generate_pdf; an argument of another JSON kind than its
    // schema gives throws mcp_core::JsonReadError.
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

    // ---- the pieces, public for their tests ----

    // Margins of the flowing layout, the same on all four sides.
    static constexpr double kCreatePageMargin = 24;
    static constexpr double kGeneratePageMargin = 20;

    // The named format (case-sensitive; anything else is A4), turned when
    // `orientation` is exactly "landscape".
    static pdf::PageFormat _resolvePageFormat(const QString& format, const QString& orientation);
    // The standard base64 after the last comma (so a data URI works); empty on failure.
    static QByteArray _decodeBase64(const QString& text);
    static QString _normalizePdfFileName(const std::optional<QString>& name);
    // The paragraphs create_pdf stacks: split at blank lines, or at single
    // line feeds when no paragraph is left.
    static QStringList _paragraphs(const QString& text);

    static std::vector<pdf::Block> _htmlToPdfBlocks(const QString& html, double scale);
    static double _headingFontPt(const QString& tag, double scale);
    static QString _stripInlineTags(const QString& fragment);
    static std::vector<pdf::Block> _renderHtmlTableRows(const QString& tableHtml, double scale);
    // Just after the closing tag that matches the table opening `text` starts
    // with (nested tables skipped), or -1.
    static qsizetype _findClosingTagEnd(const QString& text);
    static QString _htmlToPlainText(const QString& html);

private:
    static QCoro::Task<Json> _createPdf(Json arguments);
    static QCoro::Task<Json> _generatePdf(Json arguments);
};

} // namespace norbrel
