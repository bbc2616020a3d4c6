#pragma once
#include <QString>

namespace mcp_core {
// Shortens a value for a log line: at most 100 UTF-16 code units, then "...".
inline QString truncate(const QString& text) {
    constexpr qsizetype kMax = 100;
    return text.size() <= kMax ? text : text.left(kMax) + QStringLiteral("...");
}
} // namespace mcp_core
