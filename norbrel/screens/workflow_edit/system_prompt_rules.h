#pragma once
// The rules behind an agent's system prompt in the task editor, without a
// widget: the stored text is the user's part and a block of tool hints,
// joined and split again; which tools the prompt's steps allow; the block
// of hints itself; when a model counts as small; the texts sent to a model
// that writes a prompt, and the clean-up of its answer; how a skill's tool
// names split into server types and remote URLs; the goal of a task saved
// as a skill; and the HTML found in an answer of the prompt test.

#include "norbrel/models/function_hint.h"
#include "norbrel_api/models/workflow_task.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace norbrel::system_prompt {

inline constexpr int kWarningNameLimit = 6;

struct Parts {
    QString user;
    QString hints;
    bool operator==(const Parts&) const = default;
};

// The user part (trailing blanks dropped) and the hints (trimmed), with one
// blank line between them when both hold text.
QString join(const QString& user, const QString& hints);
// Splits at the first "Tool Hints:" (else "Tool Skills:") that stands on a
// line of its own at the start of the text or after a line break.
Parts split(const QString& stored);

// The union of the tools the prompt's steps name; none when no step names any.
std::optional<QSet<QString>> enabledToolNamesFromPrompt(const QString& prompt);
// The names the filter lets through, in order; duplicates stay.
QStringList filterToolNames(const QStringList& names, const std::optional<QSet<QString>>& filter);
// "Tool Hints:" and one "• name: text" per hint with a text; "" without hints.
QString hintsBlock(const std::vector<FunctionHint>& hints, bool smallModel);
// The names no hint covers, in order, duplicates kept.
QStringList namesWithoutHints(const QStringList& names, const std::vector<FunctionHint>& hints);
// The hints a task server lists: enabled, for one of `names`, the first per tool.
std::vector<FunctionHint> serverHintsFor(const std::vector<FunctionHint>& all, const QStringList& names);

bool isSmallModelByName(const QString& model);

// ---- texts for a model that writes a prompt ----
QString fallbackSystemPrompt(const QString& topic);
QString fallbackTaskPrompt(const QString& topic);
QString wizardSystemMessage();
QString wizardUserMessage(const QString& topic, bool systemPrompt, const QString& target, bool smallModel);
QString autoSystemMessage();
QString autoUserMessage(const QString& topic, const QString& modelLabel, bool smallModel);
// The labels joined with ", " and " expert"; "" without labels.
QString toolsTopic(const QStringList& labels);
// Drops one pair of enclosing double (else single) quotation marks of a text
// longer than two characters.
QString unquote(const QString& answer);
// Unquotes and drops bold and italic markers and line-start heading, bullet,
// number and rule marks. Underscores inside a word stay, so tool names do.
QString cleanGeneratedPrompt(const QString& answer);

// ---- skills ----
// (built-in server types, remote URLs), each in the order first met.
std::pair<QStringList, QStringList> partitionTools(const QStringList& toolNames, const QSet<QString>& globalUrls);
// Per agent its name, system prompt, prompt and conditional edges; trimmed.
QString skillGoal(const std::vector<norbrel_api::Agent>& agents, const std::vector<norbrel_api::Edge>& edges);

// ---- HTML in an answer ----
bool isHtmlContent(const QString& text);
QString extractHtmlContent(const QString& text);
// The HTML as a whole document: a fragment is wrapped in a minimal one.
QString previewDocument(const QString& html);

} // namespace norbrel::system_prompt
