#pragma once
// The system clipboard, for "Copy" buttons: text in, text out.

#include <QString>

namespace norbrel::Clipboard {

void setText(const QString& text);
QString text();

} // namespace norbrel::Clipboard
