/*
 * Picks which set-up messages of the interactive task reach the live log, and shortens long texts.
 */
#include "norbrel/screens/workflows/run_log.h"

namespace norbrel {

std::optional<QString> setUpStatusToLog(const QString& previous, const std::optional<ActiveTaskState>& next) {
    if (!next) return std::nullopt;
    switch (next->phase) {
    case ActiveTaskPhase::configuringLlm:
    case ActiveTaskPhase::connectingExternalMcp:
    case ActiveTaskPhase::connectingInternalMcp: break;
    case ActiveTaskPhase::ready:
    case ActiveTaskPhase::error: return std::nullopt;
    }
    if (next->statusMessage.isEmpty()) return std::nullopt;
    if (next->statusMessage == previous) return std::nullopt;
    return next->statusMessage;
}

// With a limit of 5, "abcdefg" becomes "abcde…", six characters, as the ellipsis comes on top of
// the limit.
QString cutWithEllipsis(const QString& text, qsizetype limit) {
    return text.size() > limit ? text.left(limit) + QStringLiteral("…") : text;
}

} // namespace norbrel
