#pragma once
// What a call of a tool can do, as the tool itself claims. Approval settings are
// kept per level and looked up by index, so the member order is fixed.

#include <QString>

#include <optional>

namespace mcp_core {

enum class ToolRiskLevel : int {
    read = 0,    // only looks at data
    write = 1,   // changes or deletes stored data
    execute = 2, // runs programs, commands or other tools
    network = 3, // reaches outside hosts
};

inline constexpr int toolRiskLevelCount = 4;

inline constexpr int toIndex(ToolRiskLevel level) { return static_cast<int>(level); }
// nullopt for an index outside 0..3.
std::optional<ToolRiskLevel> toolRiskLevelFromIndex(int index);

// The member name: "read", "write", "execute", "network".
QString toolRiskLevelName(ToolRiskLevel level);
// "ToolRiskLevel." and the member name.
QString toString(ToolRiskLevel level);
// Reads a member name (as written by toolRiskLevelName()); nullopt for anything else.
std::optional<ToolRiskLevel> toolRiskLevelFromName(const QString& name);

} // namespace mcp_core
