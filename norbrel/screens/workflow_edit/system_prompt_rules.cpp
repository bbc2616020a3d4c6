/*
 * Plain text and list functions for prompts, with no state between calls beyond regular
 * expressions that are built once. One group ties a user's prompt to its tool hints: hintsBlock
 * writes a block under a header line, join appends it to the prompt, and split finds that header
 * again to part the two. A second group builds the messages that ask a model for a prompt, and
 * cleanGeneratedPrompt strips markup from such an answer. The rest sorts tool names, judges model
 * size by name, describes agents with their edges as text, and finds or wraps HTML in an answer.
 */
#include "norbrel/screens/workflow_edit/system_prompt_rules.h"

#include "norbrel_api/models/step.h"

#include <QRegularExpression>

namespace norbrel::system_prompt {

namespace {

// Cuts only the end, so indentation or blank lines the user put at the start survive.
QString trimmedEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return text.left(end);
}

// Where a header stands as a line of its own: at the start or after line
// breaks, and followed by one. -1 when it does not.
qsizetype headerAt(const QString& text, const QString& header) {
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(header, from);
        if (at < 0) return -1;
        // The header must be followed directly by a line break: a header that ends the text, or
        // has a space after it, does not count. The size check also keeps at(after) within the
        // text.
        const qsizetype after = at + header.size();
        const bool startsLine = at == 0 || text.at(at - 1) == QLatin1Char('\n');
        const bool endsLine = after < text.size() && text.at(after) == QLatin1Char('\n');
        if (startsLine && endsLine) return at;
        // A mention inside a sentence is passed over and the search goes on. In "See Tool Hints:
        // below\nTool Hints:\n…" the hit at 4 fails startsLine and the one at 22 is returned.
        from = at + 1;
    }
}

} // namespace

// The blank line goes in only when both parts have text. "Be brief.\n" and "Tool Hints:\n• a: b"
// give "Be brief.\n\nTool Hints:\n• a: b", which split takes apart again into "Be brief." and the
// block.
QString join(const QString& user, const QString& hints) {
    const QString u = trimmedEnd(user);
    const QString h = hints.trimmed();
    if (u.isEmpty()) return h;
    if (h.isEmpty()) return u;
    return u + QStringLiteral("\n\n") + h;
}

Parts split(const QString& stored) {
    qsizetype at = headerAt(stored, QStringLiteral("Tool Hints:"));
    // Tried only when the first header stands nowhere in the text, so with both present the cut is
    // at "Tool Hints:" even if "Tool Skills:" comes earlier.
    if (at < 0) at = headerAt(stored, QStringLiteral("Tool Skills:"));
    // Without a header everything is the user's part, returned untouched, trailing whitespace
    // included.
    if (at < 0) return {stored, QString()};
    // The header line stays at the head of the second part, so the result can go straight back
    // into join.
    return {trimmedEnd(stored.left(at)), stored.mid(at).trimmed()};
}

// Union of the tool lists of all steps in the prompt. A step without a list adds nothing and lifts
// no limit: one step listing "a" beside one without a list gives {"a"}.
std::optional<QSet<QString>> enabledToolNamesFromPrompt(const QString& prompt) {
    bool anyList = false;
    QSet<QString> names;
    for (const norbrel_api::Step& step : norbrel_api::parseWorkflowSteps(prompt)) {
        if (!step.enabledToolNames()) continue;
        anyList = true;
        for (const QString& name : *step.enabledToolNames()) names.insert(name);
    }
    // None and an empty set differ: none means no step has a list and filterToolNames lets
    // everything through, while an empty set, from lists that are all empty, makes it drop every
    // name.
    if (!anyList) return std::nullopt;
    return names;
}

QStringList filterToolNames(const QStringList& names, const std::optional<QSet<QString>>& filter) {
    if (!filter) return names;
    QStringList kept;
    for (const QString& name : names)
        if (filter->contains(name)) kept << name;
    return kept;
}

QString hintsBlock(const std::vector<FunctionHint>& hints, bool smallModel) {
    if (hints.empty()) return QString();
    // The header has to match the one split searches for, line break included; otherwise the block
    // would be taken for part of the user's prompt.
    QString block = QStringLiteral("Tool Hints:\n");
    for (const FunctionHint& hint : hints) {
        const QString text = (smallModel ? hint.skillTextSlm() : hint.skillText()).trimmed();
        if (text.isEmpty()) continue;
        block += QStringLiteral("• ") + hint.toolName() + QStringLiteral(": ") + text + QLatin1Char('\n');
    }
    return block.trimmed();
}

// Compares names only; whether a hint is enabled or has any text plays no part here.
QStringList namesWithoutHints(const QStringList& names, const std::vector<FunctionHint>& hints) {
    QSet<QString> covered;
    for (const FunctionHint& hint : hints) covered.insert(hint.toolName());
    QStringList missing;
    for (const QString& name : names)
        if (!covered.contains(name)) missing << name;
    return missing;
}

// Keeps at most one hint per tool, in the order of `all` rather than of `names`.
std::vector<FunctionHint> serverHintsFor(const std::vector<FunctionHint>& all, const QStringList& names) {
    const QSet<QString> wanted(names.begin(), names.end());
    QSet<QString> seen;
    std::vector<FunctionHint> kept;
    for (const FunctionHint& hint : all) {
        // A disabled hint is skipped before its name is marked as seen, so a later enabled hint
        // for the same tool can still be taken. Among enabled ones the first wins.
        if (!hint.isEnabled() || !wanted.contains(hint.toolName()) || seen.contains(hint.toolName())) continue;
        seen.insert(hint.toolName());
        kept.push_back(hint);
    }
    return kept;
}

bool isSmallModelByName(const QString& model) {
    // The number must follow the start or a separator, and the "b" must end the word.
    // "llama3.1:8b" yields 8, but "mixtral-8x7b" yields nothing because an "x" precedes the 7, and
    // "model-8bit" fails on the letter after the "b".
    static const QRegularExpression size(QStringLiteral(R"((?:^|[:\-_.])([0-9]+\.?[0-9]*)b(?:\b|[-_]))"));
    const QString name = model.toLower();
    const QRegularExpressionMatch m = size.match(name);
    if (m.hasMatch()) {
        bool ok = false;
        const double billions = m.captured(1).toDouble(&ok);
        // A larger size does not settle the answer: a 70b name goes on to the marker test below.
        if (ok && billions <= 14) return true;
    }
    // "mini" counts only after a colon or hyphen, since a bare "mini" would also match inside
    // "gemini". The other markers match anywhere in the name.
    for (const char* marker : {"phi", "tiny", "nano", ":mini", "-mini", "tinyllama"})
        if (name.contains(QLatin1String(marker))) return true;
    return false;
}

QString fallbackSystemPrompt(const QString& topic) {
    return QStringLiteral("You are a helpful AI assistant specialized in ") + topic +
           QStringLiteral(". Provide accurate, concise responses. Use available tools when relevant.");
}

QString fallbackTaskPrompt(const QString& topic) {
    return QStringLiteral("Please analyze and process the following task related to ") + topic +
           QStringLiteral(". Be thorough but concise in your answer.");
}

QString wizardSystemMessage() {
    return QStringLiteral("You generate high-quality prompts for AI assistants. Output prompt text only.");
}

QString wizardUserMessage(const QString& topic, bool systemPrompt, const QString& target, bool smallModel) {
    QStringList lines;
    lines << QStringLiteral("Generate a concise, clear ") +
                 (systemPrompt ? QStringLiteral("system prompt (persona/role/constraints)")
                               : QStringLiteral("task prompt (step-by-step instructions for what to do)")) +
                 QStringLiteral(" for the topic: \"") + topic + QStringLiteral("\".");
    lines << QStringLiteral("Target LLM: ") + target + QLatin1Char('.');
    lines << QStringLiteral("Rules:");
    lines << QStringLiteral("- Be specific, actionable, and relevant to the topic");
    lines << QStringLiteral("- No filler phrases or unnecessary explanations");
    // Hints are appended separately by join. A "Tool Hints:" line written by the model would be
    // read by split as the start of the hints.
    lines << QStringLiteral(
        "- Output ONLY the role/persona/constraint text. Do NOT include tool instructions, skill "
        "descriptions, or \"Tool Hints:\" blocks.");
    lines << (smallModel
                  ? QStringLiteral("- SMALL LANGUAGE MODEL target: keep the output ULTRA-SHORT (max 2 sentences, "
                                   "<60 words). Use compressed, terse language. No filler.")
                  : QStringLiteral("- Max 4 sentences, plain text only"));
    lines << QStringLiteral("Output ONLY the prompt text. No preamble, no quotes.");
    return lines.join(QLatin1Char('\n'));
}

QString autoSystemMessage() {
    return QStringLiteral(
        "You write system prompts for AI assistants. Output only plain prose — no markdown, no lists, no headers.");
}

// The label appears only in the small-model wording; the other branch does not use it.
QString autoUserMessage(const QString& topic, const QString& modelLabel, bool smallModel) {
    QStringList lines;
    if (smallModel) {
        lines << QStringLiteral(
                     "Generate a SHORT system prompt (max 2 sentences, plain text) for a small language "
                     "model (") +
                     modelLabel + QStringLiteral(") that specialises in: \"") + topic + QStringLiteral("\".");
        lines << QStringLiteral("CRITICAL RULES for small model system prompts:");
        lines << QStringLiteral("- First sentence: state the role/specialisation briefly");
        lines << QStringLiteral(
            "- Second sentence: instruct the model to call available tools immediately when asked — no explanation");
        lines << QStringLiteral("- Do NOT explain how tools work or list examples");
        lines << QStringLiteral("- No filler, no markdown, no quotes");
        lines << QStringLiteral("Output ONLY the prompt text.");
    } else {
        lines << QStringLiteral("Write a system prompt for an AI assistant that specialises in: \"") + topic +
                     QStringLiteral("\".");
        lines << QStringLiteral("STRICT OUTPUT RULES — violating any rule makes the output unusable:");
        lines << QStringLiteral("- Output ONLY the system prompt text itself, nothing else");
        lines << QStringLiteral(
            "- Plain prose only: NO markdown, NO bullet points, NO numbered lists, NO bold/italic, NO headers");
        lines << QStringLiteral("- Maximum 3 sentences");
        lines << QStringLiteral("- No preamble, no closing remarks, no quotes around the output");
        lines << QStringLiteral("Write the system prompt now:");
    }
    return lines.join(QLatin1Char('\n'));
}

QString toolsTopic(const QStringList& labels) {
    // No labels give an empty topic instead of a bare " expert". Two labels, "Search" and "Mail",
    // give "Search, Mail expert".
    if (labels.isEmpty()) return QString();
    return labels.join(QStringLiteral(", ")) + QStringLiteral(" expert");
}

QString unquote(const QString& answer) {
    QString text = answer.trimmed();
    // A lone quote mark both starts and ends with itself, so the size check keeps it from being
    // treated as a pair; an empty pair of quotes is left as it is too. Only one outer pair is
    // removed, and both ends must be the same mark.
    if (text.size() > 2) {
        const bool dq = text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'));
        const bool sq = text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''));
        if (dq || sq) text = text.mid(1, text.size() - 2).trimmed();
    }
    return text;
}

QString cleanGeneratedPrompt(const QString& answer) {
    static const QRegularExpression bold(QStringLiteral(R"(\*\*|__)"));
    // A single marker only where it wraps a word: "*word*", "_word_".
    static const QRegularExpression starItalic(QStringLiteral(R"((?<![\w*])\*([^\s*](?:[^*\n]*[^\s*])?)\*(?![\w*]))"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    // An underscore next to a word character is no marker, so web_search_tool stays whole while
    // _now_ becomes now. The Unicode option extends this to letters beyond ASCII.
    static const QRegularExpression lineItalic(QStringLiteral(R"((?<![\w])_([^\s_](?:[^_\n]*[^\s_])?)_(?![\w]))"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    // The line patterns demand a blank after the mark, so "#tag", "-5" and "3.5" at a line start
    // stay. They use [ \t] and not \s, which would also swallow line breaks and pull lines
    // together.
    static const QRegularExpression heading(QStringLiteral(R"(^#{1,6}[ \t]+)"), QRegularExpression::MultilineOption);
    static const QRegularExpression bullet(QStringLiteral(R"(^[ \t]*[-*•][ \t]+)"),
                                           QRegularExpression::MultilineOption);
    static const QRegularExpression number(QStringLiteral(R"(^[ \t]*\d+\.[ \t]+)"),
                                           QRegularExpression::MultilineOption);
    static const QRegularExpression rule(QStringLiteral(R"(^[ \t]*---+[ \t]*$)"), QRegularExpression::MultilineOption);
    // Outer quotes go first: in "## Role" wrapped in quotes, the quote mark would keep the heading
    // from standing at the line start.
    QString text = unquote(answer);
    // Line marks first, so a "* " bullet is not read as an italic marker.
    text.remove(heading);
    text.remove(bullet);
    text.remove(number);
    text.remove(rule);
    // Double markers go before the italic patterns, which then meet only single ones: "**a** *b*"
    // becomes "a *b*" and then "a b".
    text.remove(bold);
    text.replace(starItalic, QStringLiteral("\\1"));
    text.replace(lineItalic, QStringLiteral("\\1"));
    return text.trimmed();
}

// Returns names first and URLs second, each without duplicates and in order of first appearance. A
// name without a web scheme still counts as a URL when it is in `globalUrls`.
std::pair<QStringList, QStringList> partitionTools(const QStringList& toolNames, const QSet<QString>& globalUrls) {
    QStringList types;
    QStringList urls;
    for (const QString& name : toolNames) {
        const bool url = name.startsWith(QLatin1String("http://")) || name.startsWith(QLatin1String("https://")) ||
                         globalUrls.contains(name);
        QStringList& into = url ? urls : types;
        if (!into.contains(name)) into << name;
    }
    return {types, urls};
}

QString skillGoal(const std::vector<norbrel_api::Agent>& agents, const std::vector<norbrel_api::Edge>& edges) {
    QString goal;
    for (const norbrel_api::Agent& agent : agents) {
        goal += QStringLiteral("Agent: ") + agent.name() + QLatin1Char('\n');
        const QString system = agent.systemPrompt().value_or(QString());
        if (!system.isEmpty()) goal += QStringLiteral("System: ") + system + QLatin1Char('\n');
        goal += QStringLiteral("Prompt: ") + agent.prompt() + QLatin1Char('\n');
        for (const norbrel_api::Edge& edge : edges) {
            // Edges are written under the agent they leave, so an edge whose source is not among
            // `agents` does not appear. The target is given by id, as in "If score > 5 → Agent
            // b2".
            if (edge.sourceAgentId() != agent.id()) continue;
            goal += QStringLiteral("If ") + edge.variable() + QLatin1Char(' ') + edge.op() + QLatin1Char(' ') +
                    edge.value() + QStringLiteral(" → Agent ") + edge.targetAgentId() + QLatin1Char('\n');
        }
        goal += QLatin1Char('\n');
    }
    return goal.trimmed();
}

// A guess from substrings: one marker anywhere in the text is enough. The markers must be lower
// case because they are compared with a lower-cased copy.
bool isHtmlContent(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t.isEmpty()) return false;
    for (const char* marker :
         {"```html", "<!doctype html", "<html", "<head", "<body", "<style", "<script", "<table", "<svg", "<div class="})
        if (t.contains(QLatin1String(marker))) return true;
    return false;
}

// Tries three forms in turn: a fenced block, a whole document, then a fragment. When none fits,
// the text comes back unchanged.
QString extractHtmlContent(const QString& text) {
    static const QList<QRegularExpression> fences = [] {
        QList<QRegularExpression> list;
        for (const char* p : {R"(```html\s*(.*?)```)", R"(```xml\s*(.*?)```)", R"(```svg\s*(.*?)```)",
                              R"(```\s*(<!DOCTYPE.*?)```)", R"(```\s*(<html.*?)```)"})
            list << QRegularExpression(QString::fromUtf8(p), QRegularExpression::DotMatchesEverythingOption |
                                                                 QRegularExpression::MultilineOption);
        return list;
    }();
    // The order of the list decides, not the position in the text: an html fence is preferred to
    // an xml fence that comes before it. The lazy match stops at the first closing fence.
    for (const QRegularExpression& fence : fences) {
        const QRegularExpressionMatch m = fence.match(text);
        if (m.hasMatch()) return m.captured(1).trimmed();
    }
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("<!doctype")) || lower.contains(QLatin1String("<! doctype")) ||
        lower.contains(QLatin1String("<html"))) {
        qsizetype start = -1;
        for (const char* doctype : {"<!DOCTYPE", "<!doctype", "<! DOCTYPE", "<! doctype"}) {
            start = text.indexOf(QLatin1String(doctype));
            if (start >= 0) break;
        }
        // Reached when there is no doctype in one of the four spellings above; the document then
        // starts at its html tag.
        if (start < 0) start = lower.indexOf(QLatin1String("<html"));
        const qsizetype end = lower.lastIndexOf(QLatin1String("</html>"));
        // The 7 is the length of "</html>". In "Here: <html>x</html> done" start is 6 and end 13,
        // so 14 characters are taken. Without a closing tag end is -1 and the fragment step below
        // gets its turn.
        if (start >= 0 && start < end) return text.mid(start, end + 7 - start);
    }
    bool fragment = false;
    for (const char* tag :
         {"<table", "<div", "<tr>", "<svg", "<canvas", "<script", "<style", "<ul", "<ol", "<p", "<h1", "<h2", "<h3"})
        if (text.contains(QLatin1String(tag))) fragment = true;
    const qsizetype first = text.indexOf(QLatin1Char('<'));
    const qsizetype last = text.lastIndexOf(QLatin1Char('>'));
    // A known tag is required, so "a < b > c" is not cut. "See <ul><li>a</li></ul> ok" loses the
    // words on both sides.
    if (fragment && first >= 0 && first < last) return text.mid(first, last + 1 - first);
    return text;
}

QString previewDocument(const QString& html) {
    // Content that brings its own html tag is shown as it is, since wrapping it would nest one
    // document in another. Anything else becomes the body of a small page with a charset and basic
    // styling.
    if (html.toLower().contains(QLatin1String("<html"))) return html;
    return QStringLiteral(
               "<!DOCTYPE html>\n"
               "<html>\n"
               "<head>\n"
               "<meta charset=\"utf-8\">\n"
               "<title>HTML Preview</title>\n"
               "<style>body { font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, "
               "Helvetica, Arial, sans-serif; padding: 20px; margin: 0; background-color: #f8f9fa; }"
               "</style>\n"
               "</head>\n"
               "<body>\n"
               "  ") +
           html + QStringLiteral("\n</body>\n</html>\n");
}

} // namespace norbrel::system_prompt
