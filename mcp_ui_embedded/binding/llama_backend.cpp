/*
 * Opens the inference library at run time, finds its factory function by name and has that
 * function fill a shared back end. A failure at each step leaves as an exception, so a returned
 * pointer is not null.
 */
#include "mcp_ui_embedded/binding/llama_backend.h"

#include "mcp_core/utils/shared_library.h"

namespace mcp_ui_embedded {

std::shared_ptr<LlamaBackend> LlamaBackend::createAutomatic() {
    // Lazy binding: only the llama.cpp functions a session reaches are looked up.
    const mcp_core::OpenedLibrary opened = mcp_core::openSharedLibrary(kLlamaLibrary);
    const QString library = QLatin1String(kLlamaLibrary);
    if (!opened.handle) throw LlamaLibraryError(library, opened.error);
    const auto create =
        reinterpret_cast<CreateLlamaBackend>(mcp_core::librarySymbol(opened.handle, kCreateLlamaBackend));
    if (!create) throw LlamaLibraryError(library, QStringLiteral("no function ") + QLatin1String(kCreateLlamaBackend));
    std::shared_ptr<LlamaBackend> backend;
    std::string error;
    create(&backend, &error);
    // The factory is noexcept, so its failure arrives as text and is thrown from here.
    if (!backend) throw std::runtime_error(error);
    return backend;
}

} // namespace mcp_ui_embedded
