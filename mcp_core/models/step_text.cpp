#include "mcp_core/models/step_text.h"

#include "mcp_core/utils/lenient_read.h"

namespace mcp_core::step_text {

namespace {
constexpr char16_t kLineBreak[] = u"[\\n\\r\\x{2028}\\x{2029}]";
constexpr char16_t kMarker[] = u"++#++";
} // namespace

QRegularExpression headerPattern(bool allowTrailingCr) {
    // PCRE's own ^ and $ know only LF as a line end; spelling the boundaries out
    // gives the four line ends every stored prompt may use.
    QString p = QStringLiteral("(?:^|(?<=%1))\\+\\+#\\+\\+(?:\\[N([0-9])\\]|\\[NT:([^\\]]*)\\])?(\\[SATC\\])?")
                    .arg(QStringView(kLineBreak));
    if (allowTrailingCr) p += QStringLiteral("\\r?");
    p += QStringLiteral("(?=%1|\\z)").arg(QStringView(kLineBreak));
    QRegularExpression re(p);
    re.optimize();
    return re;
}

QStringList splitToolNames(const QString& namesText) {
    QStringList out;
    for (const QString& piece : namesText.split(u'|')) {
        QString name = trimWhitespace(piece);
        if (!name.isEmpty()) out.push_back(name);
    }
    return out;
}

std::optional<QStringList> toolsOfLegacyDigit(const QString& digit) {
    if (digit == QStringLiteral("0")) return QStringList{};
    return std::nullopt;
}

QList<StepParts> parse(const QString& text, const QRegularExpression& header) {
    QList<StepParts> steps;
    auto it = header.globalMatch(text);
    if (!it.hasNext()) {
        steps.push_back({trimWhitespace(text), std::nullopt, false});
        return steps;
    }
    qsizetype cursor = 0;
    bool first = true;
    StepParts pending;
    while (it.hasNext()) {
        const auto m = it.next();
        const QString between = text.mid(cursor, m.capturedStart() - cursor);
        if (first) {
            QString preamble = trimWhitespace(between);
            if (!preamble.isEmpty()) steps.push_back({preamble, std::nullopt, false});
            first = false;
        } else {
            pending.text = trimWhitespace(between);
            steps.push_back(pending);
        }
        pending = StepParts{};
        if (m.capturedStart(2) >= 0) pending.enabledToolNames = splitToolNames(m.captured(2));
        else if (m.capturedStart(1) >= 0) pending.enabledToolNames = toolsOfLegacyDigit(m.captured(1));
        pending.stopAfterToolCall = m.capturedStart(3) >= 0;
        cursor = m.capturedEnd();
    }
    pending.text = trimWhitespace(text.mid(cursor));
    steps.push_back(pending);
    return steps;
}

QString guardedStepText(const QString& written, const QString& text) {
    if (text.isEmpty()) return text;
    // Reading trims a step, so a blank on either side of its text is free to
    // add: it is taken off again on reading, and it keeps a line at the text's
    // start or end from reading as a header once the text is written.
    static const QRegularExpression header = headerPattern(false);
    QString out = text;
    // A named tag left open at the start may run on to the "]" of the next
    // header; the "\n]" stands for whatever header is written after the text.
    const auto lead = header.match(text + QStringLiteral("\n]"), 0, QRegularExpression::NormalMatch,
                                   QRegularExpression::AnchorAtOffsetMatchOption);
    if (lead.hasMatch()) out.prepend(u' ');
    // A header that would end where the text ends, possibly opened by a named
    // tag in the text before it.
    const QString upToEnd = written + out;
    qsizetype lastEnd = -1;
    for (auto it = header.globalMatch(upToEnd); it.hasNext();) lastEnd = it.next().capturedEnd();
    if (lastEnd == upToEnd.size()) out.append(u' ');
    return out;
}

QString serialize(const QList<StepParts>& steps, EmptyTextAfterHeader emptyText) {
    if (steps.isEmpty()) return {};
    const StepParts& only = steps.front();
    if (steps.size() == 1 && !only.enabledToolNames && !only.stopAfterToolCall)
        return guardedStepText(QString(), only.text);

    QString out;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const StepParts& s = steps[i];
        QString tag;
        if (s.enabledToolNames) tag = QStringLiteral("[NT:") + s.enabledToolNames->join(u'|') + u']';
        if (s.stopAfterToolCall) tag += QStringLiteral("[SATC]");
        if (i == 0 && tag.isEmpty()) {
            out += guardedStepText(out, s.text);
            continue;
        }
        if (!out.isEmpty()) out += u'\n';
        out += QStringView(kMarker);
        out += tag;
        if (emptyText == EmptyTextAfterHeader::LineFeed || !s.text.isEmpty()) {
            out += u'\n';
            out += guardedStepText(out, s.text);
        }
    }
    return out;
}

} // namespace mcp_core::step_text
