#pragma once
// How chat answers are drawn as Markdown: the style sheet for a light or a
// dark theme, and the highlighter for their code blocks. Both are built anew
// for each rendering of an answer.

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace mcp_ui_core {

// A text style; an absent or invalid member is inherited.
struct McpTextStyle {
    QColor color;
    QColor background;
    std::optional<double> fontSize;
    std::optional<double> lineHeight;
    int fontWeight = 0; // 0: inherited
    bool italic = false;
    bool underline = false;
    bool lineThrough = false;
    QString fontFamily;

    // The style as CSS declarations ("color: #0f172a; font-weight: 600; ...").
    QString toCss() const;
};

// A run of text with its style; the root of a highlighted block holds its
// pieces as children.
struct McpTextSpan {
    QString text;
    McpTextStyle style;
    QString group; // the highlighter's group ("comment", "string", "keyword", "number"); empty for base text
    QList<McpTextSpan> children;

    // The span tree as HTML for a rich-text view.
    QString toHtml() const;
};

struct McpEdgeInsets {
    double left = 0, top = 0, right = 0, bottom = 0;
};

struct McpBoxStyle {
    QColor background;
    QColor borderColor;
    double borderWidth = 0;
    bool leftBorderOnly = false;
    bool topBorderOnly = false;
    double radius = 0;
};

// The theme a style sheet follows.
struct McpTheme {
    bool dark = false;
    QColor primary;
    QColor surfaceContainerHighest;
    QColor divider;

    bool operator==(const McpTheme&) const = default;
};

struct MarkdownStyleSheet {
    McpTextStyle paragraph, link, inlineCode, h1, h2, h3, h4, h5, h6, emphasis, strong, strikeThrough, blockquote,
        image, checkbox, listBullet, tableHead, tableBody;
    McpEdgeInsets paragraphPadding, h1Padding, h2Padding, h3Padding, blockquotePadding, tableCellsPadding, tablePadding,
        codeBlockPadding, listBulletPadding;
    McpBoxStyle blockquoteBox, codeBlockBox, horizontalRule, tableBorder;
    double blockSpacing = 8;
    double listIndent = 20;
    bool tableHeadCentered = true;
    bool tableCellsMiddle = true;
    bool tableColumnsEqualFlex = true;

    // The sheet as CSS for Qt's rich-text documents.
    QString toCss() const;
};

MarkdownStyleSheet markdownStyleSheetFromMaterialUiTheme(const McpTheme& theme);

class McpMarkdownSyntaxHighlighter {
public:
    explicit McpMarkdownSyntaxHighlighter(bool isDark) : isDark(isDark) {}

    // One root span (base colour, size 13, line height 1.45, monospace)
    // whose children are the pieces of `source` in order.
    McpTextSpan format(const QString& source) const;

    const bool isDark;
};

} // namespace mcp_ui_core
