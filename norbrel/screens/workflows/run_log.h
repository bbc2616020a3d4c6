#pragma once
// What the run dialog's two runners write into its live log, and the rules
// the dialog applies to what it is told while a run goes on.

#include "norbrel/providers/active_task_provider.h"

#include <QString>

#include <functional>
#include <optional>

namespace norbrel {

// Where a runner writes: entries of a kind ("info", "system", "assistant",
// "tool", "success", "error"), its own texts in the interface language.
struct RunLogSink {
    std::function<void(const QString& kind, const QString& text, const std::optional<QString>& details)> add;

    void operator()(const QString& kind, const QString& text,
                    const std::optional<QString>& details = std::nullopt) const {
        if (add) add(kind, text, details);
    }
};

// The set-up status to show when the interactive task context publishes
// `next` after a state whose message was `previous` (empty for none): a
// set-up phase's message that differs from the one before; none otherwise.
std::optional<QString> setUpStatusToLog(const QString& previous, const std::optional<ActiveTaskState>& next);

// `text` cut to `limit` characters followed by "…" when longer.
QString cutWithEllipsis(const QString& text, qsizetype limit);

} // namespace norbrel
