#pragma once
// The hook of LlmSettingsService::save2: called after a save that changed the
// second model (provider, model, key, address, temperature or output limit).
// The runner installs the resynchronisation of the tasks that use it
// (LlmTaskResyncService); the settings floor knows nothing of tasks.

#include <functional>

namespace norbrel {

void setOnSecondModelSaved(std::function<void()> hook);

} // namespace norbrel
