#include "mcp_core/models/sub_prompt_step.h"

#include "mcp_core/models/step_text.h"
#include "mcp_core/utils/lenient_read.h"

namespace mcp_core {

SubPromptStep::SubPromptStep(QString text, std::optional<QStringList> enabledToolNames, bool stopAfterToolCall)
    : _text(std::move(text)), _enabledToolNames(std::move(enabledToolNames)), _stopAfterToolCall(stopAfterToolCall) {}

SubPromptStep SubPromptStep::fromNamedTools(const QString& text, const QString& namesText, bool stopAfterToolCall) {
    return SubPromptStep(text, step_text::splitToolNames(namesText), stopAfterToolCall);
}

SubPromptStep SubPromptStep::fromLegacyDigit(const QString& text, const QString& digit, bool stopAfterToolCall) {
    return SubPromptStep(text, step_text::toolsOfLegacyDigit(digit), stopAfterToolCall);
}

Json SubPromptStep::toJson() const {
    Json j = Json::object();
    j["text"] = json::text(_text);
    j["enabledToolNames"] = _enabledToolNames ? json::textList(*_enabledToolNames) : Json(nullptr);
    j["stopAfterToolCall"] = _stopAfterToolCall;
    return j;
}

SubPromptStep SubPromptStep::fromJson(const Json& obj) {
    json::requireObject(obj, "step");
    return SubPromptStep(json::textOr(obj, "text"), json::optionalTextFormList(obj, "enabledToolNames"),
                         json::boolOr(obj, "stopAfterToolCall", false));
}

const QRegularExpression& subPromptSepRegex() {
    static const QRegularExpression re = step_text::headerPattern(false);
    return re;
}

QList<SubPromptStep> parseSubPromptSteps(const QString& text) {
    QList<SubPromptStep> out;
    for (auto& p : step_text::parse(text, subPromptSepRegex()))
        out.push_back(SubPromptStep(std::move(p.text), std::move(p.enabledToolNames), p.stopAfterToolCall));
    return out;
}

QString serializeSubPromptSteps(const QList<SubPromptStep>& steps) {
    QList<step_text::StepParts> parts;
    parts.reserve(steps.size());
    for (const auto& s : steps) parts.push_back({s.text(), s.enabledToolNames(), s.stopAfterToolCall()});
    return step_text::serialize(parts, step_text::EmptyTextAfterHeader::Nothing);
}

} // namespace mcp_core
