#pragma once
// The steps of a task's last run as the detail view shows them, read from the
// per-agent execution log the task runner stores with a run (its header
// lines, the prompt block, the model's texts, the tools called and their
// results), and the short forms of an error text and of a JSON text.

#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

enum class _ConvStepType { systemInfo, userPrompt, toolCall, toolResult, llmText };
// "_ConvStepType." and the member's name.
QString convStepTypeText(_ConvStepType type);

struct _ConvStep {
    _ConvStepType type;
    QString text;
    std::optional<QString> title; // tool results: the tool's name

    bool operator==(const _ConvStep&) const = default;
};

// Never fails: unknown lines are skipped, an open block ends with the text.
std::vector<_ConvStep> _parseConversationSteps(const QString& rawOutput, const std::optional<QString>& result);
// The message inside a JSON error text, else the text trimmed.
QString _extractCleanError(const QString& text);
// A one-line JSON object or array indented by two spaces; anything else as it is.
QString _prettyPrintIfJson(const QString& text);

} // namespace norbrel
