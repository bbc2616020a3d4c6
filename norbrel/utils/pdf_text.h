#pragma once
// The plain text of a PDF file held in memory, read with Poppler: for the
// model gateway's attachments and the document index. Poppler lives in a
// library of our own, libnorbrel_pdf_text.so, opened on the first call
// (pdf_text_engine.h). Blocking, the first call more so; callers run both
// functions on a worker. Touches nothing but the bytes it is given.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel::pdf_text {

// Loads the PDF reader, once for the process, from any thread; it keeps
// Poppler's diagnostics about damaged files off the console. Throws
// std::runtime_error naming the library when it cannot be loaded (a later
// call tries again).
void initEngine();

// The text of every page in page order, as Poppler gives it (each line ends
// in "\n", a page in "\f"); none for a document without pages. Throws
// std::runtime_error for a file Poppler cannot open, for a
// password-protected document and as initEngine does.
std::optional<std::vector<QString>> pageTexts(const QByteArray& bytes);

} // namespace norbrel::pdf_text
