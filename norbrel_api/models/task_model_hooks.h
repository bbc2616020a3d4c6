#pragma once
// The two process-wide hooks through which the JSON form of a built-in tool
// server entry encrypts and decrypts its secret parameters. Start-up binds
// them to the credential cipher once it works; until then (and in background
// runs, which never bind them) parameters pass unchanged.

#include "mcp_core/utils/json_fwd.h"

#include <cstdint>
#include <functional>

namespace norbrel_api {

// Takes a parameter object and returns a new one with the same keys; it must
// not change the given object.
using ParamsHook = std::function<mcp_core::Json(const mcp_core::Json&)>;

// Copies of the current hooks; an empty function means unset.
ParamsHook encryptParamsHook();
ParamsHook decryptParamsHook();

// An empty function unsets the hook.
void setEncryptParamsHook(ParamsHook hook);
void setDecryptParamsHook(ParamsHook hook);
void resetParamsHooks();
// Changes whenever a hook is set or unset, so what was read through the old
// hooks can be told from what the current ones would read.
std::uint64_t paramsHooksGeneration();

// The parameters passed through the hook when it is set, otherwise a copy.
mcp_core::Json applyEncryptParamsHook(const mcp_core::Json& params);
mcp_core::Json applyDecryptParamsHook(const mcp_core::Json& params);

} // namespace norbrel_api
