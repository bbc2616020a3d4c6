#pragma once
// What a screen does when a button starts something that takes a while: it
// runs the coroutine with the screen marked busy (the button disabled, a
// spinner if the screen shows one), makes sure the screen still exists after
// every resume, and turns an exception into a red snack bar with its text.
// Blocking work (a library without an asynchronous interface, a long scan)
// goes to a worker thread through runBlocking() and is awaited, so the window
// keeps drawing.
//
// One AsyncAction belongs to one owner widget (its QObject parent); a second
// run while one is going is refused.

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/run_on_worker.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace norbrel {

class AsyncAction : public QObject {
    Q_OBJECT
public:
    explicit AsyncAction(QWidget* owner);

    bool isBusy() const { return _busy; }
    // Widgets disabled while busy.
    void disableWhileBusy(QWidget* widget);

    // Runs `work` unless a run is going; false when refused. `work` receives
    // the guard it must check after each co_await of its own.
    bool run(std::function<QCoro::Task<void>(QPointer<QWidget> owner)> work);

    // The last failure's text (empty when the last run succeeded).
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

private:
    QCoro::Task<void> runGuarded(std::function<QCoro::Task<void>(QPointer<QWidget> owner)> work);
    void setBusy(bool busy);

    QPointer<QWidget> _owner;
    QList<QPointer<QWidget>> _disabled;
    bool _busy = false;
    QString _lastError;
};

} // namespace norbrel
