// Built into libnorbrel_pdf_text.so alone (see pdf_text_engine.h); it links
// Poppler and nothing of the program.

#include "norbrel/utils/pdf_text_engine.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <exception>
#include <limits>
#include <memory>
#include <string>

namespace {

// Swallows the messages Poppler would otherwise print.
void quietPoppler(const std::string&, void*) {}

int pageTexts(const char* data, size_t size, NorbrelPdfPageSink sink, void* context, const char** error) {
    // A static initialiser runs once per process, even when several threads arrive together.
    static const bool quiet = [] {
        poppler::set_debug_error_function(quietPoppler, nullptr);
        return true;
    }();
    (void)quiet;
    // Poppler takes the length as an int.
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) {
        *error = "The PDF document is too large";
        return -1;
    }
    // `doc` is gone before this function returns, so the caller's bytes need to live only as long
    // as the call.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
    if (!doc) {
        *error = "Could not open the PDF document";
        return -1;
    }
    // Poppler also returns a document object when a password is still needed, so a non-null `doc`
    // does not yet mean readable pages.
    if (doc->is_locked()) {
        *error = "The PDF document is password-protected";
        return -1;
    }
    const int pages = doc->pages();
    if (pages <= 0) return 0;
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) {
            // An empty entry keeps the positions right: without it, every later page would move up
            // by one and the count returned would exceed the calls made.
            sink(context, "", 0);
            continue;
        }
        const poppler::byte_array utf8 = page->text().to_utf8();
        // The bytes are not null-terminated and die with this iteration; the sink must use the
        // length and copy what it keeps.
        sink(context, utf8.data(), utf8.size());
    }
    return pages;
}

} // namespace

// C linkage keeps the name unmangled and default visibility exports it, so the lookup by name can
// find it.
extern "C" __attribute__((visibility("default"))) int norbrel_pdf_page_texts(const char* data, size_t size,
                                                                             NorbrelPdfPageSink sink, void* context,
                                                                             const char** error) {
    // No exception crosses the C boundary.
    try {
        return pageTexts(data, size, sink, context, error);
    } catch (const std::bad_alloc&) {
        *error = "Out of memory reading the PDF document";
    } catch (...) {
        *error = "Could not read the PDF document";
    }
    // Reached only after a catch. The sink may have received some pages by then, so the caller
    // must discard them.
    return -1;
}
