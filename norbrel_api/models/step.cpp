#include "norbrel_api/models/step.h"

#include "mcp_core/models/step_text.h"

namespace norbrel_api {

namespace step_text = mcp_core::step_text;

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
    QList<step_text::StepParts> parts;
    parts.reserve(steps.size());
    for (const auto& s : steps) parts.push_back({s.text(), s.enabledToolNames(), s.stopAfterToolCall()});
    return step_text::serialize(parts, step_text::EmptyTextAfterHeader::LineFeed);
}

} // namespace norbrel_api
