#pragma once
// The widget kit's busy-button helper lives in the playground library, so
// both the application's screens and the library's dialogs use one; the
// application keeps its old name for it.

#include "mcp_ui_core/widgets/async_action.h"

namespace norbrel {

using AsyncAction = mcp_ui_core::AsyncAction;

} // namespace norbrel
