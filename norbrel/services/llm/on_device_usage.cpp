/*
 * Keeps a process-wide table from a user's address to the one model path it holds, and lets
 * coroutines wait until a path has no holder left. Giving up a share posts a single shared wakeup;
 * waiters then count again. awaitTurnToLoad builds on that wait to decide when the engine's model
 * may be replaced. The table has no lock, so its callers must stay on one thread.
 */
#include "norbrel/services/llm/on_device_usage.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/services/llm/provider_path.h"
#include "norbrel/utils/app_logger.h"

#include <QFileInfo>

#include <map>
#include <stdexcept>
#include <utility>

namespace norbrel {

namespace {

// The model each user holds. Kept for the process like the wakeup below:
// users that live in other statics release their model while the program
// exits, after a table of its own would have been destroyed.
std::map<const void*, QString>& holders() {
    static auto* table = new std::map<const void*, QString>;
    return *table;
}

// Told at every release; made on first use and kept for the process.
mcp_core::Wakeup& released() {
    static auto* wakeup = new mcp_core::Wakeup;
    return *wakeup;
}

} // namespace

void OnDeviceModelUsage::hold(const void* user, const QString& path) {
    // try_emplace leaves an existing entry untouched. A new user or a repeated path lowers no
    // count, so nobody needs waking.
    const auto [it, added] = holders().try_emplace(user, path);
    if (added || it->second == path) return;
    it->second = path;
    released().post(); // the model held before has one user less
}

void OnDeviceModelUsage::release(const void* user) {
    // Posts only if an entry was removed, so releasing twice or without a hold does nothing.
    if (holders().erase(user) > 0) released().post();
}

QString OnDeviceModelUsage::heldBy(const void* user) {
    const auto it = holders().find(user);
    return it == holders().end() ? QString() : it->second;
}

int OnDeviceModelUsage::count(const QString& path) {
    int users = 0;
    for (const auto& [user, held] : holders()) users += held == path ? 1 : 0;
    return users;
}

QCoro::Task<bool> OnDeviceModelUsage::waitUntilUnused(QString path, std::chrono::milliseconds limit,
                                                      mcp_core::CancelToken cancel) {
    // Fixed once, so wakeups do not extend the wait: with a limit of 5000 ms and a wakeup after
    // 2000, the next wait gets at most 3000.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A cancel wakes the wait below like a release.
    const auto cancelled = cancel.onCancel([] { released().post(); });
    // The count is tested first, so an unused path gives true even with a zero limit or a
    // cancelled token. It is repeated after each wakeup, which may have concerned another model.
    while (count(path) > 0) {
        if (cancel.isCancelled()) co_return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) co_return false;
        auto waiting = mcp_core::waitForWakeup(&released(), left);
        co_await waiting;
    }
    co_return true;
}

QString OnDeviceModelUsage::stillInUseMessage(const QString& loadedPath, const QString& modelName) {
    return QStringLiteral(
               "The on-device model \"%1\" is still in use, so \"%2\" cannot be loaded now. Try again "
               "when the other task or conversation has finished.")
        .arg(QFileInfo(loadedPath).fileName(), modelName);
}

QCoro::Task<void> OnDeviceModelUsage::awaitTurnToLoad(std::shared_ptr<LlmEmbeddedBackend> backend, QString path,
                                                      QString modelName, std::chrono::milliseconds limit,
                                                      mcp_core::CancelToken cancel) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Tested again after each wait, because another load may have changed the engine's model
    // meanwhile.
    while (backend && backend->isLoaded() && backend->loadedModelPath() != path) {
        if (cancel.isCancelled()) throw mcp_core::NamedError("CancelledException", "Model load cancelled");
        const QString loaded = backend->loadedModelPath();
        if (count(loaded) == 0) co_return;
        logBridge.info(QStringLiteral("[LLM Service] Waiting for the on-device model \"%1\" to be free before loading "
                                      "\"%2\".")
                           .arg(loaded, modelName));
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A passed deadline is clamped to 0, which still allows one last count.
        auto waiting = waitUntilUnused(loaded, std::max(left, std::chrono::milliseconds(0)), cancel);
        const bool unused = co_await waiting;
        // A false result can mean a cancel or a timeout, so the token is asked before the "still
        // in use" error is thrown.
        if (cancel.isCancelled()) throw mcp_core::NamedError("CancelledException", "Model load cancelled");
        if (!unused) throw std::runtime_error(stillInUseMessage(loaded, modelName).toStdString());
    }
}

} // namespace norbrel
