#pragma once
// One group of a step's tool checklist: the display name of a tool set and
// its tool names, in the set's order.

#include <QString>
#include <QStringList>

namespace mcp_ui_core {

struct ToolGroup {
    QString label;
    QStringList toolNames;

    bool operator==(const ToolGroup&) const = default;
};

} // namespace mcp_ui_core
