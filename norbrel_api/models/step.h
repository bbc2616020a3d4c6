#pragma once
// One step of a multi-step agent prompt of the task model, and the reader and
// writer of its step text. The text format is the one of mcp_core's
// SubPromptStep; only the writer differs: a header is always followed by a
// line feed, and an empty first step with all tools and no stop keeps a header
// of its own, so that reading the text again gives as many steps.

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace norbrel_api {

class Step {
public:
    explicit Step(QString text = {}, std::optional<QStringList> enabledToolNames = std::nullopt,
                  bool stopAfterToolCall = false);

    // A step with the tools of a named tag's names text ("a | b|" gives a and b).
    static Step fromNamedTools(const QString& text, const QString& namesText, bool stopAfterToolCall);

    const QString& text() const { return _text; }
    // nullopt: all tools of the agent; empty list: no tools.
    const std::optional<QStringList>& enabledToolNames() const { return _enabledToolNames; }
    bool stopAfterToolCall() const { return _stopAfterToolCall; }
    bool isAllTools() const { return !_enabledToolNames.has_value(); }

    bool operator==(const Step&) const = default;

private:
    QString _text;
    std::optional<QStringList> _enabledToolNames;
    bool _stopAfterToolCall = false;
};

// The header-line pattern (captures: 1 legacy digit, 2 tool names, 3 stop tag);
// the match also takes a carriage return before the line end.
const QRegularExpression& stepSepRegex();

// Never fails; gives at least one step.
QList<Step> parseWorkflowSteps(const QString& text);
QString serializeWorkflowSteps(const QList<Step>& steps);

} // namespace norbrel_api
