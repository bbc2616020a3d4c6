#pragma once
// Reading the clipboard for the playground's input bar: an image given as a
// data URI, files named by absolute path or file URI (one a line), or plain
// text. Images are shrunk before they become attachments; text files also
// carry their text. A file over the attachment limit (file_checks.h), or one
// that is there but cannot be read, comes back as a refused payload whose text
// says why (naming the limit), and is not read past the limit.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace mcp_ui_core {

enum class ClipboardContentType { text, image, document, refused };

// "ClipboardContentType.text", ".image", ".document", ".refused".
QString toString(ClipboardContentType type);

struct ClipboardPayload {
    ClipboardContentType type = ClipboardContentType::text;
    QString name;
    QString mimeType;
    std::optional<QByteArray> bytes; // images and documents
    std::optional<QString> text;     // text, documents that are text files, and why a file was refused
    std::optional<QString> path;     // files only
};

class ClipboardContentService {
public:
    // What the clipboard holds, possibly nothing. Never fails. Lines beside
    // file lines come back as one text payload after the files.
    static QCoro::Task<QList<ClipboardPayload>> readClipboard();
    // One image from a "data:image/..." URI; nothing when it cannot be decoded.
    static QCoro::Task<std::optional<ClipboardPayload>> _parseDataUri(QString dataUri);
    // One payload for each line that names an existing file, in line order.
    // Only absolute paths and file URIs without a host are files.
    static QCoro::Task<QList<ClipboardPayload>> _parsePotentialFilePaths(QString text);
};

// The desktop's own clipboard formats (image data, copied file lists); none
// is read here, so it gives nothing.
QCoro::Task<QList<ClipboardPayload>> readWindowsNativeClipboard();

} // namespace mcp_ui_core
