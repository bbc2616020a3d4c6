#pragma once
// Chat answers in GitHub-flavoured Markdown (tables, strikethrough,
// autolinks, task lists, fenced code) as HTML for a rich-text view. Raw HTML
// written in the answer stays visible as text: the model never gets to place
// markup of its own. Fenced code is coloured by the chat's highlighter.

#include <QString>

namespace mcp_ui_core {

struct McpTheme;

// The body HTML of `markdown` (no style sheet; see MarkdownStyleSheet::toCss()).
QString markdownToHtml(const QString& markdown, bool dark);

} // namespace mcp_ui_core
