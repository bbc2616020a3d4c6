#pragma once
// The answer to "leave with unsaved changes?": save first, drop the changes,
// or stay where the user was. One type for every editor that asks, in the
// application and in the hub's pickers alike.

namespace mcp_ui_core {

enum class UnsavedChoice { save, discard, keepEditing };

} // namespace mcp_ui_core
