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

// What the operation reported of its store; the first report counts.
struct StoreBox {
    bool reported = false;
    std::optional<QString> failure;
    mcp_core::CancelToken stored; // fired by the report: the wait ends there

    void report(std::optional<QString> f) {
        if (reported) return;
        reported = true;
        failure = std::move(f);
        stored.cancel();
    }
};

} // namespace

QCoro::Task<std::optional<QString>> storeOf(
    std::function<QCoro::Task<void>(PlaygroundController::ServerStored)> start) {
    auto box = std::make_shared<StoreBox>();
    QCoro::Task<void> operation = start([box](const std::optional<QString>& failure) { box->report(failure); });
    // An operation that returns without storing (the controller disposed
    // meanwhile) or raises before its store ends the wait as well.
    std::optional<QString> ended;
    try {
        auto waiting = mcp_core::awaitUnless(std::move(operation), box->stored);
        co_await waiting;
    } catch (...) {
        ended = mcp_core::errorText(std::current_exception());
    }
    if (box->reported) co_return box->failure;
    co_return ended;
}

QString serverStoreFailedText(const QString& failure) {
    return McpPlaygroundLocalizations::text("serverStoreFailed") + PickerHost::errorShown(failure);
}

void showServerStoreFailed(QWidget* context, const QString& failure) {
    if (!context || !PickerHost::isInstalled()) return;
    PickerHost::current().showSnack(context->window(), serverStoreFailedText(failure), SnackTone::error, 6);
}

} // namespace mcp_ui_core
