#include "mcp_core/tools/base_coding_tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <stdexcept>

namespace mcp_core {

namespace coding_paths {

QString normalize(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool isInside(const QString& path, const QString& folder) {
    if (path == folder) return true;
    if (folder == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
    return path.startsWith(folder) && path.size() > folder.size() && path.at(folder.size()) == QLatin1Char('/');
}

std::optional<QString> canonicalize(const QString& path) {
    QString existing = path;
    QString tail;
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty()) return std::nullopt;
            if (tail.isEmpty()) return canonical;
            return canonical == QLatin1String("/") ? QLatin1Char('/') + tail : canonical + QLatin1Char('/') + tail;
        }
        // A link whose target is missing: writing through it would create the
        // target wherever it points.
        if (info.isSymLink()) return std::nullopt;
        const int cut = existing.lastIndexOf(QLatin1Char('/'));
        if (cut < 0 || existing == QLatin1String("/")) return std::nullopt;
        const QString name = existing.mid(cut + 1);
        tail = tail.isEmpty() ? name : name + QLatin1Char('/') + tail;
        existing = cut == 0 ? QStringLiteral("/") : existing.left(cut);
    }
}

QString relativeTo(const QString& path, const QString& folder) {
    if (path == folder) return {};
    if (folder == QLatin1String("/")) return path.mid(1);
    return path.mid(folder.size() + 1);
}

} // namespace coding_paths

QString BaseCodingTool::normalizedWorkspace() const { return coding_paths::normalize(_workspace); }

std::optional<QString> BaseCodingTool::resolvePath(const QString& path) const {
    const QString root = normalizedWorkspace();
    const QString joined = QDir::isAbsolutePath(path) ? path : root + QLatin1Char('/') + path;
    const QString resolved = QDir::cleanPath(joined);
    if (!coding_paths::isInside(resolved, root)) return std::nullopt;

    const auto canonicalRoot = coding_paths::canonicalize(root);
    const auto canonical = coding_paths::canonicalize(resolved);
    if (!canonicalRoot || !canonical || !coding_paths::isInside(*canonical, *canonicalRoot)) return std::nullopt;
    return resolved;
}

MCPToolResult BaseCodingTool::outsideWorkspace(const QString& pathAsWritten) {
    return MCPToolResult::error(QStringLiteral("Access denied: path \"") + pathAsWritten +
                                QStringLiteral("\" is outside the workspace."));
}

FileText BaseCodingTool::readFileText(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("Cannot open file: " + f.errorString().toStdString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error("Cannot read file: " + f.errorString().toStdString());

    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return {std::move(text), FileTextEncoding::utf8};
    return {QString::fromLatin1(bytes), FileTextEncoding::latin1};
}

QString BaseCodingTool::readFileWithFallback(const QString& file) { return readFileText(file).text; }

QStringList BaseCodingTool::readFileLinesWithFallback(const QString& file) {
    return splitLines(readFileWithFallback(file));
}

QStringList BaseCodingTool::splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
        lines << text.mid(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    if (start < n) lines << text.mid(start);
    return lines;
}

} // namespace mcp_core
