#include "norbrel_api/models/step.h"

#include "mcp_core/models/step_text.h"

namespace norbrel_api {

namespace step_text = mcp_core::step_text;
using step_text::StepParts;

Step::Step(QString text, std::optional<QStringList> enabledToolNames, bool stopAfterToolCall)
    : _text(std::move(text)), _enabledToolNames(std::move(enabledToolNames)), _stopAfterToolCall(stopAfterToolCall) {}

Step Step::fromNamedTools(const QString& text, const QString& namesText, bool stopAfterToolCall) {
    return Step(text, step_text::splitToolNames(namesText), stopAfterToolCall);
}

const QRegularExpression& stepSepRegex() {
    static const QRegularExpression re = step_text::headerPattern(true);
    return re;
}

QList<Step> parseWorkflowSteps(const QString& text) {
    QList<Step> out;
    for (auto& p : step_text::parse(text, stepSepRegex()))
        out.push_back(Step(std::move(p.text), std::move(p.enabledToolNames), p.stopAfterToolCall));
    return out;
}

QString serializeWorkflowSteps(const QList<Step>& steps) {
    QList<StepParts> parts;
    parts.reserve(steps.size());
    for (const auto& s : steps) parts.push_back({s.text(), s.enabledToolNames(), s.stopAfterToolCall()});
    const QString written = step_text::serialize(parts, step_text::EmptyTextAfterHeader::LineFeed);
    // A first step written bare is the text before the first header; when it
    // is empty there is nothing to read, and the next read would lose the step.
    // Its own header keeps it (the next header follows after an empty line).
    if (parts.size() < 2) return written;
    const StepParts& first = parts.front();
    if (first.text.isEmpty() && !first.enabledToolNames && !first.stopAfterToolCall)
        return QStringLiteral("++#++\n\n") + written;
    return written;
}

} // namespace norbrel_api
