#pragma once
// The one entry of libnorbrel_pdf_text.so, the library that reads PDF text
// with Poppler. The program opens it when it first reads a PDF
// (pdf_text.cpp) instead of linking Poppler, whose C++ library pulls NSS,
// OpenJPEG, LittleCMS, libtiff and a dozen more into every start. A plain C
// signature, so nothing of the program's C++ crosses over.

#include <cstddef>

extern "C" {

// Gets each page's text in page order: UTF-8, as Poppler gives it; a page
// Poppler cannot open gives no bytes.
typedef void (*NorbrelPdfPageSink)(void* context, const char* utf8, size_t length);

// Reads the document held in `data`. Returns the number of pages (0: none;
// the sink is not called), or -1 with `*error` set to a static English text
// for a file Poppler cannot open, a password-protected one or one too large.
// Keeps Poppler's diagnostics about damaged files off the console.
int norbrel_pdf_page_texts(const char* data, size_t size, NorbrelPdfPageSink sink, void* context, const char** error);
}
