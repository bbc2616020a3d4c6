/*
 * Runs one coroutine at a time on behalf of an owner widget, disabling the registered widgets
 * meanwhile. run() marks the action busy and hands the work to runGuarded(), which turns
 * exceptions into an error text, clears the busy state and reports the outcome by signal, with a
 * snack bar on failure.
 */
#include "norbrel/widgets/async_action.h"

#include "norbrel/widgets/snack_bar.h"

namespace norbrel {

AsyncAction::AsyncAction(QWidget* owner) : QObject(owner), _owner(owner) {}

void AsyncAction::disableWhileBusy(QWidget* widget) {
    _disabled.append(widget);
    if (_busy && widget) widget->setEnabled(false);
}

void AsyncAction::setBusy(bool busy) {
    if (_busy == busy) return;
    _busy = busy;
    for (const auto& w : _disabled)
        if (w) w->setEnabled(!busy);
    Q_EMIT busyChanged(busy);
}

bool AsyncAction::run(std::function<QCoro::Task<void>(QPointer<QWidget> owner)> work) {
    if (_busy || !_owner) return false;
    // Set before the work starts, since it may finish without ever suspending.
    setBusy(true);
    runGuarded(std::move(work));
    return true;
}

QCoro::Task<void> AsyncAction::runGuarded(std::function<QCoro::Task<void>(QPointer<QWidget> owner)> work) {
    QPointer<AsyncAction> self(this);
    QPointer<QWidget> owner = _owner;
    std::optional<QString> error;
    try {
        co_await work(owner);
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    } catch (...) {
        error = QStringLiteral("Unknown error");
    }
    // The owner (and this action with it) may have gone while the work ran:
    // then nobody is left to tell.
    if (!self || !owner) co_return;
    _lastError = error.value_or(QString());
    // Cleared before the outcome signals, so their handlers can call run() again.
    setBusy(false);
    if (error) {
        SnackBar::show(owner, *error, SnackKind::error);
        Q_EMIT failed(*error);
    } else {
        Q_EMIT succeeded();
    }
}

} // namespace norbrel
