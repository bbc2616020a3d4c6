#pragma once

class QLayout;

namespace mcp_ui_core {

// Empties `layout` and the layouts inside it: their widgets leave the tree
// at once, so lookups see only the rows built next, and are deleted later,
// since a row may hold the button whose press is running.
void clearLayout(QLayout* layout);

} // namespace mcp_ui_core
