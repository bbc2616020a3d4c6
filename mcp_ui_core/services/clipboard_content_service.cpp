/*
 * Turns what is on the clipboard into a list of payloads: images, documents, refused files and
 * plain text. readClipboard asks the native reader first, then tries the text as an image data
 * URI, then scans it line by line for local files, and falls back to pasting it as it is. Images
 * are shrunk on the way, whether they come from a URI or a file. Errors in either stage are logged
 * and not passed on, so a caller gets an empty list at worst. QGuiApplication's clipboard needs a
 * running GUI application and its main thread.
 */
#include "mcp_ui_core/services/clipboard_content_service.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/logging.h"
#include "mcp_core/utils/run_on_worker.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "mcp_ui_core/utils/image_optimizer.h"
#include "mcp_ui_core/utils/mime_utils.h"

#include <QClipboard>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace mcp_ui_core {

namespace {

void debugLog(const QString& message) { mcp_core::logging::FilteredLog{}.debug(message); }

// Files keep the order of their lines and include the refused ones, so a list with nothing but
// refusals still counts as files found.
struct LineScan {
    QList<ClipboardPayload> files;
    QStringList prose; // lines that are no file reference
};

// The local path a line names, or nothing for a line that is no file
// reference. `reference` tells whether the line looked like one.
std::optional<QString> pathOfLine(const QString& line, bool& reference) {
    reference = false;
    if (line.startsWith(QLatin1String("file://"))) {
        reference = true;
        const QUrl url(line);
        const QString host = url.host();
        if (!url.isValid() || !(host.isEmpty() || host == QLatin1String("localhost"))) return std::nullopt;
        const QString path = url.toLocalFile();
        if (path.isEmpty()) return std::nullopt;
        return path;
    }
    // The leading slash alone decides, without a look at the disk. Whether a file is there shows
    // only when scanLines reads it.
    if (line.startsWith(QLatin1Char('/'))) {
        reference = true;
        return line;
    }
    return std::nullopt;
}

QCoro::Task<LineScan> scanLines(QString text) {
    // Takes off one quote at each end, as in "/tmp/a b.txt" copied with its quotes.
    static const QRegularExpression quotes(QStringLiteral("^[\"']|[\"']\\z"));
    LineScan scan;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString trimmed = raw.trimmed();
        // Only the path test sees the unquoted form; prose keeps its quotes. The trimming before
        // it also removes the carriage return of Windows line ends.
        const QString line = QString(trimmed).remove(quotes);
        if (line.isEmpty()) continue;
        bool reference = false;
        const std::optional<QString> path = pathOfLine(line, reference);
        if (!reference) {
            scan.prose << trimmed;
            continue;
        }
        if (!path) continue; // a file URI of another host: skipped like a missing file
        auto read = readLocalFileCapped(*path);
        CappedFileRead found = co_await std::move(read);
        const QString name = path->split(QRegularExpression(QStringLiteral("[/\\\\]"))).last();
        // The isFile test separates a file that exists but cannot be read, which is reported, from
        // a folder or a missing path, which is skipped below.
        if (found.tooLarge || (!found.bytes && QFileInfo(*path).isFile())) {
            // Named but not taken: the paste says so rather than dropping the file unseen.
            ClipboardPayload refused;
            refused.type = ClipboardContentType::refused;
            refused.name = name;
            refused.path = *path;
            refused.text = found.tooLarge ? attachmentTooLargeText(name) : attachmentUnreadableText(name);
            debugLog(QStringLiteral("[ClipboardContentService] ") + *refused.text);
            scan.files.append(std::move(refused));
            continue;
        }
        if (!found.bytes) continue;
        std::optional<QByteArray>& bytes = found.bytes;
        const QString mime = mimeFromExtension(name);
        ClipboardPayload payload;
        payload.name = name;
        payload.mimeType = mime;
        payload.path = *path;
        if (mime.trimmed().toLower().startsWith(QLatin1String("image/"))) {
            payload.type = ClipboardContentType::image;
            auto shrink = ImageOptimizer::shrinkToOptimalSize(*bytes);
            payload.bytes = co_await std::move(shrink);
        } else {
            payload.type = ClipboardContentType::document;
            // Only text files get decoded text; other documents carry bytes alone. The worker has
            // its own copy of the array, and the original is moved into the payload after the
            // decoding.
            if (isTextFile(mime, name)) {
                // A text file of up to the attachment limit takes a while to decode.
                auto decoding = mcp_core::runOnWorker([bytes = *bytes] { return QString::fromUtf8(bytes); });
                payload.text = co_await decoding;
            }
            payload.bytes = std::move(*bytes);
        }
        scan.files.append(std::move(payload));
    }
    co_return scan;
}

ClipboardPayload textPayload(const QString& text) {
    ClipboardPayload payload;
    payload.type = ClipboardContentType::text;
    payload.name = QStringLiteral("text");
    payload.mimeType = QStringLiteral("text/plain");
    payload.text = text;
    return payload;
}

} // namespace

QString toString(ClipboardContentType type) {
    switch (type) {
    case ClipboardContentType::text: return QStringLiteral("ClipboardContentType.text");
    case ClipboardContentType::image: return QStringLiteral("ClipboardContentType.image");
    case ClipboardContentType::document: return QStringLiteral("ClipboardContentType.document");
    case ClipboardContentType::refused: return QStringLiteral("ClipboardContentType.refused");
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new type is not handled above.
    return {};
}

// Always empty here, so readClipboard goes on to the clipboard text.
QCoro::Task<QList<ClipboardPayload>> readWindowsNativeClipboard() { co_return QList<ClipboardPayload>{}; }

// Gives nullopt when there is no comma or the base64 is malformed.
QCoro::Task<std::optional<ClipboardPayload>> ClipboardContentService::_parseDataUri(QString dataUri) {
    static const QRegularExpression mimePattern(QStringLiteral("data:([^;]+);"));
    const qsizetype comma = dataUri.indexOf(QLatin1Char(','));
    if (comma < 0) co_return std::nullopt;
    const QString head = dataUri.left(comma);
    const auto match = mimePattern.match(head);
    // "data:image/jpeg;base64,..." gives image/jpeg. A head without a semicolon, such as
    // "data:image/webp", does not match and falls back to image/png.
    const QString mime = match.hasMatch() ? match.captured(1) : QStringLiteral("image/png");
    // Without the abort flag Qt would skip invalid characters and return damaged bytes instead of
    // a failure.
    const auto decoded = QByteArray::fromBase64Encoding(
        dataUri.mid(comma + 1).toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) co_return std::nullopt;
    auto shrink = ImageOptimizer::shrinkToOptimalSize(*decoded);
    QByteArray bytes = co_await std::move(shrink);
    ClipboardPayload payload;
    payload.type = ClipboardContentType::image;
    payload.name = QStringLiteral("clipboard_image_") + QString::number(QDateTime::currentMSecsSinceEpoch()) +
                   QStringLiteral(".png");
    payload.mimeType = mime;
    payload.bytes = std::move(bytes);
    co_return payload;
}

// Keeps the files alone; lines of prose are discarded, unlike in readClipboard.
QCoro::Task<QList<ClipboardPayload>> ClipboardContentService::_parsePotentialFilePaths(QString text) {
    auto scan = scanLines(std::move(text));
    LineScan result = co_await std::move(scan);
    co_return result.files;
}

QCoro::Task<QList<ClipboardPayload>> ClipboardContentService::readClipboard() {
    try {
        auto native = readWindowsNativeClipboard();
        QList<ClipboardPayload> found = co_await std::move(native);
        if (!found.isEmpty()) co_return found;
    } catch (const std::exception& e) {
        // Swallowed on purpose, so a failing native reader does not keep the text from being
        // tried.
        debugLog(QStringLiteral("[ClipboardContentService] Native clipboard check failed: ") + mcp_core::errorText(e));
    }
    try {
        const QString raw = QGuiApplication::clipboard()->text();
        const QString text = raw.trimmed();
        if (!text.isEmpty()) {
            if (text.startsWith(QLatin1String("data:image/"))) {
                auto parse = _parseDataUri(text);
                std::optional<ClipboardPayload> image = co_await std::move(parse);
                // A data URI that cannot be decoded falls through and ends up pasted as text.
                if (image) co_return QList<ClipboardPayload>{std::move(*image)};
            }
            auto scan = scanLines(text);
            LineScan lines = co_await std::move(scan);
            if (!lines.files.isEmpty()) {
                QList<ClipboardPayload> out = std::move(lines.files);
                // The prose follows the files as one payload. "Look at this", "/tmp/a.png",
                // "Thanks" gives the image, then a text of the two other lines.
                if (!lines.prose.isEmpty()) out.append(textPayload(lines.prose.join(QLatin1Char('\n'))));
                co_return out;
            }
            // With no file found the whole trimmed text is pasted, not the collected prose, so
            // blank lines and lines that merely looked like paths survive.
            co_return QList<ClipboardPayload>{textPayload(text)};
        }
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[ClipboardContentService] Text clipboard check failed: ") + mcp_core::errorText(e));
    }
    co_return QList<ClipboardPayload>{};
}

} // namespace mcp_ui_core
