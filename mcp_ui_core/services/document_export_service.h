#pragma once
// Saving a playground answer (a plan, an analysis, a report in Markdown) as a
// document: the print page and its PDF, the Word package, and the flow that
// asks for format, folder and name. Static members only; nothing is kept
// between calls.
//
// The PDF is printed by a headless Chromium-family browser when one is on
// PATH (its own profile in the export's temporary folder, its own process
// group, ended at the time limit); when none prints, Qt's own writer renders
// the same page, so a ".pdf" always holds a PDF.
//
// What the library cannot do itself (the desktop's folder chooser, opening a
// file, the window's snack bars) goes through DocumentExportHooks, which the
// application fills at start-up.

#include <QByteArray>
#include <QColor>
#include <QCoroTask>
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

namespace mcp_ui_core {

// One piece of a line's text with its formatting (markers removed); at most
// one flag is set.
struct _InlineToken {
    QString text;
    bool bold = false;
    bool italic = false;
    bool code = false;

    friend bool operator==(const _InlineToken&, const _InlineToken&) = default;
};

// A short message at the bottom of a window.
struct ExportSnack {
    QString text;
    QColor background; // invalid: the window kit's neutral colour
    int seconds = 4;
    bool successIcon = false; // a green check before the text
    QString actionLabel;      // empty: no action
    QColor actionColor;
    std::function<void()> action;
};

enum class ExportIcon { download, pdf, document, article, folder, folderOpen };

// The application's parts the export flow and the HTML preview use. Each
// empty hook has a plain fallback (Qt's folder dialog, xdg-open, no snack).
struct DocumentExportHooks {
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context, QString title, std::optional<QString> start)>
        pickDirectory;
    std::function<void(const QString& path)> openFile;
    // Opens a URL in the user's application for it; false when it could not.
    std::function<QCoro::Task<bool>(QUrl url)> openUrl;
    std::function<void(QWidget* context, const ExportSnack& snack)> showSnack;
    std::function<QIcon(ExportIcon icon, const QColor& color, int pixelSize)> icon;

    static const DocumentExportHooks& current();
    static void install(DocumentExportHooks hooks);
    static void reset();
};

class DocumentExportService {
public:
    // How long a browser may print before its process group is ended.
    static constexpr std::chrono::milliseconds kPdfPrintLimit{60000};

    // The bytes of the ".pdf": the browser's print, else Qt's rendering of the
    // same page. Never fails.
    static QCoro::Task<QByteArray> generatePdfBytes(QString markdown, QString title,
                                                    std::chrono::milliseconds printLimit = kPdfPrintLimit);
    // The print page; `now` is the time the banner shows (absent: the current local time).
    static QString _markdownToPrintHtml(const QString& markdown, const QString& title,
                                        std::optional<QDateTime> now = std::nullopt);
    static QString _htmlEscape(const QString& text);
    static QString _formatInlineHtml(const QString& text);
    // The print page rendered by Qt's own writer onto A4.
    static QByteArray _renderPdfWithQt(const QString& html);
    // The browsers tried, in order: the Linux ones found on PATH, then the fixed list.
    static QStringList _browserCandidates();

    // The Word package. Throws when the ZIP writer fails.
    static QByteArray generateDocx(const QString& markdown, const QString& title);
    static QString _buildDocxDocumentXml(const QString& title, const QString& markdown);
    static void _appendFormattedDocxRuns(QString& buffer, const QString& text);
    static QList<_InlineToken> _tokenizeMarkdownInline(const QString& text);
    static QString _xmlEscape(const QString& text);

    // Whether an answer offers export; `mode` is the coding sub-mode ("/plan", "/ask", "/code").
    static bool isExportableAnalysisOrPlan(const QString& answer, const std::optional<QString>& mode = std::nullopt);
    // Asks for format, folder and name, writes the file and reports it on `context`'s window.
    static QCoro::Task<void> exportDocument(QWidget* context, QString format, QString markdown,
                                            QString workspaceDirectory);
    static QString _extractDocumentTitle(const QString& markdown);
    static QString _resolveDefaultDirectory(const QString& workspaceDirectory);
    // Opens the file in the desktop's application for it; errors are ignored.
    static void _openExportedFile(const QString& path);
};

// Writes `html` to "mcp_preview_<ms>.html" in the temporary folder and opens
// it in the browser; when that cannot be done, a snack bar says where the file is.
QCoro::Task<void> openHtmlInBrowserPlatform(QWidget* context, QString html);

} // namespace mcp_ui_core
