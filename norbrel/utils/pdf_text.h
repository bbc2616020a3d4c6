#pragma once
// The plain text of a PDF file held in memory, read with Poppler: for the
// model gateway's attachments and the document index. Blocking; callers run
// it on a worker. Touches nothing but the bytes it is given.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace norbrel::pdf_text {

// Keeps Poppler's diagnostics about damaged files off the console; done once
// for the process, from any thread.
void initEngine();

// The text of every page in page order, as Poppler gives it (each line ends
// in "\n", a page in "\f"); none for a document without pages. Throws
// std::runtime_error for a file Poppler cannot open and for a
// password-protected document.
std::optional<std::vector<QString>> pageTexts(const QByteArray& bytes);

} // namespace norbrel::pdf_text
