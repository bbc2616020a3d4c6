#include "norbrel/utils/pdf_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace norbrel::pdf_text {

namespace {

void quietPoppler(const std::string&, void*) {}

} // namespace

void initEngine() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(quietPoppler, nullptr); });
}

std::optional<std::vector<QString>> pageTexts(const QByteArray& bytes) {
    // Poppler takes the length as an int.
    if (bytes.size() > std::numeric_limits<int>::max()) throw std::runtime_error("The PDF document is too large");
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.constData(), static_cast<int>(bytes.size())));
    if (!doc) throw std::runtime_error("Could not open the PDF document");
    if (doc->is_locked()) throw std::runtime_error("The PDF document is password-protected");
    const int pages = doc->pages();
    if (pages <= 0) return std::nullopt;
    std::vector<QString> out;
    out.reserve(static_cast<size_t>(pages));
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) {
            out.emplace_back();
            continue;
        }
        const poppler::byte_array utf8 = page->text().to_utf8();
        out.push_back(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    }
    return out;
}

} // namespace norbrel::pdf_text
