// The one function libnorbrel_llama.so exports, which the program finds by
// name once it has opened the library (binding/llama_backend.h). Everything
// else in the library stays hidden: the program reaches the back end and its
// engines only through their interfaces. No error leaves as an exception.
#include "mcp_ui_embedded/native/automatic_backend.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) void norbrel_llama_create_backend(
    std::shared_ptr<mcp_ui_embedded::LlamaBackend>* backend, std::string* error) noexcept {
    if (!backend || !error) return;
    try {
        *backend = mcp_ui_embedded::AutomaticBackend::create();
    } catch (const std::exception& e) {
        *error = e.what();
    } catch (...) {
        *error = "The on-device back end could not be created.";
    }
}

static_assert(std::is_same_v<decltype(&norbrel_llama_create_backend), mcp_ui_embedded::CreateLlamaBackend>,
              "the program calls the entry point through CreateLlamaBackend");
