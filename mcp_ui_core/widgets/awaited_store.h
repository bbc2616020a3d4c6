#pragma once
// A store a dialog starts is awaited before the dialog reports anything: a
// server list that did not reach the disk is never shown as saved, and the
// dialog that started it stays open with its edits and says why.
//
// UI thread only.

#include "mcp_ui_core/playground_controller.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace mcp_ui_core {

// Starts an operation of the controller (handed the hook it reports its store
// to) and waits only until that store has ended: the error text of its
// failure, or nothing when the list was stored. What the operation does after
// the store (reconnecting) runs on by itself; its failures are the
// controller's to log.
QCoro::Task<std::optional<QString>> storeOf(std::function<QCoro::Task<void>(PlaygroundController::ServerStored)> start);

// The line a dialog shows for a server list that could not be stored: the
// common sentence and the error as the host shows errors.
QString serverStoreFailedText(const QString& failure);

// Shows that line as a red snack over `context`'s window (no-op without a host).
void showServerStoreFailed(QWidget* context, const QString& failure);

} // namespace mcp_ui_core
