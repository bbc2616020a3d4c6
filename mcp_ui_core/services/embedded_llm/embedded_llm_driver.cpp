#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"

#include <atomic>

namespace mcp_ui_core {

namespace {
std::atomic<EmbeddedLlmDriver*> slot{nullptr};
}

EmbeddedLlmDriver* EmbeddedLlmDriver::current() { return slot.load(); }
void EmbeddedLlmDriver::setCurrent(EmbeddedLlmDriver* driver) { slot.store(driver); }

} // namespace mcp_ui_core
