#include "mcp_ui_core/utils/file_checks.h"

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
    if (file.error() != QFile::NoError) return std::nullopt;
    return bytes;
}
} // namespace

QCoro::Task<std::optional<QByteArray>> readLocalFileBytes(QString path) {
    QFuture<std::optional<QByteArray>> read = QtConcurrent::run(readNow, path);
    co_return co_await read;
}

QCoro::Task<std::optional<QString>> readLocalFileString(QString path) {
    auto read = readLocalFileBytes(std::move(path));
    const std::optional<QByteArray> bytes = co_await std::move(read);
    if (!bytes) co_return std::nullopt;
    co_return QString::fromUtf8(*bytes);
}

QString currentDirectoryPath() {
    const QString current = QDir::currentPath();
    return current.isEmpty() ? QStringLiteral(".") : current;
}

} // namespace mcp_ui_core
