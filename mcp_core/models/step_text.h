#pragma once
// The plain-text form of a multi-step prompt, shared by the agent library's
// SubPromptStep and the task model's Step: header lines of the form
//   ++#++[NT:name|name][SATC]    or the older   ++#++[N<digit>][SATC]
// split the text into steps. Both tags are optional; the format has no escaping.

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace mcp_core::step_text {

// The three fields both step records carry.
struct StepParts {
    QString text;
    std::optional<QStringList> enabledToolNames; // nullopt: all tools; empty: no tools
    bool stopAfterToolCall = false;
    bool operator==(const StepParts&) const = default;
};

// A header line pattern with capture 1 = legacy digit, 2 = named-tag names,
// 3 = the stop tag. Lines end at LF, CR, U+2028 and U+2029; the names may span
// line breaks. With `allowTrailingCr` the match also takes a CR before the line
// end, which moves only where the step text starts (it is trimmed anyway).
QRegularExpression headerPattern(bool allowTrailingCr);

// The names of a named tag: split at "|", each trimmed, empty pieces dropped.
QStringList splitToolNames(const QString& namesText);
// "0" means no tools; any other digit all tools.
std::optional<QStringList> toolsOfLegacyDigit(const QString& digit);

// Never fails and never returns an empty list.
QList<StepParts> parse(const QString& text, const QRegularExpression& header);

// A step's text as the writer puts it after `written` (all that is written
// before it): with a blank before or after it where a line at its start or end
// would otherwise read as a header. Reading trims the blank, so a text that was
// read, written and read again gives the same steps; a header line inside a
// step's text still splits it (the format has no escaping).
QString guardedStepText(const QString& written, const QString& text);

enum class EmptyTextAfterHeader { LineFeed, Nothing };
QString serialize(const QList<StepParts>& steps, EmptyTextAfterHeader emptyText);

} // namespace mcp_core::step_text
