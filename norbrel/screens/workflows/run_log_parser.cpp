/*
 * Turns the Markdown-like text of a recorded run back into a list of conversation steps, and pulls
 * a readable message out of an error text. The parser walks the lines with one index that every
 * branch, and fencedBlock() with it, moves forward. Steps are collected in the order they appear,
 * while the run's header facts and prompt are held back and put in front at the end.
 */
#include "norbrel/screens/workflows/run_log_parser.h"

#include "norbrel/services/runner/error_message.h"
#include "norbrel/services/runner/task_runner_service.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/json_read.h"

#include <QStringList>

namespace norbrel {

using mcp_core::Json;

namespace {

constexpr const char* kToolsPlaceholderText = "Calling tools to retrieve the requested information...";

bool isFence(const QString& line) { return line.trimmed() == QLatin1String("```"); }

// The block after the next fence line, up to the fence that closes it; `i`
// ends after the closing fence (or at the end of the text).
QString fencedBlock(const QStringList& lines, qsizetype& i) {
    while (i < lines.size() && !isFence(lines[i])) ++i;
    // Without an opening fence the index is left at the end, so the caller's loop stops and
    // whatever followed the heading is not parsed.
    if (i >= lines.size()) return QString();
    ++i;
    QStringList block;
    while (i < lines.size() && !isFence(lines[i])) block << lines[i++];
    if (i < lines.size()) ++i;
    return block.join(QLatin1Char('\n')).trimmed();
}

// Expects the marker to be in the line; the callers test for it first. "**Model:** abc" gives
// "abc".
QString afterMarker(const QString& line, const QString& marker) {
    QString rest = line;
    rest.remove(rest.indexOf(marker), marker.size());
    return rest.trimmed();
}

// Formats JSON first, so that the limits apply to readable lines: blank ones are dropped, six are
// kept, then 300 characters. The ellipsis marks only the cut by characters, so ten short lines
// become six without one.
QString shortened(const QString& block) {
    QStringList kept;
    for (const QString& line : _prettyPrintIfJson(block).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) kept << line;
    QString text = kept.mid(0, 6).join(QLatin1Char('\n'));
    if (text.size() > 300) text = text.left(300) + QStringLiteral("…");
    return text.isEmpty() ? QStringLiteral("(empty)") : text;
}

} // namespace

QString convStepTypeText(_ConvStepType type) {
    switch (type) {
    case _ConvStepType::systemInfo: return QStringLiteral("_ConvStepType.systemInfo");
    case _ConvStepType::userPrompt: return QStringLiteral("_ConvStepType.userPrompt");
    case _ConvStepType::toolCall: return QStringLiteral("_ConvStepType.toolCall");
    case _ConvStepType::toolResult: return QStringLiteral("_ConvStepType.toolResult");
    case _ConvStepType::llmText: break;
    }
    return QStringLiteral("_ConvStepType.llmText");
}

QString _prettyPrintIfJson(const QString& text) { return TaskRunnerService::_prettyPrintIfJson(text); }

// Unknown lines are skipped, and a repeated header or prompt replaces the earlier one. The stored
// result serves only as a closing step for a text that has no final response section.
std::vector<_ConvStep> _parseConversationSteps(const QString& rawOutput, const std::optional<QString>& result) {
    static const QString kTimestamp = QStringLiteral("**Timestamp:**"), kProvider = QStringLiteral("**Provider:**"),
                         kModel = QStringLiteral("**Model:**");
    static const QRegularExpression kCall = mcp_core::ecma::regex(QStringLiteral("- `([^`]+)`"));
    const QStringList lines = rawOutput.split(QLatin1Char('\n'));
    std::vector<_ConvStep> steps;
    std::optional<QString> timestamp, provider, model, prompt;
    bool hasFinal = false;

    qsizetype i = 0;
    while (i < lines.size()) {
        const QString& line = lines[i];
        const QString trimmed = line.trimmed();
        if (line.startsWith(kTimestamp)) {
            timestamp = afterMarker(line, kTimestamp);
            ++i;
        } else if (line.startsWith(kProvider)) {
            provider = afterMarker(line, kProvider);
            ++i;
        } else if (line.startsWith(kModel)) {
            model = afterMarker(line, kModel);
            ++i;
        } else if (trimmed == QLatin1String("### Prompt")) {
            ++i;
            prompt = fencedBlock(lines, i);
        } else if (line.startsWith(QLatin1String("**Initial LLM Response:**")) ||
                   line.startsWith(QLatin1String("**Final Response:**"))) {
            // Set by the heading alone, so a final section that is empty or holds just the
            // placeholder still keeps the stored result from being added.
            if (line.startsWith(QLatin1String("**Final Response:**"))) hasFinal = true;
            ++i;
            QStringList kept;
            while (i < lines.size()) {
                const QString& next = lines[i];
                const QString t = next.trimmed();
                // Stops without moving past the line, because the outer loop must read it as the
                // start of the next section.
                if (next.startsWith(QLatin1String("**")) || t.startsWith(QLatin1String("###")) ||
                    t == QLatin1String("Function Calls:"))
                    break;
                if (!t.isEmpty()) kept << next;
                ++i;
            }
            const QString text = kept.join(QLatin1Char('\n')).trimmed();
            if (!text.isEmpty() && text != QLatin1String(kToolsPlaceholderText))
                steps.push_back({_ConvStepType::llmText, text, std::nullopt});
        } else if (trimmed == QLatin1String("Function Calls:")) {
            ++i;
            while (i < lines.size() && lines[i].trimmed().startsWith(QLatin1String("- `"))) {
                const auto m = mcp_core::ecma::firstMatch(kCall, lines[i], u"function call line");
                if (m.hasMatch()) steps.push_back({_ConvStepType::toolCall, m.captured(1), std::nullopt});
                ++i;
            }
        } else if (line.startsWith(QLatin1String("**Function Result (Iteration"))) {
            QString name = QStringLiteral("tool");
            // The tool name is the last pair of backticks, provided nothing but spaces follows it:
            // a heading ending in `search` gives "search". With no such pair, or an empty one, the
            // name stays "tool".
            const qsizetype close = line.lastIndexOf(QLatin1Char('`'));
            if (close > 0 && line.mid(close + 1).trimmed().isEmpty()) {
                const qsizetype open = line.lastIndexOf(QLatin1Char('`'), close - 1);
                if (open >= 0 && close - open > 1) name = line.mid(open + 1, close - open - 1);
            }
            ++i;
            const QString block = fencedBlock(lines, i);
            steps.push_back({_ConvStepType::toolResult, shortened(block), name});
        } else {
            ++i;
        }
    }

    std::vector<_ConvStep> front;
    // Provider and model are shown only as a pair; if one is missing, the timestamp stands alone,
    // and without that the step is left out.
    if (timestamp || (provider && model)) {
        QStringList parts;
        if (timestamp) parts << *timestamp;
        if (provider && model) parts << *provider + QStringLiteral(" · ") + *model;
        front.push_back({_ConvStepType::systemInfo, parts.join(QStringLiteral("  |  ")), std::nullopt});
    }
    if (prompt) front.push_back({_ConvStepType::userPrompt, *prompt, std::nullopt});
    steps.insert(steps.begin(), front.begin(), front.end());
    if (!hasFinal && result && !result->trimmed().isEmpty())
        steps.push_back({_ConvStepType::llmText, _prettyPrintIfJson(result->trimmed()), std::nullopt});
    return steps;
}

QString _extractCleanError(const QString& text) {
    const QString t = text.trimmed();
    if (!t.startsWith(QLatin1Char('{')) && !t.startsWith(QLatin1Char('['))) return t;
    // Exceptions are switched off, so malformed text comes back as a discarded value instead of
    // throwing.
    const Json parsed = Json::parse(t.toStdString(), nullptr, false);
    if (parsed.is_discarded()) {
        // JSON that was cut off can still hold a complete error field: {"error":"quota hit","co
        // gives "quota hit". The match ends at the first quote, and without a match the text is
        // returned as it came.
        static const QRegularExpression quoted =
            mcp_core::ecma::regex(QStringLiteral("\"error\"\\s*:\\s*\"([^\"]*)\""));
        const auto m = mcp_core::ecma::firstMatch(quoted, t, u"error text");
        return m.hasMatch() ? m.captured(1) : text;
    }
    return errorObjectMessage(parsed).value_or(text);
}

} // namespace norbrel
