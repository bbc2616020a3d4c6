/*
 * Renders Markdown to HTML with cmark-gfm and edits the parsed tree in between. One walk collects
 * the raw HTML and code block nodes; afterwards the raw HTML is turned into text and each code
 * block is swapped for a highlighted one. The new blocks are HTML nodes themselves, so they must
 * be added after the collecting, or they would be turned into text as well. The parser has to live
 * until rendering is done, since the renderer takes its extension list from it.
 */
#include "mcp_ui_core/utils/markdown_html.h"

#include "mcp_ui_core/utils/cmark_api.h"
#include "mcp_ui_core/utils/markdown_style_sheet.h"

#include <QStringList>

#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

namespace mcp_ui_core {

namespace {

struct ParserFree {
    void operator()(cmark_parser* p) const { libcmark().cmark_parser_free(p); }
};
struct NodeFree {
    void operator()(cmark_node* n) const { libcmark().cmark_node_free(n); }
};

// cmark copies the literal, so the caller's bytes need not outlive the call. The new node has no
// owner until it is put into a tree.
cmark_node* textNode(const QByteArray& literal) {
    cmark_node* node = libcmark().cmark_node_new(CMARK_NODE_TEXT);
    libcmark().cmark_node_set_literal(node, literal.constData());
    return node;
}

// An answer's own HTML becomes the text it was written as.
void escapeRawHtml(cmark_node* node) {
    const cmark_node_type type = libcmark().cmark_node_get_type(node);
    const QByteArray literal = libcmark().cmark_node_get_literal(node);
    // Inline HTML already sits inside a block, so a text node can take its place. An HTML block
    // stands where only blocks may, so its text needs a paragraph around it. The renderer escapes
    // both.
    if (type == CMARK_NODE_HTML_INLINE) {
        libcmark().cmark_node_insert_before(node, textNode(literal));
    } else {
        cmark_node* paragraph = libcmark().cmark_node_new(CMARK_NODE_PARAGRAPH);
        // A block of three lines ending in a newline splits into four parts; the empty last one is
        // dropped, which leaves three text nodes with two line breaks between them.
        QList<QByteArray> lines = literal.split('\n');
        while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) libcmark().cmark_node_append_child(paragraph, libcmark().cmark_node_new(CMARK_NODE_LINEBREAK));
            libcmark().cmark_node_append_child(paragraph, textNode(lines[i]));
        }
        libcmark().cmark_node_insert_before(node, paragraph);
    }
    // The node marks where its replacement goes, so it is taken out only after the insertion.
    // Unlinking does not free it.
    libcmark().cmark_node_unlink(node);
    libcmark().cmark_node_free(node);
}

void highlightCode(cmark_node* node, bool dark) {
    QString code = QString::fromUtf8(libcmark().cmark_node_get_literal(node));
    // Only the newline that ends the last line goes; blank lines at the end of the code stay.
    if (code.endsWith(QLatin1Char('\n'))) code.chop(1);
    const McpTextSpan span = McpMarkdownSyntaxHighlighter(dark).format(code);
    const QString background = dark ? QStringLiteral("#0f172a") : QStringLiteral("#f1f5f9");
    const QString html = QStringLiteral("<pre style=\"background-color: %1; padding: 8px;\">").arg(background) +
                         span.toHtml() + QStringLiteral("</pre>\n");
    cmark_node* block = libcmark().cmark_node_new(CMARK_NODE_HTML_BLOCK);
    // The renderer writes an HTML block's literal unchanged, so the colour markup survives, while
    // the text of a code block would be escaped.
    libcmark().cmark_node_set_literal(block, html.toUtf8().constData());
    libcmark().cmark_node_insert_before(node, block);
    libcmark().cmark_node_unlink(node);
    libcmark().cmark_node_free(node);
}

} // namespace

QString markdownToHtml(const QString& markdown, bool dark) {
    try {
        // This call makes the library load inside the try block, so a failure ends in the
        // plain-text fallback before any parsing starts.
        libcmark();
    } catch (const std::exception&) {
        // Without cmark-gfm the answer still shows, as its plain text.
        return QStringLiteral("<p>") + markdown.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) +
               QStringLiteral("</p>");
    }
    libcmark().cmark_gfm_core_extensions_ensure_registered();
    const int options = CMARK_OPT_DEFAULT;
    std::unique_ptr<cmark_parser, ParserFree> parser(libcmark().cmark_parser_new(options));
    // Extensions must be attached before the text is fed. One that is not found is skipped, and
    // its syntax stays ordinary text.
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* ext = libcmark().cmark_find_syntax_extension(name))
            libcmark().cmark_parser_attach_syntax_extension(parser.get(), ext);
    const QByteArray utf8 = markdown.toUtf8();
    libcmark().cmark_parser_feed(parser.get(), utf8.constData(), static_cast<size_t>(utf8.size()));
    // Declared after the parser, so the tree is freed before it.
    std::unique_ptr<cmark_node, NodeFree> document(libcmark().cmark_parser_finish(parser.get()));

    // Changed after the walk, since the walk may not see its tree change.
    std::vector<cmark_node*> rawHtml;
    std::vector<cmark_node*> code;
    cmark_iter* iter = libcmark().cmark_iter_new(document.get());
    for (cmark_event_type ev = libcmark().cmark_iter_next(iter); ev != CMARK_EVENT_DONE;
         ev = libcmark().cmark_iter_next(iter)) {
        // A node is entered once, so it lands in a list at most once. That matters because the
        // loops below free what the lists hold.
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node* node = libcmark().cmark_iter_get_node(iter);
        const cmark_node_type type = libcmark().cmark_node_get_type(node);
        if (type == CMARK_NODE_HTML_INLINE || type == CMARK_NODE_HTML_BLOCK) rawHtml.push_back(node);
        if (type == CMARK_NODE_CODE_BLOCK) code.push_back(node);
    }
    // The iterator holds pointers into the tree, so it goes before nodes are removed.
    libcmark().cmark_iter_free(iter);
    for (cmark_node* node : rawHtml) escapeRawHtml(node);
    for (cmark_node* node : code) highlightCode(node, dark);

    // The only raw HTML left is the highlighter's; links keep every scheme,
    // since the view hands each tap to the link rules instead of following it.
    char* rendered = libcmark().cmark_render_html(document.get(), options | CMARK_OPT_UNSAFE,
                                                  libcmark().cmark_parser_get_syntax_extensions(parser.get()));
    QString html = QString::fromUtf8(rendered);
    std::free(rendered);
    // These strings must match the tasklist extension's output to the letter, including the space
    // after the tag. An item written as "- [x] done" then reads "☑ done".
    html.replace(QStringLiteral("<input type=\"checkbox\" checked=\"\" disabled=\"\" /> "), QStringLiteral("☑ "));
    html.replace(QStringLiteral("<input type=\"checkbox\" disabled=\"\" /> "), QStringLiteral("☐ "));
    return html;
}

} // namespace mcp_ui_core
