/*
 * Answers questions about local files with plain values instead of errors: a missing, unreadable
 * or half-read file gives false, 0 or an empty optional. Each reader first tests for a regular
 * file, so a folder is never opened. Both byte readers do their blocking work on a worker thread
 * and hand the result to the awaiting coroutine; the text reader only adds UTF-8 decoding.
 */
#include "mcp_ui_core/utils/file_checks.h"

#include "mcp_core/utils/run_on_worker.h"
#include "mcp_ui_core/mcp_localizations.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

#include <QCoroFuture>

namespace mcp_ui_core {

bool fileExists(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

std::int64_t fileLengthSync(const QString& path) {
    if (!fileExists(path)) return 0;
    const QFileInfo info(path);
    return info.isReadable() ? info.size() : 0;
}

namespace {
std::optional<QByteArray> readNow(const QString& path) {
    if (!fileExists(path)) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so only the error state tells a partial
    // read from a complete one or from an empty file.
    if (file.error() != QFile::NoError) return std::nullopt;
    return bytes;
}
} // namespace

QCoro::Task<std::optional<QByteArray>> readLocalFileBytes(QString path) {
    QFuture<std::optional<QByteArray>> read = QtConcurrent::run(readNow, path);
    co_return co_await read;
}

QCoro::Task<CappedFileRead> readLocalFileCapped(QString path, std::int64_t limit) {
    auto reading = mcp_core::runOnWorker([path, limit] {
        CappedFileRead read;
        if (!fileExists(path)) return read;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return read;
        if (file.size() > limit) {
            read.tooLarge = true;
            return read;
        }
        // The buffer is the size read, plus one byte that tells a file that
        // grew since (a read of the whole limit would take that much memory
        // for any file); of a grown file the rest is read up to one byte over
        // the limit.
        const std::int64_t expected = std::min<std::int64_t>(file.size(), limit);
        // With a limit of 100 and a size of 40 this asks for 41 bytes; 40 back means the file has
        // not grown.
        QByteArray bytes = file.read(expected + 1);
        // If 41 came back, up to 60 more are read, and a total of 101 marks the file as too large.
        if (bytes.size() > expected && bytes.size() <= limit) bytes += file.read(limit + 1 - bytes.size());
        // A failed read sets neither field, so the caller sees an unreadable file, not a short
        // one.
        if (file.error() != QFile::NoError) return read;
        if (bytes.size() > limit) read.tooLarge = true;
        else read.bytes = std::move(bytes);
        return read;
    });
    co_return co_await reading;
}

QString attachmentTooLargeText(const QString& name, std::int64_t limit) {
    return McpPlaygroundLocalizations::of()
        .get(QStringLiteral("attachmentTooLarge"))
        .replace(QLatin1String("{name}"), name)
        .replace(QLatin1String("{limit}"), QString::number(limit / (1024 * 1024)));
}

QString attachmentUnreadableText(const QString& name) {
    return McpPlaygroundLocalizations::of()
        .get(QStringLiteral("pgAttachUnreadable"))
        .replace(QLatin1String("{name}"), name);
}

QCoro::Task<std::optional<QString>> readLocalFileString(QString path) {
    auto read = readLocalFileBytes(std::move(path));
    const std::optional<QByteArray> bytes = co_await std::move(read);
    // An empty file passes here and gives an empty string.
    if (!bytes) co_return std::nullopt;
    co_return QString::fromUtf8(*bytes);
}

QString currentDirectoryPath() {
    const QString current = QDir::currentPath();
    return current.isEmpty() ? QStringLiteral(".") : current;
}

} // namespace mcp_ui_core
