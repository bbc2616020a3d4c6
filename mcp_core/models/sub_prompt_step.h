#pragma once
// One step of a multi-step playground or agent prompt, and the reader and
// writer of the step text that holds a list of them.

#include "mcp_core/utils/json_fwd.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace mcp_core {

class SubPromptStep {
public:
    explicit SubPromptStep(QString text = {}, std::optional<QStringList> enabledToolNames = std::nullopt,
                           bool stopAfterToolCall = false);

    // A step with the tools of a named tag's names text ("a | b|" gives a and b).
    static SubPromptStep fromNamedTools(const QString& text, const QString& namesText, bool stopAfterToolCall);
    // A step with the tools of the older one-digit tag: "0" no tools, else all tools.
    static SubPromptStep fromLegacyDigit(const QString& text, const QString& digit, bool stopAfterToolCall);

    const QString& text() const { return _text; }
    // nullopt: all tools of the session; empty list: no tools.
    const std::optional<QStringList>& enabledToolNames() const { return _enabledToolNames; }
    bool stopAfterToolCall() const { return _stopAfterToolCall; }
    bool isAllTools() const { return !_enabledToolNames.has_value(); }

    // {"text", "enabledToolNames" (list or null), "stopAfterToolCall"}.
    Json toJson() const;
    // Throws JsonReadError when "text" is not a text, "enabledToolNames" not a
    // list or "stopAfterToolCall" not a flag; list items are taken in text form.
    static SubPromptStep fromJson(const Json& obj);

    bool operator==(const SubPromptStep&) const = default;

private:
    QString _text;
    std::optional<QStringList> _enabledToolNames;
    bool _stopAfterToolCall = false;
};

// The header-line pattern of the step text (captures: 1 legacy digit, 2 tool names, 3 stop tag).
const QRegularExpression& subPromptSepRegex();

// Never fails; gives at least one step.
QList<SubPromptStep> parseSubPromptSteps(const QString& text);
// A header whose step text is empty is written without a line feed after it.
QString serializeSubPromptSteps(const QList<SubPromptStep>& steps);

} // namespace mcp_core
