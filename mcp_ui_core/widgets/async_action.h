#pragma once
// What a view does when a button starts something that takes a while: it
// runs the coroutine with the view marked busy (the button disabled, a
// spinner if the view shows one), makes sure the view still exists after
// every resume, and turns an exception into a red snack bar with its text
// (through the window host, PickerHost). Blocking work (a library without an
// asynchronous interface, a long scan) goes to a worker thread through
// runBlocking() and is awaited, so the window keeps drawing.
//
// A run may be cancellable: its work also receives a CancelToken, which
// cancel() (or the cancel button, shown only while busy) cancels. The work
// hands the token on to what it awaits (a request, a child process), so a
// cancel ends the work itself, not only the wait. A cancelled run shows no
// snack, whatever it threw on the way out.
//
// One AsyncAction belongs to one owner widget (its QObject parent); a second
// run while one is going is refused.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/run_on_worker.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace mcp_ui_core {

class AsyncAction : public QObject {
    Q_OBJECT
public:
    using Work = std::function<QCoro::Task<void>(QPointer<QWidget> owner)>;
    using CancellableWork = std::function<QCoro::Task<void>(QPointer<QWidget> owner, mcp_core::CancelToken cancel)>;

    explicit AsyncAction(QWidget* owner);

    bool isBusy() const { return _busy; }
    // Widgets disabled while busy.
    void disableWhileBusy(QWidget* widget);
    // A button shown (and enabled) only while a run is going; a press cancels it.
    void setCancelButton(QAbstractButton* button);

    // Runs `work` unless a run is going; false when refused. `work` receives
    // the guard it must check after each co_await of its own.
    bool run(Work work);
    // The same with a token that cancel() cancels.
    bool run(CancellableWork work);
    // Cancels the run going on (nothing when none is, or it cannot be cancelled).
    void cancel();

    // The last failure's text (empty when the last run succeeded or was cancelled).
    QString lastError() const { return _lastError; }

    // Runs `fn` on a worker thread and awaits its result. `fn` must touch no
    // object of the UI thread; what it needs it holds by value.
    template <class Fn>
    static auto runBlocking(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn>> {
        return mcp_core::runOnWorker(std::move(fn));
    }

Q_SIGNALS:
    void busyChanged(bool busy);
    void failed(const QString& message);
    void succeeded();
    void cancelled();

private:
    QCoro::Task<void> runGuarded(CancellableWork work, mcp_core::CancelToken token);
    void setBusy(bool busy);

    QPointer<QWidget> _owner;
    QList<QPointer<QWidget>> _disabled;
    QPointer<QAbstractButton> _cancelButton;
    QPointer<QWidget> _focusReturn;              // the disabled control that had the focus
    QPointer<QWidget> _parkedFocus;              // where the focus waited during the run
    std::optional<mcp_core::CancelToken> _token; // of the cancellable run going on
    bool _busy = false;
    QString _lastError;
};

} // namespace mcp_ui_core
