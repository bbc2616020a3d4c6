#include "norbrel/platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace norbrel::Clipboard {

void setText(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

QString text() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

} // namespace norbrel::Clipboard
