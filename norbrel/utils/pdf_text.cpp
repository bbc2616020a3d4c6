/*
 * Reads PDF text through a C function in a separately loaded library and turns its answer into Qt
 * strings or an exception. Both public functions go through engine(), which loads the library on
 * first use and then hands out the same function pointer.
 */
#include "norbrel/utils/pdf_text.h"

#include "norbrel/utils/pdf_text_engine.h"

#include "mcp_core/utils/shared_library.h"

#include <stdexcept>
#include <vector>

namespace norbrel::pdf_text {

namespace {

// Built beside the program, found through its run path.
constexpr const char* kLibrary = "libnorbrel_pdf_text.so";

using PageTexts = decltype(&norbrel_pdf_page_texts);

PageTexts load() {
    const mcp_core::OpenedLibrary opened = mcp_core::openSharedLibrary(kLibrary);
    if (!opened.handle)
        throw std::runtime_error(QStringLiteral("The PDF reader %1 could not be loaded: %2")
                                     .arg(QLatin1String(kLibrary), opened.error)
                                     .toStdString());
    // The symbol is looked up by name alone, so nothing checks its signature at run time; program
    // and library must be built from the same header.
    auto entry = reinterpret_cast<PageTexts>(mcp_core::librarySymbol(opened.handle, "norbrel_pdf_page_texts"));
    if (!entry)
        throw std::runtime_error(
            QStringLiteral("%1 has no function norbrel_pdf_page_texts").arg(QLatin1String(kLibrary)).toStdString());
    return entry;
}

PageTexts engine() {
    // An initialiser that throws leaves the static unset: the next call tries again.
    static const PageTexts entry = load();
    return entry;
}

} // namespace

void initEngine() { engine(); }

std::optional<std::vector<QString>> pageTexts(const QByteArray& bytes) {
    std::vector<QString> out;
    const char* error = nullptr;
    // The lambda captures nothing, as a plain C function pointer requires; the vector travels
    // through `context` instead.
    const int pages = engine()(
        bytes.constData(), static_cast<size_t>(bytes.size()),
        [](void* context, const char* utf8, size_t length) {
            static_cast<std::vector<QString>*>(context)->push_back(
                QString::fromUtf8(utf8, static_cast<qsizetype>(length)));
        },
        &out, &error);
    // Pages collected before the failure are dropped with `out`.
    if (pages < 0) throw std::runtime_error(error ? error : "Could not read the PDF document");
    if (pages == 0) return std::nullopt;
    return out;
}

} // namespace norbrel::pdf_text
