#include "mcp_core/tools/tool_risk_level.h"

namespace mcp_core {

std::optional<ToolRiskLevel> toolRiskLevelFromIndex(int index) {
    if (index < 0 || index >= toolRiskLevelCount) return std::nullopt;
    return static_cast<ToolRiskLevel>(index);
}

QString toolRiskLevelName(ToolRiskLevel level) {
    switch (level) {
    case ToolRiskLevel::read: return QStringLiteral("read");
    case ToolRiskLevel::write: return QStringLiteral("write");
    case ToolRiskLevel::execute: return QStringLiteral("execute");
    case ToolRiskLevel::network: return QStringLiteral("network");
    }
    return QStringLiteral("read");
}

QString toString(ToolRiskLevel level) { return QStringLiteral("ToolRiskLevel.") + toolRiskLevelName(level); }

std::optional<ToolRiskLevel> toolRiskLevelFromName(const QString& text) {
    for (int i = 0; i < toolRiskLevelCount; ++i) {
        const auto level = static_cast<ToolRiskLevel>(i);
        if (toolRiskLevelName(level) == text) return level;
    }
    return std::nullopt;
}

} // namespace mcp_core
