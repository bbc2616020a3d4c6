#include "mcp_ui_core/widgets/awaited_store.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QWidget>

#include <chrono>
#include <exception>
#include <memory>

namespace mcp_ui_core {

namespace {

struct StoreBox {
    bool done = false;
    std::optional<QString> failure;
    mcp_core::Wakeup wakeup;

    void end(std::optional<QString> f) {
        if (done) return;
        done = true;
        failure = std::move(f);
        wakeup.post();
    }
};

// The operation to its end. One that returns without storing (the controller
// disposed meanwhile) or raises before its store ends the wait as well.
QCoro::Task<void> runOperation(QCoro::Task<void> operation, std::shared_ptr<StoreBox> box) {
    try {
        co_await std::move(operation);
    } catch (...) {
        box->end(mcp_core::errorText(std::current_exception()));
    }
    box->end(std::nullopt);
}

} // namespace

QCoro::Task<std::optional<QString>> storeOf(
    std::function<QCoro::Task<void>(PlaygroundController::ServerStored)> start) {
    auto box = std::make_shared<StoreBox>();
    QCoro::Task<void> operation = start([box](const std::optional<QString>& failure) { box->end(failure); });
    runOperation(std::move(operation), box);
    while (!box->done) {
        auto woken = mcp_core::waitForWakeup(&box->wakeup, std::chrono::milliseconds(-1));
        co_await std::move(woken);
    }
    co_return box->failure;
}

QString serverStoreFailedText(const QString& failure) {
    return McpPlaygroundLocalizations::text("serverStoreFailed") + PickerHost::errorShown(failure);
}

void showServerStoreFailed(QWidget* context, const QString& failure) {
    if (!context || !PickerHost::isInstalled()) return;
    PickerHost::current().showSnack(context->window(), serverStoreFailedText(failure), SnackTone::error, 6);
}

} // namespace mcp_ui_core
