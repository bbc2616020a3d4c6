#include "mcp_ui_core/widgets/async_action.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QAbstractButton>

namespace mcp_ui_core {

AsyncAction::AsyncAction(QWidget* owner) : QObject(owner), _owner(owner) {}

void AsyncAction::disableWhileBusy(QWidget* widget) {
    _disabled.append(widget);
    if (_busy && widget) widget->setEnabled(false);
}

void AsyncAction::setCancelButton(QAbstractButton* button) {
    if (_cancelButton) disconnect(_cancelButton, nullptr, this, nullptr);
    _cancelButton = button;
    if (!button) return;
    button->setVisible(_busy && _token);
    button->setEnabled(true);
    connect(button, &QAbstractButton::clicked, this, &AsyncAction::cancel);
}

void AsyncAction::setBusy(bool busy) {
    if (_busy == busy) return;
    _busy = busy;
    QWidget* window = _owner ? _owner->window() : nullptr;
    if (busy) {
        // Qt hands the focus of a control it disables on to the next field as
        // if by Tab, which selects that field's text: the next key press would
        // overwrite a key or an address. The focus waits on the cancel button,
        // or nowhere, and comes back to the control when the run ends.
        _focusReturn = nullptr;
        QWidget* focus = window ? window->focusWidget() : nullptr;
        for (const auto& w : _disabled)
            if (w && focus && (w == focus || w->isAncestorOf(focus))) _focusReturn = focus;
        if (_focusReturn) {
            if (_cancelButton && _token) {
                _cancelButton->setVisible(true);
                _cancelButton->setFocus(Qt::OtherFocusReason);
            } else {
                _focusReturn->clearFocus();
            }
        }
    }
    for (const auto& w : _disabled)
        if (w) w->setEnabled(!busy);
    if (busy) {
        _parkedFocus = window ? window->focusWidget() : nullptr;
    } else if (_focusReturn && window) {
        // Only when the user did not move on meanwhile.
        if (window->focusWidget() == _parkedFocus.data() && _focusReturn->isEnabled() && _focusReturn->isVisible())
            _focusReturn->setFocus(Qt::OtherFocusReason);
        _focusReturn = nullptr;
    }
    if (_cancelButton) {
        _cancelButton->setVisible(busy && _token);
        _cancelButton->setEnabled(true);
    }
    Q_EMIT busyChanged(busy);
}

bool AsyncAction::run(Work work) {
    if (_busy || !_owner) return false;
    _token.reset();
    setBusy(true);
    runGuarded([work = std::move(work)](QPointer<QWidget> owner, mcp_core::CancelToken) { return work(owner); },
               mcp_core::CancelToken());
    return true;
}

bool AsyncAction::run(CancellableWork work) {
    if (_busy || !_owner) return false;
    mcp_core::CancelToken token;
    _token = token;
    setBusy(true);
    runGuarded(std::move(work), token);
    return true;
}

void AsyncAction::cancel() {
    if (!_busy || !_token) return;
    // A second press has nothing more to end. The focus leaves the button
    // first, so that disabling it does not pass it on to a field (see setBusy).
    if (_cancelButton) {
        if (_cancelButton->hasFocus() || (_owner && _owner->window()->focusWidget() == _cancelButton.data())) {
            _cancelButton->clearFocus();
            if (_parkedFocus == _cancelButton) _parkedFocus = nullptr;
        }
        _cancelButton->setEnabled(false);
    }
    _token->cancel();
}

QCoro::Task<void> AsyncAction::runGuarded(CancellableWork work, mcp_core::CancelToken token) {
    QPointer<AsyncAction> self(this);
    QPointer<QWidget> owner = _owner;
    std::optional<QString> error;
    try {
        auto running = work(owner, token);
        co_await running;
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    } catch (...) {
        error = McpPlaygroundLocalizations::text("pickerUnknownError");
    }
    // The owner (and this action with it) may have gone while the work ran:
    // then nobody is left to tell.
    if (!self || !owner) co_return;
    const bool wasCancelled = token.isCancelled();
    _lastError = wasCancelled ? QString() : error.value_or(QString());
    setBusy(false);
    _token.reset();
    if (_cancelButton) _cancelButton->setVisible(false);
    if (wasCancelled) {
        Q_EMIT cancelled();
    } else if (error) {
        if (PickerHost::isInstalled()) PickerHost::current().showSnack(owner, *error, SnackTone::error, 4);
        Q_EMIT failed(*error);
    } else {
        Q_EMIT succeeded();
    }
}

} // namespace mcp_ui_core
