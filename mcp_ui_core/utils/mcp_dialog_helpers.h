#pragma once
// Showing the agent inspector of a playground in a dialog: a rounded dialog
// of at most 85 % of the window on a wide window (900 px and more), a
// full-window one on a narrow window.
//
// The inspector panel belongs to the chat screen, so the caller hands in how
// to make it: from the controller and a callback that closes the dialog.

#include <QCoroTask>

#include <functional>

class QWidget;

namespace mcp_ui_core {

class PlaygroundController;

using AgentInspectorFactory = std::function<QWidget*(PlaygroundController& controller, std::function<void()> onClose)>;

// Below this window width the inspector fills the window.
inline constexpr int kInspectorDialogBreakpoint = 900;

// Completes when the dialog closes. `controller` must outlive the dialog.
QCoro::Task<void> showMcpInspectorDialog(QWidget* context, PlaygroundController& controller,
                                         AgentInspectorFactory makeInspector);

} // namespace mcp_ui_core
