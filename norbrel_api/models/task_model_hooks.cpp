#include "norbrel_api/models/task_model_hooks.h"

#include "mcp_core/utils/json_read.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace norbrel_api {

namespace {
// Tasks may be read on a worker while the UI thread runs, so the hooks are
// handed out as copies under a lock.
std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
ParamsHook& encryptSlot() {
    static ParamsHook h;
    return h;
}
ParamsHook& decryptSlot() {
    static ParamsHook h;
    return h;
}
std::atomic<std::uint64_t> g_generation{0};

mcp_core::Json apply(const ParamsHook& hook, const mcp_core::Json& params, const char* which) {
    if (!hook) return params;
    mcp_core::Json out = hook(params);
    // A hook that broke the object would make every task holding it unreadable.
    if (!out.is_object()) throw std::runtime_error(std::string(which) + " hook returned no parameter object");
    return out;
}
} // namespace

ParamsHook encryptParamsHook() {
    std::lock_guard lock(hookMutex());
    return encryptSlot();
}
ParamsHook decryptParamsHook() {
    std::lock_guard lock(hookMutex());
    return decryptSlot();
}
void setEncryptParamsHook(ParamsHook hook) {
    std::lock_guard lock(hookMutex());
    encryptSlot() = std::move(hook);
    ++g_generation;
}
void setDecryptParamsHook(ParamsHook hook) {
    std::lock_guard lock(hookMutex());
    decryptSlot() = std::move(hook);
    ++g_generation;
}
void resetParamsHooks() {
    std::lock_guard lock(hookMutex());
    encryptSlot() = nullptr;
    decryptSlot() = nullptr;
    ++g_generation;
}

std::uint64_t paramsHooksGeneration() { return g_generation.load(); }

mcp_core::Json applyEncryptParamsHook(const mcp_core::Json& params) {
    return apply(encryptParamsHook(), params, "encrypt");
}
mcp_core::Json applyDecryptParamsHook(const mcp_core::Json& params) {
    return apply(decryptParamsHook(), params, "decrypt");
}

} // namespace norbrel_api
