/*
 * Turns a theme into a style sheet, writes that sheet as CSS text, and cuts source code into
 * coloured spans that are written as HTML. Both paths meet in McpTextStyle::toCss(): the sheet
 * wraps its declarations in rules, a span puts them into a style attribute. An unset member yields
 * no declaration, so the surrounding element's value applies. Between calls only the compiled
 * pattern and the constant colour table in format() are kept.
 */
#include "mcp_ui_core/utils/markdown_style_sheet.h"

#include <QRegularExpression>
#include <QStringList>

namespace mcp_ui_core {

namespace {

// fromRgb() ignores the top byte and makes the colour opaque, so 0xRRGGBB is enough here.
QColor hex(unsigned rgb) { return QColor::fromRgb(rgb); }

// The dark value comes first; the Group table in format() has light first.
QColor pick(bool dark, unsigned darkRgb, unsigned lightRgb) { return hex(dark ? darkRgb : lightRgb); }

// name() gives #rrggbb and would drop the alpha, so a translucent colour is written as rgba()
// instead. QColor(0x33, 0x41, 0x55, 204) becomes "rgba(51, 65, 85, 0.8)".
QString cssColor(const QColor& color) {
    if (color.alpha() == 255) return color.name();
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'g', 3);
}

QString htmlEscape(const QString& text) { return text.toHtmlEscaped(); }

} // namespace

// The result has no trailing semicolon, so a caller that appends declarations must add "; " first.
// It is empty when nothing is set, which McpTextSpan::toHtml() uses to leave out the tag.
QString McpTextStyle::toCss() const {
    QStringList parts;
    // The check matters because name() of an invalid colour still returns a colour, #000000, which
    // would override the inherited one.
    if (color.isValid()) parts << QStringLiteral("color: ") + cssColor(color);
    if (background.isValid()) parts << QStringLiteral("background-color: ") + cssColor(background);
    if (fontSize) parts << QStringLiteral("font-size: %1px").arg(*fontSize);
    if (lineHeight) parts << QStringLiteral("line-height: %1").arg(*lineHeight);
    if (fontWeight) parts << QStringLiteral("font-weight: %1").arg(fontWeight);
    if (italic) parts << QStringLiteral("font-style: italic");
    // One declaration holds one of the two lines; underline wins when both flags are set.
    if (underline || lineThrough)
        parts << QStringLiteral("text-decoration: ") +
                     (underline ? QStringLiteral("underline") : QStringLiteral("line-through"));
    if (!fontFamily.isEmpty()) parts << QStringLiteral("font-family: ") + fontFamily;
    return parts.join(QStringLiteral("; "));
}

// Writes the span's own text first, then its children inside the same tag, so they inherit its
// style. Only the text is escaped ("a<b" becomes "a&lt;b"); the CSS goes into a double-quoted
// attribute as it is, so a font family must not contain a double quote.
QString McpTextSpan::toHtml() const {
    QString inner = htmlEscape(text);
    for (const McpTextSpan& child : children) inner += child.toHtml();
    const QString css = style.toCss();
    if (css.isEmpty()) return inner;
    return QStringLiteral("<span style=\"") + css + QStringLiteral("\">") + inner + QStringLiteral("</span>");
}

// Colours are mostly fixed pairs chosen by theme.dark. The theme's primary is used in both modes,
// its surfaceContainerHighest and divider in light mode only.
MarkdownStyleSheet markdownStyleSheetFromMaterialUiTheme(const McpTheme& theme) {
    const bool d = theme.dark;
    const QColor white = hex(0xFFFFFF);
    MarkdownStyleSheet s;
    // Copied into several styles below, which then override single members, so it must be complete
    // before the first copy. A change here reaches all those copies.
    McpTextStyle base;
    base.color = pick(d, 0xF1F5F9, 0x1E293B);
    base.fontSize = 14.5;
    base.lineHeight = 1.5;

    s.paragraph = base;
    s.paragraphPadding.bottom = 6;
    s.link.color = pick(d, 0x60A5FA, 0x2563EB);
    s.link.underline = true;
    s.inlineCode.color = pick(d, 0xF8FAFC, 0x0F172A);
    s.inlineCode.background = d ? QColor(0x33, 0x41, 0x55, qRound(0.8 * 255)) : hex(0xE2E8F0);
    s.inlineCode.fontSize = 12.76;
    s.inlineCode.fontFamily = QStringLiteral("monospace");

    auto heading = [&](QColor color, double size, int weight, std::optional<double> height) {
        McpTextStyle h;
        h.color = color;
        h.fontSize = size;
        h.fontWeight = weight;
        h.lineHeight = height;
        return h;
    };
    const QColor strongHeading = d ? white : hex(0x0F172A);
    const QColor softHeading = pick(d, 0xF8FAFC, 0x1E293B);
    s.h1 = heading(strongHeading, 22, 700, 1.3);
    s.h2 = heading(strongHeading, 18, 700, 1.3);
    s.h3 = heading(softHeading, 16, 600, 1.3);
    // Without a height no line-height is written for h4 to h6, and they inherit it.
    s.h4 = heading(softHeading, 14.5, 600, std::nullopt);
    s.h5 = heading(softHeading, 14, 600, std::nullopt);
    s.h6 = heading(softHeading, 13, 600, std::nullopt);
    // The order is left, top, right, bottom, so this is 4 above and 4 below, not the CSS order.
    s.h1Padding = {0, 4, 0, 4};
    s.h2Padding = {0, 4, 0, 4};
    s.h3Padding = {0, 3, 0, 3};

    s.emphasis = base;
    s.emphasis.italic = true;
    s.emphasis.color = pick(d, 0xE2E8F0, 0x334155);
    s.strong = base;
    s.strong.fontWeight = 700;
    s.strong.color = strongHeading;
    s.strikeThrough = base;
    s.strikeThrough.lineThrough = true;

    s.blockquote = base;
    s.blockquote.italic = true;
    s.blockquote.color = pick(d, 0x94A3B8, 0x475569);
    s.blockquotePadding = {12, 6, 12, 6};
    // qRound(0.6 * 255) is 153, which cssColor() writes as "rgba(30, 41, 59, 0.6)".
    s.blockquoteBox.background = d ? QColor(0x1E, 0x29, 0x3B, qRound(0.6 * 255)) : theme.surfaceContainerHighest;
    s.blockquoteBox.borderColor = theme.primary;
    s.blockquoteBox.borderWidth = 3.5;
    s.blockquoteBox.leftBorderOnly = true;
    s.blockquoteBox.radius = 4;

    s.image = base;
    s.checkbox = base;
    s.checkbox.color = theme.primary;
    s.blockSpacing = 8;
    s.listIndent = 20;
    s.listBullet.color = pick(d, 0xCBD5E1, 0x64748B);
    s.listBullet.fontWeight = 700;
    s.listBulletPadding.right = 6;

    // Not started from base: size and line height stay unset and are inherited.
    s.tableHead.fontWeight = 700;
    s.tableHead.color = strongHeading;
    s.tableBody = base;
    s.tablePadding.bottom = 6;
    s.tableBorder.borderColor = d ? hex(0x334155) : theme.divider;
    s.tableBorder.borderWidth = 1;
    s.tableCellsPadding = {12, 6, 12, 6};

    s.codeBlockPadding = {12, 12, 12, 12};
    s.codeBlockBox.background = pick(d, 0x090D16, 0xF8FAFC);
    s.codeBlockBox.borderColor = pick(d, 0x334155, 0xCBD5E1);
    s.codeBlockBox.borderWidth = 1;
    s.codeBlockBox.radius = 8;

    s.horizontalRule.borderColor = d ? hex(0x334155) : theme.divider;
    s.horizontalRule.borderWidth = 1.5;
    s.horizontalRule.topBorderOnly = true;
    return s;
}

QString MarkdownStyleSheet::toCss() const {
    // Reorders the insets to CSS's top, right, bottom, left. The blockquote's {12, 6, 12, 6} would
    // give "padding: 6px 12px 6px 12px".
    auto padding = [](const McpEdgeInsets& p) {
        return QStringLiteral("padding: %1px %2px %3px %4px").arg(p.top).arg(p.right).arg(p.bottom).arg(p.left);
    };
    QStringList rules;
    rules << QStringLiteral("p { ") + paragraph.toCss() + QStringLiteral("; ") + padding(paragraphPadding) +
                 QStringLiteral(" }");
    rules << QStringLiteral("a { ") + link.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("code { ") + inlineCode.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("h1 { ") + h1.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("h2 { ") + h2.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("h3 { ") + h3.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("h4 { ") + h4.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("h5 { ") + h5.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("h6 { ") + h6.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("em { ") + emphasis.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("strong, b { ") + strong.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("s, del { ") + strikeThrough.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("blockquote { ") + blockquote.toCss() + QStringLiteral("; background-color: ") +
                 cssColor(blockquoteBox.background) + QStringLiteral(" }");
    rules << QStringLiteral("pre { background-color: ") + cssColor(codeBlockBox.background) + QStringLiteral("; ") +
                 padding(codeBlockPadding) + QStringLiteral(" }");
    rules << QStringLiteral("th { ") + tableHead.toCss() + QStringLiteral(" }");
    rules << QStringLiteral("td { ") + tableBody.toCss() + QStringLiteral(" }");
    return rules.join(QLatin1Char('\n'));
}

// Walks the matches from left to right and adds the text between them as base-coloured pieces, so
// the children's texts joined together give back the source. For "x = 1 # y" they are "x = ", "1",
// " " and "# y". The leftmost match wins: a # inside a quoted string stays part of the string, and
// a quote after # belongs to the comment. A comment ends with its line, while a string may span
// lines; a quote that is never closed stays base text.
McpTextSpan McpMarkdownSyntaxHighlighter::format(const QString& source) const {
    // The groups are tried in this order at each position.
    static const QRegularExpression pattern(
        QStringLiteral(
            "(?<comment>(?://|--|#).*)"
            "|(?<string>\"(?:[^\"\\\\]|\\\\.)*\"|'(?:[^'\\\\]|\\\\.)*')"
            "|(?<keyword>\\b(?:SELECT|FROM|WHERE|AND|OR|NOT|IN|AS|JOIN|INNER|LEFT|RIGHT|FULL|CROSS|ON|ORDER\\s+BY|"
            "GROUP\\s+BY|HAVING|LIMIT|OFFSET|INSERT\\s+INTO|VALUES|UPDATE|SET|DELETE|CREATE\\s+INDEX|CREATE\\s+TABLE|"
            "ALTER\\s+TABLE|DROP\\s+TABLE|INDEX|TABLE|PRIMARY\\s+KEY|FOREIGN\\s+KEY|REFERENCES|CASCADE|DESC|ASC|def|"
            "class|return|import|from|export|function|const|let|var|if|else|elif|for|while|try|catch|finally|throw|"
            "async|await|true|false|null|nil|None|True|False)\\b)"
            "|(?<number>\\b\\d+(?:\\.\\d+)?\\b)"),
        QRegularExpression::CaseInsensitiveOption);
    const QColor baseColor = isDark ? hex(0xF1F5F9) : hex(0x0F172A);
    McpTextSpan root;
    root.style.color = baseColor;
    root.style.fontSize = 13;
    root.style.lineHeight = 1.45;
    root.style.fontFamily = QStringLiteral("monospace");

    // Skips empty text, so two adjacent matches leave no empty span between them. The group name
    // stays empty, which marks base text.
    auto plain = [&](const QString& text) {
        if (text.isEmpty()) return;
        McpTextSpan span;
        span.text = text;
        span.style.color = baseColor;
        root.children.append(std::move(span));
    };
    struct Group {
        // Must equal a group name in the pattern, since the match is queried by it.
        const char* name;
        unsigned light;
        unsigned dark;
        bool italic;
        int weight;
    };
    static const Group groups[] = {{"comment", 0x64748B, 0x94A3B8, true, 0},
                                   {"string", 0x15803D, 0x86EFAC, false, 0},
                                   {"keyword", 0x1D4ED8, 0x93C5FD, false, 600},
                                   {"number", 0xB45309, 0xFDE047, false, 0}};
    // End of the previous match; the text from here to the next match is not yet in the tree.
    qsizetype last = 0;
    auto it = pattern.globalMatch(source);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength() == 0) continue;
        plain(source.mid(last, match.capturedStart() - last));
        for (const Group& group : groups) {
            const QString name = QString::fromLatin1(group.name);
            // A group that took no part in the match starts at -1. Each alternative is one whole
            // named group, so the first group found covers the entire match.
            if (match.capturedStart(name) < 0) continue;
            McpTextSpan span;
            span.text = match.captured();
            span.group = name;
            span.style.color = hex(isDark ? group.dark : group.light);
            span.style.italic = group.italic;
            span.style.fontWeight = group.weight;
            root.children.append(std::move(span));
            break;
        }
        last = match.capturedEnd();
    }
    // The rest after the last match, or the whole source when nothing matched.
    plain(source.mid(last));
    return root;
}

} // namespace mcp_ui_core
